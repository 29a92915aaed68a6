#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures how fast the reader page opens big books, and how long the page's
main thread stalls meanwhile. Prints figures; asserts nothing (the machines
are shared and noisy).

For each size (MB) an image-heavy book is generated, handed over as the host
does, and the page reports, from the moment its "message" listener gets the
book: Base64 decoded, package parsed, first page shown (plus two frames so
it is painted), and the longest gap between ticks of a 0 ms timer loop
running in the page (the longest main-thread stall after the message), and
every step the open marks on the way (zip, package, view, document loaded,
laid out, first page, pictures decoded, revealed).
For the open as the reader sees it, on the real screen and against the
engine's floor, see tests/e2e/bench_open_screen.py.

Usage: python3 tests/page/bench_open.py [sizes...]   (default: 1 10 100)
       QUIRELLE_PAGE_BACKEND=minibrowser|host as for the tests.
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing import books as F  # noqa: E402
from harness import make_harness  # noqa: E402

PROBE = r"""
window.__bench = { ticks: [], done: false, shown: null, painted: null };
const b = window.__bench;
let last = performance.now();
const tick = () => {
    const now = performance.now();
    b.ticks.push([last, now]);
    last = now;
    if (!b.done) setTimeout(tick, 0);
};
setTimeout(tick, 0);
ReaderApp.events.addEventListener('book', () => {
    b.shown = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => {
        b.painted = performance.now();
        setTimeout(() => { b.done = true }, 300);
    }));
}, { once: true });
"""

RESULT = r"""
const b = window.__bench;
const mark = n => performance.getEntriesByName('quirelle:' + n)[0]?.startTime ?? null;
const t0 = mark('message');
const spans = b.ticks.filter(([a, c]) => c >= t0).map(([a, c]) => [Math.max(a, t0), c]);
let worst = [t0, t0];
for (const s of spans) if (s[1] - s[0] > worst[1] - worst[0]) worst = s;
// The section layout's steps since the message, summed by name.
const steps = {};
for (const e of performance.getEntriesByType('measure'))
    if (e.name.startsWith('quirelle:step:') && e.startTime >= t0)
        steps[e.name.slice(14)] = (steps[e.name.slice(14)] ?? 0) + e.duration;
// Every step the open marks (book-session.js), ms from the message.
const marks = {};
for (const e of performance.getEntriesByType('mark'))
    if (e.name.startsWith('quirelle:') && e.startTime >= t0) marks[e.name.slice(9)] ??= e.startTime - t0;
return { decoded: mark('decoded') - t0, parsed: mark('parsed') - t0, shown: b.shown - t0,
         painted: b.painted - t0, stall: worst[1] - worst[0], stallAt: worst[0] - t0, ticks: spans.length, steps,
         marks };
"""


def run(h, size_mb, repeats):
    data, facts = F.image_heavy(size_mb)
    rows = []
    for _ in range(repeats):
        h.js("ReaderApp.cleanup")
        h.js(PROBE)
        h.deliver(data, f"/bench/big-{size_mb}.epub")
        h.wait_for("window.__bench.done", timeout=300, interval=0.1)
        rows.append(h.js(RESULT))
        assert facts["first_text"] in h.js("return ReaderApp.visibleText()"), "first page not shown"
    return len(data), rows


def main():
    sizes = [float(x) for x in sys.argv[1:]] or [1, 10, 100]
    repeats = int(os.environ.get("BENCH_REPEATS", "3"))
    h = make_harness().start()
    try:
        h.wait_for("window.ReaderApp")
        print(f"backend: {h.backend}; {repeats} runs per size; times in ms from the page's message event")
        print(f"{'book':>10} {'decoded':>9} {'parsed':>9} {'shown':>9} {'painted':>9} {'max stall':>10}")
        for size in sizes:
            nbytes, rows = run(h, size, repeats)
            med = {k: statistics.median(r[k] for r in rows) for k in rows[0] if k not in ("steps", "marks")}
            worst = max(r["stall"] for r in rows)
            print(f"{nbytes / 1e6:8.1f}MB {med['decoded']:9.0f} {med['parsed']:9.0f} {med['shown']:9.0f} "
                  f"{med['painted']:9.0f} {med['stall']:6.0f} (worst {worst:.0f})")
            for r in rows:
                print("   run:", {k: round(v) for k, v in r.items() if k not in ("steps", "marks")})
                print("   marks (ms):", ", ".join(f"{k} {v:.0f}" for k, v in sorted(r["marks"].items(), key=lambda kv: kv[1])))
                print("   layout steps (ms):", {k: round(v, 1) for k, v in r["steps"].items()})
    finally:
        h.stop()


if __name__ == "__main__":
    main()
