#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Search speed in the real program: a text book of the given size (MB) is
searched for a rare and a common word. Prints, for each, the time until the
first result and until the last, the longest stall of the page's main
thread meanwhile, and the engine's floor measured in the same run: the same
documents parsed by the engine's own XML parser and the word counted in
their text. Asserts nothing (the machines are shared and noisy).

Usage: python3 tests/page/bench_search.py [MB ...]   (default: 10 40)
"""
import os
import random
import sys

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


STALLS = r"""
window.__ticks = []; window.__ticking = true;
let last = performance.now();
const tick = () => { const now = performance.now(); window.__ticks.push(now - last); last = now;
    if (window.__ticking) setTimeout(tick, 0); };
setTimeout(tick, 0);
"""

READER = r"""
const [query, done] = [arguments[0], arguments[arguments.length - 1]];
performance.clearMarks('quirelle:search-first');
const t0 = performance.now();
ReaderApp.search(query).then(r => {
    const t1 = performance.now(); window.__ticking = false;
    const first = performance.getEntriesByName('quirelle:search-first')[0]?.startTime;
    done({ count: r.length, total: t1 - t0, first: first ? first - t0 : null, stall: Math.max(0, ...window.__ticks) });
});
"""

FLOOR = r"""
const [texts, query] = arguments;
const t0 = performance.now(); let count = 0;
for (const t of texts) {
    const doc = new DOMParser().parseFromString(t, 'application/xhtml+xml');
    count += doc.documentElement.textContent.split(query).length - 1;
}
return { count, total: performance.now() - t0 };
"""


def main():
    sizes = [float(a) for a in sys.argv[1:]] or [10, 40]
    h = make_harness(width=1000, height=700).start()
    try:
        h.wait_for("window.ReaderApp && document.readyState === 'complete'")
        for size in sizes:
            data, chapters = text_book(size)
            h.open_book(data, timeout=300)
            for query in ("whale", "the"):
                floor = h.js(FLOOR, chapters, query)
                h.js(STALLS)
                r = h.session.execute_async(READER, query)
                print(f"{size:g} MB  {query!r:8} matches {r['count']:7d}  first {r['first'] or 0:7.0f} ms"
                      f"  all {r['total']:7.0f} ms  longest stall {r['stall']:5.0f} ms"
                      f"  | engine parse+count {floor['total']:6.0f} ms ({floor['count']} hits)"
                      f"  ratio {r['total'] / max(floor['total'], 1):5.1f}x", flush=True)
    finally:
        h.stop()


if __name__ == "__main__":
    main()
