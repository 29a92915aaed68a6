#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What Japanese layout costs when a vertical chapter opens: the time of the
step that sets runs apart (Western words, digits set upright, tightened
punctuation, emphasis marks) and of the line adjustment, each against the
time until the first page is shown and against the other layout steps of
the same open. Prints figures; asserts nothing (the machines are shared and
noisy).

Usage: python3 tests/page/bench_jlreq.py [sizes in KB...]   (default: 100 1000)
       QUIRELLE_PAGE_BACKEND=minibrowser|host as for the tests.
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing import japanese_books as J  # noqa: E402
from harness import make_harness  # noqa: E402

# A paragraph of a modern novel: dialogue, dates, numbers, English words,
# emphasis.
PARAGRAPH = ("「はい。」「いいえ。」と彼女は言った。二〇二四年の春、僕はTokyoの小さなCaféでHTMLとCSSの本を"
             "3冊買った。第12章を開くと、1月5日の日付があった。<em>本当に</em>読むの!?――それが20歳の夏だった。")

RESULT = r"""
const t0 = performance.getEntriesByName('quirelle:message')[0]?.startTime ?? 0;
const sum = name => performance.getEntriesByType('measure').filter(e => e.name === name && e.startTime >= t0)
    .reduce((n, e) => n + e.duration, 0);
const steps = {};
for (const e of performance.getEntriesByType('measure'))
    if (e.name.startsWith('quirelle:step:') && e.startTime >= t0)
        steps[e.name.slice(14)] = (steps[e.name.slice(14)] ?? 0) + e.duration;
const shown = performance.getEntriesByName('quirelle:shown')[0]?.startTime
    ?? performance.getEntriesByType('mark').filter(e => e.startTime >= t0).at(-1)?.startTime ?? t0;
return { shown: shown - t0, runs: steps['japanese runs'] ?? 0, adjustment: sum('quirelle:line adjustment'),
         steps: Object.values(steps).reduce((a, b) => a + b, 0) };
"""


def book(kb):
    paragraphs = max(1, kb * 1024 // len(f"<p>{PARAGRAPH}</p>".encode()))
    body = "".join(f"<p>{PARAGRAPH}</p>" for _ in range(paragraphs))
    css = "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }"
    return J._book("組版", [("c.xhtml", J._document("組版", body, "ja", '<link rel="stylesheet" href="v.css"/>'))],
                   {"v.css": css}, spine_attrs=' page-progression-direction="rtl"')


def main():
    sizes = [int(x) for x in sys.argv[1:]] or [100, 1000]
    repeats = int(os.environ.get("BENCH_REPEATS", "3"))
    h = make_harness().start()
    try:
        h.wait_for("window.ReaderApp")
        print(f"backend: {h.backend}; {repeats} runs per size; ms from the page's message event (medians)")
        print(f"{'chapter':>8} {'shown':>8} {'all steps':>10} {'runs':>8} {'adjust':>8} {'runs/shown':>11} "
              f"{'adjust/shown':>13}")
        for kb in sizes:
            data = book(kb)
            rows = []
            for _ in range(repeats):
                h.open_book(data, f"/bench/jlreq-{kb}.epub", timeout=300)
                h.settle()
                # The adjustment runs once the lines are laid out.
                h.wait_for("performance.getEntriesByName('quirelle:line adjustment').length > 0", timeout=120)
                rows.append(h.js(RESULT))
                h.js("performance.clearMeasures(); performance.clearMarks()")
            med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
            print(f"{kb:>6}KB {med['shown']:8.0f} {med['steps']:10.0f} {med['runs']:8.0f} {med['adjustment']:8.0f} "
                  f"{med['runs'] / med['shown']:11.2f} {med['adjustment'] / med['shown']:13.2f}")
    finally:
        h.stop()


if __name__ == "__main__":
    main()
