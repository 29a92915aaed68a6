#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fixed-layout books and what a package says about its items, in the
real engine (WebKitGTK): spreads left to right and right to left, zoom,
items that override the book's layout or take one side of a spread,
fallbacks, directions and labels.

Run: python3 tests/page/test_fixed_layout.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import books as F
from quirelle_testing import hostile
from quirelle_testing.epub import container, package, write_epub, xhtml
from quirelle_testing.png import png

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js
state, key, position, wait_moved = H.state, H.key, H.position, H.wait_moved


class FixedLayout(unittest.TestCase):

    def shown_pages(self):
        """Labels of the pages on screen, ordered from left to right."""
        return js("return ReaderApp.contentDocuments().map(d => [d.defaultView.frameElement.getBoundingClientRect().left,"
                  " d.getElementById('label')?.textContent]).sort((a, b) => a[0] - b[0]).map(x => x[1])")

    def test_spreads_left_to_right(self):
        data, facts = F.fixed_layout()
        s = H.open_book(data)
        H.settle()
        self.assertEqual(s["layout"], "pre-paginated")
        self.assertEqual(self.shown_pages(), ["P1", "P2"])
        before = position()
        key("ArrowRight")
        wait_moved(before)
        self.assertEqual(self.shown_pages(), ["P3", "P4"])
        # Pages are scaled to fit inside the viewer.
        fits = js("const v = document.getElementById('viewer').getBoundingClientRect();"
                  "return ReaderApp.contentDocuments().every(d => { const r = d.defaultView.frameElement.getBoundingClientRect();"
                  " return r.top >= v.top - 1 && r.bottom <= v.bottom + 1 && r.left >= v.left - 1 && r.right <= v.right + 1 })")
        self.assertTrue(fits)

    def test_a_turn_shows_the_spread_before_or_the_next_never_an_empty_view(self):
        data, _ = F.fixed_layout(pages=8, pictures=True)
        H.open_book(data)
        H.settle()
        # At every frame: the pages shown (laid out, in sight) and whether
        # their pictures are in.
        js("""window.__fxl = { on: true, frames: [] };
            const tick = () => {
                const shown = ReaderApp.contentDocuments().filter(d => {
                    const f = d.defaultView?.frameElement;
                    return f && getComputedStyle(f).display !== 'none' && f.getBoundingClientRect().width > 0
                        && getComputedStyle(f.parentElement).visibility !== 'hidden' });
                window.__fxl.frames.push(shown.map(d => [d.getElementById('label')?.textContent ?? null,
                    Array.from(d.images).every(i => i.complete && i.naturalWidth > 0)]));
                if (window.__fxl.on) requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);""")
        for _ in range(3):
            before = position()
            key("ArrowRight")
            wait_moved(before)
            H.settle()
        frames = js("window.__fxl.on = false; return window.__fxl.frames")
        self.assertEqual(self.shown_pages(), ["P7", "P8"])
        spreads = [["P1", "P2"], ["P3", "P4"], ["P5", "P6"], ["P7", "P8"]]
        bad = [f for f in frames if sorted(p for p, _ in f) not in spreads or not all(ok for _, ok in f)]
        self.assertFalse(bad, f"{len(bad)} of {len(frames)} frames showed no whole spread: {bad[:5]}")

    def shown_scale(self):
        return js("const f = ReaderApp.contentDocuments()[0].defaultView.frameElement;"
                  "return f.getBoundingClientRect().width / f.offsetWidth")

    def test_zoom_with_ctrl_wheel_and_pinch(self):
        H.open_book(F.fixed_layout()[0])
        H.settle()
        try:
            fitted = self.shown_scale()
            wheel = ("const t = arguments[0] === 'book' ? ReaderApp.contentDocument() : document.getElementById('viewer');"
                     "t.dispatchEvent(new WheelEvent('wheel', {deltaY: arguments[1], ctrlKey: true, bubbles: true, cancelable: true}))")
            # One step in from the fitted page is larger than the fitted page.
            js(wheel, "viewer", -100)
            H.settle()
            self.assertAlmostEqual(self.shown_scale(), fitted + 0.25, delta=0.02)
            js(wheel, "book", 100)
            js(wheel, "book", 100)
            H.settle()
            self.assertAlmostEqual(self.shown_scale(), fitted - 0.25, delta=0.02)
            # Two fingers moving apart on a page: the page follows them.
            before = self.shown_scale()
            js("const doc = ReaderApp.contentDocument(), t = doc.body;"
               "const touch = (id, x) => doc.createTouch(doc.defaultView, t, id, x, 300, x, 300);"
               "const send = (type, xs) => t.dispatchEvent(new doc.defaultView.TouchEvent(type, {bubbles: true, cancelable: true,"
               " touches: doc.createTouchList(...xs.map((x, i) => touch(i + 1, x)))}));"
               "send('touchstart', [300, 400]); send('touchmove', [280, 420]); send('touchmove', [250, 450]); send('touchend', [250])")
            H.settle()
            self.assertAlmostEqual(self.shown_scale(), before * 2, delta=0.03)
        finally:
            js("return ReaderApp.setSettings({zoom: 'fit-page'})")

    def test_right_to_left_comic_with_first_page_alone(self):
        data, facts = F.fixed_layout(rtl=True, first_alone=True, title="RTL Comic")
        s = H.open_book(data)
        H.settle()
        self.assertEqual(s["dir"], "rtl")
        self.assertEqual(self.shown_pages(), ["P1"])
        # "Next" is the left arrow: the next spread has page 2 on the right.
        before = position()
        key("ArrowLeft")
        wait_moved(before)
        self.assertEqual(self.shown_pages(), ["P3", "P2"])
        before = position()
        key("ArrowRight")
        wait_moved(before)
        self.assertEqual(self.shown_pages(), ["P1"])


class PackageFeatures(unittest.TestCase):

    def hosts(self):
        """The renderer holding each document on screen."""
        return js("return ReaderApp.contentDocuments().map(d => d.defaultView.frameElement.getRootNode().host.localName)")

    def test_spine_items_override_the_books_layout(self):
        data, facts = F.mixed_layout()
        H.open_book(data)
        H.settle()
        seen = [self.hosts()]
        screens = []
        for _ in range(30):
            before = position()
            js("return ReaderApp.next()")
            H.settle()
            if position() == before:
                break
            seen.append(self.hosts())
            if seen[-1] == ["foliate-paginator"]:
                screens.append(state()["footer"]["position"].split("\u3000")[0])
        runs = [h[0] for i, h in enumerate(seen) if i == 0 or h != seen[i - 1]]
        self.assertEqual(runs, facts["hosts"], seen)
        self.assertGreater(sum(h == ["foliate-paginator"] for h in seen), 1, "the reflowable item has several pages")
        # The text item's screens are counted one by one, as in a text book.
        total = screens[0].split(" / ")[1]
        self.assertEqual(screens, [f"{n} / {total}" for n in range(1, len(screens) + 1)])
        # Back from the last fixed page: the reflowable item's last page.
        js("return ReaderApp.prev()")
        H.settle()
        self.assertEqual(self.hosts(), ["foliate-paginator"])
        self.assertIn("Flow paragraph 30", js("return ReaderApp.visibleText()"))

    def test_fixed_spreads_of_a_mixed_book_are_counted_as_pages(self):
        # Six fixed pages in spreads, right to left, then a page of text.
        from quirelle_testing.epub import container, package, write_epub, xhtml
        page = lambda n: xhtml(f"F{n}", f'<div id="label">F{n}</div>', head_extra=(
            '<meta name="viewport" content="width=600, height=800"/>'
            '<style>html,body{margin:0;width:600px;height:800px;background:#ccc}</style>'))
        names = [f"f{n}" for n in range(1, 7)] + ["r7"]
        manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
        manifest += [(n, f"{n}.xhtml", "application/xhtml+xml", "") for n in names]
        sides = ["page-spread-right", "page-spread-left"]
        spine = [(n, sides[i % 2]) for i, n in enumerate(names[:-1])] + [("r7", "rendition:layout-reflowable")]
        files = {f"OEBPS/{n}.xhtml": page(i + 1) for i, n in enumerate(names[:-1])}
        files.update({
            "META-INF/container.xml": container(),
            "OEBPS/r7.xhtml": xhtml("Text", "<p>Afterword.</p>"),
            "OEBPS/nav.xhtml": xhtml("n", '<nav epub:type="toc"><ol><li><a href="f1.xhtml">F1</a></li></ol></nav>'),
            "OEBPS/package.opf": package("Mixed spreads", "Maker", "ja", manifest, spine, spine_attrs=
                                         ' page-progression-direction="rtl"', meta_extra=(
                                             '<meta property="rendition:layout">pre-paginated</meta>'
                                             '<meta property="rendition:spread">both</meta>')),
        })
        H.open_book(write_epub(files))
        H.settle()
        shown = [state()["footer"]["position"]]
        for _ in range(2):
            js("return ReaderApp.next()")
            H.settle()
            shown.append(state()["footer"]["position"])
        self.assertEqual(shown, ["1–2 / 7", "3–4 / 7", "5–6 / 7"])

    def test_reflowable_item_with_a_spread_side_fills_that_half(self):
        for side in ("left", "right"):
            with self.subTest(side=side):
                H.open_book(F.mixed_layout(side)[0])
                js("return ReaderApp.goTo(1)")
                H.settle()
                self.assertEqual(self.hosts(), ["foliate-paginator"])
                box = js("const d = ReaderApp.contentDocument(), f = d.defaultView.frameElement;"
                         "const v = document.getElementById('viewer').getBoundingClientRect();"
                         "const h = f.getRootNode().host.getBoundingClientRect();"
                         "const l = d.getElementById('label').getBoundingClientRect(), fr = f.getBoundingClientRect();"
                         "return {mid: v.left + v.width / 2, width: v.width, hl: h.left, hr: h.right, label: fr.left + l.left}")
                if side == "left":
                    self.assertLessEqual(box["hr"], box["mid"] + 1, box)
                    self.assertLess(box["label"], box["mid"], box)
                else:
                    self.assertGreaterEqual(box["hl"], box["mid"] - 1, box)
                    self.assertGreater(box["label"], box["mid"], box)
                self.assertLess(box["hr"] - box["hl"], box["width"] * 0.6, box)
                self.assertIn("Flowing text", js("return ReaderApp.visibleText()"))
                # Fixed pages after it still come in spreads.
                js("return ReaderApp.goTo(2)")
                H.settle()
                self.assertEqual(self.hosts(), ["foliate-fxl"])

    def test_fallbacks_directions_notices_and_labels(self):
        data, facts = F.package_features()
        s = H.open_book(data)
        H.settle()
        self.assertIsNone(s["error"])
        header = js("const e = document.getElementById('book-title'); return [e.textContent, getComputedStyle(e).direction]")
        self.assertEqual(header, [facts["title"], "rtl"])
        self.assertEqual([i["label"] for i in s["toc"]], facts["toc"])
        texts = []
        for i in range(4):
            js("return ReaderApp.goTo(arguments[0])", i)
            H.settle()
            texts.append(js("return ReaderApp.visibleText()"))
        for want, got in zip(facts["texts"], texts):
            self.assertIn(want, got)
        self.assertTrue(js("return !!ReaderApp.contentDocuments().length"))
        self.assertIn("XML", texts[2], "a malformed document carries a notice")
        self.assertIn("Unclosed paragraph", texts[2])
        # A link to a <title> marked as a note opens no popup.
        js("ReaderApp.contentDocument().querySelector('a').dispatchEvent("
           "new MouseEvent('click', {bubbles: true, cancelable: true, button: 0}))")
        H.settle(10)
        self.assertFalse(state()["footnoteOpen"])

    def test_first_page_opens_whatever_its_pictures(self):
        """The first screen's pictures are decoded before it is shown: one
        that cannot be decoded, never loads or is missing must not keep
        the book from opening, in a page or in a chapter."""
        good = png(60, 80, (40, 160, 40))
        damaged = good[:40] + b"\x00" * 40
        cases = [
            ("good", '<img src="a.png" alt="a"/>', good),
            ("damaged", '<img src="a.png" alt="a"/>', damaged),
            ("lazy", '<img loading="lazy" src="a.png" alt="a"/>', good),
            ("no source", '<img alt="a"/>', good),
            ("missing", '<img src="missing.png" alt="a"/>', good),
            ("svg image", '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"'
             ' width="60" height="80"><image xlink:href="a.png" width="60" height="80"/></svg>', damaged),
        ]
        for fixed in (True, False):
            for name, body, picture in cases:
                with self.subTest(case=name, fixed=fixed):
                    head = '<meta name="viewport" content="width=600, height=800"/>' if fixed else ""
                    meta = '<meta property="rendition:layout">pre-paginated</meta>' if fixed else ""
                    files = {
                        "META-INF/container.xml": container(),
                        "OEBPS/package.opf": package(f"Pictures {name}", "Tester", "en",
                                                     [("p1", "p1.xhtml", "application/xhtml+xml", ""),
                                                      ("a", "a.png", "image/png", "")],
                                                     [("p1", "")], meta_extra=meta),
                        "OEBPS/p1.xhtml": xhtml("P1", f'<p id="label">First {name}</p>{body}', head_extra=head),
                        "OEBPS/a.png": picture,
                    }
                    s = H.open_book(write_epub(files))
                    self.assertTrue(s["open"], s.get("error"))
                    self.assertIsNone(s["error"])
                    self.assertEqual(s["title"], f"Pictures {name}")
                    self.assertIn(f"First {name}", js("return ReaderApp.visibleText()"))

    def test_book_on_screen_stays_put_while_a_fixed_layout_book_opens(self):
        """A fixed-layout book is shown between the bars, text under them:
        the book on screen is not laid out again for the viewer the next
        one needs while that one opens, and follows the viewer again if it
        fails to open."""
        fixed_meta = '<meta property="rendition:layout">pre-paginated</meta>'
        manifest = [("c0", "bomb.xhtml", "application/xhtml+xml", ""), hostile.NAV]
        mimetype = b"application/epub+zip"
        fixed_bomb = hostile._raw_zip([
            ("mimetype", 0, mimetype, hostile.zlib.crc32(mimetype), len(mimetype)),
            hostile._deflated("META-INF/container.xml", container().encode()),
            hostile._deflated("OEBPS/package.opf", package("Fixed Bomb", "Nobody", "en", manifest, [("c0", "")],
                                                           meta_extra=fixed_meta).encode()),
            hostile._deflated("OEBPS/nav.xhtml", xhtml("nav", '<nav epub:type="toc"><ol><li>'
                                                              '<a href="bomb.xhtml">1</a></li></ol></nav>').encode()),
            hostile._inflation_entry("OEBPS/bomb.xhtml", 1),
        ])
        for name, data, opens in (("opens", F.fixed_layout()[0], True), ("fails", fixed_bomb, False)):
            with self.subTest(case=name):
                H.open_book(F.reflowable_epub3()[0])
                H.settle()
                before = js("const v = document.querySelector('#viewer foliate-view'); window.__old = v;"
                            "window.__sizes = [];"
                            "new ResizeObserver(es => { for (const e of es) if (e.contentRect.height)"
                            " window.__sizes.push([e.contentRect.width, e.contentRect.height]) }).observe(v);"
                            "const r = v.getBoundingClientRect(); return [r.width, r.height]")
                s = H.open_book(data)
                H.settle()
                self.assertEqual(s["layout"] == "pre-paginated" and s["error"] is None, opens, s["error"])
                sizes = js("return window.__sizes")
                self.assertTrue(sizes and all(size == before for size in sizes), (before, sizes))
                if not opens:
                    # Kept, and no longer held at its size.
                    self.assertEqual(js("return window.__old.isConnected && window.__old.style.position"), "")
                    self.assertEqual(js("const r = window.__old.getBoundingClientRect(),"
                                        " v = document.getElementById('viewer').getBoundingClientRect();"
                                        "return [r.top === v.top, r.height === v.height]"), [True, True])


if __name__ == "__main__":
    unittest.main(verbosity=2)
