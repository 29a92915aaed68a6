#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Japanese typesetting in the real engine (WebKitGTK), judged the way a
reader sees it: where the ink of 。、」 falls in their cells in vertical
text, the pixels of a glyph set in a generic family, and the distance
between lines with and without ruby. Also the basics of books written
other than left to right: vertical books wherever the mode is set, page
turns that follow the direction, EPUB CSS, ruby shown or not and left out
of search, and a Hebrew book turning right to left.

Run: python3 tests/page/test_japanese.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import math
import os
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import books as F
from quirelle_testing import japanese_books as J
from quirelle_testing.png import Image

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js
state, key, position, wait_moved = H.state, H.key, H.position, H.wait_moved


def open_book(data):
    s = H.open_book(data)
    js("return ReaderApp.contentDocument().fonts.ready.then(() => true)")
    H.settle()
    return s


def screenshot():
    path = os.path.join(H.tmp, "shot.png")
    H.session.screenshot(path)
    return Image(path)


# Boxes in page coordinates (what the screenshot shows) of the characters of
# an element's text, each from a Range around one character, or of the first
# character of each element.
BOXES_JS = """
const [ids, whole] = arguments; const d = ReaderApp.contentDocument();
const f = d.defaultView.frameElement, fr = f.getBoundingClientRect();
const scale = f.offsetWidth ? fr.width / f.offsetWidth : 1;
const r = d.createRange();
const box = (t, i) => { r.setStart(t, i); r.setEnd(t, i + 1); const b = r.getBoundingClientRect();
    return {left: fr.left + b.left * scale, top: fr.top + b.top * scale,
            width: b.width * scale, height: b.height * scale}; };
return ids.flatMap(id => { const t = d.getElementById(id).firstChild;
    return whole ? Array.from(t.data, (_, i) => box(t, i)) : [box(t, 0)]; });
"""


def cell_pixels(img, box):
    """(x, y, pixel) of the pixels wholly inside a box, a pixel's width in
    from its edges so that a neighbour's ink on the edge is not counted."""
    x0, y0 = math.ceil(box["left"]) + 1, math.ceil(box["top"]) + 1
    x1, y1 = math.floor(box["left"] + box["width"]) - 1, math.floor(box["top"] + box["height"]) - 1
    return [(x, y, img.pixel(x, y)) for y in range(y0, y1) for x in range(x0, x1)]


def ink_centre(img, box):
    """Where the ink lies in a box: its weighted centre as fractions of the
    box's width and height (0, 0 is the top left), or None for no ink."""
    total = sx = sy = 0.0
    for x, y, (r, g, b) in cell_pixels(img, box):
        weight = 255 - (r + g + b) / 3
        if weight > 60:
            total += weight
            sx += x * weight
            sy += y * weight
    if not total:
        return None
    return ((sx / total - box["left"]) / box["width"], (sy / total - box["top"]) / box["height"])


class VerticalForms(unittest.TestCase):
    """In vertical lines 。and 、 sit in the upper right of their cells and 」
    turns so its ink lies in the upper half; horizontal text keeps the
    horizontal forms (ink low, and low left for the stops)."""

    def ink(self):
        boxes = js(BOXES_JS, ["probe"], True)
        img = screenshot()
        return {ch: ink_centre(img, box) for ch, box in zip(J.PROBE, boxes) if ch in "。、」"}

    def assert_vertical_forms(self):
        for ch, centre in self.ink().items():
            with self.subTest(char=ch):
                self.assertIsNotNone(centre, "no ink")
                self.assertLess(centre[1], 0.5, f"{ch} is not in the upper half of its cell: {centre}")
                if ch != "」":
                    self.assertGreater(centre[0], 0.5, f"{ch} is not in the right half of its cell: {centre}")

    def assert_horizontal_forms(self):
        for ch, centre in self.ink().items():
            with self.subTest(char=ch):
                self.assertGreater(centre[1], 0.5, f"{ch} is not in the lower half of its cell: {centre}")
                if ch != "」":
                    self.assertLess(centre[0], 0.5, f"{ch} is not in the left half of its cell: {centre}")

    def test_every_way_a_book_asks_for_vertical_writing(self):
        for way in J.WAYS:
            with self.subTest(way=way):
                s = open_book(J.vertical_book(way)[0])
                self.assertTrue(s["vertical"])
                self.assert_vertical_forms()

    def test_alternate_style_sheet_stays_out_when_publisher_styles_come_back(self):
        open_book(J.vertical_book("preferred sheet with a horizontal alternate")[0])
        try:
            for on in (False, True):
                js("return ReaderApp.setSettings({publisherStyles: arguments[0]})", on)
                H.settle()
            self.assert_vertical_forms()
        finally:
            js("return ReaderApp.setSettings({publisherStyles: true})")

    def test_horizontal_book_switched_to_vertical_and_back(self):
        # A book of one section is laid out again where it is.
        for chapters in (2, 1):
            with self.subTest(chapters=chapters):
                open_book(J.vertical_book(None, chapters)[0])
                self.assertFalse(H.state()["vertical"])
                self.assert_horizontal_forms()
                try:
                    js("return ReaderApp.setSettings({writingMode: 'vertical'})")
                    H.wait_for("ReaderApp.state().vertical")
                    H.settle()
                    self.assert_vertical_forms()
                    self.assertEqual(H.state()["dir"], "rtl")
                finally:
                    js("return ReaderApp.setSettings({writingMode: 'auto'})")
                    H.wait_for("!ReaderApp.state().vertical")
                H.settle()
                self.assert_horizontal_forms()


class UprightLetters(unittest.TestCase):
    """Latin letters a book sets upright in vertical lines stand each in a
    cell of its own, not run into one another; letters left to the default
    orientation lie sideways at their own widths."""

    def test_upright_letters_keep_apart(self):
        from quirelle_testing.epub import container, package, write_epub, xhtml
        css = ("html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }"
               " .up { text-orientation: upright; -epub-text-orientation: upright; }"
               " .tcy { text-combine-upright: all; -epub-text-combine: horizontal; }")
        body = ('<p class="up">この<span id="up">EPUBWikipedia</span>出版物は<span class="tcy" id="tcy">12</span>月</p>'
                '<p>横に<span id="side">EPUB</span>寝かせる</p>')
        files = {"META-INF/container.xml": container(),
                 "OEBPS/c.xhtml": xhtml("縦", body, lang="ja", head_extra=f"<style>{css}</style>"),
                 "OEBPS/nav.xhtml": xhtml("目次", '<nav epub:type="toc"><ol><li><a href="c.xhtml">1</a></li></ol></nav>',
                                          lang="ja"),
                 "OEBPS/package.opf": package("縦", "試験", "ja", [
                     ("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("c", "c.xhtml", "application/xhtml+xml", "")],
                     [("c", "")], spine_attrs=' page-progression-direction="rtl"')}
        open_book(write_epub(files))
        advances = js("""const d = ReaderApp.contentDocument(), r = d.createRange();
            const size = parseFloat(getComputedStyle(d.getElementById('up')).fontSize);
            const of = id => { const w = d.createTreeWalker(d.getElementById(id), NodeFilter.SHOW_TEXT), out = [];
                for (let t = w.nextNode(); t; t = w.nextNode()) for (let i = 0; i < t.data.length; i++) {
                    r.setStart(t, i); r.setEnd(t, i + 1); out.push(r.getBoundingClientRect().height / size); }
                return out; };
            return {up: of('up'), side: of('side'), tcy: of('tcy')}""")
        for i, advance in enumerate(advances["up"]):
            with self.subTest(letter="EPUBWikipedia"[i]):
                self.assertGreaterEqual(advance, 0.9, "an upright letter shorter than its cell")
        self.assertLess(min(advances["side"]), 0.9, "sideways letters were given full-width cells")
        # Combined digits stay one cell, not two full-width ones.
        self.assertLess(max(advances["tcy"]), 1.2)


class Autospace(unittest.TestCase):
    """Latin letters and digits stand a little apart from kanji and kana in
    every block that has them, within a span or not; a block of kana and
    kanji alone is set as it would be without the spacing."""

    def test_latin_and_digits_set_apart_from_ideographs(self):
        off = ' style="text-autospace: no-autospace"'
        body = (f'<p id="a">日本EPUB日本</p><p id="b"{off}>日本EPUB日本</p>'
                f'<div><p id="c">第<span>12</span>回</p></div><p id="d"{off}>第<span>12</span>回</p>'
                f'<p id="e">日本語の本文</p><p id="f"{off}>日本語の本文</p>')
        open_book(J._book("字間", [("c.xhtml", J._document("字間", body, "ja"))], {}))
        widths = js("""const d = ReaderApp.contentDocument(), r = d.createRange();
            return Object.fromEntries(['a', 'b', 'c', 'd', 'e', 'f'].map(id => {
                r.selectNodeContents(d.getElementById(id)); const b = r.getBoundingClientRect();
                return [id, Math.max(b.width, b.height)]; }))""")
        self.assertGreater(widths["a"], widths["b"] + 2, widths)
        self.assertGreater(widths["c"], widths["d"] + 1, widths)
        self.assertAlmostEqual(widths["e"], widths["f"], delta=0.5, msg=widths)


# A vertical book with one paragraph per JLReq rule, large enough for its ink
# to be measured.
JLREQ_CSS = ("html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; font-size: 200%; }"
             " p { margin: 0; } .left { text-align: left; } .tcy { text-combine-upright: all; -epub-text-combine: horizontal; }")
JLREQ_BODY = (
    '<p id="latin">これはHTMLの本</p>'
    '<p id="digits">第12章と1月5日に2024年!?</p>'
    '<p id="punct">はい。」「いいえ。」と</p>'
    '<p id="em">彼は<em id="emph">強調文字</em>を見た</p>'
    # A kanji with an ideographic variation selector, and without.
    '<p id="ivs">\u845b\U000e0100飾</p><p id="plain">\u845b飾</p>'
    '<p id="just">' + "吾輩は猫である。「名前はまだ無い」と言った。どこで生れたかとんと見当がつかぬ。" * 8 + '</p>'
    # The 2-em dash at every place near a line's end.
    + "".join(f'<p id="dash{n}">' + "あ" * n + '――そう言った</p>' for n in range(10, 24))
    + '<p id="own" class="left">本の<span class="tcy" id="own-tcy">123</span>番</p>'
)



class JLReq(unittest.TestCase):
    """Each rule of Japanese layout the reader follows, on what the engine
    lays out and paints: boxes for widths and line ends, the screenshot for
    where the ink falls."""

    @classmethod
    def setUpClass(cls):
        cls.data = J._book("組版", [("c.xhtml", J._document("組版", JLREQ_BODY, "ja", '<link rel="stylesheet" href="v.css"/>'))],
                           {"v.css": JLREQ_CSS}, spine_attrs=' page-progression-direction="rtl"')

    def setUp(self):
        open_book(self.data)

    def tearDown(self):
        js("return ReaderApp.setSettings({publisherStyles: true, tcy: 'auto'})")

    def boxes(self, id_):
        """The boxes of the characters of an element's text, wrappers the
        reader added included."""
        return js("""const d = ReaderApp.contentDocument(); const el = d.getElementById(arguments[0]);
            const f = d.defaultView.frameElement.getBoundingClientRect(); const r = d.createRange(); const out = [];
            const w = d.createTreeWalker(el, NodeFilter.SHOW_TEXT);
            for (let t = w.nextNode(); t; t = w.nextNode()) for (let i = 0; i < t.data.length; i++) {
                r.setStart(t, i); r.setEnd(t, i + 1);
                // A character at a line's start also has an empty box at the
                // end of the line before.
                const b = Array.from(r.getClientRects()).findLast(x => x.width && x.height) ?? r.getBoundingClientRect();
                out.push({ch: t.data[i], left: f.left + b.left, top: f.top + b.top, width: b.width, height: b.height}); }
            return out""", id_)

    def em(self):
        return js("return parseFloat(getComputedStyle(ReaderApp.contentDocument().getElementById('latin')).fontSize)")

    def line_lengths(self, id_, em):
        """The lengths of an element's lines but its first (which may be
        indented) and its last, from the start of each line's first box to
        the end of its last; a stop hanging past the end (only 、。 may)
        ends its line with the character before it. A line is the boxes
        in a row that share their place across the line."""
        vertical = self.START == "top"
        across = (lambda x: x["left"]) if vertical else (lambda x: x["top"])
        size = "height" if vertical else "width"
        lines = []
        for box in self.boxes(id_):
            if not box[size]:
                continue
            if not lines or abs(across(box) - across(lines[-1][-1])) > 1:
                lines.append([])
            lines[-1].append(box)
        lengths = [(max(x[self.START] + x[size] for x in v) - v[0][self.START], v[-1]["ch"]) for v in lines[1:-1]]
        full = min(n for n, _ in lengths)
        return [n - em if n - full > 0.5 * em and ch in "、。" else n for n, ch in lengths]

    def blank_rows(self, img, box, y0, y1):
        """Rows between y0 and y1 with no ink across the column of `box`."""
        x0, x1 = math.ceil(box["left"]) + 1, math.floor(box["left"] + box["width"]) - 1
        return sum(1 for y in range(math.ceil(y0), math.floor(y1))
                   if all(sum(img.pixel(x, y)) / 3 > 160 for x in range(x0, x1)))

    def test_latin_run_painted_clear_of_the_text_around_it(self):
        for _, em in self.publisher_choices():
            b = self.boxes("latin")
            img = screenshot()
            ha, h, l, no = b[2], b[3], b[6], b[7]
            centre = lambda x: x["top"] + x["height"] / 2
            before = self.blank_rows(img, ha, centre(ha), centre(h))
            after = self.blank_rows(img, l, centre(l), centre(no))
            # Ink clear on both sides, and about as much space on each.
            self.assertGreater(before, 0.1 * em, (before, after))
            self.assertGreater(after, 0.1 * em, (before, after))
            self.assertLess(abs(before - after), 0.25 * em, (before, after))
            # JLReq 3.2.6: a quarter em between the boxes (the run's box
            # moved with its shift).
            self.assertAlmostEqual((h["top"] - 0.13 * em - ha["top"] - ha["height"]) / em, 0.25, delta=0.05)

    def test_digits_and_marks_upright_in_one_cell(self):
        em = self.em()
        for setting, combined in (("auto", True), ("book", False)):
            with self.subTest(tcy=setting):
                js("return ReaderApp.setSettings({tcy: arguments[0]})", setting)
                H.settle()
                text = js("return ReaderApp.contentDocument().getElementById('digits').textContent")
                cells = {}
                for run in ("12", "1", "5", "2024", "!?"):
                    at = text.index(run, 1 if run == "1" else 0) if run != "1" else text.index("1月")
                    # A combined run's characters after the first have no box.
                    b = [x for x in self.boxes("digits")[at:at + len(run)] if x["height"]]
                    cells[run] = (max(x["top"] + x["height"] for x in b) - min(x["top"] for x in b)) / em
                for run in ("12", "1", "5", "!?"):
                    if combined:
                        self.assertLess(cells[run], 1.05, (run, cells))
                    else:
                        self.assertEqual(js("return ReaderApp.contentDocument().querySelectorAll("
                                            "'#digits [data-quirelle-run~=tcy]').length"), 0)
                # Three digits or more stay sideways, at their own widths.
                self.assertGreater(cells["2024"], 1.5, cells)
                # The book's own tate-chu-yoko stands either way.
                own = [x for x in self.boxes("own-tcy") if x["height"]]
                self.assertLess((max(x["top"] + x["height"] for x in own) - min(x["top"] for x in own)) / em, 1.2)

    START = "top"

    def test_consecutive_punctuation_tightened(self):
        """Each run of marks measured from its first mark to the character
        after it: は い 。 」 「 い い え 。 」 と"""
        em = self.em()
        b = self.boxes("punct")
        span = lambda i, j: (b[j][self.START] - b[i][self.START]) / em
        self.assertAlmostEqual(span(8, 10), 1.5, delta=0.05)   # 。」
        self.assertAlmostEqual(span(3, 5), 1.5, delta=0.05)    # 」「
        self.assertAlmostEqual(span(2, 5), 2.0, delta=0.05)    # 。」「

    def test_emphasis_marks_one_per_character_on_the_right(self):
        em = self.em()
        b = self.boxes("emph")
        img = screenshot()
        for box in b:
            with self.subTest(char=box["ch"]):
                # The column just right of the character's box, along its cell.
                x0, x1 = math.ceil(box["left"] + box["width"]), math.floor(box["left"] + box["width"] + 0.5 * em)
                ys = [y for y in range(math.ceil(box["top"]), math.floor(box["top"] + box["height"] + 0.15 * em))
                      if any(sum(img.pixel(x, y)) / 3 < 128 for x in range(x0, x1))]
                self.assertTrue(ys, "no mark beside the character")
                centre = (min(ys) + max(ys)) / 2
                # Centred on its character (whose glyph the engine paints an
                # eighth of an em down the line), not between two.
                self.assertAlmostEqual((centre - box["top"]) / box["height"], 0.6, delta=0.2)
                self.assertLess(max(ys) - min(ys), 0.6 * em, "marks of two characters run together")
        # Emphasis in Japanese is not slanted.
        self.assertEqual(js("return getComputedStyle(ReaderApp.contentDocument().getElementById('emph')).fontStyle"),
                         "normal")

    def test_kanji_with_a_variation_selector_is_drawn(self):
        """Not as an empty box: its ink is that of the same kanji without
        the selector."""
        img = screenshot()
        a, b = self.boxes("ivs")[0], self.boxes("plain")[0]
        cells = [[sum(p) for _, _, p in cell_pixels(img, box)] for box in (a, dict(b, width=a["width"], height=a["height"]))]
        self.assertTrue(any(v < 384 for v in cells[0]), "no ink")
        difference = sum(abs(x - y) for x, y in zip(*cells)) / len(cells[0]) / 3
        self.assertLess(difference, 8, "the kanji is drawn otherwise than without its selector")

    def publisher_choices(self):
        """Each choice of publisher styles in turn, with the em of the text
        under it (the book's size is gone with its styles)."""
        for publisher in (True, False):
            with self.subTest(publisher_styles=publisher):
                js("return ReaderApp.setSettings({publisherStyles: arguments[0]})", publisher)
                H.settle()
                yield publisher, self.em()

    def test_lines_justified_flush_and_the_dash_kept_within(self):
        for publisher, em in self.publisher_choices():
            lengths = self.line_lengths("just", em)
            self.assertGreater(len(lengths), 2)
            self.assertLess((max(lengths) - min(lengths)) / em, 0.15, lengths)
            # The 2-em dash at every place near a line's end: whole, two
            # ems long, clear of the character before it, within the line.
            for n in range(10, 24):
                self.assert_dash_whole(f"dash{n}", em, max(lengths))
            # The book's own alignment stands while its styles are on.
            self.assertEqual(js("return getComputedStyle(ReaderApp.contentDocument().getElementById('own'))"
                                ".textAlign"), "left" if publisher else "justify")

    def assert_dash_whole(self, id_, em, length):
        b = self.boxes(id_)
        dash = [x for x in b if x["ch"] == "―"]
        self.assertEqual(len({round(x["left"]) for x in dash}), 1, f"the 2-em dash was broken ({id_})")
        for x in dash:
            self.assertGreater(x["height"] / em, 0.95, id_)
        before = b[b.index(dash[0]) - 1]
        if round(before["left"]) == round(dash[0]["left"]):
            self.assertGreaterEqual(dash[0]["top"], before["top"] + before["height"] - 0.05 * em, id_)
        # Within the line (its boxes moved as far down the line as the
        # engine paints upright glyphs).
        if round(dash[0]["left"]) == round(b[0]["left"]):
            indent = js("return parseFloat(getComputedStyle(ReaderApp.contentDocument()"
                        ".getElementById(arguments[0])).textIndent)", id_)
            self.assertLessEqual(max(x["top"] + x["height"] for x in dash), b[0]["top"] - indent + length + 0.15 * em, id_)


class JLReqHorizontal(JLReq):
    """The rules that hold in horizontal lines too, on the same paragraphs
    set horizontally: widths and line ends from boxes (a horizontal line's
    glyphs are painted where their boxes are), emphasis marks from ink."""

    @classmethod
    def setUpClass(cls):
        css = "html { font-size: 200%; } p { margin: 0; } .left { text-align: left; }"
        cls.data = J._book("組版", [("c.xhtml", J._document("組版", JLREQ_BODY, "ja", '<link rel="stylesheet" href="h.css"/>'))],
                           {"h.css": css})

    def test_latin_run_painted_clear_of_the_text_around_it(self):
        em = self.em()
        b = self.boxes("latin")
        ha, h = b[2], b[3]
        self.assertAlmostEqual((h["left"] - ha["left"] - ha["width"]) / em, 0.25, delta=0.05)

    def test_digits_and_marks_upright_in_one_cell(self):
        # Horizontal lines set digits as they come.
        self.assertEqual(js("return ReaderApp.contentDocument().querySelectorAll('[data-quirelle-run~=tcy]').length"), 0)

    START = "left"

    def test_emphasis_marks_one_per_character_on_the_right(self):
        """Over each character, centred on it."""
        em = self.em()
        img = screenshot()
        for box in self.boxes("emph"):
            with self.subTest(char=box["ch"]):
                y0, y1 = math.ceil(box["top"] - 0.6 * em), math.floor(box["top"] + 0.05 * em)
                xs = [x for x in range(math.ceil(box["left"]), math.floor(box["left"] + box["width"]))
                      if any(sum(img.pixel(x, y)) / 3 < 128 for y in range(y0, y1))]
                self.assertTrue(xs, "no mark over the character")
                self.assertAlmostEqual(((min(xs) + max(xs)) / 2 - box["left"]) / box["width"], 0.5, delta=0.2)

    def assert_dash_whole(self, id_, em, length):
        dash = [x for x in self.boxes(id_) if x["ch"] == "―"]
        self.assertEqual(len({round(x["top"]) for x in dash}), 1, f"the 2-em dash was broken ({id_})")


class Faces(unittest.TestCase):

    def test_generic_families_take_the_face_of_the_text_language(self):
        data, facts = J.font_book()
        open_book(data)
        ids = [x for i in range(facts["rows"]) for x in (f"g{i}", f"n{i}")]
        boxes = js(BOXES_JS, ids, False)
        img = screenshot()

        def difference(a, b):
            # Mean difference per channel over the first box's size; both
            # glyphs start their lines in the same column.
            pa = cell_pixels(img, a)
            pb = cell_pixels(img, dict(b, width=a["width"], height=a["height"]))
            return sum(abs(p - q) for (_, _, u), (_, _, v) in zip(pa, pb) for p, q in zip(u, v)) / len(pa) / 3

        for i, (lang, generic, face) in enumerate(J.GENERIC_FACES):
            with self.subTest(lang=lang, generic=generic):
                self.assertLess(difference(boxes[2 * i], boxes[2 * i + 1]), 4, f"{generic} is not {face}")
        # The comparison sees a change of face: Mincho is not Gothic.
        self.assertGreater(difference(boxes[0], boxes[2]), 20)


class Ruby(unittest.TestCase):

    PITCH_JS = """
    const d = ReaderApp.contentDocument(); const r = d.createRange();
    const start = el => { const base = el.querySelector('ruby'); const t = (base ?? el).firstChild;
        r.setStart(t, 0); r.setEnd(t, 1); return r.getBoundingClientRect(); };
    const out = {};
    for (const p of d.querySelectorAll('p[id]')) {
        const a = start(p.querySelector('.l1')), b = start(p.querySelector('.l2'));
        out[p.id] = p.id[0] === 'v' ? a.left - b.left : b.top - a.top;
    }
    return out;"""

    def assert_even_pitch(self, cases):
        pitch = js(self.PITCH_JS)
        for mode in ("h", "v"):
            for case in cases:
                with self.subTest(mode=mode, ruby=case):
                    self.assertAlmostEqual(pitch[f"{mode}-{case}"], pitch[f"{mode}-none"], delta=1)

    def test_lines_keep_their_distance_with_ruby_shown_or_hidden(self):
        data, facts = J.ruby_book()
        open_book(data)
        self.assert_even_pitch(facts["cases"])
        try:
            js("return ReaderApp.setSettings({ruby: false})")
            H.settle()
            self.assertEqual(js("return ReaderApp.contentDocument().querySelector('rt').getClientRects().length"), 0)
            self.assert_even_pitch(facts["cases"])
        finally:
            js("return ReaderApp.setSettings({ruby: true})")
        H.settle()
        shown = js("return ReaderApp.contentDocument().querySelector('rt').getBoundingClientRect().width")
        self.assertGreater(shown, 0)
        self.assert_even_pitch(facts["cases"])


class Japanese(unittest.TestCase):

    def computed(self, selector, prop):
        return js("const [s, p] = arguments; const d = ReaderApp.contentDocument();"
                  "const el = s === 'html' ? d.documentElement : d.querySelector(s);"
                  "return d.defaultView.getComputedStyle(el).getPropertyValue(p)", selector, prop)

    def test_vertical_books_wherever_the_mode_is_set(self):
        for mode in ("root", "body", "wrapper"):
            with self.subTest(mode=mode):
                data, facts = F.vertical_novel(mode)
                s = H.open_book(data)
                H.settle()
                self.assertTrue(s["vertical"])
                self.assertEqual(s["dir"], "rtl")
                self.assertEqual(self.computed("p", "writing-mode"), "vertical-rl")
                self.assertIn("vert", self.computed("p", "font-feature-settings"))
                # Tate-chu-yoko stays horizontal: no vertical forms there.
                self.assertEqual(self.computed(".tcy", "text-combine-upright"), "all")
                self.assertEqual(self.computed(".tcy", "font-feature-settings"), "normal")
                # Next is the left arrow; the page moves forward.
                before = state()
                key("ArrowLeft")
                wait_moved((before["sectionIndex"], before["cfi"]))
                self.assertGreater(state()["fraction"], before["fraction"])
                before = state()
                key("ArrowRight")
                wait_moved((before["sectionIndex"], before["cfi"]))
                self.assertLess(state()["fraction"], before["fraction"])
                self.assertEqual(js("return document.getElementById('slider').dir"), "rtl")

    def test_vertical_forms_follow_every_rule_that_decides_them(self):
        """Only the elements a deciding rule reaches are read: rules inside
        @media and @supports, classes whose descendants inherit, the `font`
        shorthand that resets the features, and style attributes all count."""
        css = ("html { writing-mode: vertical-rl; }"
               " @media all { .island { writing-mode: horizontal-tb; } }"
               " @supports (display: block) { .palt { font-feature-settings: \"palt\"; } }"
               " .reset { font: 1em serif; }"
               " .side { text-orientation: sideways; }")
        body = ("<p>本文の一行目、。</p>"
                "<div class='island'><p>横組み<span id='in-island'>の中</span></p></div>"
                "<p class='palt'>詰め<em id='in-palt'>組み</em>、。</p>"
                "<p class='reset'>字形<span id='in-reset'>の元</span>、。</p>"
                "<p class='side'>横倒し</p><p id='attr' style='text-orientation: sideways'>横倒し</p>"
                + "".join(f"<p>段落{i}、。</p>" for i in range(200)))
        docs = [("c0.xhtml", J._document("縦書き", body, "ja", '<link rel="stylesheet" href="v.css"/>'))]
        H.open_book(J._book("字形", docs, {"v.css": css}, spine_attrs=' page-progression-direction="rtl"'))
        H.settle()
        cases = [
            ("p", ["vert"], []),
            (".island p", [], ["vert"]),
            ("#in-island", [], ["vert"]),
            (".palt", ["palt", "vert"], []),
            ("#in-palt", ["palt", "vert"], []),
            (".reset", ["vert"], []),
            ("#in-reset", ["vert"], []),
            (".side", [], ["vert"]),
            ("#attr", [], ["vert"]),
        ]
        for selector, present, absent in cases:
            with self.subTest(selector=selector):
                value = self.computed(selector, "font-feature-settings")
                for tag in present:
                    self.assertIn(tag, value)
                for tag in absent:
                    self.assertNotIn(tag, value)

    def test_horizontal_book_has_no_vertical_forms(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        self.assertEqual(self.computed("p", "writing-mode"), "horizontal-tb")
        self.assertEqual(self.computed("p", "font-feature-settings"), "normal")

    def test_epub_css_is_rewritten(self):
        H.open_book(F.vertical_novel()[0])
        H.settle()
        # The book's emphasis is drawn by the reader, a sesame mark on each
        # character (JLReq 3.3.9).
        marks = js("const d = ReaderApp.contentDocument(); const el = d.querySelector('#em');"
                   "return [el.hasAttribute('data-quirelle-emphasis'), el.textContent.replace(/\\s/g, '').length,"
                   " Array.from(el.querySelectorAll('[data-quirelle-run~=mark]'), m =>"
                   "  d.defaultView.getComputedStyle(m, '::after').content)]")
        self.assertTrue(marks[0])
        self.assertEqual(len(marks[2]), marks[1])
        self.assertTrue(all("﹅" in c for c in marks[2]), marks[2])
        self.assertEqual(self.computed("#fw", "text-transform"), "full-width")

    def test_ruby_toggle_and_selection(self):
        H.open_book(F.vertical_novel()[0])
        H.settle()
        self.assertNotEqual(self.computed("rt", "display"), "none")
        self.assertEqual(self.computed("rt", "-webkit-user-select"), "none")
        js("return ReaderApp.setSettings({ruby: false})")
        H.settle()
        self.assertEqual(self.computed("rt", "display"), "none")
        js("return ReaderApp.setSettings({ruby: true})")
        H.settle()
        self.assertNotEqual(self.computed("rt", "display"), "none")

    def test_search_lists_every_match_in_reading_order_ignoring_ruby(self):
        data, facts = F.vertical_novel()
        H.open_book(data)
        results = js("return ReaderApp.search(arguments[0]).then(r => r.map(x => [x.index, x.excerpt.match]))",
                     facts["ruby_word"])
        self.assertEqual(len(results), facts["ruby_count"])
        self.assertTrue(all(m == facts["ruby_word"] for _, m in results))
        self.assertEqual([i for i, _ in results], sorted(i for i, _ in results))
        # The furigana itself is not searchable text.
        self.assertEqual(js("return ReaderApp.search('かんじ').then(r => r.length)"), 0)
        shown = js("return document.querySelectorAll('#search-results li').length")
        self.assertEqual(shown, 0)  # the last search found nothing
        js("return ReaderApp.search(arguments[0])", facts["ruby_word"])
        self.assertEqual(js("return document.querySelectorAll('#search-results li').length"), facts["ruby_count"])
        before = position()
        js("document.querySelectorAll('#search-results li a')[arguments[0]].click()", facts["ruby_count"] - 1)
        wait_moved(before)
        self.assertEqual(state()["sectionIndex"], results[-1][0])

    def test_hebrew_book_turns_right_to_left(self):
        data, facts = F.hebrew_book()
        s = H.open_book(data)
        H.settle()
        self.assertEqual(s["dir"], "rtl")
        # No dir in the package: the title's own first strong character decides.
        self.assertEqual(js("return getComputedStyle(document.getElementById('book-title')).direction"), "rtl")
        before = state()
        key("ArrowLeft")
        wait_moved((before["sectionIndex"], before["cfi"]))
        self.assertGreater(state()["fraction"], before["fraction"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
