#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reading aloud in the real engine: the time from pressing play to the
first sample (the first utterance's start), the gaps between one sentence's
end and the next one's start, and the page's main-thread stalls while it
reads (the longest gap between ticks of a 0 ms timer loop, and between
animation frames), and, in the real program, the CPU its processes used
while reading (the program, the engine's and the synthesizers') as a
fraction of one core. English and Japanese books (test books of
quirelle_testing.speech_books, the English one read past a page turn), sound
to the tests' null sink, which keeps the clock. Prints figures; asserts
nothing (the machines are shared and noisy).

Usage: python3 tests/page/bench_read_aloud.py [sentences]   (default: 12)
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import make_harness  # noqa: E402  (puts tests/support on the path)
from quirelle_testing import speech_books as S  # noqa: E402

PROBE = r"""
window.__rb = { ticks: 0, worst: 0, frames: 0, worstFrame: 0, done: false };
const b = window.__rb;
let last = performance.now(), lastFrame = null;
const tick = () => { const now = performance.now(); b.worst = Math.max(b.worst, now - last); last = now; b.ticks++;
    if (!b.done) setTimeout(tick, 0); };
const frame = now => { if (lastFrame != null) b.worstFrame = Math.max(b.worstFrame, now - lastFrame); lastFrame = now;
    b.frames++; if (!b.done) requestAnimationFrame(frame); };
setTimeout(tick, 0); requestAnimationFrame(frame);
window.__t0 = performance.now();
ReaderApp.readAloud.play();
"""


def process_cpu(root):
    """Seconds of CPU used so far by `root` and every process under it
    (with the children they have waited for)."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        table[int(name)] = (int(fields[1]), sum(int(x) for x in fields[11:15]))

    def under(p):
        while p > 1:
            if p == root:
                return True
            p = table.get(p, (0, 0))[0]
        return False
    return sum(ticks for p, (_, ticks) in table.items() if under(p)) / os.sysconf("SC_CLK_TCK")


def ms(values):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    return f"median {statistics.median(values):6.0f} ms, max {max(values):6.0f} ms"


def run(h, name, book, sentences):
    h.js("ReaderApp.readAloud.stop()")
    h.open_book(book)
    h.settle()
    pid = h.q.pid() if getattr(h, "q", None) else None
    cpu0 = process_cpu(pid) if pid else None
    h.js(PROBE)
    start = time.monotonic()
    while time.monotonic() - start < 120:
        s = h.js("return ReaderApp.readAloud.state()")
        if len(s["log"]) >= sentences or not (s["playing"] or s["paused"]) and s["log"]:
            break
        time.sleep(0.25)
    h.js("ReaderApp.readAloud.stop(); window.__rb.done = true")
    wall = time.monotonic() - start
    cpu = (process_cpu(pid) - cpu0) / wall if pid else None
    t0 = h.js("return window.__t0")
    probe = h.js("return window.__rb")
    log = [e for e in h.js("return ReaderApp.readAloud.state().log")]
    spoken = [e for e in log if e["kind"] == "tts"]
    first = spoken[0]["at"] - t0 if spoken else None
    gaps = [b["at"] - a["end"] for a, b in zip(spoken, spoken[1:]) if a.get("end") is not None]
    turned = len({e["sectionIndex"] for e in spoken})
    print(f"{name}: {len(spoken)} utterances ({len(log) - len(spoken)} passed by for want of a voice), "
          f"{turned} section(s)")
    print(f"  play to first sample: {first:.0f} ms" if first is not None else "  play to first sample: n/a")
    print(f"  gap between sentences: {ms(gaps)}")
    print(f"  longest main-thread stall: timer loop {probe['worst']:.0f} ms, frames {probe['worstFrame']:.0f} ms")
    if cpu is not None:
        print(f"  CPU while reading: {cpu:.2f} of a core over {wall:.1f} s")


def main():
    sentences = int(sys.argv[1]) if len(sys.argv) > 1 else 12
    h = make_harness().start()
    try:
        h.wait_for("window.ReaderApp && document.readyState === 'complete'")
        book, _ = S.english_passage()
        run(h, "English", book, sentences)
        book, _ = S.japanese_passage()
        run(h, "Japanese", book, sentences)
    finally:
        h.stop()


if __name__ == "__main__":
    main()
