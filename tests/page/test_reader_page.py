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
import threading
import unittest

from harness import delivery_script, ModuleHarness  # puts tests/support on the path
from quirelle_testing import books as F

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js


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


class BookMessages(unittest.TestCase):
    """Book messages come from the host's delivery script (the page takes
    them from its postMessage call) or as real message events; each is
    opened once, in the order sent."""

    COUNT_OPENS = ("window.__opens = []; if (!window.__observer) {"
                   " window.__observer = new PerformanceObserver(list => { for (const e of list.getEntries())"
                   "  if (e.name === 'quirelle:message') window.__opens.push(ReaderApp.state().path || '') });"
                   " window.__observer.observe({entryTypes: ['mark']}); }")

    def test_back_to_back_scripts_arrive_in_order_once_each(self):
        first, _ = F.reflowable_epub3()
        second, facts = F.epub2_ncx()
        js(self.COUNT_OPENS)
        # The host's own script text, twice in one evaluation.
        js(delivery_script(first, "/b/first.epub") + delivery_script(second, "/b/second.epub"))
        H.wait_for("ReaderApp.state().open && !ReaderApp.state().loading && ReaderApp.state().title === 'NCX Only'")
        H.settle()
        self.assertEqual(js("return window.__opens.length"), 2, "each book is taken once")
        self.assertEqual(state()["path"], "/b/second.epub", "the later book is the one shown")

    def test_a_real_message_event_still_opens_once(self):
        data, facts = F.epub2_ncx()
        H.open_book(F.reflowable_epub3()[0])
        js(self.COUNT_OPENS)
        js("window.dispatchEvent(new MessageEvent('message', {data: {type: 'epub_path', file: arguments[0],"
           " path: '/b/event.epub'}, source: window}))", base64.b64encode(data).decode())
        H.wait_for("ReaderApp.state().open && !ReaderApp.state().loading && ReaderApp.state().title === 'NCX Only'")
        H.settle()
        self.assertEqual(js("return window.__opens.length"), 1)
        self.assertEqual(state()["path"], "/b/event.epub")

    def test_other_messages_still_reach_the_window(self):
        got = H.session.execute_async("const done = arguments[arguments.length - 1];"
                                      "addEventListener('message', e => { if (e.data?.probe) done(e.data.probe) });"
                                      "window.postMessage({probe: 'kept'}, '*');")
        self.assertEqual(got, "kept")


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
        shown = js("return ReaderApp.visibleText()")
        self.assertIn(facts["text"], shown)
        # The part left out is not passed over in silence.
        self.assertIn("表示できない部分を飛ばしました", shown)
        self.assertIn("blob.dmg (application/octet-stream)", shown)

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


# ---- the markup cleaner against the engine's own parser ------------------

NS_DECLS = ('xmlns:h="http://www.w3.org/1999/xhtml" xmlns:s="http://www.w3.org/2000/svg"'
            ' xmlns:m="http://www.w3.org/1998/Math/MathML" xmlns:xlink="http://www.w3.org/1999/xlink"')

# Markup that tries to run script, navigate to script, or reach the network,
# each way a cleaner that reads names and URLs too literally would miss.
HOSTILE_SNIPPETS = [
    '<script>top.__pwned = "script"</script>',
    '<SCRIPT>top.__pwned = "caps"</SCRIPT>',
    '<h:script>top.__pwned = "prefixed"</h:script>',
    '<s:svg><s:script>top.__pwned = "svg"</s:script></s:svg>',
    '<svg xmlns="http://www.w3.org/2000/svg"><script href="evil.js"/></svg>',
    '<x:script xmlns:x="urn:x">top.__pwned = "foreign"</x:script>',
    '<img src="missing.png" onerror="top.__pwned = 1"/>',
    '<svg xmlns="http://www.w3.org/2000/svg" onload="top.__pwned = 1"/>',
    '<p x:onclick="top.__pwned = 1" xmlns:x="urn:x" h:onmouseover="top.__pwned = 2">p</p>',
    '<a href="java&#9;script:top.__pwned = 1">tab</a>',
    '<a href="java&#10;script:top.__pwned = 1">newline</a>',
    '<a href="&#106;avascript:top.__pwned = 1">reference</a>',
    '<a href="&#x6A;ava&#x0D;script&#x3A;top.__pwned = 1">hex</a>',
    '<a href=" &#x1F;JAVASCRIPT:top.__pwned = 1">control</a>',
    '<a href="vbscript:msgbox(1)">vb</a>',
    '<map name="m"><area shape="rect" coords="0,0,9,9" href="java&#9;script:top.__pwned = 1"/></map>',
    '<s:svg><s:a xlink:href="java&#9;script:top.__pwned = 1"><s:text y="9">t</s:text></s:a></s:svg>',
    '<s:svg><s:a href="&#106;avascript:top.__pwned = 1"><s:text y="9">t</s:text></s:a></s:svg>',
    '<m:math><m:mi href="java&#13;script:top.__pwned = 1">x</m:mi></m:math>',
    '<math xmlns="http://www.w3.org/1998/Math/MathML" href="javascript:1"><mi>x</mi></math>',
    '<iframe src="data:text/html,&lt;script&gt;top.__pwned = 1&lt;/script&gt;"></iframe>',
    '<iframe src="data: text/html ,&lt;b&gt;x"></iframe>',
    '<iframe src="data:image/svg+xml,&lt;svg onload=1/&gt;"></iframe>',
    '<iframe src="java&#9;script:top.__pwned = 1"></iframe>',
    '<iframe src="blob:http://evil.invalid/0000"></iframe>',
    '<h:frame src="javascript:1"/>',
    '<a href="data:text/html;base64,PHNjcmlwdD50b3AuX19wd25lZD0xPC9zY3JpcHQ+">d</a>',
    '<a href="data:image/svg+xml,&lt;svg onload=1/&gt;">svg</a>',
    '<a href="d&#9;ata:t&#10;ext/h&#9;tml,x">split</a>',
    '<img src="data:text/html,&lt;b&gt;x"/>',
    '<form action="javascript:1"><button formaction="java&#9;script:2">b</button></form>',
    '<link rel="preconnect" href="http://evil.invalid/"/>',
    '<link rel="dns-prefetch" href="//evil.invalid"/>',
    '<link rel="prefetch" href="http://evil.invalid/p"/>',
    '<link rel="preload" as="image" href="http://evil.invalid/i.png"/>',
    '<link rel="prerender modulepreload" href="http://evil.invalid/"/>',
    '<link rel="import manifest" href="http://evil.invalid/"/>',
    '<h:link rel="stylesheet preload" href="style.css"/>',
    '<meta http-equiv="refresh" content="0;url=javascript:top.__pwned = 1"/>',
    '<base href="javascript:1/"/>',
    '<embed src="x.swf"/>',
    '<object data="data:text/html,x"></object>',
    '<s:svg><s:a><s:set attributeName="href" to="javascript:top.__pwned = 1"/><s:text y="9">t</s:text></s:a></s:svg>',
    '<s:svg><s:a><s:animate attributeName="xlink:href" values="#a;java&#9;script:1"/></s:a></s:svg>',
    '<s:svg><s:set attributeName="onload" to="top.__pwned = 1"/></s:svg>',
    '<template shadowrootmode="open"><img src="x" onerror="top.__pwned = 1"/><script>1</script></template>',
    '<noscript><p title="&lt;/noscript&gt;&lt;img src=x onerror=top.__pwned=1&gt;">n</p></noscript>',
    '<iframe srcdoc="&lt;img src=x onerror=top.__pwned=1&gt;&lt;a href=&quot;java&amp;#9;script:1&quot;&gt;x&lt;/a&gt;"></iframe>',
    '<s:svg><s:style>&lt;/style&gt;&lt;img src=x onerror=1&gt;</s:style></s:svg>',
]

# Only the HTML parser reads these so (attributes run together, unquoted,
# named references, markup that changes meaning when written out again).
HOSTILE_HTML = [
    '<img src="x"onerror="top.__pwned=1">',
    "<img src='x'onerror=top.__pwned=1>",
    '<svg/onload=top.__pwned=1>',
    '<a href="java&Tab;script&colon;top.__pwned=1">named</a>',
    '<a href=javascript:top.__pwned=1>unquoted</a>',
    '<a href="&#106avascript:1">no semicolon</a>',
    '<noscript><p title="</noscript><img src=x onerror=top.__pwned=1>"></noscript>',
    '<svg></p><style><a id="</style><img src=1 onerror=top.__pwned=1>">',
    '<math><mtext><table><mglyph><style><img src=x onerror=top.__pwned=1></style></mglyph></table></mtext></math>',
    '<form><math><mtext></form><form><mglyph><style></math><img src onerror=top.__pwned=1>',
    '<template shadowrootmode=open><img src=x onerror=top.__pwned=1></template>',
    '<iframe srcdoc="<script>top.__pwned=1</script><svg/onload=top.__pwned=2>"></iframe>',
    '<object data=x></object><embed src=x><base href=javascript:1>',
    '<link rel=prefetch href=//evil.invalid><meta http-equiv=refresh content=0>',
]

# Declarations in the prolog that add attributes, markup or a transform.
HOSTILE_PROLOGS = [
    '<!DOCTYPE html [<!ATTLIST p onclick CDATA "top.__pwned = 1">]>',
    '<!DOCTYPE html [<!ENTITY x "&#60;script&#62;top.__pwned = 1&#60;/script&#62;">]>',
    '<?xml-stylesheet type="text/xsl" href="evil.xsl"?>',
]

# What the engine reads out of cleaned markup, parsed again by its own parser:
# any script element, event handler with code, URL that the URL parser reads
# as script or as a document made of the URL itself, frame, prefetching link
# or transform is a problem.
INSPECT_MARKUP = r"""
const URL_ATTRS = new Set(['href', 'src', 'action', 'formaction', 'data', 'poster', 'background',
    'srcset', 'ping', 'cite', 'longdesc', 'lowsrc', 'dynsrc', 'codebase', 'manifest', 'icon'])
const XHTML = 'http://www.w3.org/1999/xhtml', SVG = 'http://www.w3.org/2000/svg'
const MATHML = 'http://www.w3.org/1998/Math/MathML'
const DOCUMENT_TYPE = /html|xml/i
const base = 'https://book.invalid/OEBPS/chapter.xhtml'
const typeOf = async url => (await fetch(url)).headers.get('content-type') ?? ''
const PARSED = ['text/html', 'application/xhtml+xml', 'image/svg+xml', 'text/xml', 'application/xml']
const inspect = async (text, type, where, problems, level = 0) => {
    type = type.split(';')[0].trim().toLowerCase()
    const doc = new DOMParser().parseFromString(text, PARSED.includes(type) ? type : 'application/xml')
    const say = what => problems.push(where + ': ' + what)
    for (let n = doc.firstChild; n; n = n.nextSibling)
        if (n.nodeType === 7 && n.target === 'xml-stylesheet' && /xsl|xml/i.test(n.data)) say('transform ' + n.data)
    const roots = [doc]
    while (roots.length) {
        for (const el of roots.pop().querySelectorAll('*')) {
            if (el.localName === 'template' && el.content) roots.push(el.content)
            const name = el.localName, ns = el.namespaceURI
            if (name.toLowerCase() === 'script') say('script element ' + el.outerHTML.slice(0, 80))
            if (ns === XHTML && ['base', 'embed', 'object', 'applet'].includes(name)) say(name)
            if (ns === XHTML && name === 'meta' && el.hasAttribute('http-equiv')) say('meta http-equiv')
            if (ns === XHTML && name === 'link') {
                const rel = (el.getAttribute('rel') ?? '').toLowerCase().split(/\s+/).filter(Boolean)
                if (!rel.includes('stylesheet') || rel.some(t => t !== 'stylesheet' && t !== 'alternate'))
                    say('link rel=' + rel.join(' '))
            }
            if (ns === SVG && /^(set|animate)/.test(name)) {
                const target = (el.getAttribute('attributeName') ?? '').split(':').pop().toLowerCase()
                const values = ['to', 'from', 'by', 'values'].flatMap(a => (el.getAttribute(a) ?? '').split(';'))
                const protocol = v => { try { return new URL(v, base).protocol } catch { return '' } }
                if (target.startsWith('on') || (target === 'href'
                    && values.some(v => ['javascript:', 'vbscript:', 'data:'].includes(protocol(v)))))
                    say('animation of ' + target)
            }
            const frame = ns === XHTML && (name === 'iframe' || name === 'frame')
            const link = (ns === XHTML && (name === 'a' || name === 'area')) || ns === MATHML || (ns === SVG && name === 'a')
            for (const attr of Array.from(el.attributes)) {
                const a = attr.localName.toLowerCase()
                if (a.startsWith('on') && attr.value.trim()) say('handler ' + attr.name + '=' + attr.value)
                if (a === 'srcdoc' && level < 5)
                    await inspect(attr.value, 'text/html', where + ' srcdoc', problems, level + 1)
                if (!URL_ATTRS.has(a)) continue
                for (const value of a === 'srcset' || a === 'ping' ? attr.value.split(/[\s,]+/) : [attr.value]) {
                    let url
                    try { url = new URL(value, base) } catch { continue }
                    const p = url.protocol
                    if (p === 'javascript:' || p === 'vbscript:') say(`${name} ${a} is ${p}`)
                    else if (frame && a === 'src' && p === 'blob:' && url.href.startsWith('blob:' + location.origin + '/')) {
                        // A document of the book's own: what the frame shows.
                        const blob = await (await fetch(url.href)).blob()
                        if (level < 5) await inspect(await blob.text(), blob.type, `${where} frame (${blob.type})`, problems, level + 1)
                    } else if (frame && a === 'src' && !['https:', 'http:', 'about:'].includes(p))
                        say(`frame source ${url.href.slice(0, 40)}`)
                    else if (p === 'data:') {
                        const t = await typeOf(url.href)
                        if (DOCUMENT_TYPE.test(t) && (link || a === 'action' || a === 'formaction' || !/svg/i.test(t)))
                            say(`${name} ${a} is a ${t} document`)
                    }
                }
            }
        }
    }
}
"""


def hostile_markup_book(seed=7, variants=4):
    """A book of one chapter per hostile snippet, as XHTML, as HTML and in
    an HTML srcdoc, with random mutations of each (the ways a cleaner can be
    fooled are many, and mutations find the ones nobody wrote down), and
    chapters showing documents of other markup types in frames. Returns the
    book and the chapters' names."""
    import html
    import random
    rnd = random.Random(seed)
    inserts = ["\t", "\n", "&#9;", "&#x0A;", "&#13;", " ", '"', "'", "/", "=", "\x0c", "<", ">", "&", "h:", "&Tab;"]

    def mutate(text):
        chars = list(text)
        for _ in range(rnd.randint(1, 3)):
            op = rnd.randrange(5)
            i = rnd.randrange(len(chars) + 1)
            if op == 0:
                chars.insert(i, rnd.choice(inserts))
            elif op == 1 and i < len(chars):
                del chars[i]
            elif op == 2 and i < len(chars) and chars[i].isalpha():
                chars[i] = f"&#{ord(chars[i])};" if rnd.random() < 0.5 else chars[i].swapcase()
            else:
                word = rnd.choice(["script", "javascript", "data", "on"])
                j = "".join(chars).lower().find(word)
                if j >= 0:
                    chars.insert(j + rnd.randrange(1, len(word)), rnd.choice(["\t", "\n", "&#9;", "&#10;"]))
        return "".join(chars)

    chapters = []
    for snippet in HOSTILE_SNIPPETS + HOSTILE_HTML:
        for v in range(variants + 1):
            text = snippet if v == 0 else mutate(snippet)
            chapters.append(("x", "", text))
            chapters.append(("h", "", text))
            # In a srcdoc the cleaner meets the markup as written, not as
            # the book loader's parser wrote it out again.
            chapters.append(("h", "", f'<iframe srcdoc="{html.escape(text, quote=True)}"></iframe>'))
    for prolog in HOSTILE_PROLOGS:
        chapters.append(("x", prolog, '<p>prolog</p>'))
    # Documents of other types, or with parameters, shown in frames.
    framed = {"framed.xml": "application/xml", "framed-text.xml": "text/xml",
              "framed.xhtml": "application/xhtml+xml; charset=utf-8", "framed.html": "text/html;charset=utf-8"}
    chapters.append(("x", "", "".join(f'<iframe src="{name}"></iframe>' for name in framed)))
    manifest, spine, files, names = [], [], {}, []
    for i, (kind, prolog, body) in enumerate(chapters):
        name = f"c{i}.{'xhtml' if kind == 'x' else 'html'}"
        if kind == "x":
            text = F.xhtml(f"c{i}", f"<p>before</p>{body}<p>after</p>", html_attrs=" " + NS_DECLS)
            if prolog:
                text = text.replace("<!DOCTYPE html>\n", "") if prolog.startswith("<!DOCTYPE") else text
                text = text.replace("?>\n", "?>\n" + prolog + "\n", 1)
            media = "application/xhtml+xml"
        else:
            text = f"<!DOCTYPE html><html><head><title>c{i}</title></head><body><p>before</p>{body}<p>after</p></body></html>"
            media = "text/html"
        manifest.append((f"c{i}", name, media, ""))
        spine.append((f"c{i}", ""))
        files[f"OEBPS/{name}"] = text
        names.append(name)
    framed_doc = F.xhtml("framed", '<script>top.__pwned = "framed"</script><img src="x" onerror="top.__pwned = 1"/>'
                         '<a href="java&#9;script:top.__pwned = 1">x</a><link rel="prefetch" href="http://evil.invalid/"/>')
    for i, (name, media) in enumerate(framed.items()):
        manifest.append((f"f{i}", name, media, ""))
        files[f"OEBPS/{name}"] = framed_doc
    manifest.append(("nav", "nav.xhtml", "application/xhtml+xml", "nav"))
    files["META-INF/container.xml"] = F.container()
    files["OEBPS/package.opf"] = F.package("Hostile Markup", "Nobody", "en", manifest, spine)
    files["OEBPS/nav.xhtml"] = F.xhtml("n", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">c0</a></li></ol></nav>')
    files["OEBPS/evil.xsl"] = ('<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">'
                               '<xsl:template match="/"><html xmlns="http://www.w3.org/1999/xhtml"><body>'
                               '<script>top.__pwned = "xslt"</script></body></html></xsl:template></xsl:stylesheet>')
    return F.write_epub(files), names


class HostileMarkup(unittest.TestCase):
    """Cleaned markup, parsed again by the engine's own parser, holds nothing
    that could run or reach out: the cleaner and the engine must read names,
    namespaces and URLs alike."""

    def test_cleaned_chapters_hold_nothing_hostile_for_the_engines_parser(self):
        H.reload()
        data, names = hostile_markup_book()
        s = H.open_book(data, "/books/hostile-markup.epub")
        self.assertTrue(s["open"], s["error"])
        # Each chapter through the book's own loader (foliate-js's parse,
        # then the cleaner), then parsed again as the frame would.
        result = H.session.execute_async(INSPECT_MARKUP + r"""
const done = arguments[arguments.length - 1]
;(async () => {
    const book = document.querySelector('foliate-view').book
    const problems = [], refused = []
    for (const [i, section] of book.sections.entries()) {
        let url
        try { url = await section.load() } catch (e) { refused.push(i); continue }
        if (!url) { refused.push(i); continue }
        const blob = await (await fetch(url)).blob()
        await inspect(await blob.text(), blob.type.split(';')[0], `${section.id} (${blob.type})`, problems)
        section.unload?.()
    }
    return { problems, refused, count: book.sections.length, pwned: window.__pwned ?? null }
})().then(done, e => done({ error: String(e) + e.stack }))""", timeout=900)
        self.assertNotIn("error", result, result.get("error"))
        self.assertEqual(result["count"], len(names))
        self.assertEqual(result["problems"], [])
        self.assertIsNone(result["pwned"])
        # Only documents refused outright (entity declarations) may not load.
        self.assertLessEqual(len(result["refused"]), len(HOSTILE_PROLOGS))


def deep_book():
    """Chapters whose elements nest far deeper than any book's: a chain of
    inline elements deeper than the engine's XML parser takes (so that the
    chapter is read as HTML), a chain of blocks it takes, and many chains
    that each stay under the deepest limit but add up. Each says "before",
    "deep" and "after" in order."""
    chain = lambda tag, n, inner: f"<{tag}>" * n + inner + f"</{tag}>" * n  # noqa: E731
    bodies = [chain("b", 20000, "deep text"), chain("div", 3000, "deep text"),
              "".join(chain("div", 200, f"deep {i} ") for i in range(120))]
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
    files = {"META-INF/container.xml": F.container()}
    for i, body in enumerate(bodies):
        manifest.append((f"c{i}", f"c{i}.xhtml", "application/xhtml+xml", ""))
        files[f"OEBPS/c{i}.xhtml"] = F.xhtml(f"c{i}", f"<p>before</p>{body}<p>after</p>")
    files["OEBPS/package.opf"] = F.package("Deep", "Nobody", "en", manifest,
                                           [(f"c{i}", "") for i in range(len(bodies))])
    files["OEBPS/nav.xhtml"] = F.xhtml("n", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">c0</a></li></ol></nav>')
    return F.write_epub(files), len(bodies)


SHOWN_NESTING = r"""
const doc = ReaderApp.contentDocument()
let depth = 0
const walk = (el, d) => { depth = Math.max(depth, d); for (const c of el.children) walk(c, d + 1) }
const deepest = []
for (let el = doc.documentElement, d = 1; el; el = el.lastElementChild, d++) deepest.push(el)
walk(doc.documentElement, 1)
const notice = doc.querySelector('[data-quirelle-notice="simplified"]')
return { depth, notice: notice?.textContent ?? null, text: doc.body.textContent.replace(/\s+/g, ' ') }
"""


class DeepNesting(unittest.TestCase):
    """Nesting deep enough to freeze layout is flattened, with a notice; the
    words stay."""

    def test_deep_chapters_are_flattened_and_say_so(self):
        H.reload()
        data, count = deep_book()
        s = H.open_book(data, "/books/deep.epub", timeout=300)
        self.assertTrue(s["open"], s["error"])
        for index in range(count):
            with self.subTest(chapter=index):
                if index:
                    js("return ReaderApp.goTo(arguments[0])", index)
                    H.wait_for(f"ReaderApp.state().sectionIndex === {index}", timeout=300)
                    H.settle()
                shown = js(SHOWN_NESTING)
                self.assertIn("簡略化", shown["notice"] or "")
                # The engine's parser stops nesting at 512; the reader at 256.
                self.assertLessEqual(shown["depth"], 260)
                text = shown["text"]
                self.assertLess(text.index("before"), text.index("deep"))
                self.assertLess(text.index("deep"), text.index("after"))

    def test_books_of_people_are_not_simplified(self):
        for make in (F.reflowable_epub3, F.vertical_novel):
            with self.subTest(book=make.__name__):
                self.assertTrue(H.open_book(make()[0])["open"])
                H.settle()
                self.assertIsNone(js(SHOWN_NESTING)["notice"])


# Holds every book frame before it loads: an open then never ends by itself.
STALL_FRAMES = r"""
const d = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, 'src')
window.__frameSrc = d
window.__stalled = false
Object.defineProperty(HTMLIFrameElement.prototype, 'src', {
    configurable: true, get: d.get,
    set(v) { window.__stalled = true },
})
"""
UNSTALL_FRAMES = "Object.defineProperty(HTMLIFrameElement.prototype, 'src', window.__frameSrc)"


def click_element(css):
    """A click of WebDriver's own on an element of the page: it fails when
    the element cannot be clicked (hidden, covered, inert)."""
    found = H.session.cmd("POST", "/element", {"using": "css selector", "value": css})
    H.session.cmd("POST", f"/element/{next(iter(found.values()))}/click", {})


def click_at(x, y):
    """A mouse click at a point of the viewport, as a reader's would be."""
    H.session.cmd("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "x": int(x), "y": int(y), "origin": "viewport"},
                    {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
    H.session.cmd("DELETE", "/actions")


class Cancelling(unittest.TestCase):
    """An open that takes long can be given up while it runs."""

    def test_cancel_keeps_the_previous_book_or_the_start_screen(self):
        first, facts = F.reflowable_epub3()
        # previous book, how the reader gives up
        cases = [(True, "button"), (False, "button"), (True, "Escape")]
        for previous, how in cases:
            with self.subTest(previous=previous, how=how):
                H.reload()
                if previous:
                    H.open_book(first)
                    H.settle()
                js(STALL_FRAMES)
                try:
                    js("window.__cancelled = 0; ReaderApp.events.addEventListener('cancel', () => window.__cancelled++)")
                    H.deliver(F.epub2_ncx()[0], "/books/slow.epub")
                    H.wait_for("window.__stalled && ReaderApp.state().loading")
                    self.assertEqual(js("return document.getElementById('loading-cancel').textContent"), "中止")
                    if how == "button":
                        click_element("#loading-cancel")
                    else:
                        key("Escape")
                    H.wait_for("!ReaderApp.state().loading")
                    H.settle()
                finally:
                    js(UNSTALL_FRAMES)
                s = state()
                self.assertEqual(js("return window.__cancelled"), 1)
                self.assertIsNone(s["error"])
                self.assertTrue(js("return document.getElementById('loading').hidden"))
                self.assertEqual(js("return document.querySelectorAll('foliate-view').length"), int(previous))
                self.assertEqual(s["open"], previous)
                self.assertEqual(js("return document.getElementById('welcome').hidden"), previous)
                if previous:
                    self.assertEqual(s["title"], facts["title"])
                    self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
                # The reader opens books as before.
                self.assertEqual(H.open_book(F.epub2_ncx()[0])["title"], "NCX Only")


def links_book():
    body = ('<p><a id="web" href="https://example.com/a?b=c#d">web</a></p>'
            '<p><a id="mail" href="mailto:someone@example.com">mail</a></p>'
            '<p><a id="tel" href="tel:+81-3-0000-0000">phone</a></p>'
            '<p><a id="ftp" href="ftp://example.com/file">ftp</a></p>'
            '<p><a id="inside" href="c2.xhtml">inside</a></p>')
    files = {"META-INF/container.xml": F.container(),
             "OEBPS/package.opf": F.package("Links", "Nobody", "en", [
                 ("c1", "c1.xhtml", "application/xhtml+xml", ""), ("c2", "c2.xhtml", "application/xhtml+xml", ""),
                 ("nav", "nav.xhtml", "application/xhtml+xml", "nav")], [("c1", ""), ("c2", "")]),
             "OEBPS/c1.xhtml": F.xhtml("c1", body),
             "OEBPS/c2.xhtml": F.xhtml("c2", '<p id="second">The second chapter.</p>'),
             "OEBPS/nav.xhtml": F.xhtml("n", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">c1</a></li></ol></nav>')}
    return F.write_epub(files)


class LinksOut(unittest.TestCase):
    """A reader's click on a web or mail link in a book asks the host for a
    new window; nothing else does."""

    def link_point(self, link_id):
        return js("const doc = ReaderApp.contentDocument(); const a = doc.getElementById(arguments[0]);"
                  "const f = doc.defaultView.frameElement.getBoundingClientRect(); const r = a.getClientRects()[0];"
                  "return [f.left + r.left + r.width / 2, f.top + r.top + r.height / 2]", link_id)

    def test_clicks_on_links_out_of_the_book(self):
        H.reload()
        H.open_book(links_book(), "/books/links.epub")
        H.settle()
        js("window.__opens = []; window.open = (...args) => { window.__opens.push(args); return null }")
        # link, a click of the reader's own, what the host is asked to open
        cases = [("web", True, "https://example.com/a?b=c#d"), ("mail", True, "mailto:someone@example.com"),
                 ("tel", True, None), ("ftp", True, None), ("web", False, None), ("mail", False, None)]
        for link, real, opened in cases:
            with self.subTest(link=link, real=real):
                js("window.__opens = []")
                if real:
                    click_at(*self.link_point(link))
                else:
                    js("ReaderApp.contentDocument().getElementById(arguments[0]).dispatchEvent("
                       "new MouseEvent('click', {bubbles: true, cancelable: true, button: 0}))", link)
                H.settle()
                self.assertEqual(js("return window.__opens"), [[opened, "_blank", "noopener"]] if opened else [])
                self.assertEqual(state()["sectionIndex"], 0)
        # A link within the book still goes there, and opens nothing.
        before = position()
        click_at(*self.link_point("inside"))
        wait_moved(before)
        self.assertEqual(state()["sectionIndex"], 1)
        self.assertEqual(js("return window.__opens"), [])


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
