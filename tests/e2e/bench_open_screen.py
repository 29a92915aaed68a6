#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Opening a book as the reader sees it: the real program under Xvfb, the
book handed over by the host exactly as the open menu does (read on a worker
thread, Base64 in a JSON message, the delivery script), and the X screen
read back every few milliseconds from the moment the window is asked to
open it until the screen has been still for 400 ms with the book shown.
Prints, per book kind, p50 and p95 of the time to the first change on
screen and to the last one (the first page settled), cold and warm, beside
the engine's floor measured in the same program, and the ratios.

Cold: the program just started (its page loaded, nothing open), the book
is its first message. Warm: another book is on screen when this one is
asked for.

The floor: the same engine in the same window, the book handed over the
same way (the host reads and encodes the whole file; the page receives the
whole message), then, with nothing of the reader's, the Base64 text
decoded by the engine's native decoder, the ZIP central directory read,
the first document's entry (and the style sheets it links) inflated by the
engine's own DecompressionStream and shown in a frame the size of the
window; for a picture book, the first page's picture inflated and shown
scaled into the window. The floor's warm case replaces its previous
document. So the floor has the hand-over, Base64 and inflating of what the
first page shows, and no package, no cleaning, no styles, no paginator.

Then, per kind, where the reader's time went (medians, ms from the window
being asked): the host reading and encoding the book and the engine taking
the script, then the page's own marks (quirelle:* performance marks and
measures).

Asserts nothing: the machines are shared and noisy. Compare the columns
of one run, not runs. With --pages DIR,DIR2 the reader is measured with
each page build in turn (alternating, run by run) for a before/after.

Usage: python3 tests/e2e/bench_open_screen.py [runs] [--books english,japanese,comic,pictures,megabyte]
       [--pages OLD_PAGE_DIR,NEW_PAGE_DIR] [--shots DIR] [--no-floor] [--modes cold,warm]
       [--previous KIND]   (the book open before a warm open; default a short one)
       QUIRELLE_BUILD_DIR: the test build (default build-test).
"""
import argparse
import io
import os
import random
import struct
import sys
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "page"))
sys.path.insert(0, HERE)
from quirelle_testing import program  # noqa: E402
from quirelle_testing.epub import container, package, write_epub, xhtml  # noqa: E402
from quirelle_testing.png import SIGNATURE, _chunk  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402
from quirelle_testing import japanese_books as J  # noqa: E402
from bench_page_turn import megabyte_chapters, percentile as pct, vertical_ruby_book  # noqa: E402
from bench_screen import Screen, novel, PAINTED  # noqa: E402


def picture(width, height, colour, noise_bytes, seed):
    """A PNG of width x height whose first rows are noise (about
    `noise_bytes` of pixels that do not compress, as a scan's do) and the
    rest a flat colour: its file is as big as a real page's, and the engine
    decodes every one of its pixels."""
    rng = random.Random(seed)
    stride = width * 3
    noisy = min(height, noise_bytes // stride)
    raw = bytearray()
    for _ in range(noisy):
        raw += b"\x00" + rng.randbytes(stride)
    flat = b"\x00" + bytes(colour) * width
    raw += flat * (height - noisy)
    return (SIGNATURE + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + _chunk(b"IDAT", zlib.compress(bytes(raw), 1)) + _chunk(b"IEND", b""))


def picture_book(pages, width, height, noise_bytes, title):
    """A fixed-layout, right-to-left book of one picture per page, each page
    the picture at the page's own size (as a comic's pages are)."""
    manifest, spine, files = [], [], {}
    for i in range(1, pages + 1):
        manifest.append((f"i{i}", f"img/p{i}.png", "image/png", ""))
        manifest.append((f"p{i}", f"p{i}.xhtml", "application/xhtml+xml", ""))
        spine.append((f"p{i}", f"page-spread-{'left' if i % 2 else 'right'}"))
        colours = [(200, 60, 60), (60, 160, 60), (60, 90, 200), (200, 150, 40)]
        files[f"OEBPS/img/p{i}.png"] = picture(width, height, colours[i % 4], noise_bytes, i)
        files[f"OEBPS/p{i}.xhtml"] = xhtml(
            f"P{i}", f'<img src="img/p{i}.png" alt="P{i}" width="{width}" height="{height}"/>',
            head_extra=(f'<meta name="viewport" content="width={width}, height={height}"/>'
                        '<style>html,body{margin:0;padding:0}img{display:block}</style>'))
    manifest.append(("nav", "nav.xhtml", "application/xhtml+xml", "nav"))
    files["OEBPS/nav.xhtml"] = xhtml("Contents", '<nav epub:type="toc"><ol>' + "".join(
        f'<li><a href="p{i}.xhtml">{i}</a></li>' for i in range(1, pages + 1)) + "</ol></nav>")
    meta = ('<meta property="rendition:layout">pre-paginated</meta>'
            '<meta property="rendition:spread">landscape</meta>')
    opf = package(title, "Bench", "ja", manifest, spine, meta_extra=meta,
                  spine_attrs=' page-progression-direction="rtl"')
    opf = opf.replace("<package ", '<package prefix="rendition: http://www.idpf.org/vocab/rendition/#" ', 1)
    files["META-INF/container.xml"] = container()
    files["OEBPS/package.opf"] = opf
    return write_epub(files)


def previous_book():
    """The book on screen before a warm open: short chapters of their own."""
    body = "<h1>Before</h1>" + "<p>A book that was open before the one being measured.</p>" * 20
    docs = [(f"b{c}.xhtml", J._document("Before", body, "en")) for c in range(1, 4)]
    return J._book("Before", docs, {}, lang="en", book_lang="en")


KINDS = {
    "english": ("English novel", lambda: novel()),
    "japanese": ("vertical Japanese, ruby", lambda: vertical_ruby_book()),
    "comic": ("fixed-layout comic", lambda: picture_book(16, 1200, 1800, 150_000, "Comic")),
    "pictures": ("40 MB picture book", lambda: picture_book(40, 1600, 2400, 1_000_000, "Pictures")),
    "megabyte": ("English, 1 MB chapters", lambda: megabyte_chapters()),
}


def first_page_entries(data):
    """What the floor inflates: the first spine document and the style
    sheets it links, or, for a fixed-layout book of pictures, the first
    page's picture. ("doc"|"picture", [entry names])."""
    import re
    z = zipfile.ZipFile(io.BytesIO(data))
    opf_path = re.search(r'full-path="([^"]+)"', z.read("META-INF/container.xml").decode()).group(1)
    base = os.path.dirname(opf_path)
    opf = z.read(opf_path).decode()
    items = {}
    for m in re.finditer(r"<item\b[^>]*>", opf):
        tag = m.group(0)
        items[re.search(r'id="([^"]+)"', tag).group(1)] = re.search(r'href="([^"]+)"', tag).group(1)
    first = re.search(r'<itemref\b[^>]*?idref="([^"]+)"', opf).group(1)
    name = os.path.normpath(os.path.join(base, items[first]))
    text = z.read(name).decode("utf-8", "replace")
    folder = os.path.dirname(name)
    img = re.search(r'<img\b[^>]*?src="([^"]+)"', text)
    if "pre-paginated" in opf and img:
        return "picture", [os.path.normpath(os.path.join(folder, img.group(1)))]
    sheets = [os.path.normpath(os.path.join(folder, h))
              for h in re.findall(r'<link\b[^>]*?href="([^"]+\.css)"', text)]
    return "doc", [name, *sheets]


# The floor: catches the book message as the reader's page does (it replaces
# window.postMessage), decodes, finds and inflates the first page's entries,
# and shows them with nothing else on the page.
FLOOR = r"""
const [kind, names] = arguments;
window.__floor = { shown: 0, kind, names, marks: {} };
const mark = name => { window.__floor.marks[name] = performance.timeOrigin + performance.now() };
document.documentElement.style.background = 'white';
document.body.replaceChildren();
document.body.style.cssText = 'margin:0;background:white';
const stage = document.createElement('div');
stage.style.cssText = 'position:fixed;inset:0;background:white';
document.body.append(stage);
const u16 = (b, i) => b[i] | b[i + 1] << 8;
const u32 = (b, i) => (b[i] | b[i + 1] << 8 | b[i + 2] << 16 | b[i + 3] << 24) >>> 0;
const entries = bytes => {
    let e = bytes.length - 22;
    while (e >= 0 && u32(bytes, e) !== 0x06054b50) e--;
    const count = u16(bytes, e + 10);
    let p = u32(bytes, e + 16);
    const out = new Map();
    for (let i = 0; i < count; i++) {
        const n = u16(bytes, p + 28), x = u16(bytes, p + 30), c = u16(bytes, p + 32);
        const name = new TextDecoder().decode(bytes.subarray(p + 46, p + 46 + n));
        out.set(name, { method: u16(bytes, p + 10), size: u32(bytes, p + 20), local: u32(bytes, p + 42) });
        p += 46 + n + x + c;
    }
    return out;
};
const inflate = async (bytes, entry) => {
    const at = entry.local + 30 + u16(bytes, entry.local + 26) + u16(bytes, entry.local + 28);
    const raw = bytes.subarray(at, at + entry.size);
    if (entry.method === 0) return raw;
    const stream = new Blob([raw]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
};
let url = null;
const open = async file => {
    mark('message');
    const bytes = Uint8Array.fromBase64 ? Uint8Array.fromBase64(file)
        : Uint8Array.from(atob(file), c => c.charCodeAt(0));
    file = null;
    mark('decoded');
    const map = entries(bytes);
    const { kind, names } = window.__floor;
    const parts = await Promise.all(names.map(n => inflate(bytes, map.get(n))));
    mark('inflated');
    if (url) URL.revokeObjectURL(url);
    let shown;
    if (kind === 'picture') {
        url = URL.createObjectURL(new Blob([parts[0]], { type: 'image/png' }));
        const img = new Image();
        img.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;object-fit:contain';
        img.src = url;
        shown = img.decode().catch(() => {}).then(() => stage.replaceChildren(img));
    } else {
        const css = parts.slice(1).map(p => new TextDecoder().decode(p)).join('\n');
        const text = new TextDecoder().decode(parts[0]).replace('</head>', `<style>${css}</style></head>`);
        url = URL.createObjectURL(new Blob([text], { type: 'application/xhtml+xml' }));
        const frame = document.createElement('iframe');
        frame.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;border:0;background:white';
        shown = new Promise(resolve => frame.addEventListener('load', resolve, { once: true }));
        frame.src = url;
        stage.replaceChildren(frame);
    }
    await shown;
    mark('shown');
    requestAnimationFrame(() => requestAnimationFrame(() => { mark('painted'); window.__floor.shown++ }));
};
const drain = new MessageChannel();
const pending = [];
drain.port1.onmessage = () => open(pending.shift());
Object.defineProperty(window, 'postMessage', {
    value: function (message) {
        if (message?.type === 'epub_path') { pending.push(message.file); drain.port2.postMessage(null); }
    }, writable: true, configurable: true,
});
"""

# The page's main thread as a timer loop sees it: each gap of 50 ms or more
# between its ticks (wall-clock ms), from the window being asked.
GAPS = r"""
const gaps = window.__gaps = [];
let last = performance.now();
const tick = () => {
    const now = performance.now();
    if (now - last >= 50) gaps.push([performance.timeOrigin + last, now - last]);
    last = now;
    if (gaps.length < 200) setTimeout(tick, 0);
};
setTimeout(tick, 0);
setTimeout(() => gaps.push(null), 20000);
"""

READER_SHOWN = r"""
const s = ReaderApp.state();
return s.open && !s.loading && s.path === arguments[0];
"""

# The page's own account of the open: its marks (wall-clock ms, turned into
# ms from the window being asked by the caller) and the sums of its
# measures (ms).
PAGE_MARKS = r"""
const t0 = performance.getEntriesByName('quirelle:message')[0]?.startTime;
if (t0 == null) return null;
const marks = {}, sums = {};
for (const e of performance.getEntriesByType('mark'))
    if (e.name.startsWith('quirelle:') && e.startTime >= t0) marks[e.name.slice(9)] ??= performance.timeOrigin + e.startTime;
for (const e of performance.getEntriesByType('measure'))
    if (e.name.startsWith('quirelle:') && e.startTime >= t0)
        sums[e.name.slice(9)] = (sums[e.name.slice(9)] ?? 0) + e.duration;
return { marks, sums };
"""


def watch_open(q, screen, path, shown, quiet=0.4, limit=120.0):
    """Asks the window to open `path`; returns (first change, settled, (t0 on
    the monotonic clock, t0 on the wall clock)) in ms. The screen is still while the engine takes
    the book's script: once it has been still for `quiet` s, `shown` is
    asked whether the book is on screen; until it is, the watch goes on.
    Once it is, the page is painted once more and watched as long again."""
    painted = False

    def settled():
        nonlocal painted
        if painted:
            return True
        if shown():
            q.session.execute_async(PAINTED)
            painted = True
        return False

    before = screen.grab()
    start = time.monotonic()
    wall = time.time()
    q.test_command("open", path=path)
    times, ok = screen.watch(before, start, settled, quiet, limit)
    if not ok:
        raise RuntimeError(f"{path} not shown after {limit} s")
    if times is None:
        return None
    return times[0], times[1], (start * 1000, wall * 1000)


def host_steps(q, t0):
    """The host's part, ms from the window being asked: the file read and
    encoded (the delivery script made), the script taken by the engine."""
    out = {}
    for stamp, event, _ in q.timed_trace():
        if stamp < t0:
            continue
        if event in ("script", "script-done") and event not in out:
            out[event] = stamp - t0
    return out


class Run:
    """One program, started fresh, with a reader page folder."""

    def __init__(self, folder):
        self.q = program.Quirelle(folder)

    def __enter__(self):
        self.q.__enter__()
        q = self.q
        q.wait_event("message")
        wait_until(lambda: q.js("return !!window.ReaderApp"), timeout=60, what="the page")
        self.screen = Screen(q.display)
        q.xdotool("mousemove", "5", str(self.screen.height - 5))
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        self.q.close()
        # The engine's processes end after the program: the next run does
        # not share the machine with them.
        time.sleep(1.0)


def reader_open(folder, path, previous, shots=None, label=""):
    with Run(folder) as r:
        q = r.q
        if previous:
            watch_open(q, r.screen, previous, lambda: q.js(READER_SHOWN, previous))
            time.sleep(0.3)
        q.js(GAPS)
        first, settled, (t0, wall) = watch_open(q, r.screen, path, lambda: q.js(READER_SHOWN, path))
        steps = host_steps(q, t0)
        if os.environ.get("BENCH_GAPS"):
            print("      main-thread gaps (at, ms):", [(round(a - wall), round(d)) for a, d in
                                                     (g for g in q.js("return window.__gaps") if g)])
        page = q.js(PAGE_MARKS) or {"marks": {}, "sums": {}}
        steps.update({k: v - wall for k, v in page["marks"].items()})
        steps.update({"Σ " + k: v for k, v in page["sums"].items()})
        steps["settled"] = settled
        if shots:
            q.screenshot(os.path.join(shots, f"{label}.png"))
        return first, settled, steps


def floor_open(folder, path, previous, entries, previous_entries):
    with Run(folder) as r:
        q = r.q
        q.js(FLOOR, *(previous_entries if previous else entries))
        # The reader's page gone from the screen before the clock starts.
        q.session.execute_async(PAINTED)
        time.sleep(0.3)
        want = 1
        if previous:
            watch_open(q, r.screen, previous, lambda: q.js("return window.__floor.shown === 1"))
            time.sleep(0.3)
            q.js("window.__floor.kind = arguments[0]; window.__floor.names = arguments[1]", *entries)
            want = 2
        first, settled, (t0, wall) = watch_open(q, r.screen, path,
                                                lambda: q.js(f"return window.__floor.shown === {want}"))
        steps = host_steps(q, t0)
        steps.update({k: v - wall for k, v in q.js("return window.__floor.marks").items()})
        steps["settled"] = settled
        return first, settled, steps


def steps_line(runs):
    """Medians of each step over runs, in the order they came."""
    keys = []
    for st in runs:
        keys += [k for k in st if k not in keys]
    med = {k: pct([st[k] for st in runs if k in st], 50) for k in keys}
    at = sorted((kv for kv in med.items() if not kv[0].startswith("Σ")), key=lambda kv: kv[1])
    sums = [kv for kv in med.items() if kv[0].startswith("Σ") and kv[1] >= 1]
    return ("at " + ", ".join(f"{k} {v:.0f}" for k, v in at)
            + ("; time in " + ", ".join(f"{k[2:]} {v:.0f}" for k, v in sums) if sums else ""))


def cell(values):
    return f"{len(values):2d} {pct(values, 50):6.0f} {pct(values, 95):6.0f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("runs", nargs="?", type=int, default=5)
    ap.add_argument("--books", default=",".join(KINDS))
    ap.add_argument("--pages", default="", help="page build folders to compare, comma-separated")
    ap.add_argument("--shots", default="", help="folder for a screenshot of each book's first page")
    ap.add_argument("--no-floor", action="store_true")
    ap.add_argument("--previous", default="", help="the kind of book open before a warm open (default: a short one)")
    ap.add_argument("--modes", default="cold,warm")
    args = ap.parse_args()
    build = os.environ.get("QUIRELLE_BUILD_DIR", os.path.join(HERE, "..", "..", "build-test"))
    tmp = tempfile.mkdtemp(prefix="quirelle-open-")
    pages = [p for p in args.pages.split(",") if p] or [os.path.join(build, "program")]
    folders = [program.program_folder(tmp, f"program{i}", reader=p) for i, p in enumerate(pages)]
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    # Each book's "warm" predecessor: a book of another kind.
    prev_path = os.path.join(tmp, "previous.epub")
    with open(prev_path, "wb") as f:
        f.write(KINDS[args.previous][1]() if args.previous else previous_book())
    prev_entries = first_page_entries(open(prev_path, "rb").read())
    print(f"open, window asked to screen settled (ms): n, p50, p95 of the first change and of the settled page;"
          f" {args.runs} runs each")
    for kind in args.books.split(","):
        name, make = KINDS[kind]
        data = make()
        path = os.path.join(tmp, f"{kind}.epub")
        with open(path, "wb") as f:
            f.write(data)
        entries = first_page_entries(data)
        print(f"\n{name} ({len(data) / 1e6:.2f} MB; floor: {entries[0]} {', '.join(entries[1])})", flush=True)
        for warm in [mode == "warm" for mode in args.modes.split(",")]:
            mode = "warm" if warm else "cold"
            previous = prev_path if warm else None
            results = {i: [] for i in range(len(folders))}
            steps = {i: [] for i in range(len(folders))}
            floor, floor_steps = [], []
            for run in range(args.runs):
                order = list(range(len(folders)))
                if run % 2:
                    order.reverse()
                for i in order:
                    shots = args.shots if run == 0 else None
                    f, s, st = reader_open(folders[i], path, previous, shots, f"{kind}-{mode}-page{i}")
                    results[i].append((f, s))
                    steps[i].append(st)
                if not args.no_floor:
                    f, s, st = floor_open(folders[0], path, previous, entries, prev_entries)
                    floor.append((f, s))
                    floor_steps.append(st)
            fs = [s for _, s in floor]
            for i in range(len(folders)):
                label = f"{mode} reader" + (f" [{os.path.basename(pages[i].rstrip('/'))}]" if len(folders) > 1 else "")
                ours = [s for _, s in results[i]]
                ratio = f"  {pct(ours, 50) / max(1, pct(fs, 50)):.1f}x / {pct(ours, 95) / max(1, pct(fs, 95)):.1f}x" \
                    if fs else ""
                print(f"  {label:34} first {cell([f for f, _ in results[i]])}  settled {cell(ours)}{ratio}",
                      flush=True)
                print("    " + steps_line(steps[i]), flush=True)
            if fs:
                print(f"  {mode + ' floor':34} first {cell([f for f, _ in floor])}  settled {cell(fs)}", flush=True)
                print("    " + steps_line(floor_steps), flush=True)

if __name__ == "__main__":
    main()
