#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A change of the reader's state in the middle of a chapter leaves the page
as a fresh open with that state would: a table of changes (publisher
styles, writing mode, font size, window size) made on the third screen of a
chapter, for each kind of book (vertical Japanese with ruby, horizontal
Japanese, English, Hebrew). After each change the first character that was
on screen is still there, lines run the way a fresh open runs them, the
section has as many screens as in a fresh open and paging reaches its last
screen before leaving it. A section laid out ahead of the crossing into it
looks as the same section loaded at the crossing, also after a change made
before the crossing, and stays out of reach until shown.

Run: python3 tests/page/test_state_changes.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import re
import time
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing.epub import XHTML_NS, container, package, write_epub

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js

WIDTH, HEIGHT = 1000, 760

JA = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。"
RUBY = "<ruby>吾輩<rt>わがはい</rt></ruby>は<ruby>猫<rt>ねこ</rt></ruby>である。"
EN = ("Call me Ishmael. Some years ago, never mind how long precisely, having little or no money in my "
      "purse, and nothing particular to interest me on shore, I thought I would sail about a little. ")
HE = ("בראשית ברא אלהים את השמים ואת הארץ. והארץ היתה תהו ובהו וחשך על פני תהום ורוח אלהים מרחפת על פני "
      "המים. ויאמר אלהים יהי אור ויהי אור. ")

# kind -> (language, page-progression-direction, style sheet, a paragraph)
KINDS = {
    "vertical Japanese with ruby": ("ja", "rtl", "html { -epub-writing-mode: vertical-rl; writing-mode: vertical-rl; }",
                                    RUBY + JA * 3),
    "horizontal Japanese": ("ja", None, "html { writing-mode: horizontal-tb; } p { text-indent: 1em; }", JA * 3),
    "English": ("en", None, "p { text-indent: 1.5em; margin: 0; }", EN * 3),
    "Hebrew": ("he", "rtl", "p { margin: 0 0 .5em; }", HE * 3),
}


def kind_book(kind, extra_css="", wrapper=""):
    """The book of a kind: a short chapter, a long one, a short one. The
    long chapter's text is inside a <div class="`wrapper`"> when one is named."""
    lang, ppd, css, paragraph = KINDS[kind]
    css += extra_css
    direction = ' dir="rtl"' if lang == "he" else ""

    def doc(title, body):
        return (f'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
                f'<html {XHTML_NS} xml:lang="{lang}" lang="{lang}"{direction}><head><meta charset="utf-8"/>'
                f'<title>{title}</title><link rel="stylesheet" href="style.css"/></head><body>{body}</body></html>')
    # Numbered paragraphs: the first character on screen is found again by
    # the text around it.
    long_body = "<h1>二</h1>" + "".join(f"<p>{i}: {paragraph}</p>" for i in range(1, 61))
    if wrapper:
        long_body = f'<div class="{wrapper}">{long_body}</div>'
    files = {
        "META-INF/container.xml": container(), "OEBPS/style.css": css,
        "OEBPS/c0.xhtml": doc("一", "<h1>一</h1><p>" + paragraph + "</p>"),
        "OEBPS/c1.xhtml": doc("二", long_body),
        "OEBPS/c2.xhtml": doc("三", "<h1>三</h1><p>" + paragraph + "</p>"),
        "OEBPS/nav.xhtml": doc("目次", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">一</a></li>'
                               '<li><a href="c1.xhtml">二</a></li><li><a href="c2.xhtml">三</a></li></ol></nav>'),
    }
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("css", "style.css", "text/css", "")]
    manifest += [(f"c{i}", f"c{i}.xhtml", "application/xhtml+xml", "") for i in range(3)]
    spine_attrs = f' page-progression-direction="{ppd}"' if ppd else ""
    files["OEBPS/package.opf"] = package(kind, "Quirelle", lang, manifest, [(f"c{i}", "") for i in range(3)],
                                         spine_attrs=spine_attrs)
    return write_epub(files)


# Each change: the settings it makes (None: the window's size instead).
CHANGES = [
    ("publisher styles off", {"publisherStyles": False}),
    ("vertical writing", {"writingMode": "vertical"}),
    ("horizontal writing", {"writingMode": "horizontal"}),
    ("font size 150%", {"fontSize": 150}),
    ("sans-serif typeface", {"typeface": "sans"}),
    ("narrower window", None),
]
NARROW = (760, 760)

# The reader's place and what the section looks like on screen: the screen
# and screens of the footer, the section, the way lines run in the first
# paragraph on screen, the page progression, and the text on screen.
LOOK_JS = """
const s = ReaderApp.state(), d = ReaderApp.contentDocument();
const m = /(\\d+) \\/ (\\d+)/.exec(s.footer.position) || [];
let lines = null;
for (const p of d?.querySelectorAll('p') ?? []) {
    const r = d.createRange(); r.selectNodeContents(p);
    const rects = Array.from(r.getClientRects()).filter(b => b.width > 1 && b.height > 1);
    if (rects.length < 2) continue;
    const tall = rects.filter(b => b.height > b.width * 2).length, wide = rects.filter(b => b.width > b.height * 2).length;
    lines = tall > wide ? 'vertical' : 'horizontal';
    break;
}
return {screen: +m[1] || null, screens: +m[2] || null, section: s.sectionIndex, lines, dir: s.dir,
        text: ReaderApp.visibleText()};
"""


def look():
    return js(LOOK_JS)


def apply_settings(changes):
    js("return ReaderApp.setSettings(arguments[0]).then(() => true)", changes)
    H.settle(4)


def open_at_chapter(kind, settings, size=(WIDTH, HEIGHT)):
    H.session.set_window(*size)
    apply_settings(dict({"publisherStyles": True, "writingMode": "auto", "fontSize": 100, "typeface": "book"},
                        **settings))
    state = H.open_book(kind_book(kind))
    assert state["open"], state
    js("return ReaderApp.goTo(1).then(() => true)")
    H.settle()


def turn(times=1):
    for _ in range(times):
        js("return ReaderApp.next().then(() => true)")
        H.settle(2)


def squash(text):
    return re.sub(r"\s+", "", text)


class ChangesMidChapter(unittest.TestCase):
    def tearDown(self):
        H.session.set_window(WIDTH, HEIGHT)

    def test_every_change_leaves_the_page_as_a_fresh_open(self):
        for kind in KINDS:
            for name, changes in CHANGES:
                with self.subTest(kind=kind, change=name):
                    self.check(kind, changes)

    def check(self, kind, changes):
        size = NARROW if changes is None else (WIDTH, HEIGHT)
        settings = changes or {}
        # What a fresh open with the new state shows.
        open_at_chapter(kind, settings, size)
        fresh = look()
        self.assertEqual(fresh["section"], 1)
        self.assertGreaterEqual(fresh["screens"] or 0, 3, f"a fresh open: {fresh}")

        # The same state reached from the third screen of the chapter.
        open_at_chapter(kind, {})
        turn(2)
        before = look()
        self.assertEqual((before["section"], before["screen"]), (1, 3), before)
        first = squash(before["text"])[:6]
        if changes is None:
            H.session.set_window(*NARROW)
            H.settle(6)
        else:
            apply_settings(changes)
        after = look()
        self.assertEqual(after["section"], 1, after)
        self.assertIn(first, squash(after["text"]), f"the first characters {first!r} left the screen")
        self.assertEqual(after["lines"], fresh["lines"], "lines run another way than in a fresh open")
        if changes and changes.get("writingMode") in ("vertical", "horizontal"):
            self.assertEqual(after["lines"], changes["writingMode"])
        self.assertEqual(after["dir"], fresh["dir"], "pages progress another way than in a fresh open")
        self.assertEqual(after["screens"], fresh["screens"], "another number of screens than a fresh open")

        # Paging shows every screen of the section before leaving it.
        seen = {after["screen"]}
        for _ in range(after["screens"] + 2):
            turn()
            now = look()
            if now["section"] != 1:
                break
            seen.add(now["screen"])
        self.assertIn(after["screens"], seen, f"paging never showed the last screen; saw {sorted(seen)}")
        self.assertEqual(now["section"], 2, "paging did not go on to the next section")
        js("return ReaderApp.setSettings({publisherStyles: true, writingMode: 'auto', fontSize: 100, typeface: 'book'})"
           ".then(() => true)")


# Sections laid out ahead: which were prepared and which shown from there.
READY_JS = """
const v = document.querySelector('foliate-view');
window.__ready = { prepared: [], shown: [], moves: [], preparedAt: [] };
v.addEventListener('prepare', e => {
    window.__ready.prepared.push(e.detail.index);
    window.__ready.preparedAt.push([e.detail.index, performance.now()]);
});
// Each move of the reader's, on the page's own clock: how long a reader
// stayed before something was laid out ahead is judged from these, never
// from the time between two calls of the test's.
v.renderer.addEventListener('relocate', () => window.__ready.moves.push(performance.now()), true);
v.addEventListener('load', e => window.__ready.shown.push([e.detail.index, !!e.detail.prepared]));
"""


# The layouts ahead that came sooner after a move of the reader's than the
# stillness asked for (2 s; a few milliseconds' slack for the order in which
# the two listeners run).
EARLY_JS = """
const r = window.__ready;
return r.preparedAt.filter(([, at]) => {
    const moved = r.moves.filter(m => m <= at).at(-1);
    return moved !== undefined && at - moved < 2000 - 20;
});
"""


def without_ready_sections():
    """Lays out every section when it is shown, and drops those laid out
    ahead (a change of attribute drops them)."""
    js("const r = document.querySelector('foliate-view').renderer; r.readyBudget = 0; r.readyLarge = 0;"
       "r.setAttribute('gap', r.getAttribute('gap'))")


def wait_prepared(index):
    H.wait_for(f"window.__ready.prepared.includes({index})", timeout=20)
    H.settle(4)


class CrossingIntoReadySections(unittest.TestCase):
    """The section after (and before) the one on screen is laid out ahead
    and swapped in at the crossing: it must look exactly as the same
    section loaded at the crossing, and a change of state made before the
    crossing must reach it."""

    def tearDown(self):
        js("return ReaderApp.setSettings({publisherStyles: true, writingMode: 'auto', fontSize: 100, typeface: 'book'})"
           ".then(() => true)")

    def cross(self, kind, settings=None, change=None):
        open_at_chapter(kind, settings or {})
        js(READY_JS)
        js("return ReaderApp.goTo(0).then(() => true)")
        wait_prepared(1)
        if change:
            apply_settings(change)
            wait_prepared(1)
        turn()
        return look(), js("return window.__ready.shown.at(-1)")

    def test_a_section_laid_out_ahead_looks_as_one_loaded_at_the_crossing(self):
        for kind in ("vertical Japanese with ruby", "English", "Hebrew"):
            for change in (None, {"fontSize": 150}, {"writingMode": "horizontal"}):
                with self.subTest(kind=kind, change=change):
                    ahead, shown = self.cross(kind, change=change)
                    self.assertEqual(shown, [1, True], "the section was not taken from those laid out ahead")
                    # The same crossing, each section laid out when shown.
                    open_at_chapter(kind, change or {})
                    js(READY_JS)
                    without_ready_sections()
                    js("return ReaderApp.goTo(0).then(() => true)")
                    H.settle(4)
                    turn()
                    fresh = look()
                    self.assertEqual(js("return window.__ready.shown.at(-1)"), [1, False])
                    for key in ("section", "screen", "screens", "lines", "dir"):
                        self.assertEqual(ahead[key], fresh[key], f"{key}: laid out ahead {ahead}, fresh {fresh}")
                    self.assertEqual(squash(ahead["text"]), squash(fresh["text"]))

    def test_a_section_laid_out_ahead_is_out_of_reach(self):
        open_at_chapter("English", {})
        js(READY_JS)
        js("return ReaderApp.goTo(0).then(() => true)")
        wait_prepared(1)
        # Only the section on screen is the reader's: search, the focus
        # and screen readers never meet the one laid out ahead.
        self.assertEqual(js("return ReaderApp.contentDocuments().length"), 1)
        # The views beside the one on screen, in the paginator's container.
        frames = js("""const shown = ReaderApp.contentDocument().defaultView.frameElement.parentElement;
            return Array.from(shown.parentElement.children, el => [el === shown, el.inert, el.getAttribute('aria-hidden'),
                getComputedStyle(el).opacity, el.querySelector('iframe')?.contentDocument?.body?.textContent.slice(0, 30)])""")
        ahead = [f for f in frames if not f[0]]
        self.assertEqual(len(ahead), 1, frames)
        self.assertEqual(ahead[0][1:4], [True, "true", "0"], frames)
        self.assertIn("二", ahead[0][4])


class LongSectionsAhead(unittest.TestCase):
    """A next section too long for the budget of sections laid out ahead is
    laid out all the same, but only near the end of the section on screen
    and once the reader has stayed on a page (laying it out holds the
    page); it must then look as the same section loaded at the crossing,
    also when a setting changed after it was laid out."""

    def tearDown(self):
        js("return ReaderApp.setSettings({publisherStyles: true, writingMode: 'auto', fontSize: 100, typeface: 'book'})"
           ".then(() => true)")

    def open(self, kind):
        open_at_chapter(kind, {})
        js(READY_JS)
        # Every section counts as long, whatever the reader's settings set:
        # the chapters here are short, real long ones take seconds to lay out.
        js("Object.defineProperty(document.querySelector('foliate-view').renderer, 'readyBudget',"
           " { get: () => 100, set() {}, configurable: true })")
        # Sections laid out ahead before the hooks went in (the open's own,
        # under the real budget) are dropped: however long the open took,
        # the next one is then laid out ahead only as a long section is.
        js("const r = document.querySelector('foliate-view').renderer; r.setAttribute('gap', r.getAttribute('gap'))")
        H.settle()
        return look()

    def stay(self, seconds):
        H.settle(2)
        time.sleep(seconds)
        return js("return window.__ready.prepared.slice()")

    def cross(self, screens):
        for _ in range(screens + 1):
            turn()
            now = look()
            if now["section"] != 1:
                return now
        self.fail("paging never left the chapter")

    def prepared(self, count):
        H.wait_for(f"window.__ready.prepared.filter(i => i === 2).length >= {count}", timeout=20)
        H.settle(4)

    def test_only_near_the_end_and_only_for_a_still_reader(self):
        at = self.open("English")
        self.assertGreater(at["screens"], 8, at)
        # The first screen of a long chapter, however long the reader stays.
        self.assertEqual(self.stay(3.5), [], "laid out ahead far from the section's end")
        # Near the end, turning every second: nothing is laid out ahead
        # until the reader has stayed on one page for the full stillness.
        # (A slow machine may let that much time pass between two turns:
        # what is judged is the page's own record of moves and layouts.)
        turn(at["screens"] - 2)
        for _ in range(4):
            js("return ReaderApp.prev().then(() => true)")
            self.stay(0.5)
            turn()
        self.assertEqual(js(EARLY_JS), [], "laid out ahead while the reader was turning pages")
        # Still: the next section is laid out ahead and taken at the crossing.
        self.prepared(1)
        self.assertEqual(look()["section"], 1)
        now = self.cross(at["screens"])
        self.assertEqual(now["section"], 2, now)
        self.assertEqual(js("return window.__ready.shown.at(-1)"), [2, True])
        self.assertSameAsFresh("English", None, at["screens"], now)

    def test_a_change_after_it_was_laid_out_reaches_it(self):
        for kind, change in (("vertical Japanese with ruby", None), ("vertical Japanese with ruby", {"writingMode": "horizontal"}),
                             ("English", {"writingMode": "vertical"}), ("English", {"fontSize": 150})):
            with self.subTest(kind=kind, change=change):
                at = self.open(kind)
                turn(at["screens"] - 2)
                self.prepared(1)
                if change:
                    apply_settings(change)
                    # Dropped by the change, laid out again under it.
                    self.prepared(2)
                    at = look()
                now = self.cross(at["screens"])
                self.assertEqual(js("return window.__ready.shown.at(-1)"), [2, True])
                self.assertSameAsFresh(kind, change, at["screens"], now)
                js("return ReaderApp.setSettings({writingMode: 'auto', fontSize: 100}).then(() => true)")

    def assertSameAsFresh(self, kind, change, screens, now):
        """The same crossing without sections laid out ahead, in a fresh open
        under the same settings."""
        open_at_chapter(kind, change or {})
        js(READY_JS)
        without_ready_sections()
        fresh = self.cross(screens)
        self.assertEqual(js("return window.__ready.shown.at(-1)"), [2, False])
        for key in ("section", "screen", "screens", "lines", "dir"):
            self.assertEqual(now[key], fresh[key], f"{key}: laid out ahead {now}, fresh {fresh}")
        self.assertEqual(squash(now["text"]), squash(fresh["text"]))


# The free space left and right of the text lines on screen.
SIDES_JS = """
const v = document.getElementById('viewer').getBoundingClientRect();
const d = ReaderApp.contentDocument(), f = d.defaultView.frameElement.getBoundingClientRect();
const r = d.createRange(); r.selectNodeContents(d.body);
const xs = Array.from(r.getClientRects()).filter(b => b.width > 1)
    .map(b => [b.left + f.left, b.right + f.left]).filter(([l, rr]) => l >= v.left - 1 && rr <= v.right + 1);
return [Math.min(...xs.map(x => x[0])) - v.left, v.right - Math.max(...xs.map(x => x[1]))]"""


class TurnedBooks(unittest.TestCase):
    """A book's physical margins are meant for its own writing mode: a
    vertical book's space after its text (margin-left in vertical-rl) does
    not become an indent when the reader sets it horizontally."""

    def test_a_vertical_book_set_horizontally_stays_centred(self):
        # Space after the text and a little before it, as vertical books give it.
        data = kind_book("vertical Japanese with ruby", " .main { margin-left: 12em; margin-top: 1em; }", "main")
        for width in (915, 1200):
            with self.subTest(width=width):
                H.session.set_window(width, HEIGHT)
                apply_settings({"writingMode": "horizontal"})
                H.open_book(data)
                js("return ReaderApp.goTo(1).then(() => true)")
                H.settle()
                turn()
                left, right = js(SIDES_JS)
                self.assertLess(abs(left - right), 0.05 * width, f"text off centre: {left:.0f} px left, {right:.0f} px right")
        apply_settings({"writingMode": "auto"})
        H.session.set_window(WIDTH, HEIGHT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
