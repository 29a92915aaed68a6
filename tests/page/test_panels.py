#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The panels and hints in the real engine (WebKitGTK), with keys and a
pointer the engine takes as the reader's own (WebDriver actions): the
contents panel keeps its keys and walks its entries with one focus that is
also the entry drawn as chosen; hints leave with their control's hover or
focus and never outlive a panel, nor cover the search's count or the match;
with no book open, the panels say why they are empty; the header keeps the
title readable before the author and never runs names in different
directions together; the error box for a missing file explains in Japanese
and hides the page behind it. Judged by focus, boxes and pixels.

Run: python3 tests/page/test_panels.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import os
import tempfile
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing.epub import container, package, write_epub, xhtml
from quirelle_testing.png import Image
from quirelle_testing import books as F

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js
SHOTS = os.environ.get("QUIRELLE_ARTIFACTS") or tempfile.mkdtemp(prefix="quirelle-panels-")

press = H.press


def pointer_over(css):
    """Moves the pointer over the middle of the element `css`."""
    x, y = js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
              "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]", css)
    pointer_at(x, y)


def pointer_at(x, y):
    H.session.cmd("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "x": int(x), "y": int(y), "origin": "viewport"}]}]})


def open_book(data):
    s = H.open_book(data)
    H.settle(6)
    return s


def release():
    """No book on screen, as after the reader starts."""
    js("window.ReaderApp.cleanup; document.getElementById('error-close').click();"
       "document.querySelectorAll('.panel:not([hidden]) .panel-close').forEach(b => b.click());"
       "document.activeElement?.blur?.()")
    H.settle()


def screenshot(name):
    path = os.path.join(SHOTS, name)
    H.session.screenshot(path)
    return Image(path)


def place():
    s = H.state()
    return s["sectionIndex"], s["cfi"], s["fraction"]


def hint():
    """The hint on screen, as {text, box}, or None."""
    return js("""const t = document.getElementById('tooltip');
        if (!t || t.hidden || !t.checkVisibility()) return null;
        const r = t.getBoundingClientRect();
        return {text: t.textContent, box: {left: r.left, top: r.top, right: r.right, bottom: r.bottom}}""")


def wait_hint():
    H.wait_for("!document.getElementById('tooltip').hidden")
    return hint()


def intersects(a, b):
    return a["left"] < b["right"] and b["left"] < a["right"] and a["top"] < b["bottom"] and b["top"] < a["bottom"]


# ---- books ---------------------------------------------------------------

WORDS = {
    "en": "The river ran on past the mill and the meadows, and the light moved over the water all day. ",
    "ar": "جرى النهر بعيدا عن الطاحونة والمروج، وتحرك الضوء فوق الماء طوال النهار. ",
}
# A word found a few times in the first chapter, each time in a span of
# its own (w0, w1, ...), so that the test knows where each match lies.
LANTERN = {"en": "lantern", "ar": "المصباح"}
# Entry labels: four chapters, the second and third with entries under them.
LABELS = {
    "en": ["Spring", "Summer", "Early Summer", "Late Summer", "Autumn", "Harvest", "Winter"],
    "ar": ["الربيع", "الصيف", "أول الصيف", "آخر الصيف", "الخريف", "الحصاد", "الشتاء"],
}


def seasons_book(lang="en"):
    """Four chapters of several pages each; the contents hold branches:
    Spring, Summer (Early Summer, Late Summer), Autumn (Harvest), Winter.
    Arabic: written and paged right to left."""
    L, text = LABELS[lang], WORDS[lang]
    rtl = lang == "ar"
    attrs = ' dir="rtl"' if rtl else ""
    para = "".join(f"<p>{text * 4}</p>" for _ in range(10))
    lit = "".join(f'<p>{text}<span id="w{i}">{LANTERN[lang]}</span> {text * 3}</p>' for i in range(6))
    chapters = {
        "c1.xhtml": f'<h1>{L[0]}</h1>{lit}{para}',
        "c2.xhtml": f'<h1>{L[1]}</h1>{para}<h2 id="early">{L[2]}</h2>{para}<h2 id="late">{L[3]}</h2>{para}',
        "c3.xhtml": f'<h1>{L[4]}</h1>{para}<h2 id="harvest">{L[5]}</h2>{para}',
        "c4.xhtml": f'<h1>{L[6]}</h1>{para}',
    }
    nav = (f'<nav epub:type="toc"><ol><li><a href="c1.xhtml">{L[0]}</a></li>'
           f'<li><a href="c2.xhtml">{L[1]}</a><ol><li><a href="c2.xhtml#early">{L[2]}</a></li>'
           f'<li><a href="c2.xhtml#late">{L[3]}</a></li></ol></li>'
           f'<li><a href="c3.xhtml">{L[4]}</a><ol><li><a href="c3.xhtml#harvest">{L[5]}</a></li></ol></li>'
           f'<li><a href="c4.xhtml">{L[6]}</a></li></ol></nav>')
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
    files = {"META-INF/container.xml": container(), "OEBPS/nav.xhtml": xhtml("Contents", nav, lang=lang)}
    for i, (name, body) in enumerate(chapters.items()):
        manifest.append((f"c{i}", name, "application/xhtml+xml", ""))
        files[f"OEBPS/{name}"] = xhtml(name, body, lang=lang, html_attrs=attrs)
    files["OEBPS/package.opf"] = package(
        "Seasons" if lang == "en" else "الفصول", "Test Writer", lang, manifest,
        [(f"c{i}", "") for i in range(len(chapters))],
        spine_attrs=' page-progression-direction="rtl"' if rtl else "")
    return write_epub(files)


def named_book(title, authors, lang):
    """One short chapter; `authors` each a dc:creator of their own."""
    creators = "</dc:creator><dc:creator>".join(authors)
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("c1", "c1.xhtml", "application/xhtml+xml", "")]
    files = {"META-INF/container.xml": container(),
             "OEBPS/nav.xhtml": xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">1</a></li></ol></nav>'),
             "OEBPS/c1.xhtml": xhtml("One", f"<p>{WORDS['en'] * 20}</p>"),
             "OEBPS/package.opf": package(title, creators, lang, manifest, [("c1", "")])}
    return write_epub(files)


def book_missing_chapter():
    """A book whose package lists a chapter its archive does not hold."""
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("c1", "ch1.xhtml", "application/xhtml+xml", "")]
    files = {"META-INF/container.xml": container(),
             "OEBPS/nav.xhtml": xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="ch1.xhtml">1</a></li></ol></nav>'),
             "OEBPS/package.opf": package("Missing Parts", "Nobody", "en", manifest, [("c1", "")])}
    return write_epub(files)


# ---- what the contents panel shows ------------------------------------------

# Each entry shown in the contents: its label, whether it has the focus,
# whether it is painted as the chosen one (the accent colour behind it), and
# its box; entries inside a folded branch are not shown.
ENTRIES_JS = """
const accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
const probe = document.createElement('div'); probe.style.color = accent; document.body.append(probe);
const accentRgb = getComputedStyle(probe).color; probe.remove();
return [...document.querySelectorAll('#toc [role="treeitem"]')].filter(e => e.checkVisibility()).map(e => {
  const line = e.querySelector(':scope > .toc-label');
  const r = line.getBoundingClientRect();
  return {label: line.textContent, focused: e === document.activeElement,
          chosen: getComputedStyle(line).backgroundColor === accentRgb,
          expanded: e.getAttribute('aria-expanded'),
          box: {left: r.left, top: r.top, width: r.width, height: r.height}};
})"""


def entries():
    return js(ENTRIES_JS)


def focused_label():
    return js("const a = document.activeElement;"
              "return a && a.closest('#toc') ? (a.querySelector(':scope > .toc-label') ?? a).textContent : null")


class ContentsKeys(unittest.TestCase):
    """The contents panel walks its entries with the keys; nothing reaches
    the book behind it."""

    def open_contents(self, lang="en"):
        open_book(seasons_book(lang))
        H.js("return ReaderApp.next()")
        H.settle(6)
        before = place()
        press("t", ctrl=True)
        H.wait_for("!document.getElementById('toc-panel').hidden")
        return before

    def test_down_three_times_moves_the_focus_three_entries_and_the_book_stays(self):
        for lang in ("en", "ar"):
            with self.subTest(lang=lang):
                before = self.open_contents(lang)
                L = LABELS[lang]
                self.assertEqual(focused_label(), L[0], "the panel opens on the entry being read")
                press("Down", "Down", "Down")
                self.assertEqual(focused_label(), L[3])
                self.assertEqual(place(), before, "the book did not move")
                shown = entries()
                chosen = [e["label"] for e in shown if e["chosen"]]
                self.assertEqual(chosen, [L[3]], "the focused entry alone is drawn as chosen")
                # In pixels: the accent fills the focused entry, and no other.
                img = screenshot(f"contents-down-{lang}.png")
                accent = js("const p = document.createElement('div'); p.style.color = 'var(--accent)';"
                            "document.body.append(p); const c = getComputedStyle(p).color; p.remove(); return c")
                rgb = tuple(int(v) for v in accent[accent.index("(") + 1:-1].split(",")[:3])
                for e in shown:
                    b = e["box"]
                    corner = img.pixel(int(b["left"] + 3), int(b["top"] + 3))
                    self.assertEqual(corner == rgb, e["label"] == L[3], (e["label"], corner, rgb))
                press("Enter")
                H.wait_for("document.getElementById('toc-panel').hidden")
                H.wait_for(f"ReaderApp.state().tocLabel === {L[3]!r}")
                self.assertIn(L[3], js("return ReaderApp.visibleText()"), "Enter opened the focused entry")
                # The focus goes with the reader, to the entry's heading in the book.
                H.wait_for("ReaderApp.contentDocument().hasFocus()"
                           " && ReaderApp.contentDocument().activeElement.id === 'late'")

    def test_no_key_in_the_panel_reaches_the_book(self):
        before = self.open_contents()
        for key in ("Down", "Up", "End", "Home", "PageDown", "PageUp", "Space", "Right", "Left", "Left"):
            with self.subTest(key=key):
                press(key)
                self.assertIsNotNone(focused_label(), "the focus stays in the contents")
                self.assertEqual(place(), before)
        # A click on the panel's background keeps the keys in the panel.
        box = js("const r = document.getElementById('toc-panel').getBoundingClientRect();"
                 "return [r.left + r.width / 2, r.bottom - 4]")
        H.click_at(*box)
        press("Right", "Space", "PageDown")
        self.assertEqual(place(), before)
        press("Escape")
        H.wait_for("document.getElementById('toc-panel').hidden")
        press("Right")
        H.wait_moved(before[:2])

    def test_arrows_open_and_fold_branches_in_the_way_the_list_runs(self):
        # From "Summer", an open branch: (key towards the line's start or end,
        # the focused entry after it, whether Summer's branch is open).
        steps = [
            ("out", 1, "false"),   # folds the branch
            ("out", 1, "false"),   # a top entry has no parent: stays
            ("in", 1, "true"),     # opens it
            ("in", 2, "true"),     # enters it
            ("in", 2, "true"),     # an entry without a branch: stays
            ("out", 1, "true"),    # back up to the parent
        ]
        for lang in ("en", "ar"):
            with self.subTest(lang=lang):
                self.open_contents(lang)
                L = LABELS[lang]
                keys = {"in": "Left" if lang == "ar" else "Right", "out": "Right" if lang == "ar" else "Left"}
                press("Home", "Down")
                self.assertEqual(focused_label(), L[1])
                for way, at, expanded in steps:
                    press(keys[way])
                    self.assertEqual(focused_label(), L[at], way)
                    summer = next(e for e in entries() if e["label"] == L[1])
                    self.assertEqual(summer["expanded"], expanded, way)
                    shown = [e["label"] for e in entries()]
                    self.assertEqual(L[2] in shown, expanded == "true", "its entries show when open")
                # Folded, the branch's entries are passed over by ↓; End is the last entry shown.
                press(keys["out"])
                press("Down")
                self.assertEqual(focused_label(), L[4])
                press("End")
                self.assertEqual(focused_label(), L[6])
                press("Escape")


class SearchKeys(unittest.TestCase):
    """The search results are walked with the keys, from the field and back,
    and the book stays where it is until a result is chosen."""

    def test_arrows_walk_the_results(self):
        open_book(seasons_book())
        press("f", ctrl=True)
        js("const i = document.getElementById('search-input'); i.value = arguments[0]", LANTERN["en"])
        press("Enter")
        H.wait_for("ReaderApp.state().searchResults.length === 6", 60)
        press("Enter")
        H.wait_for("document.getElementById('search-status').textContent.includes('2 件目')")
        H.settle(6)
        before = place()
        result = "return [...document.querySelectorAll('#search-results a')].indexOf(document.activeElement)"
        steps = [
            # key, the result focused after it (-1: the field)
            ("Down", 1),    # from the field: the current result
            ("Down", 2),
            ("End", 5),
            ("Down", 5),
            ("Home", 0),
            ("Up", -1),     # from the first result: back to the field
        ]
        for key, at in steps:
            with self.subTest(key=key):
                press(key)
                self.assertEqual(js(result), at)
                self.assertEqual(place(), before, "the book stays")
        self.assertEqual(js("return document.activeElement.id"), "search-input")
        press("Down", "Down")
        press("Enter")
        H.wait_for("document.getElementById('search-status').textContent.includes('6 件中 3 件目')")
        # The result chosen takes the focus on to its match in the book.
        H.wait_for("ReaderApp.contentDocuments().some(d => d.hasFocus())")
        self.assertEqual(js(result), -1, "the focus went on to the match")
        press("Escape")


class Hints(unittest.TestCase):
    """A hint leaves with its control's hover or focus, with its panel, and
    with the first key typed; it keeps clear of the search's count and of
    the match on screen."""

    def setUp(self):
        pointer_at(5, 300)

    def test_a_hint_leaves_when_its_control_loses_focus_or_hover(self):
        open_book(F.reflowable_epub3()[0])
        ways = [
            # how the hint comes, how it is made to leave
            ("focus", lambda: js("document.activeElement.blur()")),
            ("focus", lambda: press("Right")),
            ("hover", lambda: pointer_at(500, 400)),
        ]
        for come, leave in ways:
            with self.subTest(come=come, leave=leave):
                if come == "focus":
                    # Tab from the button before it, as a reader would.
                    js("document.getElementById('btn-settings').focus()")
                    press("Tab")
                    self.assertEqual(js("return document.activeElement.id"), "btn-fullscreen")
                else:
                    pointer_over("#btn-settings")
                self.assertIsNotNone(wait_hint())
                leave()
                H.wait_for("document.getElementById('tooltip').hidden")

    def test_a_hint_never_outlives_its_panel(self):
        open_book(F.reflowable_epub3()[0])
        press("f", ctrl=True)
        H.wait_for("!document.getElementById('search-panel').hidden")
        pointer_over("#search-input")
        self.assertTrue(wait_hint()["text"].startswith("Enter"))
        # The panel's own close button, by a script (no pointer or key of
        # the reader's to take the hint away on the way).
        js("document.querySelector('#search-panel .panel-close').click()")
        H.wait_for("document.getElementById('search-panel').hidden")
        self.assertIsNone(hint())
        # The contents panel closed with Esc gives the focus back to its
        # button without the button's hint, and page turns bring none.
        press("t", ctrl=True)
        H.wait_for("!document.getElementById('toc-panel').hidden")
        press("Escape")
        H.wait_for("document.getElementById('toc-panel').hidden")
        self.assertEqual(js("return document.activeElement.id"), "btn-toc")
        self.assertIsNone(hint())
        before = place()
        press("Right")
        H.wait_moved(before[:2])
        self.assertIsNone(hint())

    def test_typing_in_the_search_field_puts_its_hint_away(self):
        open_book(F.reflowable_epub3()[0])
        press("f", ctrl=True)
        self.assertIsNotNone(wait_hint(), "the field's hint comes with the focus")
        for letter in "rea":
            press(letter)
            self.assertIsNone(hint(), f"after typing {letter!r}")
        self.assertEqual(js("return document.getElementById('search-input').value"), "rea")
        press("Escape")

    # The box of an element of the book on screen, in the window, grown by
    # its own height on every side: the match and the text next to it.
    AROUND_JS = """
    for (const d of ReaderApp.contentDocuments()) {
      const el = d.getElementById(arguments[0]); if (!el) continue;
      const f = d.defaultView.frameElement, fr = f.getBoundingClientRect();
      const s = f.offsetWidth ? fr.width / f.offsetWidth : 1, b = el.getBoundingClientRect(), h = b.height * s;
      return {left: fr.left + b.left * s - h, top: fr.top + b.top * s - h,
              right: fr.left + b.right * s + h, bottom: fr.top + b.bottom * s + h};
    }
    return null"""

    def test_the_search_hint_keeps_clear_of_the_count_and_the_match(self):
        for lang in ("en", "ar"):
            with self.subTest(lang=lang):
                open_book(seasons_book(lang))
                press("f", ctrl=True)
                js("const i = document.getElementById('search-input'); i.value = arguments[0]", LANTERN[lang])
                press("Enter")
                H.wait_for("ReaderApp.state().searchResults.length > 2", 60)
                press("Enter", "Enter")
                H.wait_for("document.getElementById('search-status').textContent.includes('3 件目')")
                H.settle(6)
                # Back to the field from the keyboard: its hint comes.
                press("Tab")
                press("Tab", shift=True)
                self.assertEqual(js("return document.activeElement.id"), "search-input")
                tip = wait_hint()
                screenshot(f"search-hint-{lang}.png")
                count = js("const r = document.getElementById('search-status').getBoundingClientRect();"
                           "return {left: r.left, top: r.top, right: r.right, bottom: r.bottom}")
                self.assertFalse(intersects(tip["box"], count), (tip, count))
                match = js(self.AROUND_JS, "w2")
                self.assertIsNotNone(match, "the third match is on screen")
                self.assertFalse(intersects(tip["box"], match), (tip, match))
                field = js("const r = document.getElementById('search-input').getBoundingClientRect();"
                           "return {left: r.left, top: r.top, right: r.right, bottom: r.bottom}")
                self.assertFalse(intersects(tip["box"], field), "nor the field it describes")
                press("Escape")


class EmptyPanels(unittest.TestCase):
    """With no book open, the contents and search panels say why they are
    empty."""

    # The panel's text that is on screen inside the panel.
    SHOWN_TEXT_JS = """
    const panel = document.getElementById(arguments[0]), p = panel.getBoundingClientRect();
    const w = document.createTreeWalker(panel, NodeFilter.SHOW_TEXT), range = document.createRange(), out = [];
    for (let n = w.nextNode(); n; n = w.nextNode()) {
      range.selectNodeContents(n);
      if ([...range.getClientRects()].some(r => r.width > 0 && r.left >= p.left && r.right <= p.right
          && r.top >= p.top && r.bottom <= p.bottom)) out.push(n.nodeValue);
    }
    return out.join('')"""

    def test_no_book_the_panels_say_why(self):
        release()
        cases = [
            # panel, keys that open it, then keys pressed in it
            ("toc-panel", ("t", True), []),
            ("search-panel", ("f", True), []),
            ("search-panel", ("f", True), ["w", "Enter"]),
        ]
        for panel, (letter, ctrl), then in cases:
            with self.subTest(panel=panel, then=then):
                press(letter, ctrl=ctrl)
                H.wait_for(f"!document.getElementById({panel!r}).hidden")
                if then:
                    press(*then)
                text = js(self.SHOWN_TEXT_JS, panel)
                self.assertIn("本が開かれていない", text)
                self.assertIn("開いてください", text)
                screenshot(f"no-book-{panel}-{len(then)}.png")
                press("Escape")
                H.wait_for(f"document.getElementById({panel!r}).hidden")
        # Once a book is open, they are not empty any more and say nothing of it.
        open_book(seasons_book())
        press("t", ctrl=True)
        self.assertNotIn("本が開かれていない", js(self.SHOWN_TEXT_JS, "toc-panel"))
        press("Escape")


class Header(unittest.TestCase):
    """The title stays readable before the author; names written in
    different directions never run together."""

    def tearDown(self):
        H.session.set_window(H.width, H.height)
        H.settle(6)

    HEADING_JS = """
    const box = id => { const e = document.getElementById(id), r = e.getBoundingClientRect();
      return {left: r.left, right: r.right, clipped: e.scrollWidth > e.clientWidth + 1, width: r.width}; };
    return {title: box('book-title'), author: box('book-author'), width: innerWidth}"""

    def test_the_author_gives_way_before_the_title(self):
        open_book(named_book("Children's Stories", ["Margaret Elisabeth Oldcastle", "Frederick Augustus Whitmore"],
                             "en"))
        for width in (1000, 640, 480):
            with self.subTest(width=width):
                H.session.set_window(width, H.height)
                H.wait_for(f"innerWidth <= {width}")
                H.settle(6)
                h = js(self.HEADING_JS)
                if h["width"] > width:
                    self.skipTest("the window keeps a larger size")
                self.assertFalse(h["title"]["clipped"], h)
                self.assertLessEqual(h["title"]["right"], h["author"]["left"], h)
                if width == 1000:
                    self.assertFalse(h["author"]["clipped"], "room for both")
        screenshot("header-480.png")

    # Where each name and each letter that joins them lie on screen.
    RUNS_JS = """
    const el = document.getElementById('book-author'), [names] = arguments;
    const nodes = [], w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = w.nextNode(); n; n = w.nextNode()) nodes.push(n);
    const text = nodes.map(n => n.nodeValue).join('');
    const at = offset => { for (const n of nodes) { if (offset <= n.nodeValue.length) return [n, offset];
      offset -= n.nodeValue.length; } };
    const box = (start, end) => { const r = document.createRange(); r.setStart(...at(start)); r.setEnd(...at(end));
      const rs = [...r.getClientRects()].filter(x => x.width > 0);
      return {left: Math.min(...rs.map(x => x.left)), right: Math.max(...rs.map(x => x.right))}; };
    const out = {text, names: [], joiners: []};
    let from = 0;
    for (const name of names) {
      const i = text.indexOf(name, from);
      if (i < 0) return out;
      for (const m of text.slice(from, i).matchAll(/\\p{L}+/gu))
        out.joiners.push({word: m[0], ...box(from + m.index, from + m.index + m[0].length)});
      out.names.push(box(i, i + name.length));
      from = i + name.length;
    }
    return out"""

    def test_names_in_different_directions_stay_apart(self):
        cases = [
            # language, authors
            ("ar", ["Pr David Khayat", "Nathalie Lebas"]),
            ("ar", ["نجيب محفوظ", "Denys Johnson-Davies"]),
            ("he", ["Amos Oz", "Fania Oz-Salzberger"]),
            ("en", ["Ann Lee", "Bob Roe"]),
        ]
        for k, (lang, names) in enumerate(cases):
            with self.subTest(lang=lang, names=names):
                open_book(named_book("Two Names", names, lang))
                screenshot(f"header-names-{k}-{lang}.png")
                runs = js(self.RUNS_JS, names)
                self.assertEqual(len(runs["names"]), 2, runs)
                boxes = runs["names"] + runs["joiners"]
                # Every name and every word that joins them has a box of its
                # own, apart from the others by at least a space.
                for i, a in enumerate(boxes):
                    for b in boxes[i + 1:]:
                        gap = max(b["left"] - a["right"], a["left"] - b["right"])
                        self.assertGreaterEqual(gap, 2, (runs["text"], a, b))


class ErrorBox(unittest.TestCase):
    """The error box for a book missing a file: the reason in Japanese, and
    nothing of the page behind showing through."""

    def test_missing_file_reason_is_japanese_and_the_box_opaque(self):
        # Coloured pages behind the box: anything seen through it shows.
        open_book(F.fixed_layout()[0])
        s = H.open_book(book_missing_chapter(), "/books/missing.epub")
        self.assertEqual(s["error"]["kind"], "missing-file")
        H.settle(6)
        reason = js("return document.getElementById('error-reason').innerText")
        self.assertIn("OEBPS/ch1.xhtml", reason)
        self.assertRegex(reason, r"^詳細: .*[ぁ-んァ-ン一-龥]")
        self.assertNotIn("not in the archive", js("return document.getElementById('error').innerText"))
        box = js("const r = document.querySelector('.error-box').getBoundingClientRect();"
                 "return {left: r.left, top: r.top, width: r.width, height: r.height, bottom: r.bottom}")
        img = screenshot("error-missing-file.png")
        # The box's empty bottom strip, below its button: one colour, that of
        # the panels, wherever the pages behind it are coloured.
        strip = {"left": box["left"] + 4, "top": box["bottom"] - 14, "width": box["width"] - 8, "height": 10}
        colours = set(img.region(strip, step=2, inset=0))
        panel = js("const p = document.createElement('div'); p.style.color = 'var(--panel-bg)';"
                   "document.body.append(p); const c = getComputedStyle(p).color; p.remove(); return c")
        expected = tuple(int(v) for v in panel[panel.index("(") + 1:-1].split(",")[:3])
        self.assertEqual(colours, {expected})
        js("document.getElementById('error-close').click()")


if __name__ == "__main__":
    unittest.main()
