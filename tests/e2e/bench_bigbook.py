#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Big books through the real program: the reader page against a decode-only
floor page, in one run on one machine.

For each size, each page is driven through a fresh copy of the test build
(`--runs` times, a new program instance each time, so no earlier book is
still held) and the book is handed over as a user's open does. Figures:

  handed s         from the host starting the hand-over (its "open" trace
                   line) to its evaluate call for the delivery script having
                   returned: the host's part of the next figure. It does
                   not depend on the page, so a gap between the rows is the
                   machine's noise.
  bytes-in-page s  from the host starting the hand-over (its "open" trace
                   line) to the page having the book's bytes: the reader's
                   "quirelle:decoded" performance mark, the floor's note
                   after its decode; both are sent to the host the moment
                   they happen and timed by its trace clock.
  first page s     reader only: to its 'book' event plus two animation
                   frames, so that the page has been painted.
  peak x book      the highest resident memory (VmRSS, sampled every 20 ms)
                   of the program's web processes from the hand-over until
                   a second after the last figure, over the book's size.
  growth x book    the same peak less the level just before the hand-over.
  hwm x book       the kernel's own high-water mark (VmHWM) at the end, a
                   check on the sampling (it also counts the page's load).

The floor page only listens for the window "message" event and decodes
`e.data.file` (Uint8Array.fromBase64 where the engine has it, else atob):
what any page must pay to receive a book this way. Medians are printed.

The books are real EPUBs (one short chapter, then a page with one big
stored image of noise), so the reader opens them as it would a comic.

Usage: bench_bigbook.py [size-in-MB ...] [--runs N] [--verbose]
       (default sizes: 10 100 300; runs: 3)
Environment: QUIRELLE_BUILD_DIR (the test build), QUIRELLE_PAGE_DIR (a
folder with the built reader page; default: the test build's program).
"""
import argparse
import json
import os
import shutil
import statistics
import struct
import sys
import tempfile
import threading
import time
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing.epub import container, package, xhtml  # noqa: E402
from quirelle_testing.program import (  # noqa: E402
    PROGRAM_DIR, Quirelle, message_value, program_folder, web_processes_of)
from quirelle_testing.waiting import wait_until  # noqa: E402

MiB = 1024 * 1024
SAMPLE_S = 0.02
# Memory is still watched this long after the last figure: what the page
# lets go of, or takes, just after it is done belongs to the open too.
TAIL_S = 1.0
TIMEOUT_S = 900

FLOOR_HTML = """<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>floor</title></head>
<body><p id="status">waiting</p><script src="floor.js"></script></body>
</html>
"""

# The least a page can do with a book sent as a message: take the clone the
# engine makes of it and turn the text back into bytes.
FLOOR_JS = r"""'use strict';
const native = typeof Uint8Array.fromBase64 === 'function';
// atob skips ASCII whitespace (the CR LF line breaks) like fromBase64 does.
const decode = native ? text => Uint8Array.fromBase64(text) : text => {
    const binary = atob(text);
    const n = binary.length;
    const bytes = new Uint8Array(n);
    for (let i = 0; i < n; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
};
window.addEventListener('message', e => {
    const data = e.data;
    if (!data || typeof data !== 'object' || typeof data.file !== 'string') return;
    const bytes = decode(data.file);
    chrome.webview.postMessage({ floorDone: true, bytes: bytes.length, at: performance.now() });
    document.getElementById('status').textContent = String(bytes.length);
});
chrome.webview.postMessage({ floorReady: true, native });
"""

# Installed in the reader before the hand-over. The marks are the reader's
# own (the open-time benchmark reads them); a message to the host per mark
# puts them on the host's clock, where the hand-over's start is.
READER_PROBE = r"""
const post = m => chrome.webview.postMessage(m);
const mark = performance.mark.bind(performance);
performance.mark = (name, ...rest) => {
    const entry = mark(name, ...rest);
    if (typeof name === 'string' && name.startsWith('quirelle:'))
        post({ benchMark: name, at: performance.now() });
    return entry;
};
ReaderApp.events.addEventListener('book', () => {
    post({ benchShown: true, at: performance.now() });
    requestAnimationFrame(() => requestAnimationFrame(() => post({ benchPainted: true, at: performance.now() })));
}, { once: true });
ReaderApp.events.addEventListener('error', e => post({ benchError: String(e.detail?.message ?? e.detail?.kind) }));
return typeof Uint8Array.fromBase64 === 'function';
"""


# -- books ------------------------------------------------------------------

def _png_chunk_head(kind, length):
    return struct.pack(">I", length) + kind


def make_book(path, megabytes):
    """An EPUB of about `megabytes` MiB written straight to disk: a text
    first page, then a page whose image carries the bulk as an ancillary
    chunk of random bytes (stored, as images are, so the file is as big as
    what the reader holds)."""
    total = int(megabytes * MiB)
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("c0", "c0.xhtml", "application/xhtml+xml", ""),
                ("c1", "c1.xhtml", "application/xhtml+xml", ""),
                ("big", "img/big.png", "image/png", "")]
    spine = [("c0", ""), ("c1", "")]
    small = {
        "META-INF/container.xml": container(),
        "OEBPS/package.opf": package(f"Big {megabytes} MB", "Bench", "en", manifest, spine),
        "OEBPS/nav.xhtml": xhtml("n", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">Start</a></li></ol></nav>'),
        "OEBPS/c0.xhtml": xhtml("Start", "<h1>Big book</h1><p>First page of a big book.</p>"),
        "OEBPS/c1.xhtml": xhtml("Image", '<img src="img/big.png" alt="big"/>'),
    }
    stamp = (2026, 1, 1, 0, 0, 0)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype", stamp), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        for name, text in small.items():
            z.writestr(zipfile.ZipInfo(name, stamp), text.encode(), compress_type=zipfile.ZIP_DEFLATED)
        header = b"\x89PNG\r\n\x1a\n" + _png_chunk_head(b"IHDR", 13)
        ihdr = b"IHDR" + struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)
        header += ihdr[4:] + struct.pack(">I", zlib.crc32(ihdr))
        idat = zlib.compress((b"\x00" + b"\x20\x50\xa0" * 16) * 16)
        tail = (_png_chunk_head(b"IDAT", len(idat)) + idat + struct.pack(">I", zlib.crc32(b"IDAT" + idat))
                + _png_chunk_head(b"IEND", 0) + struct.pack(">I", zlib.crc32(b"IEND")))
        # The archive's own headers and the small entries take a few KB.
        noise = max(0, total - z.fp.tell() - len(header) - len(tail) - 12 - 2048)
        info = zipfile.ZipInfo("OEBPS/img/big.png", stamp)
        info.compress_type = zipfile.ZIP_STORED
        with z.open(info, "w", force_zip64=noise > 0x7fff0000) as out:
            out.write(header + _png_chunk_head(b"zzNs", noise))
            crc = zlib.crc32(b"zzNs")
            left = noise
            while left:
                block = os.urandom(min(left, 8 * MiB))
                crc = zlib.crc32(block, crc)
                out.write(block)
                left -= len(block)
            out.write(struct.pack(">I", crc) + tail)
    return path


# -- memory -----------------------------------------------------------------

def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass  # the process has gone
    return 0


class RssSampler:
    """Samples the summed VmRSS of the program's web processes on a thread
    of its own until stopped; keeps the highest."""

    def __init__(self, host_pid):
        self.host = host_pid
        self.pids = web_processes_of(host_pid)
        self.peak_kb = self.current_kb()
        self.samples = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def current_kb(self):
        return sum(status_kb(p, "VmRSS") for p in self.pids)

    def hwm_kb(self):
        return sum(status_kb(p, "VmHWM") for p in self.pids)

    def _run(self):
        # The engine may start a web process late; the list is renewed now
        # and then rather than on every sample (listing costs a `ps`).
        renewed = time.monotonic()
        while not self._stop.is_set():
            if time.monotonic() - renewed > 1.0:
                self.pids = web_processes_of(self.host) or self.pids
                renewed = time.monotonic()
            self.peak_kb = max(self.peak_kb, self.current_kb())
            self.samples += 1
            self._stop.wait(SAMPLE_S)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak_kb


# -- one open ---------------------------------------------------------------

def first_message(trace, after, test):
    """(host ms, value) of the first page message after `after` that
    satisfies `test`."""
    for t, event, detail in trace:
        if t >= after and event == "message":
            value = message_value(detail)
            if isinstance(value, dict) and test(value):
                return t, value
    return None


def measure(folder, kind, book, book_bytes):
    """One open of `book` in a fresh program with the page in `folder`."""
    with Quirelle(folder) as q:
        if kind == "floor":
            ready = wait_until(lambda: first_message(q.timed_trace(), 0, lambda v: "floorReady" in v),
                               timeout=120, what="the floor page")
            native = ready[1].get("native")
        else:
            q.wait_event("message", timeout=120)
            wait_until(lambda: q.js("return !!(window.ReaderApp && ReaderApp.events)"), timeout=60,
                       what="the reader page")
            native = q.js(READER_PROBE)
        host = q.pid()
        sampler = RssSampler(host)
        idle_kb = sampler.current_kb()
        sampler.start()
        start = len(q.timed_trace())
        q.test_command("open", path=book)

        def finished():
            trace = q.timed_trace()[start:]
            if any(e == "web-process-terminated" for _, e, _ in trace):
                raise RuntimeError(f"the web process ended while opening {book} in the {kind} page")
            if kind == "floor":
                done = first_message(trace, 0, lambda v: "floorDone" in v)
            else:
                failed = first_message(trace, 0, lambda v: "benchError" in v)
                if failed:
                    raise RuntimeError(f"the reader could not open the book: {failed[1]['benchError']}")
                done = first_message(trace, 0, lambda v: "benchPainted" in v)
            return done and trace
        try:
            trace = wait_until(finished, timeout=TIMEOUT_S, interval=0.1, what=f"the {kind} page to finish")
            time.sleep(TAIL_S)
        finally:
            peak_kb = sampler.stop()
        hwm_kb = sampler.hwm_kb()
        t_open = next(t for t, e, _ in trace if e == "open")
        t_script = next((t for t, e, d in trace if e == "script" and "postMessage(" in d), None)
        t_handed = None if t_script is None else next(
            (t for t, e, _ in trace if e == "script-handed" and t >= t_script), None)
        result = {"peak": peak_kb * 1024 / book_bytes, "growth": (peak_kb - idle_kb) * 1024 / book_bytes,
                  "hwm": hwm_kb * 1024 / book_bytes, "peak_mb": peak_kb / 1024, "idle_mb": idle_kb / 1024,
                  "samples": sampler.samples, "processes": len(sampler.pids), "native": native,
                  "handed_s": None if t_handed is None else (t_handed - t_open) / 1000}
        if kind == "floor":
            t_done, value = first_message(trace, t_open, lambda v: "floorDone" in v)
            if value.get("bytes") != book_bytes:
                raise RuntimeError(f"the floor page decoded {value.get('bytes')} bytes, not {book_bytes}")
            result.update(bytes_s=(t_done - t_open) / 1000, page_s=None)
        else:
            decoded = first_message(trace, t_open, lambda v: v.get("benchMark") == "quirelle:decoded")
            shown = first_message(trace, t_open, lambda v: "benchShown" in v)
            painted = first_message(trace, t_open, lambda v: "benchPainted" in v)
            result.update(bytes_s=None if decoded is None else (decoded[0] - t_open) / 1000,
                          shown_s=(shown[0] - t_open) / 1000, page_s=(painted[0] - t_open) / 1000)
        return result


# -- the table ----------------------------------------------------------------

def median(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else None


def cell(value, width, digits=2):
    return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


def ratio(a, b):
    return None if a is None or not b else a / b


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sizes", nargs="*", type=float, default=[10, 100, 300], help="book sizes in MB")
    parser.add_argument("--runs", type=int, default=3, help="opens per size and page (each in a fresh program)")
    parser.add_argument("--verbose", action="store_true", help="print every run's figures to stderr")
    args = parser.parse_args()

    page_dir = os.environ.get("QUIRELLE_PAGE_DIR", PROGRAM_DIR)
    base = tempfile.mkdtemp(prefix="quirelle-bigbook-")
    try:
        # Copied once, so a page rebuilt meanwhile cannot change a run halfway.
        floor_page = os.path.join(base, "floor-page")
        os.makedirs(floor_page)
        with open(os.path.join(floor_page, "index.html"), "w") as f:
            f.write(FLOOR_HTML)
        with open(os.path.join(floor_page, "floor.js"), "w") as f:
            f.write(FLOOR_JS)
        folders = {"reader": program_folder(base, "reader", reader=page_dir),
                   "floor": program_folder(base, "floor", reader=floor_page)}

        load = os.getloadavg()
        print(f"machine: {os.cpu_count()} cores, shared with other work (load average {load[0]:.2f} at start); "
              f"figures are medians of {args.runs} run(s), each in a fresh program instance")
        print(f"reader page: {page_dir}")
        head = (f"{'MB':>5} {'page':<6} {'handed s':>8} {'bytes-in-page s':>15} {'first page s':>12} {'peak MB':>8} "
                f"{'peak x book':>11} {'growth x book':>13} {'hwm x book':>10}")
        print(head, flush=True)
        engine_note = None
        for mb in args.sizes:
            book = make_book(os.path.join(base, f"book-{mb:g}.epub"), mb)
            size = os.path.getsize(book)
            # Read once so that no run reads it from the disk (nor while the
            # disk still takes it in), and the pages take turns going first.
            with open(book, "rb") as f:
                while f.read(8 * MiB):
                    pass
            runs = {"reader": [], "floor": []}
            for n in range(args.runs):
                for kind in (("reader", "floor") if n % 2 == 0 else ("floor", "reader")):
                    r = measure(folders[kind], kind, book, size)
                    runs[kind].append(r)
                    if args.verbose:
                        print(f"  {mb:g} MB {kind} run {n + 1}: {json.dumps(r)}", file=sys.stderr, flush=True)
                    engine_note = engine_note or ("Uint8Array.fromBase64 " + ("present" if r["native"] else "missing"))
            medians = {}
            for kind in ("reader", "floor"):
                med = {k: median(runs[kind], k)
                       for k in ("handed_s", "bytes_s", "page_s", "peak", "growth", "hwm", "peak_mb")}
                medians[kind] = med
                print(f"{mb:>5g} {kind:<6} {cell(med['handed_s'], 8)} {cell(med['bytes_s'], 15)} "
                      f"{cell(med['page_s'], 12)} {cell(med['peak_mb'], 8, 0)} {cell(med['peak'], 11)} "
                      f"{cell(med['growth'], 13)} {cell(med['hwm'], 10)}", flush=True)
            reader, floor = medians["reader"], medians["floor"]
            print(f"{'':>5} reader/floor: bytes-in-page time "
                  f"{cell(ratio(reader['bytes_s'], floor['bytes_s']), 0)}x"
                  f"   peak {cell(ratio(reader['peak'], floor['peak']), 0)}x"
                  f"   growth {cell(ratio(reader['growth'], floor['growth']), 0)}x", flush=True)
            os.remove(book)
        load = os.getloadavg()
        print(f"engine: {engine_note}; load average {load[0]:.2f} at the end")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
