#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the host relies on from the reader page, in the real engine
(WebKitGTK): "loaded" posted once per load, books taken from the host's
delivery script once each and in order, other messages left alone, and
the page's Base64 decoder agreeing with Python's.

Run: python3 tests/page/test_contract.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import base64
import hashlib
import unittest

from harness import delivery_script, ModuleHarness  # puts tests/support on the path
from quirelle_testing import books as F

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js
state = H.state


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


if __name__ == "__main__":
    unittest.main(verbosity=2)
