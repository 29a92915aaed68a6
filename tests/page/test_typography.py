#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Typography of book text in the real engine (WebKitGTK), judged by what a
reader sees: where lines of justified text break (inside a word, behind a
hyphen, or only between words), whether each script's text is drawn in
real glyphs or in the box a font draws for a character it lacks, and
whether the marks of a line at the top of a column are cut off there.

The glyph tests fail without the script fonts: run MiniBrowser with
FONTCONFIG_FILE naming a configuration with only DejaVu and Noto CJK (and
WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1, so the web process reads it)
and every Indic, Thai, Ethiopic and emoji row is found drawn as boxes.

Run: python3 tests/page/test_typography.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import os
import tempfile
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing.epub import XHTML_NS, container, package, write_epub
from quirelle_testing.png import Image

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js


# ---- books ---------------------------------------------------------------

def document(body, lang=None, css=""):
    """An XHTML document; `lang` None declares no language at all."""
    lang_attrs = "" if lang is None else f' xml:lang="{lang}" lang="{lang}"'
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
            f'<html {XHTML_NS}{lang_attrs}><head><meta charset="utf-8"/><title>t</title>'
            f'<style>{css}</style></head><body>{body}</body></html>')


def book(text, lang="en"):
    """One chapter; `lang` is the package's dc:language."""
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("c1", "c1.xhtml", "application/xhtml+xml", "")]
    return write_epub({
        "META-INF/container.xml": container(),
        "OEBPS/package.opf": package("Typography", "Tester", lang, manifest, [("c1", "")]),
        "OEBPS/nav.xhtml": document('<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>', "en"),
        "OEBPS/c1.xhtml": text,
    })


def open_book(data):
    s = H.open_book(data)
    assert s["open"], s
    js("return ReaderApp.contentDocument().fonts.ready.then(() => true)")
    H.settle()
    return s


def screenshot(name):
    """Kept for a person to look at; set QUIRELLE_TEST_SHOTS to a folder."""
    folder = os.environ.get("QUIRELLE_TEST_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        H.session.screenshot(os.path.join(folder, name + ".png"))


# ---- lines ---------------------------------------------------------------

# Long words, none longer than a line: a word that does not fit a line at
# all is broken anywhere (overflow-wrap), hyphenated or not.
ENGLISH = ("Extraordinary international administrations characteristically necessitate "
           "comprehensive understanding of responsibilities.")
FRENCH = ("L'administration internationale nécessite une compréhension extraordinairement "
          "approfondie des responsabilités gouvernementales.")
NARROW = "p, h2 { width: 10em; font: 16px/1.2 serif; margin: 0 0 0.5em; } .j { text-align: justify; }"

# The line each character of an element's text is drawn on: the top of the
# last box its range gets (the character before a line break may also get
# an empty box at the end of the line before). Characters without a box
# (collapsed spaces) are null.
LINES_JS = """
const el = ReaderApp.contentDocument().getElementById(arguments[0])
const walker = el.ownerDocument.createTreeWalker(el, NodeFilter.SHOW_TEXT)
const range = el.ownerDocument.createRange()
const chars = []
for (let node; (node = walker.nextNode());) {
    for (let i = 0; i < node.length; i++) {
        range.setStart(node, i)
        range.setEnd(node, i + 1)
        const boxes = Array.from(range.getClientRects()).filter(r => r.width > 0)
        chars.push([node.data[i], boxes.length ? Math.round(boxes[boxes.length - 1].top) : null])
    }
}
return chars
"""


def letter(c):
    """A letter of a cased script: words are runs of them. Lines of Chinese,
    Japanese and Korean text break between any two characters."""
    return c.isalpha() and c.lower() != c.upper()


def lines_of(element_id):
    """(lines as text, breaks inside a word): a break inside a word is one
    between two letters drawn on different lines, which the engine only
    makes at a hyphenation point, drawing a hyphen at the end of the line.
    The element must fit one column."""
    chars = js(LINES_JS, element_id)
    tops = sorted({top for _, top in chars if top is not None})
    lines = ["".join(c for c, top in chars if top == t) for t in tops]
    inside = sum(1 for (a, ta), (b, tb) in zip(chars, chars[1:])
                 if letter(a) and letter(b) and ta is not None and tb is not None and ta != tb)
    return lines, inside


class Hyphenation(unittest.TestCase):
    """Justified text breaks inside words at hyphenation points in the
    language of the text; nothing else changes how lines break."""

    def test_justified_text_hyphenates_and_takes_no_more_lines(self):
        body = (f'<p id="on" class="j">{ENGLISH}</p>'
                f'<p id="ragged">{ENGLISH}</p>'
                f'<p id="none" class="j" style="-webkit-hyphens: none; hyphens: none">{ENGLISH}</p>'
                f'<h2 id="heading" class="j">{ENGLISH}</h2>')
        open_book(book(document(body, "en", NARROW)))
        screenshot("hyphenation-english")
        on, on_inside = lines_of("on")
        self.assertGreater(on_inside, 0, f"justified English text is not hyphenated: {on}")
        # Lines without hyphenation: the same text ragged (the reader leaves
        # ragged text alone) and justified with the book's `hyphens: none`.
        for off_id in ("ragged", "none"):
            with self.subTest(off_id):
                off, off_inside = lines_of(off_id)
                self.assertEqual(off_inside, 0, f"{off_id} text was hyphenated: {off}")
                self.assertLessEqual(len(on), len(off), f"hyphenated {on} against {off}")
        heading, heading_inside = lines_of("heading")
        self.assertEqual(heading_inside, 0, f"a justified heading was hyphenated: {heading}")

    # Whose language picks the dictionary: the content's own, declared on
    # the root or on the paragraph (an empty one declares it unknown); the
    # book's where the content declares none, unless the book is in
    # Chinese, Japanese or Korean.
    LANGUAGES = [
        # name, book language, root language, paragraph language, text, hyphenated
        ("declared on the root", "fr", "en", None, ENGLISH, True),
        ("declared on the paragraph", "en", None, "fr", FRENCH, True),
        ("the book's, where none is declared", "en", None, None, ENGLISH, True),
        ("the book's is Japanese", "ja", None, None, ENGLISH, False),
        ("declared unknown", "en", "", None, ENGLISH, False),
        ("declared Japanese on the root", "en", "ja", None, ENGLISH, False),
        ("declared on a paragraph of a Japanese book", "ja", None, "en", ENGLISH, True),
    ]

    def test_the_language_of_the_text_chooses(self):
        for name, book_lang, root_lang, p_lang, text, hyphenated in self.LANGUAGES:
            with self.subTest(name):
                attrs = "" if p_lang is None else f' lang="{p_lang}" xml:lang="{p_lang}"'
                open_book(book(document(f'<p id="p" class="j"{attrs}>{text}</p>', root_lang, NARROW), book_lang))
                lines, inside = lines_of("p")
                if hyphenated:
                    self.assertGreater(inside, 0, lines)
                else:
                    self.assertEqual(inside, 0, lines)
                # The book's language is never written into the document:
                # the root keeps what it declared, and :lang() sees only that.
                declared = js("const doc = ReaderApp.contentDocument(), r = doc.documentElement;"
                              "return [r.getAttribute('lang'),"
                              " r.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang'),"
                              " doc.getElementById('p').matches(`:lang(${arguments[0]})`)]", book_lang)
                self.assertEqual(declared[:2], [root_lang, root_lang])
                self.assertEqual(declared[2], book_lang in (root_lang, p_lang))

    def test_justified_japanese_takes_no_hyphen(self):
        # English words inside Japanese text are Japanese text: no Latin
        # word is split behind a hyphen, declared or left to the book.
        text = ("吾輩は猫である。名前はまだ無い。international administrations characteristically "
                "necessitate comprehensive understanding どこで生れたかとんと見当がつかぬ。")
        for name, root_lang in (("declared", "ja"), ("the book's", None)):
            with self.subTest(name):
                open_book(book(document(f'<p id="p" class="j">{text}</p>', root_lang, NARROW), "ja"))
                screenshot(f"hyphenation-japanese-{root_lang}")
                lines, inside = lines_of("p")
                self.assertGreater(len(lines), 3, lines)
                self.assertEqual(inside, 0, lines)
                for line in lines:
                    self.assertFalse(line.rstrip().endswith(("-", "\u2010")), lines)


# ---- glyphs ----------------------------------------------------------------

# A line of each script, in its language and direction.
SCRIPTS = [
    # name, language, text
    ("Latin with diacritics", "cs", "Příliš žluťoučký kůň úpěl ďábelské ódy; Tiếng Việt, Łódź, façade, ğış"),
    ("Greek", "el", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία"),
    ("Cyrillic", "ru", "Съешь же ещё этих мягких французских булок, да выпей чаю"),
    ("Arabic", "ar", "نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر"),
    ("Hebrew", "he", "דג סקרן שט בים מאוכזב ולפתע מצא חברה"),
    ("Devanagari", "hi", "ऋषियों को सताने वाले दुष्ट राक्षसों के राजा रावण"),
    ("Bengali", "bn", "আমি বাংলায় গান গাই, আমি বাংলার গান গাই"),
    ("Tamil", "ta", "யாமறிந்த மொழிகளிலே தமிழ்மொழி போல் இனிதாவது"),
    ("Telugu", "te", "తెలుగు భాష దేశ భాషలందు లెస్స"),
    ("Gujarati", "gu", "ગુજરાતી ભાષા ઇન્ડો-આર્યન ભાષા છે"),
    ("Gurmukhi", "pa", "ਪੰਜਾਬੀ ਭਾਸ਼ਾ ਗੁਰਮੁਖੀ ਲਿਪੀ ਵਿੱਚ ਲਿਖੀ ਜਾਂਦੀ ਹੈ"),
    ("Kannada", "kn", "ಕನ್ನಡ ನಾಡಿನ ಜೀವನದಿ ಕಾವೇರಿ"),
    ("Malayalam", "ml", "മലയാളം ഒരു ദ്രാവിഡ ഭാഷയാണ്"),
    ("Thai", "th", "เป็นมนุษย์สุดประเสริฐเลิศคุณค่า"),
    ("Ethiopic", "am", "ሰማይ አይታረስ ንጉሥ አይከሰስ"),
    ("Japanese", "ja", "吾輩は猫である。名前はまだ無い。"),
    ("Chinese", "zh-Hans", "我能吞下玻璃而不伤身体。"),
    ("Korean", "ko", "다람쥐 헌 쳇바퀴에 타고파"),
    ("emoji", "en", "😀 🎉 👍🏽 👨‍👩‍👧 🇯🇵 ❤️"),
]

# What no font has: an unassigned code point between Latin letters, and
# Kawi, a script encoded in 2022 that no font of this system covers. The
# check must find the box in them, or it could not find it anywhere.
NO_FONT = [
    ("unassigned", "en", "abc\u0378def"),
    ("Kawi", "kaw", "\U00011F12\U00011F34 \U00011F04\U00011F36"),
]

# Each grapheme cluster of an element's text drawn alone on a canvas in the
# element's font; the clusters whose ink holds the box that the same font
# draws for a code point it lacks (U+0378, unassigned). The box is looked
# for at every position and at quarter-pixel offsets, pixel by pixel over
# its whole bounding box (inside included, so a glyph with a bar across a
# box shape does not pass for it).
TOFU_JS = """
const doc = ReaderApp.contentDocument()
const SIZE = 40, W = SIZE * 5, HT = SIZE * 2, X = SIZE / 2, BASE = Math.round(SIZE * 1.4)
const canvas = doc.createElement('canvas')
canvas.width = W
canvas.height = HT
const ctx = canvas.getContext('2d', { willReadFrequently: true })
const draw = (text, font, x) => {
    ctx.clearRect(0, 0, W, HT)
    ctx.font = font
    ctx.fillStyle = '#000'
    ctx.fillText(text, x, BASE)
    const data = ctx.getImageData(0, 0, W, HT).data
    const alpha = new Uint8Array(W * HT)
    for (let i = 0; i < alpha.length; i++) alpha[i] = data[i * 4 + 3]
    return alpha
}
const inkBox = alpha => {
    let x0 = W, y0 = HT, x1 = -1, y1 = -1
    for (let y = 0; y < HT; y++) for (let x = 0; x < W; x++) if (alpha[y * W + x] > 0) {
        x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y)
    }
    return x1 < 0 ? null : { x0, y0, w: x1 - x0 + 1, h: y1 - y0 + 1 }
}
const templates = font => [0, 0.25, 0.5, 0.75].map(dx => {
    const alpha = draw('\\u0378', font, X + dx)
    const box = inkBox(alpha)
    const t = new Int16Array(box.w * box.h)
    for (let y = 0; y < box.h; y++) for (let x = 0; x < box.w; x++) t[y * box.w + x] = alpha[(box.y0 + y) * W + box.x0 + x]
    let ink = 0
    for (const v of t) ink += v
    return { ...box, t, limit: ink * 0.15 }
})
const holds = (alpha, { w, h, t, limit }) => {
    for (let oy = 0; oy + h <= HT; oy++) for (let ox = 0; ox + w <= W; ox++) {
        let diff = 0
        for (let i = 0; i < t.length && diff <= limit; i++)
            diff += Math.abs(alpha[(oy + Math.floor(i / w)) * W + ox + i % w] - t[i])
        if (diff <= limit) return true
    }
    return false
}
const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' })
const result = {}
for (const id of arguments[0]) {
    const el = doc.getElementById(id)
    const s = doc.defaultView.getComputedStyle(el)
    const font = `${s.fontStyle} ${s.fontWeight} ${SIZE}px ${s.fontFamily}`
    const boxes = templates(font)
    const missing = []
    for (const { segment } of segmenter.segment(el.textContent)) {
        if (!segment.trim()) continue
        const alpha = draw(segment, font, X)
        if (boxes.some(b => holds(alpha, b))) missing.push(segment)
    }
    result[id] = { font: s.fontFamily, missing }
}
return result
"""


class Glyphs(unittest.TestCase):
    """Every script a book is written in is drawn in real glyphs."""

    @classmethod
    def setUpClass(cls):
        rows = [(f"s{i}", lang, text) for i, (_, lang, text) in enumerate(SCRIPTS)]
        rows += [(f"n{i}", lang, text) for i, (_, lang, text) in enumerate(NO_FONT)]
        body = "".join(f'<p id="{rid}" lang="{lang}" xml:lang="{lang}" dir="auto">{text}</p>'
                       for rid, lang, text in rows)
        open_book(book(document(body, None, "p { margin: 0 0 0.3em; }")))
        screenshot("scripts")
        cls.found = js(TOFU_JS, [rid for rid, _, _ in rows])

    def test_each_script_is_drawn_without_boxes(self):
        for i, (name, _, _) in enumerate(SCRIPTS):
            with self.subTest(name):
                found = self.found[f"s{i}"]
                self.assertEqual(found["missing"], [], f"drawn as boxes in {found['font']}")

    def test_what_no_font_has_is_found_drawn_as_boxes(self):
        expected = {"unassigned": ["\u0378"], "Kawi": ["\U00011F12\U00011F34", "\U00011F04\U00011F36"]}
        for i, (name, _, _) in enumerate(NO_FONT):
            with self.subTest(name):
                self.assertEqual(self.found[f"n{i}"]["missing"], expected[name])


# ---- a page's edge ---------------------------------------------------------

# Lines of one paragraph each at a line height of 1, so that the marks of
# some reach above their line box; the paragraphs stand an em apart. The
# first of them starts a column (a forced break), at its top edge.
EDGE_LINES = [
    # name, language, text
    ("stacked marks", "en", "Ǻ Ḗ Ṏ Ǻ\u0303 E\u0304\u0301\u0308 ga\u0308\u0301"),
    ("Vietnamese", "vi", "Ễ Ỗ Ẫ Ặ Ớ Ữ tiếng Việt"),
    ("Tibetan", "bo", "ཀྵྨྐྵ་བསྒྲུབས་ སྒྲིབ་ ཧཱུྃ"),
    ("Thai", "th", "ปี่ ฟื้ ปั้ ที่ ชั้น"),
    ("Latin without stacked marks", "cs", "ÅÄÖ ÉÈÊ Příliš žluťoučký Hgjpqy"),
]

# The first line of the column and the one after it, as boxes on the page,
# and the top of the page's frame; null while the column is not shown.
EDGE_JS = """
const doc = ReaderApp.contentDocument(), frame = doc.defaultView.frameElement
const f = frame.getBoundingClientRect(), clip = Math.max(f.top, frame.parentElement.getBoundingClientRect().top)
const box = el => { const r = el.getBoundingClientRect()
    return { left: r.left + f.left, right: r.right + f.left, top: r.top + f.top, bottom: r.bottom + f.top } }
const first = doc.querySelector('.edge')
const lines = [box(first), box(first.nextElementSibling)]
return lines.every(r => r.left >= 0 && r.right <= innerWidth) ? { clip, lines } : null
"""


def ink_rows(img, box, top, bottom):
    """The rows between `top` and `bottom` with ink across `box`'s width."""
    xs = range(round(box["left"]), round(box["right"]), 2)
    return [y for y in range(max(0, round(top)), round(bottom))
            if any(sum(img.pixel(x, y)) < 600 for x in xs)]


class PageEdge(unittest.TestCase):
    """A line at the top of a column keeps the whole of its glyphs: marks
    that reach above it are not cut off at the page's edge."""

    def test_first_line_of_a_column_is_drawn_whole(self):
        for name, lang, text in EDGE_LINES:
            with self.subTest(name):
                body = "<p>Before the break.</p>" + f'<p class="edge">{text}</p>' + f"<p>{text}</p>" * 40
                open_book(book(document(body, lang, "body { font-size: 28px; line-height: 1; }"
                                                    " p { margin: 0 0 1em; } .edge { break-before: column; }"),
                               lang=lang))
                if not js(EDGE_JS):
                    H.key("ArrowRight")
                    H.settle()
                edge = js(EDGE_JS)
                first, second = edge["lines"]
                path = os.path.join(tempfile.mkdtemp(prefix="quirelle-edge-"), "page.png")
                H.session.screenshot(path)
                img = Image(path)
                gap = (second["top"] - first["bottom"]) / 2
                rows = [ink_rows(img, line, max(edge["clip"], line["top"] - gap), line["bottom"] + gap)
                        for line in (first, second)]
                self.assertTrue(rows[0] and rows[1], rows)
                heights = [r[-1] - r[0] + 1 for r in rows]
                # The second line is drawn whole wherever it stands.
                self.assertAlmostEqual(heights[0], heights[1], delta=1,
                                       msg=f"first line's ink from {rows[0][0]} (the page's edge at {edge['clip']})")

if __name__ == "__main__":
    unittest.main()
