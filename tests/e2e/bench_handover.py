#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmarks the hand-over of books through the real program and engine.

For each size: the host's time from OpenFile to the script handed to the
engine, the longest main-loop stall meanwhile (without the engine's own
evaluate call, reported apart), and the end-to-end time until the page has the
book decoded to bytes, next to the engine's floor measured in the same run:
the same view evaluating an inert script of the same length.

Usage: bench_handover.py [size-in-MB ...]   (default: 1 10 100 300)
"""
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing.program import Quirelle, program_folder  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402

REPEATS = int(os.environ.get("BENCH_REPEATS", "2"))


def script_length(size):
    groups = size // 3
    b64 = 4 * groups + (4 if size % 3 else 0) + 4 * (groups // 19)
    return b64


def after(events, t0, name, predicate=lambda d: True):
    for t, event, detail in events:
        if t >= t0 and event == name and predicate(detail):
            return t, detail
    return None


def measure_book(q, path, size):
    start_count = len(q.timed_trace())
    q.test_command("open", path=path)
    events = wait_until(lambda: (ev := q.timed_trace()[start_count:]) and
                        after(ev, 0, "message", lambda d: '"decoded"' in d) and ev,
                        timeout=600, interval=0.2, what="the decoded book")
    t_open, _ = after(events, 0, "open")
    t_call, _ = after(events, t_open, "script", lambda d: "postMessage(" in d)
    t_handed, _ = after(events, t_call, "script-handed")
    t_decoded, _ = after(events, t_handed, "message", lambda d: '"decoded"' in d)
    host_stalls = [int(d) for t, e, d in events if e == "stall" and t_open <= t <= t_call]
    # A stall ends when the tick comes back: the one that ends just after the
    # evaluate call returns is the call's own.
    call_stalls = [int(d) for t, e, d in events if e == "stall" and t_call < t <= t_handed + 50]
    return {
        "host_ms": t_call - t_open,
        "host_stall_ms": max(host_stalls, default=0),
        "evaluate_call_ms": t_handed - t_call,
        "evaluate_stall_ms": max(call_stalls, default=0),
        "e2e_ms": t_decoded - t_open,
    }


def measure_floor(q, size):
    start_count = len(q.timed_trace())
    q.test_command("inert", length=script_length(size))
    events = wait_until(lambda: (ev := q.timed_trace()[start_count:]) and
                        after(ev, 0, "message", lambda d: "inertDone" in d) and ev,
                        timeout=600, interval=0.2, what="the inert script")
    t_cmd, _ = after(events, 0, "message", lambda d: "quirelleTest" in d)
    t_done, _ = after(events, t_cmd, "message", lambda d: "inertDone" in d)
    return t_done - t_cmd


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [1, 10, 100, 300]
    base = tempfile.mkdtemp(prefix="quirelle-bench-")
    folder = program_folder(base)
    print(f"{'MB':>5} {'host ms':>9} {'host stall':>10} {'eval call':>9} {'eval stall':>10} "
          f"{'e2e ms':>9} {'floor ms':>9} {'ratio':>6}")
    with Quirelle(folder) as q:
        q.wait_event("message")
        for mb in sizes:
            size = mb * 1024 * 1024
            path = os.path.join(base, f"book-{mb}.epub")
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            runs, floors = [], []
            for _ in range(REPEATS):
                runs.append(measure_book(q, path, size))
                floors.append(measure_floor(q, size))
                q.js("window.received.length = 0;")
            if os.environ.get("BENCH_VERBOSE"):
                print(runs, floors, file=sys.stderr)
            med = {k: statistics.median(r[k] for r in runs) for k in runs[0]}
            floor = statistics.median(floors)
            print(f"{mb:>5} {med['host_ms']:>9.0f} {med['host_stall_ms']:>10.0f} {med['evaluate_call_ms']:>9.0f} "
                  f"{med['evaluate_stall_ms']:>10.0f} {med['e2e_ms']:>9.0f} {floor:>9.0f} "
                  f"{med['e2e_ms'] / floor:>6.2f}", flush=True)
            os.remove(path)


if __name__ == "__main__":
    main()
