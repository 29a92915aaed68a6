#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Opens every book of the shared corpus in the reader page and reports how
many open without error. A report, not a test: it prints figures and never
fails on a number.

For each book: whether it opened (or the error kind), the time from the
page's message event to the first page, whether the first page shows any
text or image, whether three page turns forward and back work, and the
page-progression direction and layout the reader chose.

Usage: python3 tests/page/corpus_report.py [folder ...] [--shots DIR]
       default folders: ../shared/corpus/samples and ../shared/corpus/w3c-tests
       (relative to the checkout); missing folders are skipped.
"""
import argparse
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import REPO, make_harness  # noqa: E402

SHOWN = r"""
const docs = ReaderApp.contentDocuments();
const text = ReaderApp.visibleText().length;
const media = docs.reduce((n, d) => n + d.querySelectorAll('img, svg, image, video, canvas').length, 0);
return { text, media, docs: docs.length };
"""

TIME = r"""
const m = n => performance.getEntriesByName('quirelle:' + n)[0]?.startTime;
return m('shown') != null ? m('shown') - m('message') : null;
"""


def turn(h, direction, times=3):
    """Turns pages; returns how many turns changed the position. A turn that
    never finishes counts as not moving (and is not waited for)."""
    moved = 0
    for _ in range(times):
        before = h.js("const s = ReaderApp.state(); return [s.sectionIndex, s.cfi]")
        h.js(f"window.__turned = false; Promise.resolve(ReaderApp.{direction}()).finally(() => window.__turned = true)")
        try:
            h.wait_for("window.__turned", timeout=10)
        except AssertionError:
            return moved
        h.settle(2)
        after = h.js("const s = ReaderApp.state(); return [s.sectionIndex, s.cfi]")
        moved += before != after
    return moved


def main():
    default = [os.path.join(REPO, "..", "shared", "corpus", d) for d in ("samples", "w3c-tests")]
    ap = argparse.ArgumentParser()
    ap.add_argument("folders", nargs="*", default=default)
    ap.add_argument("--shots", help="write a screenshot of each first page here")
    args = ap.parse_args()
    books = []
    for folder in args.folders:
        books += sorted(glob.glob(os.path.join(folder, "*.epub")))
    if not books:
        print("no corpus found; nothing to report")
        return
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    h = make_harness().start()
    opened, failed, blank, stuck = [], [], [], []
    try:
        h.wait_for("window.ReaderApp")
        print(f"backend: {h.backend}")
        for path in books:
            name = os.path.relpath(path, os.path.join(REPO, ".."))
            with open(path, "rb") as f:
                data = f.read()
            h.js("ReaderApp.cleanup")
            try:
                s = h.open_book(data, "/corpus/" + os.path.basename(path), timeout=90)
            except AssertionError:
                failed.append((name, "timeout"))
                print(f"TIMEOUT  {name}")
                continue
            if not s["open"]:
                kind = s["error"]["kind"] if s["error"] else "?"
                failed.append((name, kind))
                print(f"ERROR    {name}: {kind} ({s['error'] and s['error']['message']})")
                continue
            try:
                h.settle(4)
                shown = h.js(SHOWN)
                ms = h.js(TIME)
                if args.shots:
                    h.session.screenshot(os.path.join(args.shots, os.path.basename(path) + ".png"))
                forward = turn(h, "next")
                back = turn(h, "prev")
            except Exception as e:  # the page stopped answering: note it, go on
                failed.append((name, f"page stopped answering: {str(e)[:120]}"))
                print(f"HUNG     {name}")
                h.reload()
                continue
            opened.append(name)
            empty = not shown["text"] and not shown["media"]
            if empty:
                blank.append(name)
            if s["spineLength"] > 1 and forward == 0:
                stuck.append(name)
            print(f"OK       {name}: {s['layout']}, {s['dir']}{', vertical' if s['vertical'] else ''}, "
                  f"{s['spineLength']} sections, first page {ms:.0f} ms, text {shown['text']} chars, "
                  f"media {shown['media']}, turns fwd {forward}/3 back {back}/3{' BLANK' if empty else ''}")
    finally:
        h.stop()
    print()
    print(f"opened without error: {len(opened)} of {len(books)}")
    print(f"failed to open: {len(failed)}" + "".join(f"\n  {n}: {k}" for n, k in failed))
    print(f"opened but first page blank: {len(blank)}" + "".join(f"\n  {n}" for n in blank))
    print(f"could not turn forward (more than one section): {len(stuck)}" + "".join(f"\n  {n}" for n in stuck))


if __name__ == "__main__":
    main()
