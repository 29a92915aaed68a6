#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Page turns as the reader sees them: the real program under Xvfb, a real
key through X (XTEST), and the screen read back every few milliseconds
until it has been still for 400 ms. Prints, per book, p50 and p95 of the
time from the key to the first change on screen and to the last one (the
page settled), within a chapter and across a chapter boundary, beside the
engine's floor measured in the same program and run.

The floor: the same engine in the same window showing the book's own
documents with nothing of the reader's, scrolling one screen per key and
loading the next document at the end of one (its crossing). Its documents
come out of the same EPUB, as blob documents in a frame the size of the
window; for a book of pictures, each page's picture in turn.

Asserts nothing: the machines are shared and noisy. Compare the columns of
one run, not runs.

A crossing is measured after the reader has stayed `--dwell` seconds on
the section's last page (0.8 by default; a reader reading that page stays
longer, long enough for a long next section to be laid out ahead).

Usage: python3 tests/e2e/bench_screen.py [turns] [--books english,japanese,comic,megabyte,megabyte-ja]
       [--crossings N] [--dwell S]
       QUIRELLE_BUILD_DIR: the test build (default build-test).
"""
import argparse
import ctypes
import ctypes.util
import os
import re
import statistics
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "page"))
from quirelle_testing import books as B  # noqa: E402
from quirelle_testing import program  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402
from bench_page_turn import megabyte_chapters, percentile as pct, vertical_ruby_book  # noqa: E402
from bench_big_chapter import japanese_paragraphs  # noqa: E402
from quirelle_testing import japanese_books as J  # noqa: E402


# Levels of a colour channel (of 255) a pixel may move by unseen.
VISIBLE_LEVELS = 4


class Screen:
    """The X screen read through Xlib (an `import` takes ~80 ms, too slow to
    see a frame), and keys sent through XTEST, in this process."""

    def __init__(self, display):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11, self.xtst = x11, xtst
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = x11.XDefaultRootWindow(self.dpy)
        self.width, self.height = x11.XDisplayWidth(self.dpy, 0), x11.XDisplayHeight(self.dpy, 0)
        self.x11.XFree.argtypes = [ctypes.c_void_p]

    def grab(self):
        """The screen's pixels: (bytes per row, the rows' bytes)."""
        image = self.x11.XGetImage(self.dpy, self.root, 0, 0, self.width, self.height, 0xFFFFFFFF, 2)
        if not image:
            return (0, b"")
        # XImage: width, height, xoffset, format (4 ints), then char *data;
        # bytes_per_line is the 11th int after the pointer's slot.
        fields = ctypes.cast(image, ctypes.POINTER(ctypes.c_int))
        data = ctypes.cast(image + 16, ctypes.POINTER(ctypes.c_void_p)).contents.value
        bytes_per_line = fields[11]
        pixels = ctypes.string_at(data, bytes_per_line * self.height)
        self.x11.XFree(data)
        self.x11.XFree(image)
        return (bytes_per_line, pixels)

    @staticmethod
    def differs(a, b):
        """Whether a reader could see the change from screen `a` to `b`. The
        engine sometimes draws a glyph again with its edge one level of grey
        off (seen when another frame loads the same face): a few rows where
        no colour moved by more than a few levels are not a change."""
        if a == b:
            return False
        (line, pa), (_, pb) = a, b
        if not line or len(pa) != len(pb):
            return True
        rows = [y for y in range(0, len(pa), line) if pa[y:y + line] != pb[y:y + line]]
        if len(rows) > 8:
            return True
        return any(abs(pa[i] - pb[i]) > VISIBLE_LEVELS for y in rows for i in range(y, y + line))

    def key(self, name):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XFlush(self.dpy)

    def watch(self, before, start, settled, quiet=0.4, limit=20.0):
        """Reads the screen from `start` (time.monotonic()), when it was
        `before` (a grab()), until it has been still for `quiet` seconds and
        `settled()`, asked each time it has, says so; or until `limit`
        seconds have passed. Returns (first change, last change) in ms from
        `start`, or None when nothing changed, and whether it settled."""
        first = last = None
        current = before
        still_from = start
        while True:
            now = time.monotonic()
            shot = self.grab()
            if self.differs(current, shot):
                current = shot
                last = still_from = now
                first = first or now
            if now - still_from > quiet:
                if settled():
                    break
                still_from = time.monotonic()
                continue
            if now - start > limit:
                break
            time.sleep(0.002)
        times = None if first is None else ((first - start) * 1000, (last - start) * 1000)
        return times, now - start <= limit

    def turn(self, key, sync=None, quiet=0.4, limit=20.0):
        """Presses `key`; returns (first change, last change) in ms, or None
        for a key that changed nothing. The screen stands still while the
        page's main thread is busy: once it has been still for `quiet`
        seconds, `sync` is called (it returns when the page has painted
        again), and the screen is watched as long again from then."""
        synced = sync is None

        def settled():
            nonlocal synced
            if synced:
                return True
            sync()
            synced = True
            return False

        before = self.grab()
        start = time.monotonic()
        self.key(key)
        return self.watch(before, start, settled, quiet, limit)[0]


PAINTED = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))"


def novel(chapters=10, paragraphs=45):
    """English chapters of about 40 KB, as in a novel."""
    sentence = ("The sea was calm that morning and the ship moved slowly through the grey water, "
                "while the men on deck watched the horizon for any sign of land or weather. ")
    docs = []
    for c in range(chapters):
        body = f"<h1>Chapter {c + 1}</h1>" + "".join(
            f"<p>{sentence * (4 + (p % 5))}</p>" for p in range(paragraphs))
        docs.append((f"c{c + 1}.xhtml", J._document(f"Chapter {c + 1}", body, "en")))
    return J._book("A Novel", docs, {}, lang="en", book_lang="en")


def spine_documents(data):
    """The book's documents in spine order: (name, bytes, media type)."""
    z = zipfile.ZipFile(__import__("io").BytesIO(data))
    container = z.read("META-INF/container.xml").decode()
    opf_path = re.search(r'full-path="([^"]+)"', container).group(1)
    base = os.path.dirname(opf_path)
    opf = z.read(opf_path).decode()
    items = {m.group(1): m.group(2) for m in re.finditer(r'<item\b[^>]*?id="([^"]+)"[^>]*?href="([^"]+)"', opf)}
    items.update({m.group(2): m.group(1) for m in re.finditer(r'<item\b[^>]*?href="([^"]+)"[^>]*?id="([^"]+)"', opf)})
    # The book's style sheets go into each document: a blob document
    # cannot reach the files beside it.
    css = "".join(z.read(n).decode("utf-8", "replace") for n in z.namelist() if n.endswith(".css"))
    out = []
    for ref in re.findall(r'<itemref\b[^>]*?idref="([^"]+)"', opf):
        name = os.path.join(base, items[ref]) if base else items[ref]
        out.append(z.read(name).replace(b"</head>", f"<style>{css}</style></head>".encode(), 1))
    pictures = [n for n in z.namelist() if re.search(r"\.(png|jpe?g|gif|webp)$", n, re.I)]
    return out, [z.read(n) for n in sorted(pictures)]


# The floor: a frame of the window's size holding the book's documents one
# after another, one screen per key.
FLOOR = r"""
const [docs, pictures, vertical] = arguments;
document.body.replaceChildren();
document.body.style.margin = '0';
const frame = document.createElement('iframe');
frame.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0;background:white';
document.body.append(frame);
const urls = pictures.length
    ? pictures.map(b64 => URL.createObjectURL(new Blob([Uint8Array.from(atob(b64), c => c.charCodeAt(0))])))
    : docs.map(text => URL.createObjectURL(new Blob([text], { type: 'application/xhtml+xml' })));
let at = 0;
window.__floor = { crossed: 0 };
const show = i => {
    at = i;
    if (pictures.length) frame.srcdoc = '';
    frame.src = pictures.length ? urls[i] : urls[i];
};
const onKey = e => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    e.preventDefault(); e.stopImmediatePropagation();
    const w = frame.contentWindow, d = frame.contentDocument;
    const forward = vertical ? e.key === 'ArrowLeft' : e.key === 'ArrowRight';
    if (!forward) return;
    const se = d?.scrollingElement;
    if (!pictures.length && se) {
        if (vertical) {
            const max = se.scrollWidth - w.innerWidth;
            if (-se.scrollLeft < max - 2) { w.scrollBy(-w.innerWidth, 0); return }
        } else if (se.scrollTop + w.innerHeight < se.scrollHeight - 2) { w.scrollBy(0, w.innerHeight); return }
    }
    window.__floor.crossed++;
    show((at + 1) % urls.length);
};
window.addEventListener('keydown', onKey, true);
frame.addEventListener('load', () => frame.contentWindow.addEventListener('keydown', onKey, true));
show(0);
"""


def megabyte_japanese(chapters=3, size=1_000_000):
    """Vertical Japanese chapters with ruby of about `size` bytes each."""
    import random
    rng = random.Random(7)
    docs = [(f"c{c + 1}.xhtml", J._document(f"第{c + 1}章", f"<h1>第{c + 1}章</h1>" + japanese_paragraphs(rng, size), "ja",
                                           '<link rel="stylesheet" href="v.css"/>')) for c in range(chapters)]
    css = "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }"
    return J._book("長い章", docs, {"v.css": css}, spine_attrs=' page-progression-direction="rtl"')


def reader_turns(q, screen, key, back, turns, crossings, dwell):
    within, across = [], []
    # The reader's bars fade out some 800 ms after the first turn of a
    # book: the page is turned long before, and that turn is not counted.
    screen.turn(key, lambda: q.session.execute_async(PAINTED))
    time.sleep(1.0)
    for _ in range(turns):
        s0 = q.js("return ReaderApp.state().sectionIndex")
        t = screen.turn(key, lambda: q.session.execute_async(PAINTED))
        if t is None:
            break
        crossed = q.js("return ReaderApp.state().sectionIndex") != s0
        (across if crossed else within).append(t)
    n = q.js("return ReaderApp.state().spineLength")
    fixed = q.js("return ReaderApp.state().layout === 'pre-paginated'")
    if n > 1 and not fixed:
        for j in range(crossings):
            q.js("return ReaderApp.goTo(arguments[0])", 1 + j % (n - 1))
            time.sleep(0.8)
            screen.turn(back, lambda: q.session.execute_async(PAINTED))
            time.sleep(dwell)
            s0 = q.js("return ReaderApp.state().sectionIndex")
            t = screen.turn(key, lambda: q.session.execute_async(PAINTED))
            if t is None:
                continue
            crossed = q.js("return ReaderApp.state().sectionIndex") != s0
            (across if crossed else within).append(t)
    return within, across


def floor_turns(q, screen, docs, pictures, vertical, key, turns, crossings):
    import base64
    q.js(FLOOR, [d.decode("utf-8", "replace") for d in docs],
         [base64.b64encode(p).decode() for p in pictures], vertical)
    time.sleep(1.0)
    within, across = [], []
    for _ in range(turns):
        c0 = q.js("return window.__floor.crossed")
        t = screen.turn(key, lambda: q.session.execute_async(PAINTED))
        if t is None:
            continue
        (across if q.js("return window.__floor.crossed") != c0 else within).append(t)
    # Crossings on purpose: from the end of a document to the next.
    for _ in range(crossings if not pictures else 0):
        q.js("""const f = document.querySelector('iframe'), w = f.contentWindow, se = f.contentDocument.scrollingElement;
                if (arguments[0]) w.scrollTo(-se.scrollWidth, 0); else w.scrollTo(0, se.scrollHeight)""", vertical)
        time.sleep(0.8)
        c0 = q.js("return window.__floor.crossed")
        t = screen.turn(key, lambda: q.session.execute_async(PAINTED))
        if t is not None and q.js("return window.__floor.crossed") != c0:
            across.append(t)
        time.sleep(0.5)
    return within, across


def row(name, within, across):
    def cell(values, i):
        v = [x[i] for x in values]
        return f"{len(v):3d} {pct(v, 50):6.0f} {pct(v, 95):6.0f}"
    return f"{name:28} {cell(within, 0)} {cell(within, 1)}   {cell(across, 0)} {cell(across, 1)}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("turns", nargs="?", type=int, default=30)
    ap.add_argument("--books", default="english,japanese,comic,megabyte")
    ap.add_argument("--crossings", type=int, default=10)
    ap.add_argument("--dwell", type=float, default=0.8,
                    help="seconds on a section's last page before the crossing measured")
    args = ap.parse_args()
    build = os.environ.get("QUIRELLE_BUILD_DIR", os.path.join(HERE, "..", "..", "build-test"))
    cases = {
        "english": ("English novel", novel, "Right", "Left", False),
        "japanese": ("vertical Japanese, ruby", vertical_ruby_book, "Left", "Right", True),
        "comic": ("fixed-layout comic", lambda: B.fixed_layout(pages=60)[0], "Right", "Left", False),
        "megabyte": ("English, 1 MB chapters", megabyte_chapters, "Right", "Left", False),
        "megabyte-ja": ("vertical Japanese, 1 MB chapters", megabyte_japanese, "Left", "Right", True),
    }
    tmp = tempfile.mkdtemp(prefix="quirelle-screen-")
    folder = program.program_folder(tmp, "program", reader=os.path.join(build, "program"))
    print("page turn, real key to screen (ms): n, p50, p95 of the first change, then of the page settled")
    print(f"{'':28} {'within: first':>17} {'settled':>17}   {'across: first':>17} {'settled':>17}")
    for key_name in args.books.split(","):
        name, make, key, back, vertical = cases[key_name]
        data = make()
        path = os.path.join(tmp, f"{key_name}.epub")
        with open(path, "wb") as f:
            f.write(data)
        with program.Quirelle(folder, args=[path]) as q:
            q.wait_event("message")
            wait_until(lambda: q.js("return ReaderApp.state().open"), timeout=120, what="the book open")
            screen = Screen(q.display)
            q.xdotool("mousemove", "5", str(screen.height - 5))
            time.sleep(1.5)
            within, across = reader_turns(q, screen, key, back, args.turns, args.crossings, args.dwell)
            print(row(name, within, across), flush=True)
            docs, pictures = spine_documents(data)
            if key_name != "comic":
                pictures = []
            fw, fa = floor_turns(q, screen, docs, pictures, vertical, key, args.turns, args.crossings)
            print(row("  floor", fw, fa), flush=True)
            for label, ours, floor in (("within", within, fw), ("across", across, fa)):
                if ours and (floor or fw):
                    ref = floor or fw
                    print(f"  {label}: settled p95 {pct([x[1] for x in ours], 95) / max(1, pct([x[1] for x in ref], 95)):.1f}x the floor")


if __name__ == "__main__":
    main()
