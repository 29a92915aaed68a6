#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the W3C EPUB 3 reading-system test books through the real program and
judges each test's pass condition from what the reader actually shows.

Each book is opened in the test build exactly as the "開く" menu opens it;
the judge for its test then looks at the rendered content documents
(computed styles, text, decoded images, loaded fonts), at the reader's own
state (spine, table of contents, layout, spread slot, location after
next/previous/TOC activation) or at pixels of a screenshot of the view.
Tests that need a person (listening, consent dialogs, typography by eye) are
reported as such and never guessed.

Usage:
  python3 tests/conformance/run_w3c.py [--only ID ...] [--json out.json]
      [--corpus DIR] [--shots DIR] [--verbose]

Needs the test build (QUIRELLE_BUILD_DIR, as for the end-to-end tests).
Skips, with exit status 0, when the corpus folder is absent.
"""
import argparse
import json
import os
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from w3c.driver import FAIL, NA, OFF, PASS, REPO, SCRIPTS_OFF, Reader, Verdict  # noqa: E402
from w3c.report import load_index, print_table, requirement_counts  # noqa: E402
from w3c.table import JUDGES, SELF_CHECKS  # noqa: E402

DEFAULT_CORPUS = os.path.join(REPO, "..", "shared", "corpus", "w3c-tests")


def self_check(reader, corpus):
    bad = 0
    for what, key, judge in SELF_CHECKS:
        book = os.path.join(corpus, key + ".epub")
        if not reader.alive():
            reader.stop()
            reader.start()
        try:
            judge(reader, book)
            print(f"  JUDGE CANNOT FAIL: {what} ({key}) passed")
            bad += 1
        except Verdict as v:
            print(f"  ok, fails: {what}: {v.reason[:110]}")
        except Exception as e:
            print(f"  ok?, judge error: {what}: {str(e)[:110]}")
    return bad


def run_one(reader, row, corpus, verbose):
    judge = JUDGES.get(row["key"])
    if judge is None:
        return NA, "no judge written for this test"
    if isinstance(judge, tuple):
        return judge
    book = os.path.join(corpus, row["file"])
    if not os.path.exists(book):
        return NA, "book missing from the corpus"
    if not reader.alive():
        reader.stop()
        reader.start()
    try:
        return PASS, judge(reader, book) or ""
    except Verdict as v:
        if v.result == FAIL and v.reason.startswith(SCRIPTS_OFF):
            return OFF, v.reason
        return v.result, v.reason
    except Exception as e:
        if verbose:
            traceback.print_exc()
        alive = reader.alive()
        return FAIL, ("program died: " if not alive else "judge error: ") + str(e).splitlines()[0][:200]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", nargs="+", metavar="ID", help="test ids or book names to run")
    ap.add_argument("--json", metavar="FILE", help="write every result here")
    ap.add_argument("--corpus", default=DEFAULT_CORPUS)
    ap.add_argument("--shots", metavar="DIR", help="keep the screenshots taken by judges here")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--self-check", action="store_true", help="run judges where they must fail")
    args = ap.parse_args()
    corpus = os.path.abspath(args.corpus)
    if not os.path.exists(os.path.join(corpus, "INDEX.tsv")):
        print(f"skipped: no W3C test corpus at {corpus}")
        return 0
    rows = load_index(corpus)
    if args.self_check:
        reader = Reader(shots=args.shots)
        reader.start()
        try:
            bad = self_check(reader, corpus)
        finally:
            reader.stop()
        print(f"{len(SELF_CHECKS) - bad}/{len(SELF_CHECKS)} judges failed where they must")
        return 1 if bad else 0
    if args.only:
        wanted = set(args.only)
        rows = [r for r in rows if r["key"] in wanted or r["test_id"] in wanted]
        if not rows:
            print("no test matches --only")
            return 2
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    needs_program = any(not isinstance(JUDGES.get(r["key"]), tuple) and r["key"] in JUDGES for r in rows)
    reader = Reader(shots=args.shots)
    results = []
    started = time.monotonic()
    try:
        if needs_program:
            reader.start()
        for row in rows:
            t0 = time.monotonic()
            result, reason = run_one(reader, row, corpus, args.verbose)
            res = {"test": row["key"], "test_id": row["test_id"], "section": row["section"], "level": row["level"],
                   "judge": row["judge"], "result": result, "reason": reason, "peers": row["peers"],
                   "seconds": round(time.monotonic() - t0, 2)}
            results.append(res)
            if args.verbose or len(rows) <= 10:
                print(f"{result:>6}  {row['key']}: {reason}", flush=True)
    finally:
        reader.stop()
    print()
    pm, jm, pa, ja = print_table(results)
    print()
    fails = [r for r in results if r["result"] == FAIL]
    if fails:
        print(f"failures ({len(fails)}):")
        for r in fails:
            print(f"  [{r['level']}] {r['test']}: {r['reason']}")
    off = [r["test"] for r in results if r["result"] == OFF]
    if off:
        print(f"{SCRIPTS_OFF} ({len(off)}): {', '.join(off)}")
    print()
    print(f"must: {pm}/{jm} judged pass ({pm / jm:.1%})" if jm else "must: none judged")
    print(f"all:  {pa}/{ja} judged pass ({pa / ja:.1%})" if ja else "all: none judged")
    req = requirement_counts()
    if req:
        print("requirements table: " + ", ".join(f"{k} {v}" for k, v in sorted(req.items())))
    print(f"time: {time.monotonic() - started:.0f}s")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"results": results, "must": [pm, jm], "all": [pa, ja]}, f, ensure_ascii=False, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
