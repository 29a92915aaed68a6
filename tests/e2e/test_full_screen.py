# SPDX-License-Identifier: MIT
"""Full screen with the real keys, from wherever the focus is: the book, or
a panel's field, where the keys are otherwise the field's."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing import books  # noqa: E402
from quirelle_testing.program import Quirelle, program_with_page  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402


class FullScreen(unittest.TestCase):

    def test_f11_from_the_book_and_from_a_panels_field_and_esc_back(self):
        base = tempfile.mkdtemp(prefix="quirelle-fullscreen-")
        folder = program_with_page(base)
        book = os.path.join(base, "book.epub")
        with open(book, "wb") as f:
            f.write(books.reflowable_epub3()[0])
        with Quirelle(folder, args=[book]) as q:
            q.wait_event("message")
            wait_until(lambda: q.js("return !!window.ReaderApp && ReaderApp.state().open"), what="the book")
            q.xdotool("mousemove", "400", "400", "click", "1")
            full = lambda: q.js("return !!document.fullscreenElement")  # noqa: E731
            cases = [
                # where the focus is, how it gets there
                ("book", None),
                ("settings field", "ctrl+comma"),
            ]
            for where, keys in cases:
                with self.subTest(focus=where):
                    if keys:
                        q.xdotool("key", keys)
                        wait_until(lambda: q.js("return !!document.activeElement.closest('#settings-panel')"),
                                   what="the focus in the panel")
                    changes = len(q.events("fullscreen"))
                    q.xdotool("key", "F11")
                    self.assertEqual(q.wait_event("fullscreen", changes + 1)[-1], "1")
                    wait_until(full, what="the page full screen")
                    q.xdotool("key", "Escape")
                    self.assertEqual(q.wait_event("fullscreen", changes + 2)[-1], "0")
                    wait_until(lambda: not full(), what="the page back from full screen")


if __name__ == "__main__":
    unittest.main()
