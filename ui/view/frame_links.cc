// SPDX-License-Identifier: MIT
#include "ui/view/frame_links.h"

#include "ui/glib/holders.h"

namespace quirelle::ui {

QUIRELLE_GREF_TRAITS(WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref);

namespace {

constexpr char kLinksWorld[] = "quirelle-links";

// In the reader's top frame: opens a window for an address, which the host
// never creates (it asks the user instead). A window opened from a frame's
// script would count as the sandboxed frame's and be blocked; this
// function's window is the top frame's, and the user's click is still being
// handled when it runs.
constexpr char kOpenerScript[] = R"JS((() => {
  const open = window.open.bind(window);
  Object.defineProperty(window, "quirelleOpenLink", {
    value: Object.freeze(address => { open(address, "_blank", "noopener"); }),
  });
})();)JS";

// In every other frame. Runs once the click has been through the page's own
// handlers (this listener is on the window, at the end of the bubbling):
// the reader opens windows for the links it knows, and the host asks one
// question at a time, so a link the reader handled is not asked twice.
// Whether the page prevented the click's default does not matter: in a book
// frame, the default can do nothing for a link out of the book.
constexpr char kFrameScript[] = R"JS((() => {
  if (window === window.top) return;
  const XHTML = "http://www.w3.org/1999/xhtml";
  const SVG = "http://www.w3.org/2000/svg";
  const MATHML = "http://www.w3.org/1998/Math/MathML";
  const XLINK = "http://www.w3.org/1999/xlink";
  const OUT = new Set(["http:", "https:", "mailto:"]);
  const hrefOf = node => {
    for (let el = node; el; el = el.parentNode) {
      if (el.nodeType !== Node.ELEMENT_NODE) continue;
      const ns = el.namespaceURI, name = el.localName;
      if (ns === XHTML && (name === "a" || name === "area") && el.hasAttribute("href")) return el.getAttribute("href");
      if (ns === SVG && name === "a") {
        const href = el.getAttribute("href") ?? el.getAttributeNS(XLINK, "href");
        if (href !== null) return href;
      }
      if (ns === MATHML && el.hasAttribute("href")) return el.getAttribute("href");
    }
    return null;
  };
  window.addEventListener("click", event => {
    if (!event.isTrusted || event.button !== 0) return;
    const href = hrefOf(event.target);
    if (href === null) return;
    let url;
    try { url = new URL(href, document.baseURI); } catch { return; }
    if (!OUT.has(url.protocol)) return;
    event.preventDefault();
    try { window.top.quirelleOpenLink(url.href); } catch {}
  });
})();)JS";

}  // namespace

void AddFrameLinkScripts(WebKitUserContentManager* content, const char* const* reader_pages) {
  auto opener = AdoptGRef(webkit_user_script_new_for_world(
      kOpenerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kLinksWorld, reader_pages, nullptr));
  webkit_user_content_manager_add_script(content, opener.get());
  // Book frames are blob: (and about:) documents, which no address pattern
  // of the reader's scheme matches: every frame gets the script, and it
  // does nothing in a frame that is not the reader's (the top's opener is
  // only in the reader's page).
  auto frames = AdoptGRef(webkit_user_script_new_for_world(
      kFrameScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kLinksWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, frames.get());
}

}  // namespace quirelle::ui
