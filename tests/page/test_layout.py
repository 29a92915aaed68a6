#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Columns, wide blocks and forced breaks of reflowable books, in the real
engine, judged by what is on screen: characters per line and columns of
text, where a block is painted and where its ink lands, which text opens a
page.

Run: python3 tests/page/test_layout.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import os
import time
import unittest

from harness import ModuleHarness, make_harness  # puts tests/support on the path
from quirelle_testing.epub import container, package, write_epub, xhtml
from quirelle_testing.png import Image, png


class _WideHarness(ModuleHarness):
    # Room for a window wide enough for two long columns.
    def start(self):
        self._h = make_harness(width=1280, height=900).start()
        self._h.wait_for("window.ReaderApp && document.readyState === 'complete'")


H = _WideHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js

MARK = (255, 0, 255)
MATHML = 'xmlns="http://www.w3.org/1998/Math/MathML"'
PROSE = ("Reading is a conversation with the page; every line carries the eye forward and every "
         "paragraph rests it. ")


def prose(count, tag="Text"):
    return "".join(f"<p>{tag} {i + 1}. {PROSE * 4}</p>" for i in range(count))


def book(chapters, css="", images=()):
    """An EPUB 3 with one document per (title, body) and one style sheet;
    `images` are (name, width, height) pictures in the marker colour."""
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("css", "style.css", "text/css", "")]
    files = {"META-INF/container.xml": container(), "OEBPS/style.css": css}
    spine, links = [], []
    for i, (title, body) in enumerate(chapters):
        name = f"c{i}.xhtml"
        manifest.append((f"c{i}", name, "application/xhtml+xml", "mathml" if "<math" in body else ""))
        spine.append((f"c{i}", ""))
        links.append(f'<li><a href="{name}">{title}</a></li>')
        files[f"OEBPS/{name}"] = xhtml(title, body, head_extra='<link rel="stylesheet" href="style.css"/>')
    for name, w, h in images:
        manifest.append((name, name, "image/png", ""))
        files[f"OEBPS/{name}"] = png(w, h, MARK)
    files["OEBPS/nav.xhtml"] = xhtml("Contents", f'<nav epub:type="toc"><ol>{"".join(links)}</ol></nav>')
    files["OEBPS/package.opf"] = package("Layout", "Quirelle", "en", manifest, spine)
    return write_epub(files)


def open_book(data, width=1200, height=800, **settings):
    H.session.set_window(width, height)
    js("return ReaderApp.setSettings(arguments[0])",
       {"fontSize": 100, "columns": "auto", "margin": 6, **settings})
    H.open_book(data)
    js("return ReaderApp.contentDocument().fonts.ready.then(() => true)")
    H.settle(4)


def go_to(index):
    js("return ReaderApp.goTo(arguments[0])", index)
    js("return ReaderApp.contentDocument().fonts.ready.then(() => true)")
    H.settle(4)


def screenshot():
    path = os.path.join(H.tmp, "layout.png")
    H.session.screenshot(path)
    return Image(path)


# The part of the book on screen: the paginator's page, in page coordinates.
PAGE_JS = """
const r = document.querySelector('foliate-view').renderer, rr = r.getBoundingClientRect();
const size = r.scrolled ? rr.width : r.size;
const page = {left: rr.left + (rr.width - size) / 2, right: rr.left + (rr.width + size) / 2,
              top: rr.top, bottom: rr.bottom, rendererLeft: rr.left, rendererRight: rr.right};
const d = ReaderApp.contentDocument(), f = d.defaultView.frameElement, fr = f.getBoundingClientRect();
const map = b => ({left: fr.left + b.left, right: fr.left + b.right, top: fr.top + b.top,
                   bottom: fr.top + b.bottom, width: b.width, height: b.height});
const onPage = b => b.width > 0 && b.height > 0 && (b.left + b.right) / 2 > page.left
    && (b.left + b.right) / 2 < page.right;
"""

# Lines of the paragraphs on screen, from the boxes of their characters:
# how many columns they stand in, how many characters a full line holds,
# and the margins left beside the text in the reader's view.
LINES_JS = PAGE_JS + """
const range = d.createRange(), lines = [];
for (const p of d.querySelectorAll('p')) {
    const walker = d.createTreeWalker(p, NodeFilter.SHOW_TEXT); let line = null;
    for (let t = walker.nextNode(); t; t = walker.nextNode()) for (let i = 0; i < t.data.length; i++) {
        range.setStart(t, i); range.setEnd(t, i + 1);
        const b = map(range.getBoundingClientRect());
        if (!onPage(b)) { line = null; continue; }
        if (!line || Math.abs(line.top - b.top) > 3) lines.push(line = {top: b.top, left: b.left, right: b.right, n: 0, p});
        line.n++; line.right = Math.max(line.right, b.right);
    }
}
const full = lines.filter((l, i) => lines[i + 1] && lines[i + 1].p === l.p);
const lefts = [];
for (const l of full) if (!lefts.some(x => Math.abs(x - l.left) < 30)) lefts.push(l.left);
const counts = full.map(l => l.n).sort((a, b) => a - b);
return {columns: lefts.length, median: counts[counts.length >> 1], longest: counts[counts.length - 1],
        marginLeft: Math.min(...full.map(l => l.left)) - page.rendererLeft,
        marginRight: page.rendererRight - Math.max(...full.map(l => l.right))};
"""


class Columns(unittest.TestCase):
    """Two columns only while each keeps a comfortable line, one column no
    longer than a comfortable line, centred; the reader's choice of one or
    two columns is kept. Window size and type size decide again."""

    @classmethod
    def setUpClass(cls):
        cls.book = book([("Prose", "<h1>Prose</h1>" + prose(24))])

    # window, type size %, choice -> columns, (shortest, longest) median line
    # in characters. Automatic two columns keep at least 45 characters a
    # line; no line runs past about 75.
    CASES = [
        ((1280, 900), 100, "auto", 2, (60, 76)),
        ((1280, 900), 140, "auto", 2, (45, 60)),
        ((1280, 900), 160, "auto", 1, (65, 76)),
        ((1280, 900), 70, "auto", 2, (65, 76)),
        ((1000, 700), 100, "auto", 2, (45, 65)),
        ((1000, 700), 120, "auto", 1, (65, 76)),
        ((800, 700), 100, "auto", 1, (65, 76)),
        ((1280, 900), 100, 1, 1, (65, 76)),
        ((800, 700), 100, 2, 2, (25, 45)),
    ]

    def test_columns_and_line_length(self):
        open_book(self.book, 1200, 800)
        for (w, h), size, choice, columns, (short, long) in self.CASES:
            with self.subTest(window=(w, h), size=size, choice=choice):
                H.session.set_window(w, h)
                js("return ReaderApp.setSettings(arguments[0])", {"fontSize": size, "columns": choice})
                H.settle(6)
                m = js(LINES_JS)
                self.assertEqual(m["columns"], columns, m)
                self.assertGreaterEqual(m["median"], short, m)
                self.assertLessEqual(m["median"], long, m)
                self.assertLessEqual(m["longest"], 78, m)
                # What the lines leave free is margin on both sides alike
                # (the right one ragged by up to a word).
                self.assertLess(abs(m["marginLeft"] - m["marginRight"]), 30, m)

    def test_a_book_keeps_its_columns_from_section_to_section(self):
        # A Japanese book whose appendix is mostly a table of Latin text.
        ja = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。" * 6
        rows = "".join(f"<tr><td>Reference {i}</td><td>Publisher of the source, volume and page {i}</td></tr>"
                       for i in range(40))
        files = {"META-INF/container.xml": container(), "OEBPS/nav.xhtml": xhtml(
            "目次", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">本文</a></li>'
            '<li><a href="c1.xhtml">付録</a></li></ol></nav>', lang="ja")}
        files["OEBPS/c0.xhtml"] = xhtml("本文", "".join(f"<p>{ja}</p>" for _ in range(12)), lang="ja")
        files["OEBPS/c1.xhtml"] = xhtml("付録", "".join(f"<p>{ja}</p>" for _ in range(3)) + f"<table>{rows}</table>",
                                        lang="ja")
        files["OEBPS/package.opf"] = package("付録のある本", "Quirelle", "ja", [
            ("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("c0", "c0.xhtml", "application/xhtml+xml", ""),
            ("c1", "c1.xhtml", "application/xhtml+xml", "")], [("c0", ""), ("c1", "")])
        open_book(write_epub(files), 1280, 900)
        first = js(LINES_JS)
        go_to(1)
        appendix = js(LINES_JS)
        self.assertEqual(appendix["columns"], first["columns"], (first, appendix))
        self.assertLess(abs(appendix["median"] - first["median"]), 4, (first, appendix))

    def test_run_over_lines_of_verse_hang(self):
        long = "and the long line of the poem runs on past the end of the column " * 3
        body = ('<div class="stanza"><div>A short line</div><div id="grouped">The first ' + long + '</div></div>'
                '<p id="broken">One line<br/>Another line<br/>Then ' + long + '<br/>The end</p>'
                '<div id="kept" style="white-space: pre-line">One line\nThen ' + long + '\nThe end</div>'
                '<p id="prose">' + PROSE * 3 + '</p>')
        open_book(book([("Verse", body)]), 1000, 700)
        # Where each line of an element starts: the run-overs of verse stand
        # in from where its lines start; prose keeps the book's lines.
        starts = js("""const d = ReaderApp.contentDocument(), r = d.createRange(), out = {};
            for (const id of ['grouped', 'broken', 'kept', 'prose']) { r.selectNodeContents(d.getElementById(id));
                const lefts = []; for (const b of r.getClientRects()) if (b.width > 1 && !lefts.some(x => Math.abs(x - b.left) < 2)) lefts.push(b.left);
                lefts.sort((a, b) => a - b);
                // The lines of the element's first column only.
                out[id] = lefts.filter(x => x < lefts[0] + 100); }
            return out""")
        for id in ("grouped", "broken", "kept"):
            with self.subTest(lines=id):
                self.assertEqual(len(starts[id]), 2, f"lines start at {starts[id]}")
                self.assertGreater(starts[id][1] - starts[id][0], 20, "run-overs are not indented")
        self.assertEqual(len(starts["prose"]), 1, "prose was indented like verse")

    def test_the_settings_panel_chooses_the_columns(self):
        open_book(self.book, 1280, 900)
        self.assertEqual(js(LINES_JS)["columns"], 2)
        js("const s = document.querySelector('#settings [name=columns]');"
           "s.value = '1'; s.dispatchEvent(new Event('change'))")
        H.settle(6)
        self.assertEqual(H.state()["settings"]["columns"], 1)
        self.assertEqual(js(LINES_JS)["columns"], 1)
        js("const s = document.querySelector('#settings [name=columns]');"
           "s.value = 'auto'; s.dispatchEvent(new Event('change'))")
        H.settle(6)
        self.assertEqual(js(LINES_JS)["columns"], 2)


CELL = '<td><span style="display: inline-block; width: 9em">cell</span></td>'
MATH = f'<math {MATHML} display="block"><mi>a</mi><mo>=</mo><mspace width="{{}}em"/><mi>z</mi></math>'

# Each block ends in a "z" whose place tells whether the block shows all of
# itself. What the reader gets: "whole" (everything in the column at once),
# "scroll" (the block scrolls to show the rest), "cut" (a block too tall to
# scroll keeps to its column).
WIDE = [
    ("formula a little too wide", f'<p>{MATH.format(38)}</p>', "whole"),
    ("formula far too wide", f'<p>{MATH.format(90)}</p>', "scroll"),
    ("formula in running text",
     f'<p>So <math {MATHML}><mi>a</mi><mo>=</mo><mspace width="90em"/><mi>z</mi></math> holds.</p>', "scroll"),
    ("table a little too wide", f'<table><tr>{CELL * 4}<td>z</td></tr></table>', "whole"),
    ("table far too wide", f'<table><tr>{CELL * 12}<td>z</td></tr></table>', "scroll"),
    ("long line of a listing", '<pre>' + 'x' * 180 + 'z</pre>', "scroll"),
    ("long listing with a long line", '<pre>' + 'x' * 180 + 'z\n' + 'line\n' * 80 + '</pre>', "whole"),
    ("table too wide and too tall", f'<table>{("<tr>" + CELL * 12 + "<td>z</td></tr>") * 60}</table>', "cut"),
    ("picture", '<p><img src="wide.png" alt="wide" width="1400" height="300"/></p>', "whole"),
]

# Where the block is painted: the boxes, one a column, of the block or of
# the nearest box around it that clips it; the columns on screen, the first
# being that of the paragraph before the block; the box of the block's last
# "z".
BLOCK_JS = PAGE_JS + """
const view = d.defaultView, block = d.getElementById('block').firstElementChild;
let clip = block;
for (let a = block; a && a !== d.body; a = a.parentElement)
    if (view.getComputedStyle(a).overflowX !== 'visible') { clip = a; break; }
const fragments = [...clip.getClientRects()].map(map).filter(onPage);
const before = map(d.getElementById('before').getBoundingClientRect());
const pitch = before.width + parseFloat(view.getComputedStyle(d.documentElement).columnGap);
const lefts = [];
for (let x = before.left; x < page.right; x += pitch) lefts.push(x);
const range = d.createRange();
const texts = [], walker = d.createTreeWalker(block, NodeFilter.SHOW_TEXT);
for (let t = walker.nextNode(); t; t = walker.nextNode()) if (t.data.includes('z')) texts.push(t);
let z = null;
if (texts.length) {
    const t = texts[texts.length - 1], i = t.data.lastIndexOf('z');
    range.setStart(t, i); range.setEnd(t, i + 1); z = map(range.getBoundingClientRect());
}
const img = block.localName === 'img' ? block : block.querySelector('img');
return {fragments, columns: lefts.sort((a, b) => a - b), width: before.width, page, z,
        picture: img && {...map(img.getBoundingClientRect()), natural: img.naturalWidth / img.naturalHeight}};
"""

SCROLL_TO_END_JS = """
const block = ReaderApp.contentDocument().getElementById('block').firstElementChild;
for (let a = block; a; a = a.parentElement) if (a.scrollWidth > a.clientWidth + 1
    && getComputedStyle(a).overflowX !== 'visible') { a.scrollLeft = a.scrollWidth; return true; }
return false;
"""


def marked(img, left, right, top, bottom):
    """How many pixels of the marker colour lie in a rectangle."""
    n = 0
    for y in range(max(0, int(top)), min(img.height, int(bottom)), 2):
        for x in range(max(0, int(left)), min(img.width, int(right)), 2):
            r, g, b = img.pixel(x, y)
            if r > 200 and b > 200 and g < 120:
                n += 1
    return n


class WideBlocks(unittest.TestCase):
    """A formula, table, listing or picture wider than its column is painted
    within the column and nothing of it shows in the next one."""

    def test_wide_blocks_keep_to_their_column(self):
        chapters = [(name, f'<h1>Wide</h1><p id="before">Before the block.</p>'
                     f'<div class="wide" id="block">{body}</div><p>After the block.</p>' + prose(8))
                    for name, body, _ in WIDE]
        css = ".wide { color: rgb(255, 0, 255); } td { border: 1px solid rgb(255, 0, 255); }"
        open_book(book(chapters, css, images=[("wide.png", 1400, 300)]), 1200, 800)
        for index, (name, _, way) in enumerate(WIDE):
            with self.subTest(block=name):
                go_to(index)
                g = js(BLOCK_JS)
                width, page, z = g["width"], g["page"], g["z"]
                columns = [(left, left + width) for left in g["columns"]]
                self.assertGreater(width, 300, g)
                self.assertTrue(g["fragments"], g)
                for f in g["fragments"]:
                    self.assertTrue(any(f["left"] >= a - 1 and f["right"] <= b + 1 for a, b in columns),
                                    f"painted outside its column: {f} {columns}")
                img = screenshot()
                first = g["fragments"][0]
                self.assertGreater(marked(img, first["left"], first["right"], first["top"], first["bottom"]), 0,
                                   "the block is not shown")
                # Nothing of the block between the columns or past the last
                # one; a block in one column leaves the next one untouched.
                top, bottom = first["top"], first["bottom"]
                if len(g["fragments"]) > 1:
                    top, bottom = page["top"], page["bottom"]
                if len(g["fragments"]) == 1:
                    free = [(first["right"] + 2, page["right"])]
                else:
                    free = [(b + 2, a - 2) for (_, b), (a, _) in zip(columns, columns[1:])]
                    free.append((columns[-1][1] + 2, page["right"]))
                for left, right in free:
                    self.assertEqual(marked(img, left, right, top, bottom), 0,
                                     f"the block shows beyond its column, in {left}..{right}")
                if way == "whole" and z:
                    self.assertTrue(any(z["left"] >= a - 1 and z["right"] <= b + 1 for a, b in columns), g)
                elif way == "scroll":
                    self.assertGreater(z["right"], first["right"], "the end of the block is hidden at first")
                    self.assertTrue(js(SCROLL_TO_END_JS), "the block scrolls")
                    H.settle(2)
                    z = js(BLOCK_JS)["z"]
                    self.assertGreaterEqual(z["left"], first["left"] - 1, z)
                    self.assertLessEqual(z["right"], first["right"] + 1, z)
                if g["picture"]:
                    p = g["picture"]
                    self.assertAlmostEqual(p["width"] / p["height"], p["natural"], delta=0.03 * p["natural"])

    def test_a_block_that_scrolls_shows_it_and_takes_the_wheel(self):
        body = dict((name, b) for name, b, _ in WIDE)["formula far too wide"]
        chapter = ("Wide", f'<h1>Wide</h1><p id="before">Before.</p><div class="wide" id="block">{body}</div>'
                   + prose(8))
        open_book(book([chapter], ".wide { color: rgb(255, 0, 255); }"), 1200, 800)
        H.settle(6)
        box_js = PAGE_JS + """const b = d.querySelector('[data-quirelle-scroll]');
            return b && Object.assign(map(b.getBoundingClientRect()),
                {scroll: b.scrollLeft, room: b.scrollWidth - b.clientWidth, inner: b.clientHeight})"""
        box = js(box_js)
        self.assertIsNotNone(box, "the formula does not scroll")
        self.assertGreater(box["room"], 100)

        def shade(img, left, right):
            """Grey pixels (a shadow, not the formula's colour) in a strip of
            the block above its scroll bar."""
            n = 0
            for y in range(int(box["top"]) + 1, int(box["top"] + box["inner"]) - 1):
                for x in range(int(left), int(right)):
                    r, g, b = img.pixel(x, y)
                    if max(r, g, b) - min(r, g, b) < 12 and max(r, g, b) < 235:
                        n += 1
            return n
        strip = 5
        edges = lambda img: (shade(img, box["left"] + 1, box["left"] + 1 + strip),
                             shade(img, box["right"] - 1 - strip, box["right"] - 1))

        def painted():
            # The engine paints a book's first formula a moment after the
            # page is laid out (its fonts load then).
            for _ in range(40):
                img = screenshot()
                if marked(img, box["left"], box["right"], box["top"], box["bottom"]):
                    return img
                time.sleep(0.25)
            self.fail("the formula is never painted")
        left, right = edges(painted())
        self.assertGreater(right, 3 * max(left, 1), "no sign that the formula goes on to the right")

        before = H.state()["location"]
        wheel = """const [dx, dy] = arguments; const b = ReaderApp.contentDocument().querySelector('[data-quirelle-scroll]');
            (b.querySelector('mi') ?? b).dispatchEvent(new WheelEvent('wheel', {deltaX: dx, deltaY: dy, bubbles: true, cancelable: true}));"""
        for dx, dy, name in ((0, 120, "wheel"), (120, 0, "Shift+wheel")):
            with self.subTest(way=name):
                start = js(box_js)["scroll"]
                js(wheel, dx, dy)
                H.settle(2)
                self.assertGreater(js(box_js)["scroll"], start, "the block did not scroll")
                self.assertEqual(H.state()["location"], before, "the page turned")
        # At its end the block still keeps the wheel: the page stays.
        for _ in range(40):
            js(wheel, 0, 400)
        H.settle(4)
        box = js(box_js)
        self.assertGreaterEqual(box["scroll"], box["room"] - 1)
        self.assertEqual(H.state()["location"], before, "the page turned at the end of the block")
        left, right = edges(painted())
        self.assertGreater(left, 3 * max(right, 1), "no sign that the formula began to the left")


# A forced break before the first heading of a document, as books write
# them; the same document breaks again before a heading in its middle and
# after its last paragraph.
BREAKS = [
    ".first { page-break-before: always; }",
    ".first { break-before: page; }",
    ".first { break-before: right; }",
    ".first { break-before: column; }",
    "div.wrap { break-before: page; } .first { margin-top: 2em; }",
]

VISIBLE_TEXT_JS = PAGE_JS + """
const out = [], walker = d.createTreeWalker(d.body, NodeFilter.SHOW_TEXT), range = d.createRange();
for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (!t.data.trim()) continue;
    range.selectNodeContents(t);
    if ([...range.getClientRects()].some(b => onPage(map(b)))) out.push(t.data);
}
return out.join(' ').replace(/\\s+/g, ' ').trim();
"""

HEADING_JS = PAGE_JS + """
const h = d.getElementById(arguments[0]), b = map(h.getBoundingClientRect());
const columns = r.getAttribute('max-column-count') === '2' && r.columnCount === 2 ? 2 : 1;
// The lines on screen in the heading's column above the heading.
const above = [], range = d.createRange(), walker = d.createTreeWalker(d.body, NodeFilter.SHOW_TEXT);
for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    range.selectNodeContents(t);
    for (const x of range.getClientRects()) { const m = map(x);
        if (onPage(m) && Math.abs(m.left - b.left) < 40 && m.bottom <= b.top + 1 && t.data.trim()) above.push(t.data); }
}
return {onPage: onPage(b), firstColumn: b.left < page.left + (page.right - page.left) / columns, above,
        columns};
"""


class ForcedBreaks(unittest.TestCase):
    """A document never opens on an empty column or page: a forced break
    before its first content is dropped. One in its middle still starts a
    new page, and one after its last paragraph adds no empty page."""

    @classmethod
    def setUpClass(cls):
        chapters = [("Opening", "<h1>Opening</h1>" + prose(2))]
        for i, css in enumerate(BREAKS):
            chapters.append((f"Case {i}", f'<div class="wrap w{i}"><h1 class="first f{i}" id="first">Chapter {i}</h1>'
                             + prose(10) + f'<h2 class="middle" id="middle">Middle {i}</h2>' + prose(3)
                             + '<p class="last">The last words.</p></div>'))
        sheet = "\n".join(css.replace(".first", f".f{i}").replace("div.wrap", f"div.w{i}")
                          for i, css in enumerate(BREAKS))
        sheet += "\n.middle { break-before: page; }\n.last { page-break-after: always; }"
        cls.book = book(chapters, sheet)

    def test_documents_open_on_their_first_heading(self):
        for columns in (1, 2):
            open_book(self.book, 1200, 800, columns=columns)
            for i, css in enumerate(BREAKS):
                with self.subTest(columns=columns, css=css):
                    go_to(i + 1)
                    self.assertTrue(js(VISIBLE_TEXT_JS).startswith(f"Chapter {i}"), js(VISIBLE_TEXT_JS)[:80])
                    h = js(HEADING_JS, "first")
                    self.assertTrue(h["onPage"] and h["firstColumn"], f"the heading is not in the first column: {h}")

    def test_a_break_in_the_middle_starts_a_new_page(self):
        open_book(self.book, 1200, 800, columns=1)
        go_to(2)
        for _ in range(20):
            if js(HEADING_JS, "middle")["onPage"]:
                break
            js("return ReaderApp.next()")
            H.settle(3)
        self.assertTrue(js(VISIBLE_TEXT_JS).startswith("Middle 1"), js(VISIBLE_TEXT_JS)[:80])
        # Two columns: the break starts a column, with nothing above the heading.
        js("return ReaderApp.setSettings({columns: 2})")
        H.settle(6)
        h = js(HEADING_JS, "middle")
        self.assertTrue(h["onPage"], h)
        self.assertEqual(h["columns"], 2)
        self.assertEqual(h["above"], [], h)

    def test_no_empty_page_after_the_last_words(self):
        for columns in (1, 2):
            with self.subTest(columns=columns):
                open_book(self.book, 1200, 800, columns=columns)
                js("return ReaderApp.last()")
                H.settle(4)
                self.assertIn("The last words.", js(VISIBLE_TEXT_JS))


if __name__ == "__main__":
    unittest.main()
