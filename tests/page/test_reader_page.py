#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end tests of the reader page in the real engine (WebKitGTK).

Books are handed over exactly as the host does it and the tests check what a
reader sees: the page's text, the table of contents, page turns, error
messages, and that a hostile book achieves nothing.

Run: python3 tests/page/test_reader_page.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import base64
import hashlib
import http.server
import os
import re
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing import books as F  # noqa: E402
from harness import make_harness  # noqa: E402

H = None


def setUpModule():
    global H
    H = make_harness().start()
    H.wait_for("window.ReaderApp && document.readyState === 'complete'")


def tearDownModule():
    if H:
        H.stop()


def js(script, *args):
    return H.js(script, *args)


def state():
    return H.state()


def key(name, shift=False, target="window"):
    """A synthetic key press on the page or inside the book frame."""
    js("const [k, s, t] = arguments;"
       "const ev = new KeyboardEvent('keydown', {key: k, shiftKey: s, bubbles: true, cancelable: true});"
       "(t === 'book' ? ReaderApp.contentDocument() : window).dispatchEvent(ev)", name, shift, target)


def position():
    s = state()
    return (s["sectionIndex"], s["cfi"])


def wait_moved(before, timeout=15):
    H.wait_for("JSON.stringify([ReaderApp.state().sectionIndex, ReaderApp.state().cfi]) !== "
               + repr(__import__("json").dumps(list(before))), timeout)
    H.settle()


def toc_labels(items):
    return [(i["label"], [s["label"] for s in i["subitems"]]) for i in items]


class Contract(unittest.TestCase):
    """What the host relies on."""

    def test_loaded_is_posted_once_per_load_and_only_json_strings(self):
        for _ in range(2):
            H.reload()
            H.settle()
            self.assertEqual(H.host_messages(), ['"loaded"'])
        H.open_book(F.reflowable_epub3()[0])
        H.open_book(F.not_a_zip())
        H.settle()
        self.assertEqual(H.host_messages(), ['"loaded"'],
                         "opening books must not post anything more to the host")

    def test_page_without_host_bridge_still_works(self):
        if not H.plain_url:
            self.skipTest("the real program always provides the bridge")
        H.session.navigate(H.plain_url)
        H.wait_for("window.ReaderApp")
        self.assertEqual(js("return typeof window.chrome?.webview"), "undefined")
        s = H.open_book(F.reflowable_epub3()[0])
        self.assertTrue(s["open"])
        H.reload()

    def test_cleanup_is_a_getter_that_releases_the_book(self):
        H.open_book(F.reflowable_epub3()[0])
        self.assertTrue(state()["open"])
        self.assertGreater(js("return document.querySelectorAll('foliate-view').length"), 0)
        js("window.ReaderApp.cleanup;")
        s = state()
        self.assertFalse(s["open"])
        self.assertEqual(js("return document.querySelectorAll('foliate-view').length"), 0)
        self.assertFalse(js("return document.getElementById('welcome').hidden"))
        # The page keeps working after a cleanup that was not followed by a reload.
        self.assertTrue(H.open_book(F.epub2_ncx()[0])["open"])

    def test_messages_that_are_not_books_are_ignored(self):
        H.open_book(F.reflowable_epub3()[0])
        cases = ["null", "'epub_path'", "{type: 'other', file: ''}", "{type: 'epub_path', file: 42}",
                 "{type: 'EPUB_PATH', file: 'AAAA'}", "[1, 2]", "{file: 'UEsDBA=='}"]
        for data in cases:
            with self.subTest(data=data):
                js(f"window.postMessage({data})")
                H.settle()
                s = state()
                self.assertEqual(s["title"], "A Test of Pages")
                self.assertIsNone(s["error"])
                self.assertFalse(s["loading"])

    def test_newest_book_wins(self):
        first, _ = F.reflowable_epub3()
        second, facts = F.epub2_ncx()
        js("window.__failed = null; window.__opened = 0")
        H.deliver(first, "/a/first.epub")
        second_path = H.deliver(second, "/a/second.epub")
        H.wait_for("ReaderApp.state().open && !ReaderApp.state().loading && ReaderApp.state().title === 'NCX Only'")
        H.settle()
        s = state()
        self.assertEqual(s["path"], second_path)
        self.assertEqual(js("return document.querySelectorAll('foliate-view').length"), 1,
                         "the previous book's view must be released")


class Base64Decoding(unittest.TestCase):
    """The page's decoder against Python's, at group and line boundaries."""

    def check(self, data, native):
        text = __import__("harness").encode_book(data)
        got = js("const [t, n] = arguments; return ReaderApp.decodeBase64(t, {native: n}).then(async b => "
                 "[b.length, Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', b)))"
                 ".map(x => x.toString(16).padStart(2, '0')).join('')])", text, native)
        self.assertEqual(got, [len(data), hashlib.sha256(data).hexdigest()])

    def test_lengths_around_groups_and_lines(self):
        lengths = list(range(0, 27)) + [55, 56, 57, 58, 113, 114, 115, 171]
        for native in (True, False):
            for n in lengths:
                with self.subTest(length=n, native=native):
                    self.check(bytes((i * 37 + 11) % 256 for i in range(n)), native)

    def test_text_spanning_several_slices(self):
        # More than one slice of decoding work, ending in a partial group.
        data = hashlib.sha256(b"x").digest() * (160000 // 32) + b"\x01\x02"
        data = data * 30
        for native in (True, False):
            with self.subTest(native=native):
                self.check(data, native)

    def test_invalid_text_is_reported_as_a_corrupt_book(self):
        H.open_book(F.reflowable_epub3()[0])
        js("window.__failed = null")
        js("window.postMessage({type: 'epub_path', file: 'not base64 at all!*', path: '/x/bad.epub'})")
        failed = H.wait_for("window.__failed")
        self.assertEqual(failed["kind"], "corrupt")


class Reading(unittest.TestCase):

    def test_reflowable_book_header_toc_and_first_page(self):
        data, facts = F.reflowable_epub3()
        s = H.open_book(data, "/books/reflow.epub")
        H.settle()
        self.assertEqual((s["title"], s["author"]), (facts["title"], facts["author"]))
        self.assertEqual(js("return document.getElementById('book-title').textContent"), facts["title"])
        self.assertEqual(js("return document.getElementById('book-author').textContent"), facts["author"])
        self.assertEqual(toc_labels(s["toc"]), [(a, b) for a, b in facts["toc"]])
        self.assertEqual(s["spineLength"], facts["spine"])
        self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
        self.assertNotIn(facts["chapter3_text"], js("return ReaderApp.visibleText()"))
        # The TOC panel shows nested entries and marks the current chapter.
        labels = js("return [...document.querySelectorAll('#toc a')].map(a => a.textContent)")
        self.assertEqual(labels, ["Chapter One", "Chapter Two", "Section Two B", "Chapter Three"])
        self.assertEqual(js("return document.querySelector('#toc [aria-current]')?.textContent"), "Chapter One")
        self.assertEqual(js("return document.querySelector('#toc ol ol a')?.textContent"), "Section Two B")

    def test_page_turns_with_keys_and_api(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        first_text = js("return ReaderApp.visibleText()")
        # name, key, shift, target, direction (+1 forward, -1 back)
        cases = [("ArrowRight", False, "window", 1), ("ArrowLeft", False, "window", -1),
                 ("PageDown", False, "window", 1), ("PageUp", False, "window", -1),
                 (" ", False, "window", 1), (" ", True, "window", -1),
                 ("ArrowDown", False, "book", 1), ("ArrowUp", False, "book", -1)]
        for k, shift, target, direction in cases:
            with self.subTest(key=k, shift=shift, target=target):
                before = state()
                key(k, shift, target)
                wait_moved((before["sectionIndex"], before["cfi"]))
                after = state()
                self.assertEqual(after["fraction"] > before["fraction"], direction > 0,
                                 f"fraction {before['fraction']} -> {after['fraction']}")
        self.assertEqual(js("return ReaderApp.visibleText()"), first_text)

    def test_home_end_and_toc_jump(self):
        data, facts = F.reflowable_epub3()
        H.open_book(data)
        H.settle()
        before = position()
        key("End")
        wait_moved(before)
        self.assertEqual(state()["sectionIndex"], facts["spine"] - 1)
        before = position()
        key("Home")
        wait_moved(before)
        self.assertEqual(state()["sectionIndex"], 0)
        before = position()
        js("[...document.querySelectorAll('#toc a')].find(a => a.textContent === 'Chapter Three').click()")
        wait_moved(before)
        s = state()
        self.assertEqual(s["sectionIndex"], 2)
        self.assertIn(facts["chapter3_text"], js("return ReaderApp.visibleText()"))
        self.assertEqual(js("return document.querySelector('#toc [aria-current]')?.textContent"), "Chapter Three")
        self.assertEqual(s["footer"]["chapter"], "Chapter Three")

    def test_images_load_even_when_missing_from_the_manifest(self):
        H.open_book(F.reflowable_epub3()[0])
        js("return ReaderApp.goTo(2)")
        H.settle()
        sizes = js("const d = ReaderApp.contentDocument(); return Promise.all(['pic', 'unlisted'].map(id => {"
                   " const img = d.getElementById(id); return img.decode().then(() => [img.naturalWidth, img.naturalHeight],"
                   " () => [0, 0]) }))")
        self.assertEqual(sizes, [[40, 30], [24, 12]])

    def test_svg_document_in_the_spine(self):
        data, facts = F.svg_spine_book()
        H.open_book(data)
        H.settle()
        before = position()
        key("ArrowRight")
        wait_moved(before)
        self.assertEqual(state()["sectionIndex"], 1)
        self.assertIn(facts["svg_text"], js("return ReaderApp.visibleText()"))
        fill = js("const d = ReaderApp.contentDocument(); return d.defaultView.getComputedStyle(d.querySelector('.box')).fill")
        self.assertEqual(fill, facts["fill"])

    def test_foreign_spine_items_are_skipped(self):
        data, facts = F.foreign_spine(with_text=True)
        s = H.open_book(data)
        H.settle()
        self.assertIsNone(s["error"])
        self.assertIn(facts["text"], js("return ReaderApp.visibleText()"))

    def test_slider_moves_through_the_book(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        before = position()
        js("const s = document.getElementById('slider'); s.value = '0.7';"
           "s.dispatchEvent(new Event('change'))")
        wait_moved(before)
        self.assertGreaterEqual(state()["sectionIndex"], 1)

    def test_edge_clicks_turn_pages(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        click = ("const [side] = arguments; const d = ReaderApp.contentDocument();"
                 "const f = d.defaultView.frameElement.getBoundingClientRect();"
                 "const x = side === 'right' ? innerWidth - 20 - f.left : 20 - f.left;"
                 "d.body.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, clientX: x, clientY: 300, button: 0}))")
        for side, forward in (("right", True), ("left", False)):
            with self.subTest(side=side):
                before = state()
                js(click, side)
                wait_moved((before["sectionIndex"], before["cfi"]))
                self.assertEqual(state()["fraction"] > before["fraction"], forward)

    def test_footnote_opens_in_a_popup(self):
        data, facts = F.reflowable_epub3()
        H.open_book(data)
        H.settle()
        before = position()
        js("ReaderApp.contentDocument().getElementById('r1').dispatchEvent("
           "new MouseEvent('click', {bubbles: true, cancelable: true, button: 0}))")
        H.wait_for("ReaderApp.state().footnoteOpen && ReaderApp.footnoteDocument()?.body?.textContent.includes("
                   + repr(facts["note_text"]) + ")")
        self.assertEqual(position(), before, "a footnote must not move the page")
        key("Escape")
        H.wait_for("!ReaderApp.state().footnoteOpen")

    def test_epub2_ncx_book_with_unflagged_japanese_names(self):
        data, facts = F.epub2_ncx()
        s = H.open_book(data)
        H.settle()
        self.assertIsNone(s["error"])
        self.assertEqual(s["title"], facts["title"])
        self.assertEqual(toc_labels(s["toc"]), [(a, b) for a, b in facts["toc"]])
        self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))

    def test_scrolled_mode(self):
        data, facts = F.reflowable_epub3()
        H.open_book(data)
        js("return ReaderApp.setSettings({flow: 'scrolled'})")
        H.settle()
        self.assertEqual(js("return ReaderApp.state().flow"), "scrolled")
        self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
        before = position()
        js("return ReaderApp.next()")
        wait_moved(before)
        js("return ReaderApp.setSettings({flow: 'auto'})")

    def test_book_asking_to_be_scrolled(self):
        for flow, expected in (("scrolled-doc", "scrolled"), ("paginated", "paginated"), (None, "paginated")):
            with self.subTest(flow=flow):
                s = H.open_book(F.reflowable_epub3(flow)[0])
                self.assertEqual(s["flow"], expected)

    def test_book_scrolled_continuously(self):
        data, facts = F.reflowable_epub3("scrolled-continuous")
        s = H.open_book(data)
        H.settle()
        self.assertEqual(s["flow"], "scrolled")
        host = "return ReaderApp.contentDocument().defaultView.frameElement.getRootNode().host.localName"
        self.assertEqual(js(host), "quirelle-scroll")
        self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
        # The end of one document and the start of the next on one screen.
        js("return ReaderApp.goTo(1)")
        H.settle()
        self.assertEqual(state()["sectionIndex"], 1)
        js("return ReaderApp.prev(120)")
        H.settle()
        seen = js("return ReaderApp.visibleText()")
        self.assertIn("First paragraph 24", seen)
        self.assertIn("Chapter Two", seen)
        self.assertEqual(state()["sectionIndex"], 0)
        # Scrolling on reaches the next document and the location follows.
        fractions = []
        for _ in range(40):
            js("return ReaderApp.next()")
            H.settle()
            fractions.append(state()["fraction"])
            if state()["sectionIndex"] == 2:
                break
        self.assertEqual(state()["sectionIndex"], 2, fractions)
        self.assertEqual(fractions, sorted(fractions))
        # The arrows scroll, with the focus on the page or in the book.
        for target in ("window", "book"):
            before = position()
            key("ArrowUp", target=target)
            wait_moved(before)
        # The slider goes anywhere in the scroll.
        js("return ReaderApp.goToFraction(0.5)")
        H.settle()
        self.assertEqual(state()["sectionIndex"], 1)
        js("return ReaderApp.goToFraction(0)")
        H.settle()
        self.assertEqual(state()["sectionIndex"], 0)
        self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
        # Pages when the reader asks for them, and the scroll back after.
        js("return ReaderApp.setSettings({flow: 'paginated'})")
        H.settle()
        self.assertEqual(js(host), "foliate-paginator")
        self.assertEqual(js("return ReaderApp.contentDocuments().length"), 1)
        before = position()
        js("return ReaderApp.next()")
        wait_moved(before)
        js("return ReaderApp.setSettings({flow: 'auto'})")
        H.settle()
        self.assertEqual(js(host), "quirelle-scroll")
        self.assertEqual(state()["sectionIndex"], 0)
        # A reader who always wants pages gets them from the first page on.
        js("return ReaderApp.setSettings({flow: 'paginated'})")
        try:
            H.open_book(data)
            H.settle()
            self.assertEqual(js(host), "foliate-paginator")
            self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
        finally:
            js("return ReaderApp.setSettings({flow: 'auto'})")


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
        for _ in range(30):
            before = position()
            js("return ReaderApp.next()")
            H.settle()
            if position() == before:
                break
            seen.append(self.hosts())
        runs = [h[0] for i, h in enumerate(seen) if i == 0 or h != seen[i - 1]]
        self.assertEqual(runs, facts["hosts"], seen)
        self.assertGreater(sum(h == ["foliate-paginator"] for h in seen), 1, "the reflowable item has several pages")
        # Back from the last fixed page: the reflowable item's last page.
        js("return ReaderApp.prev()")
        H.settle()
        self.assertEqual(self.hosts(), ["foliate-paginator"])
        self.assertIn("Flow paragraph 30", js("return ReaderApp.visibleText()"))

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


class Errors(unittest.TestCase):
    """A book that cannot be opened says why, and the previous one stays."""

    CASES = [
        ("not a zip", F.not_a_zip, "not-zip", "ZIP"),
        ("truncated zip", F.truncated_zip, "corrupt", "壊れて"),
        ("corrupt entry", F.corrupt_entries, "corrupt", "壊れて"),
        ("zip without container", F.zip_without_package, "no-package", "パッケージ文書"),
        ("container naming a missing package", F.container_without_opf, "no-package", "パッケージ文書"),
        ("empty file", lambda: b"", "empty", "空"),
        ("only foreign content", lambda: F.foreign_spine()[0], "no-content", "本文"),
    ]

    def test_error_messages_keep_previous_book(self):
        data, facts = F.reflowable_epub3()
        H.open_book(data)
        H.settle()
        for name, make, kind, words in self.CASES:
            with self.subTest(name=name):
                s = H.open_book(make(), f"/books/{name}.epub")
                self.assertEqual(s["error"]["kind"], kind)
                shown = js("return document.getElementById('error').hidden ? '' : document.getElementById('error').innerText")
                self.assertIn("この本を開けませんでした", shown)
                self.assertIn(words, shown)
                self.assertIn(os.path.basename(H.last_path), shown)
                self.assertEqual(s["title"], facts["title"], "the previous book stays open")
                self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
                js("document.getElementById('error-close').click()")

    def test_error_without_previous_book(self):
        js("ReaderApp.cleanup")
        s = H.open_book(F.not_a_zip())
        self.assertFalse(s["open"])
        self.assertEqual(s["error"]["kind"], "not-zip")


class _CountingHandler(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):
        _CountingHandler.hits.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<script>window.top.__pwned='remote'</script>")

    do_POST = do_GET

    def log_message(self, *a):
        pass


class HostileBook(unittest.TestCase):
    """A book that tries every way out must achieve nothing."""

    @classmethod
    def setUpClass(cls):
        cls.remote = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _CountingHandler)
        threading.Thread(target=cls.remote.serve_forever, daemon=True).start()
        cls.base = f"http://127.0.0.1:{cls.remote.server_address[1]}/"

    @classmethod
    def tearDownClass(cls):
        cls.remote.shutdown()

    def test_hostile_book_is_inert(self):
        H.reload()
        _CountingHandler.hits.clear()
        page_url = js("return location.href")
        data, facts = F.hostile(self.base)
        s = H.open_book(data, "/books/hostile.epub")
        self.assertEqual(s["title"], facts["title"])
        H.settle(10)
        # Click what can be clicked inside the book.
        for el in ("jslink", "toplink", "submit"):
            js("const el = ReaderApp.contentDocument().getElementById(arguments[0]);"
               "el && el.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0}))", el)
        js("ReaderApp.contentDocument().getElementById('submit')?.click()")
        H.settle(10)
        self.assertEqual(js("return location.href"), page_url, "the page must not navigate")
        self.assertIsNone(js("return window.__pwned ?? null"))
        pwned_frames = js(
            "const seen = []; const walk = w => { try { if (w.__pwned) seen.push(w.__pwned);"
            " for (let i = 0; i < w.frames.length; i++) walk(w.frames[i]) } catch (e) {} }; walk(window); return seen")
        self.assertEqual(pwned_frames, [])
        self.assertEqual(H.host_messages(), ['"loaded"'])
        self.assertEqual(_CountingHandler.hits, [], "no request may leave the reader")
        self.assertTrue(state()["open"])

    def test_policy_blocks_scripts_in_blob_frames(self):
        # Independent of the markup cleaning: a blob: document with inline
        # and event-handler scripts, loaded the way book pages are.
        js("window.__ran = null;"
           "const html = '<html><body><script>parent.__ran = \"inline\"</scr' + 'ipt>"
           "<img src=x onerror=\"parent.__ran = \\'onerror\\'\"></body></html>';"
           "const f = document.createElement('iframe'); f.id = 'probe';"
           "f.setAttribute('sandbox', 'allow-same-origin allow-scripts');"
           "f.src = URL.createObjectURL(new Blob([html], {type: 'text/html'}));"
           "document.body.append(f)")
        H.wait_for("document.getElementById('probe').contentDocument?.readyState === 'complete'")
        H.settle(5)
        self.assertIsNone(js("return window.__ran"))
        js("document.getElementById('probe').remove()")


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

    def test_horizontal_book_has_no_vertical_forms(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        self.assertEqual(self.computed("p", "writing-mode"), "horizontal-tb")
        self.assertEqual(self.computed("p", "font-feature-settings"), "normal")

    def test_epub_css_is_rewritten(self):
        H.open_book(F.vertical_novel()[0])
        H.settle()
        # "filled" is the default shape fill and may be left out when serialized.
        self.assertIn(self.computed("#em", "-webkit-text-emphasis-style"), ("filled sesame", "sesame"))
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


class Comfort(unittest.TestCase):

    def computed(self, selector, prop):
        return js("const [s, p] = arguments; const d = ReaderApp.contentDocument();"
                  "return d.defaultView.getComputedStyle(d.querySelector(s)).getPropertyValue(p)", selector, prop)

    def tearDown(self):
        js("return ReaderApp.setSettings({theme: 'light', fontSize: 100, publisherStyles: true, writingMode: 'auto', lineHeight: 0})")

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
