# SPDX-License-Identifier: MIT
"""Books made to hurt, in the real program: each row is a book, what the
reader must do with it (say why it cannot open it and keep the previous
book, or open it), and limits that must hold meanwhile: the memory the
engine's processes take over their baseline, no web process ended, no
connection reaching a listener that stands for the web. The seconds until
the page answered are printed, not asserted (shared machines are noisy).

Each row runs in a program of its own, so that one row's damage cannot
hide in the next row's figures."""
import socket
import sys
import threading
import time
import unittest

from harness import HostHarness  # puts tests/support on the path
from quirelle_testing import books as F
from quirelle_testing import hostile
from quirelle_testing.program import web_processes_of

# Over the engine's own baseline; an unbounded bomb takes gigabytes.
MEMORY_LIMIT_MB = 1024


def rss_mb(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except (OSError, StopIteration):
            pass
    return total / 1024


class MemoryWatch:
    """Samples the web processes' resident memory until stopped."""

    def __init__(self, program_pid):
        self.pid = program_pid
        self.baseline = rss_mb(web_processes_of(program_pid))
        self.peak = self.baseline
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.05):
            self.peak = max(self.peak, rss_mb(web_processes_of(self.pid)))

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak - self.baseline


class Listener:
    """A loopback port standing for the web; counts connections made to it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.1)
        self.base = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.connections = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                self.sock.accept()[0].close()
                self.connections += 1
            except socket.timeout:
                pass

    def close(self):
        self._stop.set()
        self._thread.join()
        self.sock.close()


OPENS = "opens"
REFUSED = "refused"  # a clear message, the previous book kept

# name, builder (given the listener's base address), outcome, the error kinds
# that count as clear (for REFUSED), words the message must hold.
ROWS = [
    ("inflation bomb (1 GiB chapter)", lambda web: hostile.inflation_bomb(1), REFUSED, None, "bomb.xhtml"),
    ("billion laughs in a chapter", lambda web: hostile.billion_laughs("chapter"), REFUSED, None, ""),
    ("billion laughs in the package", lambda web: hostile.billion_laughs("package"), REFUSED, None, ""),
    ("billion laughs in container.xml", lambda web: hostile.billion_laughs("container"), REFUSED, None, ""),
    ("quadratic blowup", lambda web: hostile.quadratic_blowup(), REFUSED, None, ""),
    # (100,000 nested div pass the archive's inflation budget: refused as a bomb.)
    ("100,000 nested div", lambda web: hostile.deep_nesting("div"), REFUSED, {"inflate-limit"}, "deep.xhtml"),
    ("90,000 nested div", lambda web: hostile.deep_nesting("div", 90_000), OPENS, None, ""),
    ("100,000 nested b", lambda web: hostile.deep_nesting("b"), OPENS, None, ""),
    ("50,000 spine items", lambda web: hostile.huge_spine(), OPENS, None, ""),
    ("preconnect, dns-prefetch, prefetch", lambda web: hostile.network_hints(web), OPENS, None, ""),
    ("cleaner bypasses", lambda web: hostile.cleaner_bypasses(), OPENS, None, ""),
    ("a frame posting loaded", lambda web: hostile.frame_posting_loaded(), OPENS, None, ""),
    ("lying zip sizes", lambda web: hostile.lying_sizes(), REFUSED, {"corrupt"}, "壊れて"),
    ("unsafe entry names", lambda web: hostile.unsafe_entry_names(), OPENS, None, ""),
]

SCRIPT_LEFTOVERS = """
    const found = [];
    for (const doc of ReaderApp.contentDocuments()) {
        for (const el of doc.getElementsByTagName('*')) {
            if (el.localName === 'script') found.push('script in ' + el.namespaceURI);
            for (const a of el.attributes) {
                if (/^on/i.test(a.localName)) found.push('handler ' + a.name);
                if (/href$|^src$|^action$|^data$/i.test(a.localName)) {
                    let scheme = '';
                    try { scheme = new URL(a.value, doc.baseURI).protocol } catch (e) {}
                    if (/^(javascript|vbscript):$/.test(scheme) || (scheme === 'data:' && /^(iframe|frame|object|embed)$/.test(el.localName)))
                        found.push(el.localName + ' ' + a.name + '=' + a.value.slice(0, 40));
                }
            }
        }
    }
    return found;
"""


class HostileBooks(unittest.TestCase):
    figures = []

    @classmethod
    def tearDownClass(cls):
        print("\nhostile book                          outcome   memory over baseline   seconds", file=sys.stderr)
        for name, outcome, memory, seconds in cls.figures:
            print(f"  {name:36s} {outcome:8s} {memory:8.0f} MB {seconds:14.1f}", file=sys.stderr)

    def run_row(self, name, build, outcome, kinds, words):
        web = Listener()
        h = HostHarness().start()
        try:
            previous, facts = F.reflowable_epub3()
            h.open_book(previous)
            q = h.q
            messages_before = len(h.host_messages())
            data = build(web.base)
            watch = MemoryWatch(q.pid())
            started = time.monotonic()
            s = h.open_book(data, f"/books/{name}.epub", timeout=180)
            seconds = time.monotonic() - started
            # The page answers again (a script round trip) before memory is read.
            h.js("return 1")
            memory = watch.stop()
            self.figures.append((name, "error" if s["error"] else "open", memory, seconds))

            self.assertEqual(q.events("web-process-terminated"), [], "the web process ended")
            self.assertLess(memory, MEMORY_LIMIT_MB, f"{memory:.0f} MB over the baseline")
            if outcome == REFUSED:
                self.assertTrue(s["error"], "the book was opened")
                self.assertNotEqual(s["error"]["kind"], "unknown", s["error"])
                if kinds:
                    self.assertIn(s["error"]["kind"], kinds)
                shown = h.js("return document.getElementById('error').innerText")
                self.assertIn(words, shown)
                self.assertEqual(s["title"], facts["title"], "the previous book stays")
            else:
                self.assertFalse(s["error"], s["error"])
                self.assertTrue(s["open"])
                self.assertNotEqual(s["title"], facts["title"])
                h.settle()
                self.assertEqual(h.js(SCRIPT_LEFTOVERS), [])
            self.assertIsNone(h.js("return window.__pwned ?? null"))
            # Nothing but the test's own commands reached the host: no
            # "loaded" from a book's frame, no message from a book's script.
            self.assertEqual(h.host_messages()[messages_before:], [])
            self.assertEqual(web.connections, 0, "a connection left the machine")
        finally:
            h.stop()
            web.close()


def _make_test(row):
    name, build, outcome, kinds, words = row
    return lambda self: self.run_row(name, build, outcome, kinds, words)


for _row in ROWS:
    setattr(HostileBooks, "test_" + "".join(c if c.isalnum() else "_" for c in _row[0]).strip("_"),
            _make_test(_row))


if __name__ == "__main__":
    unittest.main(verbosity=2)
