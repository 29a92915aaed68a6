#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The reader's settings in the real engine (WebKitGTK): themes, font size
and line height, publisher styles, the writing direction, embedded fonts,
the reading system a book sees, and the bars that hide and come back.

Run: python3 tests/page/test_settings.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import os
import re
import subprocess
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import books as F
from quirelle_testing import japanese_books as J
from quirelle_testing.epub import container, package, write_epub, xhtml

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js
state = H.state


class Comfort(unittest.TestCase):

    def computed(self, selector, prop):
        return js("const [s, p] = arguments; const d = ReaderApp.contentDocument();"
                  "return d.defaultView.getComputedStyle(d.querySelector(s)).getPropertyValue(p)", selector, prop)

    def tearDown(self):
        js("return ReaderApp.setSettings({theme: 'light', fontSize: 100, publisherStyles: true, writingMode: 'auto', lineHeight: 0,"
           " typeface: 'book'})")

    def test_themes_colour_text_but_never_filter_images(self):
        H.open_book(F.reflowable_epub3()[0])
        js("return ReaderApp.goTo(2)")
        H.settle()
        for theme, fg in (("dark", "rgb(220, 220, 220)"), ("sepia", "rgb(75, 58, 38)")):
            with self.subTest(theme=theme):
                js("return ReaderApp.setSettings({theme: arguments[0]})", theme)
                H.settle()
                self.assertEqual(self.computed("p", "color"), fg)
                self.assertEqual(self.computed("#pic", "filter"), "none")
                self.assertEqual(js("return document.documentElement.dataset.theme"), theme)

    def test_font_size_and_line_height(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        base = float(self.computed("p", "font-size").rstrip("px"))
        js("return ReaderApp.setSettings({fontSize: 150, lineHeight: 2})")
        H.settle()
        self.assertAlmostEqual(float(self.computed("p", "font-size").rstrip("px")), base * 1.5, delta=0.6)
        self.assertAlmostEqual(float(self.computed("p", "line-height").rstrip("px")),
                               2 * float(self.computed("p", "font-size").rstrip("px")), delta=0.6)

    def test_the_books_absolute_sizes_grow_with_the_text(self):
        # Sizes a publisher gave as keywords and physical units, in a style
        # sheet and in a style attribute: their own at 100 %, and grown as
        # much as the text around them at 150 %.
        css = "figcaption { font-size: medium } .aside { font-size: 9pt !important }"
        body = ('<p>Body text</p><figure><figcaption>A caption</figcaption></figure>'
                '<p class="aside">Small print</p><p><span id="inline" style="font-size: 12px">tiny</span></p>')
        files = {"META-INF/container.xml": container(), "OEBPS/style.css": css.encode(),
                 "OEBPS/nav.xhtml": xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>'),
                 "OEBPS/c1.xhtml": xhtml("One", body, head_extra='<link rel="stylesheet" href="style.css"/>'),
                 "OEBPS/package.opf": package("Sizes", "W", "en",
                                              [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                                               ("c1", "c1.xhtml", "application/xhtml+xml", ""),
                                               ("css", "style.css", "text/css", "")], [("c1", "")])}
        H.open_book(write_epub(files))
        H.settle()
        selectors = ["p", "figcaption", ".aside", "#inline"]

        def sizes():
            return [float(self.computed(sel, "font-size").rstrip("px")) for sel in selectors]
        own = sizes()
        self.assertEqual([round(x, 1) for x in own[1:]], [16.0, 12.0, 12.0])
        js("return ReaderApp.setSettings({fontSize: 150})")
        H.settle()
        for sel, before, after in zip(selectors, own, sizes()):
            with self.subTest(selector=sel):
                self.assertAlmostEqual(after, before * 1.5, delta=0.6)

    OFFERED_JS = ("return [...document.querySelector('#settings select[name=typeface]').options]"
                  ".map(o => [o.value, o.textContent])")

    def test_typefaces_offered_are_those_the_system_has_and_set_the_text(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        system = set()
        for line in subprocess.run(["fc-list", ":", "family"], capture_output=True, text=True).stdout.splitlines():
            system.update(name.strip() for name in line.split(","))
        # The system's faces are looked up when the panel opens.
        js("document.getElementById('btn-settings').click()")
        H.wait_for("!document.getElementById('settings-panel').hidden")
        offered = js(self.OFFERED_JS)
        values = [v for v, _ in offered]
        self.assertEqual(values[:3], ["book", "serif", "sans"])
        faces = {v[len("face:"):] for v in values if v.startswith("face:")}
        # Faces an English book may be offered: each offered exactly when installed.
        for face in ("DejaVu Serif", "DejaVu Sans", "Liberation Serif", "Noto Serif", "Noto Sans",
                     "Atkinson Hyperlegible", "OpenDyslexic", "Lexend"):
            with self.subTest(face=face):
                self.assertEqual(face in faces, face in system)
        self.assertLessEqual(faces, system)
        before = self.computed("p", "font-family")
        for choice, family in (("face:DejaVu Sans", '"DejaVu Sans"'), ("sans", "sans-serif"), ("book", before)):
            with self.subTest(choice=choice):
                js("return ReaderApp.setSettings({typeface: arguments[0]})", choice)
                H.settle()
                self.assertIn(family, self.computed("p", "font-family"))
        # A book of another script opened under the open panel: its faces,
        # not the last book's.
        H.open_book(J.vertical_book(None)[0])
        H.settle()
        self.assertFalse(js("return document.getElementById('settings-panel').hidden"))
        faces = {v[len("face:"):] for v, _ in js(self.OFFERED_JS) if v.startswith("face:")}
        self.assertIn("Noto Serif CJK JP", faces)
        self.assertNotIn("DejaVu Serif", faces)
        js("document.getElementById('btn-settings').click()")
        H.wait_for("document.getElementById('settings-panel').hidden")

    def test_publisher_styles_off_and_on(self):
        H.open_book(F.reflowable_epub3()[0])
        js("return ReaderApp.goTo(1)")
        H.settle()
        self.assertEqual(self.computed("p.styled", "color"), "rgb(200, 0, 0)")
        js("return ReaderApp.setSettings({publisherStyles: false})")
        H.settle()
        self.assertNotEqual(self.computed("p.styled", "color"), "rgb(200, 0, 0)")
        js("return ReaderApp.setSettings({publisherStyles: true})")
        H.settle()
        self.assertEqual(self.computed("p.styled", "color"), "rgb(200, 0, 0)")

    def test_writing_direction_override(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        js("return ReaderApp.setSettings({writingMode: 'vertical'})")
        H.wait_for("ReaderApp.state().vertical")
        H.settle()
        self.assertEqual(self.computed("p", "writing-mode"), "vertical-rl")
        self.assertEqual(state()["dir"], "rtl")
        js("return ReaderApp.setSettings({writingMode: 'auto'})")
        H.wait_for("!ReaderApp.state().vertical")

    def test_embedded_fonts_are_deobfuscated(self):
        for algorithm in ("idpf", "adobe", "plain"):
            with self.subTest(algorithm=algorithm):
                data, facts = F.font_book(algorithm)
                H.open_book(data)
                H.settle()
                status = js("const d = ReaderApp.contentDocument(); return d.fonts.ready.then(() => "
                            "[...d.fonts].filter(f => f.family.replace(/\"/g, '') === arguments[0]).map(f => f.status))",
                            facts["family"])
                self.assertEqual(status, ["loaded"])

    def test_reading_system_is_announced(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        rs = js("const n = ReaderApp.contentDocument().defaultView.navigator.epubReadingSystem;"
                "return [n.name, n.version, n.hasFeature('dom-manipulation')]")
        # The program's one version, from CMake.
        repo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with open(os.path.join(repo, "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"project\(\s*quirelle\s+VERSION\s+([0-9.]+)", f.read()).group(1)
        self.assertEqual(rs, ["Quirelle", version, False])

    def test_chrome_hides_and_returns(self):
        H.open_book(F.reflowable_epub3()[0])
        H.wait_for("ReaderApp.state().chromeHidden", timeout=20)
        js("document.dispatchEvent(new MouseEvent('mousemove', {screenX: 321, screenY: 123, bubbles: true}))")
        self.assertFalse(state()["chromeHidden"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
