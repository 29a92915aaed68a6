# SPDX-License-Identifier: MIT
"""Books made to hurt, in the real program: each row is a book, what the
reader must do with it (say why it cannot open it and keep the previous
book, or open it), and limits that must hold meanwhile: the memory the
engine's processes take over their baseline, no web process ended, no
connection reaching a listener that stands for the web. The seconds until
the page answered are printed, not asserted (shared machines are noisy).

Each row runs in a program of its own, so that one row's damage cannot
hide in the next row's figures."""
import json
import socket
import sys
import threading
import time
import unittest
import zlib

from harness import HostHarness  # puts tests/support on the path
from quirelle_testing import books as F
from quirelle_testing import hostile
from quirelle_testing.epub import container, package, xhtml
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

# Bombs aimed at the engine's decoders past the archive: the picture, font
# or figure is left out, so the engine takes little more than for the book.
DECODER_BOMB_MB = 256

# The reader's notices and pictures in the documents on screen: their text,
# and the text of every picture that is an SVG of the reader's.
SHOWN_WORDS = """
    const done = arguments[arguments.length - 1];
    const docs = ReaderApp.contentDocuments();
    const texts = docs.map(d => d.body?.innerText ?? d.documentElement.textContent);
    const pictures = docs.flatMap(d => [...d.images]).map(img => fetch(img.src).then(r => r.text()).catch(() => ''));
    Promise.all(pictures).then(p => done(texts.concat(p).join('\\n')));
"""


def shown_words(h):
    return h.session.execute_async(SHOWN_WORDS)


def pages_past_the_refused_chapter(test, h):
    """PageDown leaves the first chapter for a page that names the refused
    second one and says why; the next goes on to the third; the contents
    entry of the second leads to its page."""
    def arrive(index, words):
        h.wait_for(f"ReaderApp.state().sectionIndex === {index}"
                   f" && ReaderApp.visibleText().includes({json.dumps(words)})")
        h.settle()
    h.key("PageDown")
    arrive(1, "この部分は表示できません")
    shown = h.js("return ReaderApp.visibleText()")
    for words in ("bomb.xhtml", "「Bomb」", "展開"):
        test.assertIn(words, shown)
    h.key("PageDown")
    arrive(2, "The third chapter reads on.")
    h.js("[...document.querySelectorAll('#toc a')].find(a => a.textContent === 'Bomb').click()")
    arrive(1, "bomb.xhtml")


def chapter_bomb_far_on(gib=1):
    """Six chapters, the fifth an inflation bomb: far enough from the first
    that nothing reads it before a search does."""
    names = [f"c{i}.xhtml" for i in range(6)]
    manifest = [(f"c{i}", n, "application/xhtml+xml", "") for i, n in enumerate(names)] + [hostile.NAV]
    nav = "".join(f'<li><a href="{n}">Chapter {i + 1}</a></li>' for i, n in enumerate(names))
    mimetype = b"application/epub+zip"
    chapters = [hostile._deflated(f"OEBPS/{n}", xhtml(f"Chapter {i + 1}", f"<h1>Chapter {i + 1}</h1>"
                                  f"<p>Words of chapter {i + 1}, the one numbered {i + 1}.</p>").encode())
                for i, n in enumerate(names)]
    chapters[4] = hostile._inflation_entry("OEBPS/c4.xhtml", gib)
    return hostile._raw_zip([
        ("mimetype", 0, mimetype, zlib.crc32(mimetype), len(mimetype)),
        hostile._deflated("META-INF/container.xml", container().encode()),
        hostile._deflated("OEBPS/package.opf", package("Far Bomb", "Nobody", "en", manifest,
                                                               [(f"c{i}", "") for i in range(6)]).encode()),
        hostile._deflated("OEBPS/nav.xhtml", xhtml("nav", f'<nav epub:type="toc"><ol>{nav}</ol></nav>').encode()),
        *chapters,
    ])


def searched_past_the_refused_chapter(test, h):
    """A search reads every chapter, the one past its budget too, which is
    refused there as anywhere (the search worker inflates it under the same
    budget): the other chapters' words are found, the engine's memory stays
    bounded and its process lives."""
    watch = MemoryWatch(h.q.pid())
    found = h.session.execute_async(
        "const done = arguments[arguments.length - 1];"
        "ReaderApp.search('the one numbered').then(r => done(r.map(x => x.index)), e => done(String(e)))")
    memory = watch.stop()
    test.assertEqual(found, [0, 1, 2, 3, 5])
    test.assertLess(memory, MEMORY_LIMIT_MB, f"{memory:.0f} MB over the baseline while searching")
    test.assertEqual(h.q.events("web-process-terminated"), [], "the web process ended")


def font_left_out(test, h):
    """The text is shown in another face: the font never loaded."""
    test.assertIn("Text set in a font", h.js("return ReaderApp.visibleText()"))
    status = h.session.execute_async("""
        const done = arguments[arguments.length - 1];
        const doc = ReaderApp.contentDocument();
        doc.fonts.ready.then(() => done([...doc.fonts].filter(f => /Bomb/.test(f.family)).map(f => f.status)));
    """)
    test.assertNotIn("loaded", status)


def language_unnamed(test, h):
    """The tag too long to be a language is no language, in the reader and
    in the document shown."""
    s = h.state()
    test.assertEqual(s["language"], "")
    test.assertEqual(h.js("return ReaderApp.contentDocument().documentElement.getAttribute('lang')"), "")
    test.assertIn("Paragraph 0 of a chapter", h.js("return ReaderApp.visibleText()"))


# name, builder (given the listener's base address), outcome, the error kinds
# that count as clear (for REFUSED), words the message (or for a book that
# opens, the notices and pictures on screen) must hold, and optionally
# {"memory": a tighter bound in MB, "then": more checks (test, harness)}.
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
    ("SVG reference bomb (10^9 uses)", lambda web: hostile.svg_reference_bomb(), OPENS, None,
     "この章の図の一部を省いて表示しています", {"memory": DECODER_BOMB_MB}),
    ("pixel bomb (20000 x 20000 PNG)", lambda web: hostile.pixel_bomb(), OPENS, None,
     "20000 × 20000 ピクセルの画像", {"memory": DECODER_BOMB_MB}),
    ("font bomb (WOFF claiming 3 GiB)", lambda web: hostile.font_bomb(), OPENS, None, "",
     {"memory": DECODER_BOMB_MB, "then": font_left_out}),
    ("a later chapter past a budget", lambda web: hostile.later_chapter_bomb(), OPENS, None, "",
     {"then": pages_past_the_refused_chapter}),
    ("a chapter past a budget, searched", lambda web: chapter_bomb_far_on(), OPENS, None, "",
     {"then": searched_past_the_refused_chapter}),
    ("540 KB language tag", lambda web: hostile.long_language_tag(), OPENS, None, "",
     {"then": language_unnamed}),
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

    def run_row(self, name, build, outcome, kinds, words, extra=None):
        extra = extra or {}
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
            self.assertLess(memory, extra.get("memory", MEMORY_LIMIT_MB), f"{memory:.0f} MB over the baseline")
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
                if words:
                    self.assertIn(words, shown_words(h))
                if "then" in extra:
                    extra["then"](self, h)
            self.assertIsNone(h.js("return window.__pwned ?? null"))
            # Nothing but the test's own commands reached the host: no
            # "loaded" from a book's frame, no message from a book's script.
            self.assertEqual(h.host_messages()[messages_before:], [])
            self.assertEqual(web.connections, 0, "a connection left the machine")
        finally:
            h.stop()
            web.close()


def _make_test(row):
    return lambda self: self.run_row(*row)


for _row in ROWS:
    setattr(HostileBooks, "test_" + "".join(c if c.isalnum() else "_" for c in _row[0]).strip("_"),
            _make_test(_row))


if __name__ == "__main__":
    unittest.main(verbosity=2)
