#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The book with the keyboard alone, in the real engine (WebKitGTK), with
keys the engine takes as the reader's own (WebDriver actions): Tab comes
back into the book after the bars and panels had the focus, and walks the
links and controls of the page on screen only; Enter follows a link or opens
a note, whose popup takes the focus and gives it back to its reference; Esc
gives the keys back to page turning; a book's own controls keep Space; every
jump leaves the focus on what it went to; Ctrl+I says where the reader is.
Judged by the focus, the place and the boxes on screen.

Run: python3 tests/page/test_keyboard.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing.epub import container, package, write_epub, xhtml

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js

press = H.press


# What has the focus: in the page ("page") or a book document ("book"),
# its id (else its tag and text), and whether it is drawn inside the window
# (a book element: inside the viewer).
FOCUSED_JS = """
const visible = (el, box) => [...el.getClientRects()].some(r => r.width > 0 && r.height > 0
    && r.right > box.left && r.left < box.right && r.bottom > box.top && r.top < box.bottom);
for (const doc of ReaderApp.contentDocuments()) {
  if (!doc.hasFocus()) continue;
  const el = doc.activeElement;
  if (!el || el === doc.body) return {where: 'book', id: 'body', visible: true};
  const f = doc.defaultView.frameElement.getBoundingClientRect(), v = document.getElementById('viewer').getBoundingClientRect();
  const box = {left: v.left - f.left, right: v.right - f.left, top: v.top - f.top, bottom: v.bottom - f.top};
  return {where: 'book', id: el.id || el.localName + ':' + el.textContent.trim().slice(0, 20), visible: visible(el, box)};
}
let el = document.activeElement;
if (!el || el === document.body) return {where: 'page', id: 'body', visible: false};
const box = {left: 0, top: 0, right: innerWidth, bottom: innerHeight};
return {where: 'page', id: el.id || el.localName, visible: visible(el, box) && el.checkVisibility()};
"""


def focused():
    return js(FOCUSED_JS)


def place():
    s = H.state()
    return s["sectionIndex"], s["cfi"]


def open_book(data):
    H.open_book(data)
    H.settle(6)


def focus_toolbar():
    """The focus on the settings button, as after the settings were closed
    with Esc: the book has had no focus since."""
    press(",", ctrl=True)
    H.wait_for("!document.getElementById('settings-panel').hidden")
    press("Escape")
    H.wait_for("document.activeElement.id === 'btn-settings'")


def tab_to(book_id, limit=20, shift=False):
    """Tabs until the book element `book_id` has the focus."""
    for _ in range(limit):
        press("Tab", shift=shift)
        f = focused()
        if f["where"] == "book" and f["id"] == book_id:
            return f
    raise AssertionError(f"Tab never reached {book_id}")


# ---- the book ---------------------------------------------------------------

TEXT = "The river ran on past the mill and the meadows, and the light moved over the water all day. "
FILL = "".join(f"<p>{TEXT * 4}</p>" for _ in range(12))


def walk_book(vertical=False):
    """Two chapters of several pages. The first page holds a link to the
    second chapter's heading, a note reference and a <details>; the links
    further on (a back link to the start, a link into the middle) lie on
    later pages. The contents list both chapters and the heading inside
    the second. `vertical`: the same, set from top to bottom, the lines
    from right to left (pages turn to the left)."""
    c1 = (f'<h1 id="top">One</h1><p>{TEXT}<a id="to-two" href="c2.xhtml#mid">to the middle of two</a> and a note'
          f'<a id="ref" epub:type="noteref" href="#n1">1</a>.</p>'
          f'<details id="more"><summary id="sum">Expand / collapse</summary><p id="inner">{TEXT}</p></details>'
          f'{FILL}<p id="later"><a id="back-up" href="#top">back to the top</a> by <span id="lamp1">lantern</span>'
          f'</p>{FILL}'
          f'<aside epub:type="footnote" id="n1"><p>The note says the mill was built in 1820.</p></aside>')
    c2 = (f'<h1 id="two">Two</h1>{FILL}<h2 id="mid">Middle</h2>{FILL}<p id="p7">{TEXT}</p>'
          f'<p>{TEXT}<span id="lamp2">lantern</span> {TEXT}</p>{FILL}')
    nav = ('<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li>'
           '<li><a href="c2.xhtml">Two</a><ol><li><a href="c2.xhtml#mid">Middle</a></li></ol></li></ol></nav>'
           '<nav epub:type="page-list"><ol><li><a href="c1.xhtml#top">1</a></li>'
           '<li><a href="c2.xhtml#p7">7</a></li></ol></nav>')
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("c1", "c1.xhtml", "application/xhtml+xml", ""), ("c2", "c2.xhtml", "application/xhtml+xml", "")]
    style = "<style>html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }</style>" if vertical else ""
    files = {"META-INF/container.xml": container(), "OEBPS/nav.xhtml": xhtml("Contents", nav),
             "OEBPS/c1.xhtml": xhtml("One", c1, head_extra=style), "OEBPS/c2.xhtml": xhtml("Two", c2, head_extra=style),
             "OEBPS/package.opf": package("Walking", "Test Writer", "en", manifest, [("c1", ""), ("c2", "")],
                                          spine_attrs=' page-progression-direction="rtl"' if vertical else "")}
    return write_epub(files)


class TabWalk(unittest.TestCase):
    """Tab after the toolbar had the focus comes back into the book, to the
    controls of the page on screen, without turning it."""

    @classmethod
    def setUpClass(cls):
        open_book(walk_book())

    def setUp(self):
        H.js("ReaderApp.goTo(0)")
        H.settle(6)

    def walk(self, shift):
        """Every stop of one round of Tab (or Shift+Tab) from the settings
        button back to it."""
        focus_toolbar()
        stops = []
        for _ in range(30):
            press("Tab", shift=shift)
            f = focused()
            if f == {"where": "page", "id": "btn-settings", "visible": True}:
                return stops
            stops.append(f)
        self.fail(f"Tab never came round: {stops}")

    def test_tab_and_shift_tab_walk_the_page_on_screen_and_come_round(self):
        before = place()
        forward = self.walk(shift=False)
        self.assertEqual(place(), before, "Tab turned the page")
        book = [f["id"] for f in forward if f["where"] == "book"]
        # The controls of the first page, in order; the back link two
        # pages on is no stop while its page is not shown.
        self.assertEqual(book, ["to-two", "ref", "sum"])
        # Every stop is something drawn on screen: no stop where nothing
        # visible has the focus.
        self.assertEqual([f for f in forward if not f["visible"]], [])
        backward = self.walk(shift=True)
        self.assertEqual(backward, list(reversed(forward)))
        self.assertEqual(place(), before)

    def test_controls_further_on_become_stops_when_their_page_is_shown(self):
        H.js("ReaderApp.goTo('OEBPS/c1.xhtml#later')")
        H.settle(6)
        focus_toolbar()
        f = tab_to("back-up")
        self.assertTrue(f["visible"])

    def test_space_opens_a_summary_in_the_book_and_leaves_the_page(self):
        before = place()
        focus_toolbar()
        tab_to("sum")
        for expected in (True, False):
            press("Space")
            self.assertEqual(js("return ReaderApp.contentDocument().getElementById('more').open"), expected)
            self.assertEqual(place(), before)
            self.assertEqual(focused()["id"], "sum")

    def test_a_page_turned_away_from_a_focused_link_takes_the_focus_along(self):
        focus_toolbar()
        tab_to("to-two")
        forward = "Left" if js("return document.documentElement.classList.contains('book-rtl')") else "Right"
        press(forward)
        H.settle(4)
        self.assertEqual(focused(), {"where": "book", "id": "body", "visible": True})
        # Shift+Tab from the page turned to leaves the book for the bars:
        # no stop on the page left behind.
        press("Tab", shift=True)
        self.assertEqual(focused()["where"], "page")

    def test_space_on_a_link_turns_the_page_as_elsewhere(self):
        focus_toolbar()
        tab_to("to-two")
        self.assertTrue(H.state()["footer"]["position"].startswith("1 / "))
        press("Space")
        # The next screen of the same section.
        H._h.wait_for("ReaderApp.state().footer.position.startsWith('2 / ')", timeout=15)
        self.assertEqual(H.state()["sectionIndex"], 0)

    def test_escape_on_a_link_gives_the_arrows_back_to_page_turning(self):
        focus_toolbar()
        tab_to("to-two")
        press("Escape")
        self.assertEqual(focused(), {"where": "book", "id": "body", "visible": True})
        before = place()
        # The arrow towards the next page: the left one where pages turn to the left.
        press("Left" if js("return document.documentElement.classList.contains('book-rtl')") else "Right")
        H.wait_for("ReaderApp.state().cfi !== arguments[0]".replace("arguments[0]", repr(before[1])))
        self.assertEqual(focused()["where"], "book")


class TabWalkVertical(TabWalk):
    """The same walk in a book set vertically, paged from right to left."""

    @classmethod
    def setUpClass(cls):
        open_book(walk_book(vertical=True))


class Jumps(unittest.TestCase):
    """Each way of jumping leaves the focus on what it went to, in the book,
    drawn on screen."""

    @classmethod
    def setUpClass(cls):
        open_book(walk_book())

    def setUp(self):
        H.js("ReaderApp.goTo(0)")
        H.settle(6)

    def assert_focus_on(self, book_id):
        f = H._h.wait_for("(() => { const d = ReaderApp.contentDocuments().find(d => d.hasFocus());"
                          " return d && d.activeElement.id === %r })()" % book_id, timeout=15) and focused()
        self.assertEqual(f, {"where": "book", "id": book_id, "visible": True})

    def test_enter_on_a_link_follows_it_and_back_returns(self):
        start = place()
        focus_toolbar()
        tab_to("to-two")
        press("Enter")
        self.assert_focus_on("mid")
        self.assertEqual(H.state()["sectionIndex"], 1)
        H.js("ReaderApp.back()")
        H.wait_for("ReaderApp.state().sectionIndex === 0")
        H.settle(6)
        self.assertEqual(place(), start)
        f = focused()
        self.assertEqual((f["where"], f["visible"]), ("book", True))

    def test_contents_entries_leave_the_focus_on_their_heading(self):
        # (the entry chosen, the element the focus lands on)
        for label, target in (("Two", "two"), ("Middle", "mid"), ("One", "top")):
            with self.subTest(entry=label):
                press("t", ctrl=True)
                H.wait_for("!document.getElementById('toc-panel').hidden")
                press("Home")
                for _ in range(6):
                    entry = js("const a = document.activeElement;"
                               "return [(a.querySelector(':scope > .toc-label') ?? a).textContent.trim(),"
                               " a.getAttribute('aria-expanded')]")
                    if entry[0] == label:
                        break
                    # A folded branch opens (→); an open one is walked into (↓).
                    press("Right" if entry[1] == "false" else "Down")
                press("Enter")
                self.assert_focus_on(target)
                self.assertTrue(js("return document.getElementById('toc-panel').hidden"))

    def test_a_note_reference_opens_the_popup_with_the_focus_and_esc_returns_it(self):
        focus_toolbar()
        tab_to("ref")
        press("Enter")
        H.wait_for("ReaderApp.state().footnoteOpen && document.activeElement.id === 'footnote'", timeout=15)
        dialog = js("""const d = document.getElementById('footnote');
            return {role: d.getAttribute('role'), name: d.getAttribute('aria-label'),
                    text: document.getElementById(d.getAttribute('aria-describedby')).textContent}""")
        self.assertEqual(dialog["role"], "dialog")
        self.assertTrue(dialog["name"])
        self.assertIn("the mill was built in 1820", dialog["text"])
        press("Escape")
        self.assertFalse(H.state()["footnoteOpen"])
        self.assertEqual(focused(), {"where": "book", "id": "ref", "visible": True})

    def test_the_note_popup_keeps_the_focus_until_esc(self):
        # Tab and Shift+Tab go round the popup's controls and never out to
        # the page or the book behind it.
        focus_toolbar()
        tab_to("ref")
        press("Enter")
        H.wait_for("ReaderApp.state().footnoteOpen && document.activeElement.id === 'footnote'", timeout=15)
        inside = "return document.getElementById('footnote').contains(document.activeElement)"
        seen = set()
        for shift in (False, True):
            for _ in range(5):
                press("Tab", shift=shift)
                self.assertTrue(js(inside), f"the focus left the note: {focused()}")
                seen.add(js("return document.activeElement.id"))
        self.assertEqual(seen, {"footnote-go", "footnote-close"})
        press("Escape")
        self.assertEqual(focused(), {"where": "book", "id": "ref", "visible": True})

    def test_opening_a_note_in_place_leaves_the_focus_on_it(self):
        focus_toolbar()
        tab_to("ref")
        press("Enter")
        H.wait_for("ReaderApp.state().footnoteOpen && document.activeElement.id === 'footnote'", timeout=15)
        press("Tab")
        self.assertEqual(js("return document.activeElement.id"), "footnote-go")
        press("Enter")
        self.assert_focus_on("n1")


    def test_the_next_match_from_outside_the_panel_leaves_the_focus_on_it(self):
        press("f", ctrl=True)
        H.wait_for("document.activeElement.id === 'search-input'")
        for ch in "lantern":
            press(ch)
        press("Enter")
        H.wait_for("ReaderApp.state().searchResults.length === 2")
        # Walking the matches from the panel leaves the focus in it.
        self.assertEqual(js("return document.activeElement.id"), "search-input")
        press("Escape")
        H.wait_for("document.activeElement.id === 'btn-search'")
        press("\ue033")  # F3
        self.assert_focus_on("lamp2")

    def test_a_print_page_leaves_the_focus_on_it(self):
        focus_toolbar()
        for _ in range(12):
            press("Tab")
            if js("return document.activeElement.id") == "go-to-page":
                break
        self.assertEqual(js("return document.activeElement.id"), "go-to-page")
        press("7", "Enter")
        self.assert_focus_on("p7")


class Copy(unittest.TestCase):
    """Ctrl+C copies the text selected in the book when the focus is on
    the bars (after a panel, say), not only inside the book."""

    @classmethod
    def setUpClass(cls):
        open_book(walk_book())

    def test_ctrl_c_from_the_bars_copies_the_book_selection(self):
        js("const d = ReaderApp.contentDocument(), t = d.getElementById('to-two').firstChild;"
           "d.getSelection().setBaseAndExtent(t, 0, t, 13)")
        focus_toolbar()
        press("c", ctrl=True)
        press("f", ctrl=True)
        H.wait_for("document.activeElement.id === 'search-input'")
        press("v", ctrl=True)
        self.assertEqual(js("return document.getElementById('search-input').value"), "to the middle")
        press("Escape")


class WhereAmI(unittest.TestCase):
    """Ctrl+I says the book, the section, the page and how far, politely."""

    @classmethod
    def setUpClass(cls):
        open_book(walk_book())

    def setUp(self):
        H.js("return ReaderApp.goTo('OEBPS/c2.xhtml#mid')")
        H.settle(6)

    def test_the_footer_names_the_entry_being_read_not_the_next_one_on_screen(self):
        # The page shows the end of "Two" and then the heading "Middle".
        text = js("return ReaderApp.visibleText()").strip()
        self.assertTrue(text and not text.startswith("Middle"), text[:40])
        self.assertIn("Middle", text)
        self.assertEqual(H.state()["footer"]["chapter"], "Two")
        H.js("return ReaderApp.next()")
        H.settle(6)
        self.assertEqual(H.state()["footer"]["chapter"], "Middle")
        self.assertEqual(H.state()["tocLabel"], "Middle")

    def test_ctrl_i_says_book_section_page_and_percentage(self):
        H.js("return ReaderApp.next()")
        H.settle(6)
        js("const r = document.getElementById('announce'); if (r.lastElementChild) r.lastElementChild.seen = true;")
        press("i", ctrl=True)
        said = H._h.wait_for("(r => r.lastElementChild && !r.lastElementChild.seen && r.lastElementChild.textContent)"
                             "(document.getElementById('announce'))")
        footer = H.state()["footer"]
        self.assertIn("Walking", said)
        self.assertIn("Middle", said)
        self.assertIn(footer["position"], said)
        self.assertRegex(said, r"\d+%")
        region = js("const r = document.getElementById('announce');"
                    "return [r.getAttribute('role'), r.getAttribute('aria-live')]")
        self.assertEqual(region, ["status", "polite"])
        # Said again: a new line each time (the engine tells a screen reader
        # of added elements only), and the old lines do not pile up.
        for n in range(1, 5):
            js("const r = document.getElementById('announce'); if (r.lastElementChild) r.lastElementChild.seen = true;")
            press("i", ctrl=True)
            H._h.wait_for("(r => r.lastElementChild && !r.lastElementChild.seen)(document.getElementById('announce'))")
            lines = js("return [...document.getElementById('announce').childNodes]"
                       ".map(n => [n.nodeType, n.textContent])")
            self.assertLessEqual(len(lines), 2, n)
            self.assertEqual(lines[-1], [1, said])
            self.assertEqual({t for t, _ in lines}, {1})
        H._h.wait_for("document.getElementById('announce').children.length === 1")


WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa quebec "
         "romeo sierra tango").split()


def numbered_book():
    """One long chapter of numbered paragraphs, no two alike, so that the
    first characters on screen name one place."""
    body = "".join(f"<p>{i}: " + " ".join(f"{WORDS[(i * 7 + j) % 20]}{j}" for j in range(40)) + "</p>"
                   for i in range(200))
    nav = '<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>'
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("c1", "c1.xhtml", "application/xhtml+xml", "")]
    files = {"META-INF/container.xml": container(), "OEBPS/nav.xhtml": xhtml("Contents", nav),
             "OEBPS/c1.xhtml": xhtml("One", body),
             "OEBPS/package.opf": package("Numbers", "Test Writer", "en", manifest, [("c1", "")])}
    return write_epub(files)


# The caret's place: the text of its node from the caret on, and whether
# the selection is collapsed.
CARET_JS = """const d = ReaderApp.contentDocument(), s = d.getSelection();
return s.focusNode ? [s.focusNode.textContent.slice(s.focusOffset).replace(/\\s+/g, ''), s.isCollapsed] : null"""


class CaretOnPageTurn(unittest.TestCase):
    """A page turned with the focus in the book takes the caret to its first
    character; a selection stays as the reader made it."""

    @classmethod
    def setUpClass(cls):
        open_book(numbered_book())

    def test_the_caret_goes_with_the_page_and_a_selection_stays(self):
        js("return ReaderApp.goTo(0)")
        H.settle(6)
        # The focus in the book, as after the reader clicks the text.
        js("ReaderApp.contentDocument().defaultView.focus()")
        for key in ("Right", "Right", "Left"):
            with self.subTest(key=key):
                press(key)
                H.settle(4)
                first = "".join(js("return ReaderApp.visibleText()").split())[:20]
                caret, collapsed = js(CARET_JS)
                self.assertTrue(collapsed)
                self.assertEqual(caret[:20], first)
        # Ten characters of the text on screen, selected.
        js("const d = ReaderApp.contentDocument(), first = arguments[0];"
           "const node = [...d.querySelectorAll('p')].map(p => p.firstChild).find(t => t.data.startsWith(first));"
           "d.getSelection().setBaseAndExtent(node, 0, node, 10)",
           js("return ReaderApp.visibleText()").split()[0])
        H.settle(4)
        before = js(CARET_JS)
        self.assertFalse(before[1])
        press("Right")
        H.settle(4)
        self.assertEqual(js(CARET_JS), before)


class Zoom(unittest.TestCase):
    """Ctrl+= and Ctrl+- (the host's zoom) keep the first characters on
    screen, paged or scrolled."""

    @classmethod
    def setUpClass(cls):
        if getattr(H, "backend", "") != "host":
            raise unittest.SkipTest("the zoom keys are the host's")
        open_book(numbered_book())
        H.q.xdotool("mousemove", "400", "400")

    def tearDown(self):
        H.q.xdotool("key", "ctrl+0")
        H.settle(6)
        js("return ReaderApp.setSettings({flow: 'auto'})")
        H.settle(6)

    def test_zoom_keeps_the_first_characters_on_screen(self):
        for flow in ("paginated", "scrolled"):
            with self.subTest(flow=flow):
                js("return ReaderApp.setSettings({flow: arguments[0]})", flow)
                H.settle(6)
                js("return ReaderApp.goToFraction(0.62)")
                H.settle(6)
                first = "".join(js("return ReaderApp.visibleText()").split())[:12]
                width = js("return innerWidth")
                for keys in ("ctrl+equal", "ctrl+equal", "ctrl+minus"):
                    H.q.xdotool("key", keys)
                    H._h.wait_for(f"innerWidth !== {width}", timeout=15)
                    width = js("return innerWidth")
                    H.settle(10)
                    shown = "".join(js("return ReaderApp.visibleText()").split())
                    self.assertIn(first, shown, f"after {keys}")


class CaretFollowed(unittest.TestCase):
    """The view follows the caret wherever it is put (a screen reader moves
    it through the document's selection), forwards and back, paged or
    scrolled."""

    @classmethod
    def setUpClass(cls):
        open_book(numbered_book())

    def tearDown(self):
        js("return ReaderApp.setSettings({flow: 'auto'})")
        H.settle(6)

    def test_a_caret_pages_away_brings_its_page_on_screen(self):
        for flow in ("paginated", "scrolled"):
            js("return ReaderApp.setSettings({flow: arguments[0]})", flow)
            H.settle(6)
            js("return ReaderApp.goTo(0)")
            H.settle(6)
            for n in (150, 60, 3):
                with self.subTest(flow=flow, paragraph=n):
                    js("const d = ReaderApp.contentDocument(), p = d.querySelectorAll('p')[arguments[0]];"
                       "d.getSelection().collapse(p.firstChild, 2)", n)
                    H._h.wait_for(f"ReaderApp.visibleText().replace(/\\s+/g, '').includes('{n}:'"
                                  f" + {WORDS[(n * 7) % 20]!r} + '0')", timeout=15)


if __name__ == "__main__":
    unittest.main(verbosity=2)
