#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Memory of the host and of the page over repeated opens of a big book.

Opens the same image-heavy EPUB (default 100 MB) N times (default 20) in the
real program with the real reader page, and prints the resident memory of the
host process and of its web process after each open, and the last against the
first. Usage: bench_memory.py [opens] [size-MB]
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing import books, epub  # noqa: E402
from quirelle_testing.program import PROGRAM_DIR, Quirelle, program_folder, web_processes_of  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


SETTLE_S = 15


def settle(host):
    """The engine collects garbage and gives memory back on timers once it
    is idle: the lowest level over a quiet spell is what stays."""
    lowest_host = lowest_page = float("inf")
    deadline = time.monotonic() + SETTLE_S
    while time.monotonic() < deadline:
        lowest_host = min(lowest_host, rss_kb(host) / 1024)
        lowest_page = min(lowest_page, sum(rss_kb(p) for p in web_processes_of(host)) / 1024)
        time.sleep(0.5)
    return lowest_host, lowest_page


def main():
    opens = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    base = tempfile.mkdtemp(prefix="quirelle-mem-")
    book = epub.save(os.path.join(base, "big.epub"), books.image_heavy(megabytes)[0])
    folder = program_folder(base, reader=PROGRAM_DIR)
    with Quirelle(folder) as q:
        q.wait_event("message")
        host = q.pid()
        rows, settled = [], []
        for n in range(1, opens + 1):
            before = len(q.events("script-done"))
            q.test_command("open", path=book)
            wait_until(lambda: len(q.events("script-done")) > before, timeout=120, what="delivery")
            wait_until(lambda: q.js("return !!(window.ReaderApp && ReaderApp.state && ReaderApp.state().title)"),
                       timeout=120, what="the book open")
            time.sleep(1.5)
            web = web_processes_of(host)
            rows.append((n, rss_kb(host) / 1024, sum(rss_kb(p) for p in web) / 1024))
            print(f"open {n:>2}: host {rows[-1][1]:7.1f} MB   page {rows[-1][2]:7.1f} MB", flush=True)
            if n in (1, opens):
                settled.append(settle(host))
    first, last = rows[0], rows[-1]
    print(f"after {opens} opens of a {megabytes} MB book: host {last[1] / first[1]:.2f}x, "
          f"page {last[2] / first[2]:.2f}x of the level after the first open (1.5 s after each)")
    (h1, p1), (h2, p2) = settled
    print(f"settled (lowest within {SETTLE_S} s of idle): after the first open host {h1:.1f} MB, page {p1:.1f} MB; "
          f"after the last host {h2:.1f} MB ({h2 / h1:.2f}x), page {p2:.1f} MB ({p2 / p1:.2f}x)")


if __name__ == "__main__":
    main()
