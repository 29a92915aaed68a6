#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a reader sees around the pages: fixed-layout pages clear of the
bars, a lone picture centred, tooltips that fit the window, the start
screen giving way to the loading card, and a book with files missing from
its archive.

Run: python3 tests/page/test_small_things.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import unittest

from harness import STALL_FRAMES, UNSTALL_FRAMES, ModuleHarness  # puts tests/support on the path
from quirelle_testing import books as F
from quirelle_testing.epub import container, package, write_epub, xhtml
from quirelle_testing.png import png

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js


# ---- books ---------------------------------------------------------------

NAV = xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="text.xhtml">Text</a></li></ol></nav>')
TEXT = xhtml("Text", "<h1>Chapter</h1>" + F.paragraphs("Text", 6))


def picture_book(picture):
    """A reflowable book whose first spine item shows nothing but one
    picture, `picture` being its body (the image is pic.png, 300×400),
    followed by an ordinary chapter."""
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("cover", "cover.xhtml", "application/xhtml+xml", ""),
                ("text", "text.xhtml", "application/xhtml+xml", ""),
                ("pic", "pic.png", "image/png", "")]
    files = {"META-INF/container.xml": container(),
             "OEBPS/package.opf": package("Picture", "Painter", "en", manifest, [("cover", ""), ("text", "")]),
             "OEBPS/nav.xhtml": NAV, "OEBPS/text.xhtml": TEXT,
             "OEBPS/cover.xhtml": xhtml("Cover", picture),
             "OEBPS/pic.png": png(300, 400, (255, 0, 255))}
    return write_epub(files)


PICTURES = {
    "img": '<div><img src="pic.png" alt="cover"/></div>',
    "svg": ('<div><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" version="1.1"'
            ' width="100%" height="100%" viewBox="0 0 300 400" preserveAspectRatio="xMidYMid meet">'
            '<image width="300" height="400" xlink:href="pic.png"/></svg></div>'),
}


def book_missing(drop, title="Missing Parts"):
    """A reflowable book whose manifest lists `drop` (a path inside the
    book) but whose archive leaves it out."""
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("c1", "ch1.xhtml", "application/xhtml+xml", ""),
                ("c2", "ch2.xhtml", "application/xhtml+xml", ""),
                ("css", "style.css", "text/css", ""),
                ("pic", "pic.png", "image/png", "")]
    files = {"META-INF/container.xml": container(),
             "OEBPS/package.opf": package(title, "Nobody", "en", manifest, [("c1", ""), ("c2", "")]),
             "OEBPS/nav.xhtml": NAV,
             "OEBPS/ch1.xhtml": xhtml("One", '<p id="first">The first chapter opens.</p><img src="pic.png" alt="p"/>',
                                      head_extra='<link rel="stylesheet" href="style.css"/>'),
             "OEBPS/ch2.xhtml": xhtml("Two", "<p>The second chapter.</p>"),
             "OEBPS/style.css": "p { color: rgb(0, 0, 160); }",
             "OEBPS/pic.png": png(40, 30, (0, 128, 255))}
    del files[drop]
    return write_epub(files)


# ---- helpers -------------------------------------------------------------

def pointer_to(x, y):
    """The pointer comes over a point of the page: the events the engine
    sends for a moving mouse, to the element there."""
    js("""const [x, y] = arguments, el = document.elementFromPoint(x, y), last = window.__pointerAt;
       const init = {bubbles: true, clientX: x, clientY: y, screenX: x, screenY: y, pointerType: 'mouse'};
       if (last && last !== el) last.dispatchEvent(new PointerEvent('pointerout', {...init, relatedTarget: el}));
       if (el && last !== el) el.dispatchEvent(new PointerEvent('pointerover', {...init, relatedTarget: last}));
       el?.dispatchEvent(new MouseEvent('mousemove', init));
       window.__pointerAt = el;""", x, y)


def open_book(data):
    s = H.open_book(data)
    H.settle(6)
    return s


def release():
    """No book on screen, as after the reader starts."""
    js("window.ReaderApp.cleanup; document.getElementById('error-close').click()")
    H.settle()


# Painted boxes in page coordinates: each document on screen (a fixed page
# is scaled by a transform, which the frame's box includes), and the bars.
BOXES_JS = """
const box = r => ({top: r.top, bottom: r.bottom, left: r.left, right: r.right});
return {
  shown: !document.body.classList.contains('chrome-hidden'),
  header: box(document.getElementById('header').getBoundingClientRect()),
  footer: box(document.getElementById('footer').getBoundingClientRect()),
  pages: ReaderApp.contentDocuments().map(d => box(d.defaultView.frameElement.getBoundingClientRect())),
}"""


def welcome_shown():
    return js("const w = document.getElementById('welcome');"
              "return w.checkVisibility({visibilityProperty: true, opacityProperty: true})")


# ---- tests ---------------------------------------------------------------

class FixedPagesClearOfBars(unittest.TestCase):
    """A page drawn to a fixed size is fitted between the bars: shown, they
    never cover any of it."""

    BOOKS = {
        "spreads": lambda: F.fixed_layout()[0],
        "right-to-left, lone first page": lambda: F.fixed_layout(rtl=True, first_alone=True)[0],
        "fixed pages in a mixed book": lambda: F.mixed_layout()[0],
    }

    def test_fixed_pages_do_not_meet_the_bars(self):
        for name, make in self.BOOKS.items():
            with self.subTest(book=name):
                open_book(make())
                # A pointer movement brings the bars; measured in the same
                # turn as they are known to be shown.
                for x in (300, 320):
                    pointer_to(x, 300)
                b = js(BOXES_JS)
                self.assertTrue(b["shown"], "the bars are shown after the pointer moves")
                self.assertTrue(b["pages"], "a page is on screen")
                for page in b["pages"]:
                    self.assertGreater(page["bottom"] - page["top"], 300, page)
                    self.assertGreaterEqual(page["top"], b["header"]["bottom"] - 0.5, (page, b["header"]))
                    self.assertLessEqual(page["bottom"], b["footer"]["top"] + 0.5, (page, b["footer"]))


class LonePictureCentred(unittest.TestCase):
    """A reflowable item that is only a picture stands in the middle of the
    view, not in the first column beside an empty one."""

    PICTURE_JS = """
const d = ReaderApp.contentDocuments()[0], f = d.defaultView.frameElement.getBoundingClientRect();
const s = f.width / d.defaultView.frameElement.offsetWidth, v = document.getElementById('viewer').getBoundingClientRect();
const el = d.querySelector(arguments[0]), r = el.getBoundingClientRect();
return {left: f.left + r.left * s - v.left, right: v.right - (f.left + r.right * s), width: r.width * s, view: v.width}"""

    def test_lone_picture_is_centred(self):
        for name, body in PICTURES.items():
            with self.subTest(picture=name):
                open_book(picture_book(body))
                H.wait_for("[...ReaderApp.contentDocuments()[0].images].every(i => i.complete)")
                H.settle()
                p = js(self.PICTURE_JS, "svg, img")
                self.assertGreater(p["width"], 100, p)
                # Shown across two columns, it would leave half the view free.
                self.assertLess(p["width"], p["view"] / 2, p)
                self.assertAlmostEqual(p["left"], p["right"], delta=3, msg=p)

    def test_text_keeps_its_columns(self):
        open_book(picture_book(PICTURES["img"]))
        js("ReaderApp.next()")
        H.wait_for("ReaderApp.state().sectionIndex === 1")
        H.settle()
        p = js(self.PICTURE_JS, "h1")
        self.assertLess(p["left"], 80, "a chapter of text starts at the first column's margin")


class Tooltips(unittest.TestCase):
    """Tooltips are the page's own: one line, inside the window, for the
    pointer and for the keyboard, while the controls keep their names."""

    TIP_JS = """
const tip = document.getElementById('tooltip');
if (!tip || tip.hidden) return null;
const r = tip.getBoundingClientRect(), range = document.createRange();
range.selectNodeContents(tip);
const lines = new Set([...range.getClientRects()].map(x => Math.round(x.top))).size;
return {text: tip.textContent, lines, clipped: tip.scrollWidth > tip.clientWidth,
        left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: innerWidth, height: innerHeight}"""

    def assertFits(self, tip, button):
        self.assertIsNotNone(tip, f"{button}: a tooltip is shown")
        self.assertEqual(tip["lines"], 1, tip)
        self.assertFalse(tip["clipped"], tip)
        self.assertGreaterEqual(tip["left"], 0, tip)
        self.assertLessEqual(tip["right"], tip["width"], tip)
        self.assertGreaterEqual(tip["top"], 0, tip)
        self.assertLessEqual(tip["bottom"], tip["height"], tip)

    def test_pointer_tooltips_are_one_line_inside_the_window(self):
        open_book(F.reflowable_epub3()[0])
        self.assertEqual(js("return document.querySelectorAll('[title]').length"), 0,
                         "no title is left for the desktop's own tooltips")
        # The buttons at both ends of the header, each a short Japanese name.
        for button, name in (("btn-toc", "目次"), ("btn-fullscreen", "全画面表示"), ("btn-search", "検索")):
            with self.subTest(button=button):
                pointer_to(500, 400)
                r = js("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                       "return [r.left + r.width / 2, r.top + r.height / 2]", button)
                pointer_to(*r)
                H.wait_for("!document.getElementById('tooltip').hidden && "
                           "document.getElementById('tooltip').textContent.startsWith(%r)" % name)
                tip = js(self.TIP_JS)
                self.assertFits(tip, button)
                self.assertEqual(js("return document.getElementById(arguments[0]).getAttribute('aria-label')", button),
                                 name, "the accessible name stays")
        pointer_to(500, 400)
        H.wait_for("document.getElementById('tooltip').hidden")

    def test_keyboard_focus_shows_the_tooltip(self):
        open_book(F.reflowable_epub3()[0])
        js("document.getElementById('btn-fullscreen').focus()")
        H.wait_for("!document.getElementById('tooltip').hidden")
        self.assertFits(js(self.TIP_JS), "btn-fullscreen")
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        self.assertTrue(js("return document.getElementById('tooltip').hidden"), "Esc puts the tooltip away")
        js("document.activeElement.blur()")


class WelcomeGivesWay(unittest.TestCase):
    """The start screen's text is never seen with the loading card: gone
    while the first book opens, back when the open fails or is given up.
    The card itself only comes up once an open has taken a moment."""

    # Records what is on screen when the loading card appears, and how long
    # after the watch began; with `cancel`, presses 中止 there and then.
    WATCH_JS = """
window.__atLoading = null;
const loading = document.getElementById('loading'), cancel = arguments[0], t0 = performance.now();
const seen = new MutationObserver(() => {
  if (loading.hidden || window.__atLoading) return;
  const w = document.getElementById('welcome');
  window.__atLoading = {welcome: w.checkVisibility({visibilityProperty: true, opacityProperty: true}),
                        card: loading.checkVisibility(), after: performance.now() - t0};
  seen.disconnect();
  if (cancel) document.getElementById('loading-cancel').click();
});
seen.observe(loading, {attributes: true});"""

    def seen_at_loading(self):
        seen = js("return window.__atLoading")
        return seen and {"welcome": seen["welcome"], "card": seen["card"]}

    def test_welcome_back_after_a_failed_open(self):
        for outcome, data in (("fails", F.not_a_zip()), ("missing file", book_missing("OEBPS/ch1.xhtml"))):
            with self.subTest(outcome=outcome):
                release()
                self.assertTrue(welcome_shown())
                js(self.WATCH_JS, False)
                s = H.open_book(data)
                # A quick failure may come before the card does.
                self.assertIn(self.seen_at_loading(), (None, {"welcome": False, "card": True}))
                self.assertIsNotNone(s["error"])
                js("document.getElementById('error-close').click()")
                H.settle()
                self.assertTrue(welcome_shown(), "the start screen is back")
                self.assertFalse(state_open())

    def test_card_comes_up_late_in_place_of_the_welcome_and_goes_at_cancel(self):
        release()
        js(self.WATCH_JS, True)
        js(STALL_FRAMES)
        try:
            H.deliver(F.reflowable_epub3()[0])
            H.wait_for("window.__atLoading && !ReaderApp.state().loading")
        finally:
            js(UNSTALL_FRAMES)
        H.settle()
        self.assertEqual(self.seen_at_loading(), {"welcome": False, "card": True})
        self.assertGreaterEqual(js("return window.__atLoading.after"), 300, "no card for an open done in a moment")
        self.assertTrue(welcome_shown(), "the start screen is back")
        self.assertFalse(state_open())

    def test_welcome_gone_once_a_book_is_shown(self):
        release()
        open_book(F.reflowable_epub3()[0])
        self.assertFalse(welcome_shown())


def state_open():
    return H.state()["open"] or js("return document.querySelectorAll('foliate-view').length") > 0


class MissingFiles(unittest.TestCase):
    """A book whose archive lacks a file its package lists: without a spine
    or navigation document it is refused with the file named; without an
    image or a style sheet it opens with that left out."""

    CASES = [
        # file dropped from the archive, whether the book opens
        ("OEBPS/ch1.xhtml", False),
        ("OEBPS/ch2.xhtml", False),
        ("OEBPS/nav.xhtml", False),
        ("OEBPS/style.css", True),
        ("OEBPS/pic.png", True),
    ]

    def test_missing_files(self):
        for drop, opens in self.CASES:
            with self.subTest(missing=drop):
                release()
                s = H.open_book(book_missing(drop), "/books/missing.epub")
                H.settle()
                if opens:
                    self.assertIsNone(s["error"])
                    self.assertEqual(s["title"], "Missing Parts")
                    self.assertIn("The first chapter opens.", js("return ReaderApp.visibleText()"))
                    continue
                self.assertEqual(s["error"]["kind"], "missing-file")
                self.assertFalse(state_open(), "no book is shown")
                box = js("return document.getElementById('error').innerText")
                self.assertIn("missing.epub", box)
                self.assertIn(f"見つからないファイル: {drop}", box)
                self.assertNotIn("予期しない問題", box)

    def test_previous_book_stays_when_the_next_lacks_a_chapter(self):
        release()
        open_book(F.reflowable_epub3()[0])
        s = H.open_book(book_missing("OEBPS/ch1.xhtml"))
        self.assertEqual(s["error"]["kind"], "missing-file")
        self.assertEqual(s["title"], "A Test of Pages")
        js("document.getElementById('error-close').click()")


if __name__ == "__main__":
    unittest.main()
