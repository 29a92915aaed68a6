#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Searching a book in the real engine (WebKitGTK), judged by what a reader
sees: which match the page shows after Enter and F3, that the search panel
never covers it, the marks drawn over the matches on screen, and the list of
results in each text's own direction.

Run: python3 tests/page/test_search.py   (needs the program's test build
or QUIRELLE_PAGE_BACKEND=minibrowser with QUIRELLE_PAGE_DIR)
"""
import os
import unittest
from collections import Counter

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing.epub import container, package, write_epub, xhtml
from quirelle_testing.png import Image

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js

FILLER = ("The harbour slept under a low sky while the tide turned slowly against the stones, and "
          "the gulls wheeled above the empty boats that rocked at their moorings. ")


def _book(title, lang, chapters, toc, spine_attrs="", css=""):
    """chapters: [(file name, title, body, language, html attributes)]; toc: [(file name, label)]."""
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("css", "style.css", "text/css", "")]
    files = {"META-INF/container.xml": container(), "OEBPS/style.css": css}
    for i, (name, head, body, chapter_lang, attrs) in enumerate(chapters):
        manifest.append((f"c{i}", name, "application/xhtml+xml", ""))
        files[f"OEBPS/{name}"] = xhtml(head, body, lang=chapter_lang, html_attrs=attrs,
                                       head_extra='<link rel="stylesheet" href="style.css"/>')
    files["OEBPS/nav.xhtml"] = xhtml("Contents", '<nav epub:type="toc"><ol>' + "".join(
        f'<li><a href="{name}">{label}</a></li>' for name, label in toc) + "</ol></nav>", lang=lang)
    files["OEBPS/package.opf"] = package(title, "Test Writer", lang, manifest,
                                         [(f"c{i}", "") for i in range(len(chapters))], spine_attrs=spine_attrs)
    return write_epub(files)


def harbour_book():
    """English, two columns: three matches of "lantern" in two chapters (the
    first two on the first spread, one in each column), the second chapter
    not in the table of contents; then an Arabic chapter."""
    filler = "".join(f"<p>{FILLER * 2}</p>" for _ in range(4))
    ch1 = ('<h1>Harbour Lights</h1><p>The first <span id="h1">lantern</span> burned low by the '
           '<span id="plain">quay</span>.</p>' + filler
           + '<p>A second <span id="h2">LANTERN</span> swung from the mast.</p>' + filler * 2)
    ch2 = '<h1>Night Crossing</h1><p>Out at sea the third <span id="h3">Lantern</span> went dark.</p>' + filler
    ch3 = '<h1>الليل</h1><p>أشعل البحّار <span id="a1">المصباح</span> قبل أن يغادر الميناء.</p>'
    return _book("Harbour Lights", "en", [
        ("c1.xhtml", "One", ch1, "en", ""), ("c2.xhtml", "Two", ch2, "en", ""),
        ("c3.xhtml", "Three", ch3, "ar", ' dir="rtl"'),
    ], [("c1.xhtml", "Harbour Lights"), ("c3.xhtml", "الفصل الثالث")])


JA_FILLER = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"


def lighthouse_book(dense=False):
    """Japanese, vertical-rl: two matches of 灯台 on the first page, one where
    the page starts (right) and one where it ends (left), and a third in the
    next chapter. With `dense`, every paragraph between the first two holds
    a match too (d1…d9), so that matches fall all across the first page
    whatever the fonts and the window."""
    def filler(first=0):
        return "".join(f'<p>{f"<span id=d{first + k}>灯台</span>" if dense else ""}{JA_FILLER * 2}</p>'
                       for k in range(1, 10))
    ch1 = (f'<h1>第一章</h1><p>岬の<span id="h1">灯台</span>が見えた。</p>{filler()}'
           f'<p>もう一つの<span id="h2">灯台</span>は遠い。</p>{filler(10) if dense else filler() * 3}')
    ch2 = f'<h1>第二章</h1><p>夜の<span id="h3">灯台</span>。</p>{filler(20) if dense else filler()}'
    css = "html { -epub-writing-mode: vertical-rl; writing-mode: vertical-rl; }"
    return _book("灯台の本", "ja", [("c1.xhtml", "第一章", ch1, "ja", ""), ("c2.xhtml", "第二章", ch2, "ja", "")],
                 [("c1.xhtml", "第一章"), ("c2.xhtml", "第二章")],
                 spine_attrs=' page-progression-direction="rtl"', css=css)


# The box on screen of the element `id` in the book, in page coordinates.
BOX_JS = """
for (const d of ReaderApp.contentDocuments()) {
  const el = d.getElementById(arguments[0]); if (!el) continue;
  const f = d.defaultView.frameElement, fr = f.getBoundingClientRect();
  const s = f.offsetWidth ? fr.width / f.offsetWidth : 1;
  const b = el.getBoundingClientRect();
  return {left: fr.left + b.left * s, top: fr.top + b.top * s, width: b.width * s, height: b.height * s};
}
return null;
"""


def box(element_id):
    return js(BOX_JS, element_id)


def rect(selector):
    return js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
              "return {left: r.left, top: r.top, width: r.width, height: r.height}", selector)


def on_screen(b):
    v = rect("#viewer")
    return bool(b) and b["width"] > 0 and b["left"] >= v["left"] and b["left"] + b["width"] <= v["left"] + v["width"] \
        and b["top"] >= v["top"] and b["top"] + b["height"] <= v["top"] + v["height"]


def intersects(a, b):
    return a["left"] < b["left"] + b["width"] and b["left"] < a["left"] + a["width"] \
        and a["top"] < b["top"] + b["height"] and b["top"] < a["top"] + a["height"]


def key(name, shift=False, target="book", ctrl=False):
    """A key press in the book's frame, the search field, or the page."""
    js("const [k, s, t, c] = arguments;"
       "const el = t === 'book' ? ReaderApp.contentDocument() : t === 'field'"
       " ? document.getElementById('search-input') : window;"
       "el.dispatchEvent(new KeyboardEvent('keydown', {key: k, shiftKey: s, ctrlKey: c,"
       " bubbles: true, cancelable: true}))", name, shift, target, ctrl)


def open_book(data):
    H.open_book(data)
    H.settle()


def search_with_enter(query):
    """Opens the panel with Ctrl+F, types the query and presses Enter."""
    key("f", target="page", ctrl=True)
    H.wait_for("!document.getElementById('search-panel').hidden")
    js("document.getElementById('search-input').value = arguments[0]", query)
    key("Enter", target="field")


CURRENT_JS = ("[...document.querySelectorAll('#search-results li')]"
              ".findIndex(li => li.querySelector('[aria-current]'))")


def wait_current(index, element_id):
    """Waits until result `index` is the current one and its match is shown."""
    H.wait_for(f"{CURRENT_JS} === {index}")
    H.wait_for("(() => {" + BOX_JS.replace("arguments[0]", repr(element_id)) + "})() !== null")
    H.settle()


# Every text the notice shows, from now on.
WATCH_NOTICES = """
window.__notices = [];
const n = document.getElementById('search-notice');
window.__noticeWatch?.disconnect();
window.__noticeWatch = new MutationObserver(() => { if (!n.hidden) window.__notices.push(n.textContent) });
window.__noticeWatch.observe(n, {attributes: true, childList: true, characterData: true, subtree: true});
"""


def screenshot():
    path = os.path.join(H.tmp, "search.png")
    H.session.screenshot(path)
    return Image(path)


def tint(img, b):
    """What colours the background of a box: 'current', 'match' or None."""
    r, g, bl = Counter(img.region(b, step=1, inset=3)).most_common(1)[0][0]
    if r >= 230 and bl <= 200:
        return "current" if g < 215 else "match"
    return None


class Stepping(unittest.TestCase):
    """Enter and F3 go forward, Shift backward, round the book at either end."""

    def test_enter_and_f3_go_round_the_matches_in_order(self):
        open_book(harbour_book())
        # With nothing to search for, F3 opens the panel to ask what.
        js("document.getElementById('search-input').value = ''")
        key("F3")
        H.wait_for("!document.getElementById('search-panel').hidden")
        js(WATCH_NOTICES)
        search_with_enter("lantern")
        wait_current(0, "h1")
        groups = js("return [...document.querySelectorAll('#search-results .search-group')]"
                    ".map(g => [g.querySelector('.search-chapter').textContent, g.querySelectorAll('li').length])")
        # The second chapter is not in the table of contents: its heading names it.
        self.assertEqual(groups, [["Harbour Lights", 2], ["Night Crossing", 1]])
        wrapped_to_start = "最後まで検索したので、最初の一致に戻りました"
        wrapped_to_end = "最初まで検索したので、最後の一致に戻りました"
        steps = [
            # key, shift, where it is pressed, result then current, its match, section, notice
            ("F3", False, "book", 1, "h2", 0, None),
            ("F3", False, "book", 2, "h3", 1, None),
            ("F3", False, "book", 0, "h1", 0, wrapped_to_start),
            ("F3", True, "book", 2, "h3", 1, wrapped_to_end),
            ("Enter", True, "field", 1, "h2", 0, None),
            ("Enter", False, "field", 2, "h3", 1, None),
            ("F3", False, "field", 0, "h1", 0, wrapped_to_start),
        ]
        for name, shift, where, index, element_id, section, notice in steps:
            with self.subTest(key=name, shift=shift, where=where, to=element_id):
                js(WATCH_NOTICES)
                key(name, shift, where)
                wait_current(index, element_id)
                self.assertEqual(H.state()["sectionIndex"], section)
                self.assertTrue(on_screen(box(element_id)), f"{element_id} is not on screen")
                notices = js("return window.__notices")
                self.assertEqual(notices[-1:], [notice] if notice else [])


    def test_a_chosen_result_takes_the_focus_to_its_match_and_esc_leaves_it_there(self):
        open_book(harbour_book())
        search_with_enter("lantern")
        wait_current(0, "h1")
        # Down from the field into the list, down again, and chosen.
        key("ArrowDown", target="field")
        js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true}))")
        js("document.activeElement.click()")
        wait_current(1, "h2")
        in_book = ("const d = ReaderApp.contentDocument();"
                   "return [d.hasFocus(), d.activeElement && d.activeElement.id]")
        H.wait_for("ReaderApp.contentDocument().hasFocus()")
        self.assertEqual(js(in_book), [True, "h2"])
        # Esc closes the panel; the focus stays on the match.
        key("Escape")
        H.wait_for("document.getElementById('search-panel').hidden")
        self.assertEqual(js(in_book), [True, "h2"])


class KeepingClear(unittest.TestCase):
    """The panel never covers the match gone to, in a two-column English
    book and in a vertical Japanese one, whichever side the match is on."""

    def test_the_current_match_is_never_under_the_panel(self):
        cases = [("two columns, left to right", harbour_book, "lantern", ["h1", "h2", "h3"]),
                 ("vertical-rl", lambda: lighthouse_book(dense=True), "灯台",
                  ["h1"] + [f"d{k}" for k in range(1, 10)] + ["h2"])]
        for name, book, query, ids in cases:
            with self.subTest(book=name):
                open_book(book())
                search_with_enter(query)
                covered_before = 0
                for index, element_id in enumerate(ids):
                    if index:
                        key("F3")
                    wait_current(index, element_id)
                    b = box(element_id)
                    panel = rect("#search-panel")
                    if index == 0:
                        first_place = panel
                    covered_before += intersects(b, first_place)
                    self.assertTrue(on_screen(b), f"{element_id} is not on screen")
                    self.assertFalse(intersects(b, panel), f"the panel {panel} covers {element_id} at {b}")
                # The book puts a match where the panel first stood.
                self.assertGreater(covered_before, 0)


class Marks(unittest.TestCase):
    """Every match on screen is marked and the current one stands out; the
    marks go with the panel and come back with the next step."""

    def test_matches_on_screen_are_marked_and_the_current_one_stands_out(self):
        open_book(harbour_book())
        search_with_enter("lantern")
        wait_current(0, "h1")
        key("Escape", target="field")
        H.wait_for("document.getElementById('search-panel').hidden")
        H.settle()
        img = screenshot()
        self.assertEqual([tint(img, box(i)) for i in ("h1", "h2")], [None, None])
        key("F3")
        wait_current(1, "h2")
        img = screenshot()
        self.assertEqual({i: tint(img, box(i)) for i in ("h1", "h2", "plain")},
                         {"h1": "match", "h2": "current", "plain": None})


class ResultsList(unittest.TestCase):
    """Each result reads in its text's own language and direction."""

    def test_results_in_their_texts_direction(self):
        open_book(harbour_book())
        cases = [("المصباح", "ar", "rtl", "الفصل الثالث"), ("lantern", "en", "ltr", "Harbour Lights")]
        for query, lang, direction, chapter in cases:
            with self.subTest(query=query):
                n = js("return ReaderApp.search(arguments[0]).then(r => r.length)", query)
                self.assertGreater(n, 0)
                shown = js("const li = document.querySelector('#search-results li');"
                           "return [li.lang, getComputedStyle(li).direction,"
                           " document.querySelector('#search-results .search-chapter').textContent]")
                self.assertEqual(shown, [lang, direction, chapter])


def many_book(sections=6, per_section=150):
    """English, `sections` chapters each with `per_section` matches of
    "lantern", one a paragraph, numbered in reading order (L1, L2, ...)."""
    chapters, n = [], 0
    for c in range(sections):
        paragraphs = []
        for _ in range(per_section):
            n += 1
            paragraphs.append(f'<p id="L{n}">Lantern number {n} swung over the quay.</p>')
        chapters.append((f"c{c}.xhtml", f"Part {c + 1}", f"<h1>Part {c + 1}</h1>" + "".join(paragraphs), "en", ""))
    return _book("Many Lanterns", "en", chapters, [(name, head) for name, head, *_ in chapters])


# Every text the search's status shows from now on, each with how many
# results were listed then.
WATCH_STATUS = """
window.__status = [];
const s = document.getElementById('search-status');
window.__statusWatch?.disconnect();
window.__statusWatch = new MutationObserver(() => window.__status.push(
    [s.textContent, document.querySelectorAll('#search-results li').length]));
window.__statusWatch.observe(s, {childList: true, characterData: true, subtree: true});
"""


class Streaming(unittest.TestCase):
    """The matches are found in the search worker and listed as each section
    is done, with the count said on the way; a new search, or the panel
    closed, drops the one under way at once."""

    def test_results_come_section_by_section_from_the_worker(self):
        open_book(many_book())
        js(WATCH_STATUS)
        n = js("return ReaderApp.search('lantern').then(r => r.length)")
        self.assertEqual(n, 900)
        done = js("return performance.getEntriesByName('quirelle:search-done').at(-1).detail")
        self.assertTrue(done["worker"], "the search did not run in its worker")
        seen = js("return window.__status")
        under_way = [(text, rows) for text, rows in seen if text.startswith("検索中… ") and "%" in text]
        self.assertTrue(under_way, seen)
        # Said on the way, with the matches listed so far, before the end.
        self.assertTrue(any(rows > 0 and not text.startswith("検索中… 100%") for text, rows in under_way), seen)
        self.assertEqual(seen[-1][0], "900 件見つかりました")

    def test_where_no_worker_starts_the_page_matches_by_itself(self):
        open_book(many_book(sections=2, per_section=5))
        js("window.__Worker = window.Worker; window.Worker = function () { throw new Error('no workers') }")
        try:
            found = js("return ReaderApp.search('number 1').then(r => r.map(x => [x.index,"
                       " x.excerpt.pre + '[' + x.excerpt.match + ']' + x.excerpt.post]))")
        finally:
            js("window.Worker = window.__Worker")
        self.assertEqual(found, [[0, "Lantern [number 1] swung over the quay."],
                                 [1, "Lantern [number 1]0 swung over the quay."]])
        self.assertFalse(js("return performance.getEntriesByName('quirelle:search-done').at(-1).detail.worker"))

    def test_a_new_search_or_the_panel_closed_drops_the_one_under_way(self):
        open_book(many_book())
        # A second search asked for before the first has a section done.
        first, second = js("const a = ReaderApp.search('the'), b = ReaderApp.search('number 7');"
                           "return Promise.all([a, b]).then(([x, y]) => [x.length, y.length])")
        self.assertLess(first, 900)
        self.assertEqual(second, 111)  # 7, 70–79, 700–799
        self.assertEqual(js("return document.querySelectorAll('#search-results li').length"), 100)
        self.assertEqual(js("return ReaderApp.state().searchResults.length"), 111)
        # The panel closed while a search is under way: it stops, and the
        # list and count go with it; the same query asks again.
        key("f", target="page", ctrl=True)
        H.wait_for("!document.getElementById('search-panel').hidden")
        js("document.getElementById('search-input').value = 'quay'")
        key("Enter", target="field")
        key("Escape", target="field")
        H.wait_for("document.getElementById('search-panel').hidden")
        # Searches run in order: once a later one is done, the dropped one
        # would have shown anything it was going to.
        js("return ReaderApp.search('number 8')")
        key("f", target="page", ctrl=True)
        H.wait_for("!document.getElementById('search-panel').hidden")
        self.assertEqual(js("return document.querySelectorAll('#search-results mark')[0].textContent"), "number 8")
        js("document.getElementById('search-input').value = 'quay'")
        key("Enter", target="field")
        H.wait_for("document.getElementById('search-status').textContent.includes('900 件中')", 60)


class LongList(unittest.TestCase):
    """A list of hundreds of results holds a window of rows, moved and grown
    by the same keys as a short one; each row says its place among all."""

    def test_the_keys_walk_the_whole_list_through_its_window(self):
        open_book(many_book())
        key("f", target="page", ctrl=True)
        H.wait_for("!document.getElementById('search-panel').hidden")
        js("document.getElementById('search-input').value = 'lantern'")
        key("Enter", target="field")
        H.wait_for("ReaderApp.state().searchResults.length === 900", 60)
        rows = js("return document.querySelectorAll('#search-results li').length")
        self.assertLess(rows, 900)
        focused = ("const a = document.activeElement, li = a.parentElement;"
                   "return a.closest('#search-results') ? [Number(li.getAttribute('aria-posinset')),"
                   " Number(li.getAttribute('aria-setsize')), a.tabIndex, a.textContent] : a.id")

        def walk(name, times=1):
            js("const [k, n] = arguments; for (let i = 0; i < n; i++) document.activeElement.dispatchEvent("
               "new KeyboardEvent('keydown', {key: k, bubbles: true, cancelable: true}))", name, times)
            return js(focused)

        # The first step went to the first match, on the page on screen.
        self.assertEqual(walk("ArrowDown")[:3], [1, 900, 0])
        steps = [
            # key, presses, the result focused after them (its place; 0: the field)
            ("ArrowDown", 250, 251),
            ("ArrowUp", 120, 131),
            ("End", 1, 900),
            ("ArrowDown", 1, 900),
            ("ArrowUp", 300, 600),
            ("Home", 1, 1),
            ("ArrowUp", 1, 0),
        ]
        for name, times, at in steps:
            with self.subTest(key=name, times=times):
                got = walk(name, times)
                if not at:
                    self.assertEqual(got, "search-input")
                    continue
                place, size, tab, text = got
                self.assertEqual((place, size, tab), (at, 900, 0))
                self.assertIn(f"number {at} ", text)
                # One Tab stop in the list, however many rows it holds.
                self.assertEqual(js("return document.querySelectorAll('#search-results a[tabindex=\"0\"]').length"), 1)
                self.assertLessEqual(js("return document.querySelectorAll('#search-results li').length"), 700)
        # A result far down the list, chosen: the book goes to it.
        walk("ArrowDown")
        self.assertEqual(walk("End")[0], 900)
        js("document.activeElement.click()")
        H.wait_for("document.getElementById('search-status').textContent.includes('900 件中 900 件目')")
        H.wait_for("(() => {" + BOX_JS.replace("arguments[0]", "'L900'") + "})() !== null")
        self.assertEqual(H.state()["sectionIndex"], 5)


if __name__ == "__main__":
    unittest.main()
