# SPDX-License-Identifier: MIT
"""The walls that hold whatever a book does, in the real program with the
real engine: the web process's memory limit (the engine's own, and the
host's watch for a process stuck in one task), and the host's offer to stop
a reader that no longer answers. Each ends the web process; the user is
told why and which book, the reader comes back, and a command-line book is
not handed over again and again.

No WebDriver here: its session ends with the web process, and the program
with it. Times and memory are printed, not asserted."""
import os
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing import hostile  # noqa: E402
from quirelle_testing.program import Quirelle, program_folder, program_with_page, web_processes_of  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402
from test_host import book_scripts, choose_menu, write  # noqa: E402

# The engine's limit for these tests (the machine's would be gigabytes).
LIMIT_MB = 1024

# A stand-in reader whose page takes memory once it is handed a book named
# for a kind of bomb: in short tasks, some 160 MB a second as a bomb in a
# book grows (the engine's own wall sees it), or in one task that never
# yields (only the host's watch can).
BOMB_READER = {
    "index.html": """<!doctype html><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self'">
<title>bomb reader</title><script src="reader.js"></script>""",
    "reader.js": """"use strict";
window.ReaderApp = { get cleanup() { return undefined; } };
const keep = [];
const grow = () => keep.push(new Uint8Array(16 << 20).fill(1));
window.addEventListener("message", event => {
  const path = (event.data && event.data.path) || "";
  if (path.endsWith("between-tasks.epub")) setInterval(grow, 100);
  if (path.endsWith("one-task.epub")) setTimeout(() => { for (;;) grow(); }, 0);
});
chrome.webview.postMessage("loaded");
""",
}


def resident_mb(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except (OSError, StopIteration):
            pass
    return total // 1024


class PeakWatch:
    """The highest resident memory of the program's web processes."""

    def __init__(self, q):
        self.q = q
        self.peak = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.02):
            pid = self.q.process.pid
            self.peak = max(self.peak, resident_mb(web_processes_of(pid)))

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak


def dismiss_boxes(q, count):
    q.xdotool("mousemove", "400", "400")
    for _ in range(count):
        q.xdotool("key", "Return")
    wait_until(lambda: not q.dialog_windows(), timeout=15, what="the boxes to close")


class Walls(unittest.TestCase):
    figures = []

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="quirelle-walls-")

    @classmethod
    def tearDownClass(cls):
        print("\nwall                                   figure", file=sys.stderr)
        for name, figure in cls.figures:
            print(f"  {name:38s} {figure}", file=sys.stderr)

    def test_a_web_process_past_its_memory_limit_is_ended_and_the_user_told(self):
        reader = os.path.join(self.base, "bomb-reader")
        os.makedirs(reader, exist_ok=True)
        for name, text in BOMB_READER.items():
            write(os.path.join(reader, name), text.encode())
        # kind of bomb, the wall that ends it: the engine's ("1", its own
        # reason) or the host's watch (the host ends it: "2").
        for kind, ended_by in (("between-tasks", "1"), ("one-task", "2")):
            with self.subTest(kind):
                folder = program_folder(self.base, kind, reader=reader)
                book = write(os.path.join(self.base, f"{kind}.epub"), b"PK\x03\x04 not read by this reader")
                with Quirelle(folder, args=[book], webdriver=False,
                              env={"QUIRELLE_TEST_WEB_MEMORY_LIMIT_MB": str(LIMIT_MB)}) as q:
                    self.assertEqual(q.wait_event("web-memory-limit")[0], str(LIMIT_MB))
                    watch = PeakWatch(q)
                    # Handed over at each of the reader's loads until it has
                    # ended the process twice.
                    ends = q.wait_event("web-process-terminated", 2, timeout=120)
                    peak = watch.stop()
                    self.assertEqual(ends, [ended_by, ended_by])
                    boxes = q.wait_event("error-box", 2)
                    for box in boxes:
                        self.assertIn(f"メモリーの上限 ({LIMIT_MB} MB) を超えた", box)
                        self.assertIn(book, box)
                    self.assertIn("自動では開きません", boxes[1])
                    # The reader is back, without the book.
                    q.wait_event("message", 3)
                    dismiss_boxes(q, 2)
                    choose_menu(q, "リセット")
                    q.wait_event("message", 4)
                    self.assertEqual(len(book_scripts(q)), 2)
                    self.assertIsNone(q.process.poll())
                    self.figures.append((f"memory bomb, {kind}", f"peak {peak} MB resident, limit {LIMIT_MB} MB"))

    def test_a_reader_stuck_in_a_section_is_stopped_from_the_host(self):
        folder = program_with_page(self.base, "stuck")
        book = write(os.path.join(self.base, "endless.epub"), hostile.endless_layout())
        with Quirelle(folder, args=[book], webdriver=False) as q:
            q.wait_event("message")
            wait_until(lambda: book_scripts(q) and len(q.events("script-done")) >= len(q.events("script")),
                       timeout=60, what="the book handed over")
            # The reader sees nothing happen and presses keys: the page
            # cannot answer them (once it is stuck), the host can.
            q.xdotool("mousemove", "400", "400")
            pressed = None
            for _ in range(10):
                pressed = time.monotonic()
                q.xdotool("key", "Next")
                try:
                    offer = q.wait_event("stop-offered", timeout=10)[0]
                    break
                except AssertionError:
                    continue
            offered_after = time.monotonic() - pressed
            self.assertIn("応答していません", offer)
            self.assertIn(book, offer)
            wait_until(q.dialog_windows, timeout=15, what="the offer")
            # Waiting is a choice; the offer comes back while it lasts.
            q.xdotool("key", "Escape")
            q.wait_event("stop-declined")
            wait_until(lambda: not q.dialog_windows(), timeout=15, what="the offer to close")
            q.wait_event("stop-offered", 2, timeout=60)
            wait_until(q.dialog_windows, timeout=15, what="the offer again")
            q.xdotool("key", "Return")  # 停止 is the offer's default
            q.wait_event("stop-chosen")
            self.assertEqual(q.wait_event("web-process-terminated", timeout=30), ["2"])
            box = q.wait_event("error-box")[0]
            self.assertIn("停止", box)
            self.assertIn(book, box)
            self.assertIn("自動では開きません", box)
            q.wait_event("message", 2)
            times = {event: stamp for stamp, event, _ in q.timed_trace()
                     if event in ("stop-chosen", "web-process-terminated")}
            loads = [stamp for stamp, event, detail in q.timed_trace() if event == "message" and "loaded" in detail]
            # The reader works, and the stopped book stays closed.
            dismiss_boxes(q, 1)
            choose_menu(q, "リセット")
            q.wait_event("message", 3)
            self.assertEqual(len(book_scripts(q)), 1)
            self.assertIsNone(q.process.poll())
            self.figures.append(("stuck section: key to offer", f"{offered_after:.1f} s"))
            self.figures.append(("stuck section: stop to process ended",
                                 f"{(times['web-process-terminated'] - times['stop-chosen']) / 1000:.2f} s"))
            self.figures.append(("stuck section: stop to reader loaded",
                                 f"{(loads[1] - times['stop-chosen']) / 1000:.2f} s"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
