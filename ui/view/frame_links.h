// SPDX-License-Identifier: MIT
// Links out of the frames the reader shows books in. A frame may not
// navigate anywhere but to the reader's own documents (the reader's content
// security policy stops it before the host is asked), nor open a window (it
// is sandboxed without popups), so a web or mail link a user activates
// there, whatever kind (HTML <a> and <area>, SVG and MathML links), would
// do nothing unless the reader opens a window for it. The reader does so
// for the links it knows; these scripts do it for every link, in a script
// world of their own that no book and no page script can reach: on a
// trusted click (mouse or keyboard) on such a link in any frame but the
// top, the top frame's part of this world opens a window for the address,
// which the navigation policy turns into the question to the user. That
// user-activated open is all a frame gains: the world has no message
// handler.
#pragma once

#include <webkit2/webkit2.h>

namespace quirelle::ui {

// Adds the scripts to `content`. `reader_pages` lists the address patterns
// of the reader's own top-level page (null-terminated).
void AddFrameLinkScripts(WebKitUserContentManager* content, const char* const* reader_pages);

}  // namespace quirelle::ui
