#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures page-turn latency: from the key press (a keydown event for the
arrow that turns to the next page) to the next page painted (the reader's
relocation, then two animation frames). Prints p50 and p95 over the turns
within a chapter and across a chapter boundary, for a reflowable English
book, a vertical Japanese book with ruby, a fixed-layout comic and a book of
1 MB chapters. Asserts
nothing (the machines are shared and noisy).

A fixed-layout book's pages are each a spine item: every turn there counts
as within.

Usage: python3 tests/page/bench_page_turn.py [turns]   (default: 50)
       QUIRELLE_PAGE_BACKEND=minibrowser|host as for the tests.
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing import books as B  # noqa: E402
from quirelle_testing import japanese_books as J  # noqa: E402
from quirelle_testing import wayfinding_books as W  # noqa: E402
from harness import make_harness  # noqa: E402

# One turn: the arrow key that goes to the next page in the book's page
# progression, timed until the page after the relocation is painted.
TURN = r"""
const key = arguments[0];
const t = window.__turn = { done: false };
const where = () => { const s = ReaderApp.state(); return JSON.stringify([s.sectionIndex, s.cfi]) };
const before = ReaderApp.state().sectionIndex, from = where();
const fromDoc = ReaderApp.contentDocuments()[0];
// Relocations that leave the place as it was (a layout settling) are not
// the turn, nor one that names the next section while its document is
// still the one before.
const moved = () => {
    if (where() === from) return;
    if (ReaderApp.state().sectionIndex !== before && ReaderApp.contentDocuments()[0] === fromDoc) return;
    ReaderApp.events.removeEventListener('relocate', moved);
    requestAnimationFrame(() => requestAnimationFrame(() => {
        t.ms = performance.now() - t.start;
        t.crossed = ReaderApp.state().sectionIndex !== before;
        t.done = true;
    }));
};
ReaderApp.events.addEventListener('relocate', moved);
t.start = performance.now();
window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
"""


def vertical_ruby_book(chapters=4, paragraphs=60):
    ruby = "<ruby>吾輩<rt>わがはい</rt></ruby>は<ruby>猫<rt>ねこ</rt></ruby>である。名前はまだ無い。"
    text = ruby + "どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。"
    docs = []
    for c in range(chapters):
        # Numbered paragraphs: pages of the same text repeated would look
        # the same, and a turn between them could not be seen on screen.
        body = f"<h1>第{c + 1}章</h1>" + "".join(f"<p>（{p + 1}）{text * 2}</p>" for p in range(paragraphs))
        docs.append((f"c{c + 1}.xhtml", J._document(f"第{c + 1}章", body, "ja",
                                                     '<link rel="stylesheet" href="v.css"/>')))
    css = "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }"
    return J._book("縦書きとルビ", docs, {"v.css": css}, spine_attrs=' page-progression-direction="rtl"')


def megabyte_chapters(chapters=3, size=1_000_000):
    """English chapters of about `size` bytes each, in paragraphs."""
    words = ("Every line carries the eye forward and every paragraph rests it; the reader "
             "keeps the place by the shape of the words around it. ")
    para = f"<p>{words * 6}</p>"
    docs = []
    for c in range(chapters):
        body = f"<h1>Chapter {c + 1}</h1>" + para * (size // len(para))
        docs.append((f"c{c + 1}.xhtml", J._document(f"Chapter {c + 1}", body, "en")))
    return J._book("Long Chapters", docs, {}, lang="en", book_lang="en")


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    k = (len(values) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def turn(h, key):
    h.js(TURN, key)
    h.wait_for("window.__turn.done === true", 30)
    return h.js("return window.__turn")


def measure(h, data, key, back, turns, boundaries):
    """Turns through the book from its start (stopping at its end), then
    crosses chapter boundaries on purpose: from the last page of a chapter
    (reached by a step back from the next one) to the next."""
    h.open_book(data)
    h.settle(8)
    within, across = [], []
    for _ in range(turns):
        before = h.js("return ReaderApp.state().footer.position")
        try:
            t = turn(h, key)
        except AssertionError:
            break  # the end of the book
        (across if t["crossed"] else within).append(t["ms"])
        h.settle(2)
        if h.js("return ReaderApp.state().footer.position") == before:
            break
    sections = h.js("return ReaderApp.state().spineLength")
    if sections > 1 and not h.js("return ReaderApp.state().layout === 'pre-paginated'"):
        for j in range(boundaries):
            h.js("ReaderApp.goTo(arguments[0])", 1 + j % (sections - 1))
            h.settle(8)
            h.js("window.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0], bubbles: true}))", back)
            h.settle(8)
            t = turn(h, key)
            (across if t["crossed"] else within).append(t["ms"])
            h.settle(2)
    return within, across


def main():
    turns = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    h = make_harness().start()
    try:
        cases = [
            ("reflowable English", W.linked_book(page_list=False)[0], "ArrowRight", "ArrowLeft"),
            ("vertical Japanese, ruby", vertical_ruby_book(), "ArrowLeft", "ArrowRight"),
            ("fixed-layout comic", B.fixed_layout(pages=120)[0], "ArrowRight", "ArrowLeft"),
            ("reflowable, 1 MB chapters", megabyte_chapters(), "ArrowRight", "ArrowLeft"),
        ]
        print(f"page turn, key press to next page painted, {turns} turns per book (ms)")
        print(f"{'book':26} {'within: n':>9} {'p50':>7} {'p95':>7}   {'across: n':>9} {'p50':>7} {'p95':>7}")
        for name, data, key, back in cases:
            within, across = measure(h, data, key, back, turns, boundaries=20)
            row = f"{name:26} {len(within):9d} {percentile(within, 50):7.1f} {percentile(within, 95):7.1f}"
            row += f"   {len(across):9d} {percentile(across, 50):7.1f} {percentile(across, 95):7.1f}"
            print(row, flush=True)
            if within and across:
                print(f"{'':26} mean within {statistics.mean(within):.1f}, across {statistics.mean(across):.1f}")
    finally:
        h.stop()


if __name__ == "__main__":
    main()
