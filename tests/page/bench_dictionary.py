#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Looking words up in the real program: the time from the Ctrl+D key in
the book to the pop-up drawn (the first animation frame after it is
filled), for the first look-up of the run (which reads and indexes the
dictionaries and starts MeCab) and for later ones; the host's own figures
for the same (its trace); and the memory the dictionaries add to the host
(its resident size before and after) and the MeCab process kept for the
run. Asserts nothing (the machines are shared and noisy).

Usage: python3 tests/page/bench_dictionary.py [runs]   (default: 20)
"""
import os
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import make_harness  # noqa: E402  (puts tests/support on the path)
import test_dictionary as T  # noqa: E402

# Caret at (element, offset), then the real key; resolves to the time from
# the key in the book to the frame after the pop-up shows the answer.
ARM = """
const [id] = arguments
const doc = ReaderApp.contentDocuments().find(d => d.getElementById(id))
const before = ReaderApp.dictionaryState().shown
window.__took = null
let t0 = null
// The key reaches the book's document or the reader's, wherever the focus is.
const key = e => { if (e.key === 'd' || e.key === 'D') t0 ??= performance.now() }
doc.addEventListener('keydown', key, { capture: true })
window.addEventListener('keydown', key, { capture: true })
const step = () => {
    const s = ReaderApp.dictionaryState()
    if (t0 !== null && s.open && s.shown && s.shown !== before)
        requestAnimationFrame(() => { window.__took = performance.now() - t0 })
    else requestAnimationFrame(step)
}
requestAnimationFrame(step)
"""

WORDS = [("say", 4), ("ate", 6), ("fair", 2), ("went", 3), ("library", 0), ("cat", 2), ("tv", 0)]


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def program_pid(executable):
    """The program's process (WebDriver started it): the one running `executable`."""
    real = os.path.realpath(executable)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.path.realpath(f"/proc/{entry}/exe") == real:
                    return int(entry)
            except OSError:
                continue
    raise RuntimeError("the program's process was not found")


def mecab_rss_kb():
    out = subprocess.run(["ps", "-C", "mecab", "-o", "rss="], capture_output=True, text=True).stdout.split()
    return sum(int(v) for v in out)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    h = make_harness().start()
    T.H._h = h
    try:
        h.wait_for("window.ReaderApp && document.readyState === 'complete'")
        T.open_book(T.book("辞書", "ja", T.JAPANESE, head=T.VERTICAL, rtl=True))
        pid = program_pid(h.q.executable)
        before = rss_kb(pid)
        times = []
        for i in range(runs + 1):
            element, offset = WORDS[i % len(WORDS)]
            T.close()
            h.js(T.SELECT, element, offset, 0, True)
            h.js(ARM, element)
            h.press("d", ctrl=True)
            times.append(h.wait_for("window.__took"))
        h.q.mark()
        after = rss_kb(pid)
        host = h.q.events("dictionary")
        loaded = [e for e in host if e.startswith("loaded")]
        served = [int(m.group(1)) for e in host if (m := re.match(r"look-up 200 in (\d+) ms", e))]
        print("Dictionary look-up, key in the book to the pop-up drawn (ms):")
        print(f"  first of the run (loading included): {times[0]:.0f}")
        later = times[1:]
        print(f"  later ({len(later)}): median {statistics.median(later):.0f}, "
              f"max {max(later):.0f}, min {min(later):.0f}")
        print("The host's side (request to answer, ms):")
        print(f"  {loaded[0] if loaded else 'no load traced'}")
        if served:
            print(f"  first {served[0]}, later median {statistics.median(served[1:]) if len(served) > 1 else '-'}")
        print("Memory:")
        print(f"  host resident before the first look-up {before / 1024:.0f} MB, after {after / 1024:.0f} MB "
              f"(+{(after - before) / 1024:.0f} MB)")
        print(f"  MeCab, kept for the run (sandboxed, a process of its own): {mecab_rss_kb() / 1024:.0f} MB resident")
    finally:
        h.stop()


if __name__ == "__main__":
    main()
