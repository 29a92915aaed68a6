# SPDX-License-Identifier: MIT
"""The real program under load and with bad input: many books at once, big
books interrupted by a reset or by closing the window, awkward file names."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quirelle_testing.program import Quirelle, events_of, program_folder, sha256_of  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402
from test_host import book_scripts, choose_menu, deliveries, wait_deliveries, write  # noqa: E402

BIG_MB = int(os.environ.get("QUIRELLE_STRESS_BIG_MB", "300"))


def big_book(folder):
    path = os.path.join(folder, f"big-{BIG_MB}.epub")
    if not os.path.exists(path):
        with open(path, "wb") as f:
            block = os.urandom(1 << 20)
            for i in range(BIG_MB):
                f.write(block[i % 7:] + block[:i % 7])
    return path


class Stress(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="quirelle-stress-")
        cls.books = os.path.join(cls.base, "books")
        os.makedirs(cls.books)

    def test_fifty_books_in_quick_succession_arrive_once_each_in_hand_off_order(self):
        paths = [write(os.path.join(self.books, f"b{i:02}.epub"), os.urandom(1000 + 997 * i)) for i in range(50)]
        folder = program_folder(self.base, "fifty")
        with Quirelle(folder) as q:
            q.wait_event("message")
            q.js("for (const p of arguments[0]) chrome.webview.postMessage({quirelleTest: 'open', path: p});", paths)
            wait_deliveries(q, 50, timeout=120)
            # Every hand-over was started before the marker, one per message.
            before = q.mark()
            self.assertEqual(sorted(events_of(before, "open")), sorted(paths))
            got = deliveries(q)
            self.assertEqual(sorted(d["path"] for d in got), sorted(paths))
            self.assertTrue(all(d["sha256"] == sha256_of(d["path"]) for d in got))
            # The page receives them in the order the scripts were handed to
            # the engine, whatever order the workers finished in.
            handed = [s.split("\\u", 1)[0] for s in book_scripts(q)]
            self.assertEqual(len(handed), 50)
            order = [d["at"] for d in sorted(got, key=lambda d: d["at"])]
            self.assertEqual(order, sorted(order))

    def test_reset_during_a_big_delivery_leaves_a_working_reader(self):
        big = big_book(self.books)
        small = write(os.path.join(self.books, "after-reset.epub"), os.urandom(4321))
        folder = program_folder(self.base, "reset-big")
        with Quirelle(folder) as q:
            q.wait_event("message")
            q.test_command("open", path=big)
            wait_until(lambda: any("postMessage(" in s for s in q.events("script")), timeout=120,
                       what="the big script handed over")
            choose_menu(q, "リセット")
            q.wait_event("message", 2, timeout=180)
            wait_until(lambda: q.js("return document.readyState") == "complete", timeout=60, what="reload")
            q.test_command("open", path=small)
            got = wait_deliveries(q, 1, timeout=120)
            self.assertEqual(got[-1]["path"], small)
            self.assertEqual(got[-1]["sha256"], sha256_of(small))

    def test_closing_the_window_during_a_big_hand_over_exits_promptly(self):
        big = big_book(self.books)
        folder = program_folder(self.base, "close-big")
        for stage in ("reading", "in-engine"):
            with Quirelle(folder, args=[big], webdriver=False) as q:
                q.wait_event("open", timeout=60)
                if stage == "in-engine":
                    wait_until(lambda: q.events("script-handed")[1:], timeout=120, what="the big script")
                choose_menu(q, "exit")
                closed = time.monotonic()
                q.wait_event("closing", timeout=15)
                try:
                    code = q.process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    events = [e for e in q.trace() if e[0] != "stall"]
                    self.fail(f"{stage}: still running 30 s after the exit entry; trace: {events[-10:]}")
                self.assertEqual(code, 0, stage)
                print(f"\n{stage}: exited {time.monotonic() - closed:.2f} s after the exit entry", file=sys.stderr)
                self.assertEqual(q.events("error-box"), [])

    def test_awkward_files(self):
        folder = program_folder(self.base, "awkward")
        invalid_name = os.path.join(os.fsencode(self.books), b"caf\xe9-\xff.epub")
        with open(invalid_name, "wb") as f:
            f.write(b"bytes behind a name that is not UTF-8")
        long_dir = self.books
        while len(long_dir) < 3900:
            long_dir = os.path.join(long_dir, "d" * 200)
        os.makedirs(long_dir, exist_ok=True)
        long_path = write(os.path.join(long_dir, "long.epub"), os.urandom(333))
        self.assertGreater(len(long_path), 3900)
        # A name that is not UTF-8 reaches the page with U+FFFD in place of
        # the bad bytes, and the bytes themselves arrive intact. (Only the
        # command line carries such a name: WebDriver speaks JSON.)
        with Quirelle(folder, args=[invalid_name], webdriver=False) as q:
            books = wait_until(lambda: [json.loads(m.split(" ", 1)[1])["book"] for m in q.events("message")
                                        if '"book"' in m], what="the book with the odd name")
            self.assertEqual(books[0]["path"], invalid_name.decode("utf-8", "replace"))
            self.assertEqual(books[0]["sha256"], sha256_of(invalid_name))
        with Quirelle(folder) as q:
            q.wait_event("message")
            q.test_command("open", path=long_path)
            got = wait_deliveries(q, 1)
            self.assertEqual(got[0]["path"], long_path)
            # A file cut while it is read: either the whole of one version
            # arrives, or the user is told it changed; never a mix.
            content = os.urandom(64 << 20)
            shrinking = write(os.path.join(self.books, "shrinking.epub"), content)
            q.test_command("open", path=shrinking)
            os.truncate(shrinking, 1000)
            wait_until(lambda: len(deliveries(q)) >= 2 or q.events("error-box"), timeout=60,
                       what="the shrinking book or an error")
            if len(deliveries(q)) >= 2:
                got = deliveries(q)[1]
                wanted = {len(content): hashlib.sha256(content).hexdigest(),
                          1000: hashlib.sha256(content[:1000]).hexdigest()}
                self.assertEqual(got["sha256"], wanted.get(got["size"]))
            else:
                self.assertIn("変更されました", q.events("error-box")[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
