#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time from starting the program to the reader page's "loaded" message.

Runs the test build several times with the real reader page (or the stand-in
with --test-reader) and prints every run and the median. The trace's clock is
CLOCK_MONOTONIC, the same as Python's time.monotonic().
Usage: bench_startup.py [runs] [--test-reader]
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing.display import Xvfb  # noqa: E402
from quirelle_testing.program import PROGRAM_DIR, TEST_READER, Quirelle, program_folder  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    runs = int(args[0]) if args else 7
    reader = TEST_READER if "--test-reader" in sys.argv else PROGRAM_DIR
    folder = program_folder(tempfile.mkdtemp(prefix="quirelle-start-"), reader=reader)
    display = Xvfb()
    times = []
    try:
        for _ in range(runs):
            started = time.monotonic()
            with Quirelle(folder, webdriver=False, display=display.display) as q:
                def loaded():
                    return next((t / 1000.0 for t, event, detail in q.timed_trace()
                                 if event == "message" and '"loaded"' in detail), None)
                try:
                    stamp = wait_until(loaded, timeout=30, interval=0.01, what="loaded")
                except AssertionError:
                    raise SystemExit("the page never posted loaded") from None
                times.append((stamp - started) * 1000)
                print(f"run {len(times)}: {times[-1]:.0f} ms", flush=True)
    finally:
        display.close()
    print(f"start to loaded: median {statistics.median(times):.0f} ms over {runs} runs "
          f"(min {min(times):.0f}, max {max(times):.0f})")


if __name__ == "__main__":
    main()
