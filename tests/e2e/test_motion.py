# SPDX-License-Identifier: MIT
"""A book cannot keep the machine busy: the real program, with a book of
3,000 boxes that turn and blur for ever, or of 20 animated GIFs, or of 20
SVG files that animate themselves, falls quiet once the book has been shown
a few seconds, under either choice of 動き. The program's CPU time
(the host and its web processes, user and system, from /proc) is read over
a window that starts 10 s after the book is shown; the figure is CPU time
consumed, not a speed."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing import motion_books  # noqa: E402
from quirelle_testing.program import Quirelle, program_with_page, web_processes_of  # noqa: E402
from test_host import write  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
# From when the book is shown: the window read, and the most of one core
# the program may use in it.
QUIET_FROM, QUIET_TO = 10, 20
MOST = 0.05

SHOWN_JS = ("const d = ReaderApp.contentDocument();"
            "return !!d && d.querySelectorAll(arguments[0]).length === arguments[1] && !ReaderApp.state().loading")

# Books that move for ever: (what the figure is named, the book and its
# facts).
BOOKS = [
    ("3000 turning boxes", lambda: motion_books.spinning_boxes()),
    ("20 animated GIFs", lambda: motion_books.animated_images("gif")),
    ("20 SVG images with SMIL", lambda: motion_books.animated_images("svg")),
]


def cpu_seconds(pids):
    """User and system time of `pids`, all their threads, in seconds."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / TICK


class Motion(unittest.TestCase):
    figures = []

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="quirelle-motion-")
        cls.books = []
        for i, (name, build) in enumerate(BOOKS):
            data, facts = build()
            cls.books.append((name, write(os.path.join(cls.base, f"moving{i}.epub"), data),
                              facts.get("selector", ".box"), facts.get("count", facts.get("boxes"))))

    @classmethod
    def tearDownClass(cls):
        for name, figure in cls.figures:
            print(f"  {name:40s} {figure}", file=sys.stderr)

    def test_an_endlessly_animated_book_leaves_the_machine_quiet(self):
        for (name, book, selector, count), motion in ((b, m) for b in self.books for m in ("book", "reduced")):
            with self.subTest(book=name, motion=motion):
                folder = program_with_page(self.base, motion)
                with Quirelle(folder, args=[book]) as q:
                    q.wait_event("message")
                    q.js("window.ReaderApp.setSettings({motion: arguments[0]})", motion)
                    deadline = time.monotonic() + 60
                    while not q.js(SHOWN_JS, selector, count):
                        self.assertLess(time.monotonic(), deadline, "the book was never shown")
                        time.sleep(0.1)
                    shown = time.monotonic()
                    self.assertEqual(q.js("return ReaderApp.settings().motion"), motion)
                    pid = q.pid()
                    pids = [pid] + web_processes_of(pid)
                    self.assertGreater(len(pids), 1, "no web process found")
                    # Nothing talks to the page from here on: a script run in
                    # it would make it draw, which is not what is measured.
                    time.sleep(max(0.0, shown + QUIET_FROM - time.monotonic()))
                    before, start = cpu_seconds(pids), time.monotonic()
                    time.sleep(max(0.0, shown + QUIET_TO - time.monotonic()))
                    used = (cpu_seconds(pids) - before) / (time.monotonic() - start)
                    self.figures.append((f"{name}, {motion}",
                                         f"{used * 100:.1f} % of one core, {QUIET_FROM}-{QUIET_TO} s after shown"))
                    self.assertLess(used, MOST)
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
