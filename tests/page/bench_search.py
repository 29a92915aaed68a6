#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Search speed in the real program: a text book of the given size (MB) is
searched for a rare word, a common word and the rare one again (the first
search reads each section's text from its document, the others match in
the text kept), then, the book opened anew, for the rare word once the
search panel has been open long enough to read the text ahead.
Prints, for each, the engine's floor measured in the same run (the same
documents parsed by the engine's own XML parser and the word counted in
their text; also from the book's compressed entries, each inflated by the
engine's DecompressionStream first, as the reader must), our time until
the last result and its ratio to each floor,
the time until the first result, the longest stall of the page's main
thread (the engine's long-task entries where it has them, else the longest
gap between timer tasks), and input latency: real key presses through the
X server every 100 ms all through the search (through WebDriver where the
page runs in MiniBrowser), each timed from its sending until its handler
in the page ran (both on the machine's clock). Keys pressed after the
search ended are not counted. Also what the book's text kept for searching costs, where
the page's time went (documents loading, summed over those loading at once; parsing
them; reading their text; the worker's folding and matching) and what the search
waited for (text, the worker's answers). Asserts nothing (the machines are shared
and noisy).

Usage: python3 tests/page/bench_search.py [MB ...]   (default: 10 40)
"""
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import make_harness  # noqa: E402  (puts tests/support on the path)
from quirelle_testing.epub import container, package, write_epub, xhtml  # noqa: E402

# Common words, and "whale", which comes about once in five hundred words.
WORDS = ("sea ship sail wind wave captain crew deck mast rope harbour island storm night "
         "morning sun moon star the of and a to in is was that he it with as his the the of").split()


def text_book(size_mb, seed=1):
    rnd = random.Random(seed)
    chapters, total, n = [], 0, 0
    while total < size_mb * 1_000_000:
        paragraphs = []
        for _ in range(400):
            words = ["whale" if rnd.random() < 0.002 else rnd.choice(WORDS) for _ in range(60)]
            paragraphs.append("<p>" + " ".join(words).capitalize() + ".</p>")
        body = f"<h1>Chapter {n + 1}</h1>" + "".join(paragraphs)
        chapters.append(xhtml(f"Chapter {n + 1}", body))
        total += len(chapters[-1])
        n += 1
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
    files = {"META-INF/container.xml": container()}
    links = []
    for i, text in enumerate(chapters):
        manifest.append((f"c{i}", f"c{i}.xhtml", "application/xhtml+xml", ""))
        files[f"OEBPS/c{i}.xhtml"] = text
        links.append(f'<li><a href="c{i}.xhtml">Chapter {i + 1}</a></li>')
    files["OEBPS/nav.xhtml"] = xhtml("Contents", f'<nav epub:type="toc"><ol>{"".join(links)}</ol></nav>')
    files["OEBPS/package.opf"] = package("Search", "Bench", "en", manifest, [(f"c{i}", "") for i in range(n)])
    return write_epub(files), chapters


# The page's main thread: long tasks where the engine reports them, else
# the gaps between timer tasks; and each key event's wait for its handler.
PROBES = r"""
window.__probe?.stop();
const probe = window.__probe = { gaps: [], longest: 0, keys: [], longtask: false, on: true };
try {
    if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
        probe.longtask = true;
        probe.observer = new PerformanceObserver(list => {
            for (const e of list.getEntries()) probe.longest = Math.max(probe.longest, e.duration);
        });
        probe.observer.observe({ type: 'longtask' });
    }
} catch {}
let last = performance.now();
const tick = () => { const now = performance.now(); probe.gaps.push(now - last); last = now;
    if (probe.on) setTimeout(tick, 0); };
setTimeout(tick, 0);
// When each key was handled, on the machine's clock (as the sender's).
const onKey = () => probe.keys.push(performance.timeOrigin + performance.now());
// The key goes where the focus is: the page or a book's frame.
const targets = [window, ...ReaderApp.contentDocuments().map(d => d.defaultView)];
for (const t of targets) t.addEventListener('keydown', onKey, true);
probe.stop = () => { probe.on = false; probe.observer?.disconnect();
    for (const t of targets) t.removeEventListener('keydown', onKey, true); };
"""

START = r"""
const query = arguments[0];
window.__search = null;
performance.clearMarks('quirelle:search-first');
performance.clearMarks('quirelle:search-done');
const t0 = performance.now();
ReaderApp.search(query).then(r => {
    const t1 = performance.now();
    window.__probe.stop();
    const first = performance.getEntriesByName('quirelle:search-first')[0]?.startTime;
    const done = performance.getEntriesByName('quirelle:search-done')[0]?.detail ?? {};
    const p = window.__probe;
    window.__search = { count: r.length, total: t1 - t0, first: first ? first - t0 : null,
        stall: p.longtask ? p.longest : Math.max(0, ...p.gaps), longtask: p.longtask,
        keys: p.keys, ...done };
});
"""

# The same, from the book's compressed entries: each inflated by the
# engine's own DecompressionStream first, as the reader must.
FLOOR_ZIPPED = r"""
const [entries, query] = arguments;
window.__floorZipped = null;
(async () => {
    const bytes = entries.map(b => Uint8Array.from(atob(b), c => c.charCodeAt(0)));
    const t0 = performance.now(); let count = 0;
    for (const b of bytes) {
        // Written whole and read as it comes: measured faster than a
        // Blob's stream piped through the inflater into a Response.
        const inflater = new DecompressionStream('deflate-raw');
        const writer = inflater.writable.getWriter(), reader = inflater.readable.getReader();
        writer.write(b); writer.close();
        const decoder = new TextDecoder(), pieces = [];
        for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            pieces.push(decoder.decode(value, { stream: true }));
        }
        const text = pieces.join('') + decoder.decode();
        const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
        count += doc.documentElement.textContent.split(query).length - 1;
    }
    window.__floorZipped = { count, total: performance.now() - t0 };
})();
"""


def compressed_entries(data, names):
    """The raw deflated bytes of each named entry of the EPUB, Base64."""
    import base64
    import io
    import struct
    import zipfile
    out = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for name in names:
            info = z.getinfo(name)
            assert info.compress_type == zipfile.ZIP_DEFLATED, name
            at = info.header_offset
            n, m = struct.unpack("<HH", data[at + 26:at + 30])
            start = at + 30 + n + m
            out.append(base64.b64encode(data[start:start + info.compress_size]).decode())
    return out


FLOOR = r"""
const [texts, query] = arguments;
const t0 = performance.now(); let count = 0;
for (const t of texts) {
    const doc = new DOMParser().parseFromString(t, 'application/xhtml+xml');
    count += doc.documentElement.textContent.split(query).length - 1;
}
return { count, total: performance.now() - t0 };
"""


def _keys_by_x(h, sent, stop):
    """Real key presses through the X server, every 100 ms, until `stop`."""
    window = h.q.window_id()
    h.q.xdotool("windowfocus", "--sync", window)
    while not stop.is_set():
        sent.append(time.time() * 1000)
        h.q.xdotool("key", "shift")
        stop.wait(0.1)


def search(h, query):
    """Runs one search to its end, with real keys pressed all through (by
    X where the real program runs, else through WebDriver between polls).
    Returns the page's figures and each key's wait, sorted."""
    h.js(PROBES)
    h.js(START, query)
    sent, stop = [], threading.Event()
    presser = None
    if getattr(h, "q", None):
        presser = threading.Thread(target=_keys_by_x, args=(h, sent, stop), daemon=True)
        presser.start()
    try:
        while True:
            if not presser:
                sent.append(time.time() * 1000)
                h.session.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
                    {"type": "keyDown", "value": "\ue008"}, {"type": "keyUp", "value": "\ue008"}]}]})
            r = h.js("return window.__search")
            if r:
                break
            time.sleep(0.1)
    finally:
        stop.set()
        if presser:
            presser.join()
    # Each key from when it was sent until the first handler run after it.
    handled = sorted(r["keys"])
    waits, k = [], 0
    for at in sorted(sent):
        while k < len(handled) and handled[k] < at:
            k += 1
        if k < len(handled):
            waits.append(handled[k] - at)
            k += 1
    return r, sorted(waits)


def main():
    sizes = [float(a) for a in sys.argv[1:]] or [10, 40]
    h = make_harness(width=1000, height=700).start()
    try:
        h.wait_for("window.ReaderApp && document.readyState === 'complete'")
        for size in sizes:
            data, chapters = text_book(size)
            zipped = compressed_entries(data, [f"OEBPS/c{i}.xhtml" for i in range(len(chapters))])
            h.open_book(data, timeout=300)
            runs = [("first", "whale"), ("", "the"), ("again", "whale"), ("panel open", "whale")]
            for label, query in runs:
                if label == "panel open":
                    # The book anew, its search panel opened (the text is
                    # read meanwhile) and, once read, the rare word.
                    h.open_book(data, timeout=300)
                    h.js("performance.clearMarks('quirelle:search-ready');"
                         "if (document.getElementById('search-panel').hidden)"
                         " document.getElementById('btn-search').click()")
                    h.wait_for("performance.getEntriesByName('quirelle:search-ready').length > 0", 300)
                floor = h.js(FLOOR, chapters, query)
                h.js(FLOOR_ZIPPED, zipped, query)
                h.wait_for("window.__floorZipped", 300)
                floor_zipped = h.js("return window.__floorZipped")
                if label != "panel open":
                    h.js("if (!document.getElementById('search-panel').hidden)"
                         " document.getElementById('btn-search').click()")
                # The floor's documents collected before the search, not in it.
                time.sleep(2)
                r, waits = search(h, query)
                waits = waits or [0]
                kept = (f"  kept {r['units'] / 1e6:.1f} M units in {r['nodes']} nodes"
                        f" (so far: documents {r['load']:.0f} ms summed over those read at once,"
                        f" of which parsing {r.get('parse', 0):.0f} ms,"
                        f" text {r['read']:.0f} ms, worker {r['workerMs']:.0f} ms;"
                        f" this search waited {r.get('waitText', 0):.0f} ms for text, {r.get('waitWorker', 0):.0f} ms for the worker)"
                        if r.get("units") else "")
                print(f"{size:g} MB  {query!r:8} {label:10} engine parse+count {floor['total']:6.0f} ms ({floor['count']} hits)"
                      f"  ours {r['total']:7.0f} ms ({r['count']} matches)"
                      f"  ratio {r['total'] / max(floor['total'], 1):5.2f}x"
                      f" (from the zipped entries: floor {floor_zipped['total']:.0f} ms,"
                      f" {r['total'] / max(floor_zipped['total'], 1):.2f}x)"
                      f"  first {r['first'] or 0:6.0f} ms"
                      f"  longest stall {r['stall']:5.0f} ms ({'long tasks' if r['longtask'] else 'timer gaps'})"
                      f"  key sent to handled p50 {waits[len(waits) // 2]:4.0f} max {waits[-1]:4.0f} ms"
                      f" ({len(waits) if r['keys'] else 0} keys)"
                      f"  worker {r.get('worker')}{kept}", flush=True)
    finally:
        h.stop()


if __name__ == "__main__":
    main()
