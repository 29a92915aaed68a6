#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The first page of a book of one long chapter (1 MB and 3 MB of English
text by default), against the engine paginating the same chapter.

Ours: from the page's message event to the first page painted (the 'book'
event plus two animation frames), the longest main-thread stall meanwhile
(the longest gap of a 0 ms timer loop), and the time of each layout step.

The floor, in the same page and run: the chapter's own document in a frame
of the reader's size, set in columns of the reader's measure with the
reader's hyphenation and justification, from the frame's src being set to
its columns laid out (the scroll width read) and two frames painted.

Asserts nothing: the machines are shared and noisy.

Usage: python3 tests/page/bench_big_chapter.py [MB ...]   (default: 1 3)
       QUIRELLE_PAGE_BACKEND=minibrowser|host as for the tests.
"""
import os
import io
import random
import statistics
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import make_harness  # noqa: E402
from bench_open import PROBE, RESULT  # noqa: E402
from quirelle_testing import japanese_books as J  # noqa: E402

FLOOR = r"""
const [text, vertical, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const frame = document.createElement('iframe');
frame.style.cssText = 'position:fixed;left:0;top:0;width:900px;height:640px;border:0;visibility:hidden';
const css = vertical
    ? `html { writing-mode: vertical-rl; column-width: 600px; column-gap: 40px; column-fill: auto; width: 900px;
              font-size: 18px; line-height: 1.75; overflow: hidden }`
    : `html { column-width: 400px; column-gap: 60px; column-fill: auto; height: 640px; hyphens: auto;
             text-align: justify; font-size: 18px; line-height: 1.5; overflow: hidden }`;
const url = URL.createObjectURL(new Blob([text.replace('</head>', `<style>${css}</style></head>`)],
                                         { type: 'application/xhtml+xml' }));
const start = performance.now();
frame.addEventListener('load', () => {
    const de = frame.contentDocument.documentElement, width = de.scrollWidth + de.scrollHeight;
    requestAnimationFrame(() => requestAnimationFrame(() => {
        const ms = performance.now() - start;
        frame.remove();
        URL.revokeObjectURL(url);
        done({ ms, width });
    }));
}, { once: true });
frame.src = url;
document.body.append(frame);
"""


def first_document(data):
    """The book's first chapter, its text as the reader gets it."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        name = next(n for n in z.namelist() if n.endswith("c1.xhtml"))
        return z.read(name).decode()


# Text that compresses as prose does (about 3:1): the same sentence over
# and over would compress a thousandfold, and a chapter of it is refused
# as a zip bomb once it is large.
def _english_words(rng, n):
    letters = "etaoinshrdlucmfwypvbgkjqxz"
    weights = [12, 9, 8, 7, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1]
    words = ["".join(rng.choices(letters, weights, k=rng.randint(1, 9))) for _ in range(4000)]
    return " ".join(rng.choice(words) for _ in range(n))


def english(size):
    rng = random.Random(7)
    paras, total = [], 0
    while total < size:
        p = f"<p>{_english_words(rng, rng.randint(60, 140)).capitalize()}.</p>"
        paras.append(p)
        total += len(p)
    body = "<h1>Chapter 1</h1>" + "".join(paras)
    return J._book("Long Chapter", [("c1.xhtml", J._document("Chapter 1", body, "en"))], {}, lang="en", book_lang="en")


def japanese_paragraphs(rng, size):
    """Paragraphs of Japanese with ruby, about `size` bytes in all."""
    kana = [chr(c) for c in range(0x3042, 0x3093)]
    kanji = [chr(c) for c in range(0x4E00, 0x4E00 + 2000)]
    paras, total = [], 0
    while total < size:
        parts = []
        for _ in range(rng.randint(3, 8)):
            base = "".join(rng.choices(kanji, k=2))
            parts.append(f"<ruby>{base}<rt>{''.join(rng.choices(kana, k=4))}</rt></ruby>"
                         + "".join(rng.choices(kana + kanji, [3] * len(kana) + [1] * len(kanji), k=rng.randint(10, 40)))
                         + "。")
        p = "<p>" + "".join(parts) + "</p>"
        paras.append(p)
        total += len(p.encode())
    return "".join(paras)


def japanese(size):
    """A vertical Japanese chapter with ruby of about `size` bytes."""
    body = "<h1>第一章</h1>" + japanese_paragraphs(random.Random(7), size)
    css = "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }"
    return J._book("長い章", [("c1.xhtml", J._document("第一章", body, "ja", '<link rel="stylesheet" href="v.css"/>'))],
                   {"v.css": css}, spine_attrs=' page-progression-direction="rtl"')


def main():
    sizes = [float(x) for x in sys.argv[1:]] or [1, 3]
    repeats = int(os.environ.get("BENCH_REPEATS", "2"))
    h = make_harness().start()
    try:
        h.wait_for("window.ReaderApp")
        print(f"backend: {h.backend}; {repeats} runs per size; ms")
        print(f"{'chapter':>15} {'ours: painted':>14} {'max stall':>10} {'floor':>8} {'ratio':>6}")
        kinds = os.environ.get("BENCH_KINDS", "english,japanese").split(",")
        for kind, mb in [(k, mb) for k in kinds for mb in sizes]:
            size = int(mb * 1_000_000)
            data = english(size) if kind == "english" else japanese(size)
            ours, floors = [], []
            for _ in range(repeats):
                h.js("ReaderApp.cleanup")
                h.js(PROBE)
                h.js("window.__failed = null; ReaderApp.events.addEventListener('error', e => window.__failed = e.detail, {once: true})")
                h.deliver(data, f"/bench/chapter-{mb}.epub")
                h.wait_for("window.__bench.done || window.__failed", timeout=600, interval=0.2)
                if h.js("return window.__failed"):
                    raise SystemExit(f"the book did not open: {h.js('return window.__failed')}")
                ours.append(h.js(RESULT))
                own = first_document(data)
                floors.append(h.session.execute_async(FLOOR, own, kind != "english")["ms"])
            painted = statistics.median(r["painted"] for r in ours)
            stall = max(r["stall"] for r in ours)
            floor = statistics.median(floors)
            print(f"{kind[:8]:8} {mb:4.1f}MB {painted:14.0f} {stall:10.0f} {floor:8.0f} {painted / floor:6.1f}x", flush=True)
            for r in ours:
                print("   layout steps:", {k: round(v) for k, v in r["steps"].items() if v >= 5})
    finally:
        h.stop()


if __name__ == "__main__":
    main()
