#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Opens that do not end in a book, in the real engine (WebKitGTK): a book
that cannot be opened says why and the previous one stays; an open that
takes long can be given up, by button or Escape.

Run: python3 tests/page/test_errors.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import os
import unittest

from harness import STALL_FRAMES, UNSTALL_FRAMES, ModuleHarness  # puts tests/support on the path
from quirelle_testing import books as F

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js
state, key, click_element = H.state, H.key, H.click_element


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
                    # The card comes up once the open has taken a moment.
                    H.wait_for("window.__stalled && !document.getElementById('loading').hidden")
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
