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
import re
import sys
import tempfile
import time
import traceback
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from quirelle_testing.png import Image  # noqa: E402
from quirelle_testing.program import PROGRAM_DIR, Quirelle, program_folder  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402

DEFAULT_CORPUS = os.path.join(REPO, "..", "shared", "corpus", "w3c-tests")
PAGE_HELPERS = open(os.path.join(HERE, "w3c_page.js"), encoding="utf-8").read()

PASS, FAIL, PERSON, NA = "pass", "fail", "person", "n/a"
SCRIPTS_OFF = "scripts off by design"
# Book scripts stay off (EPUB RS 3.3 makes scripting a "should"); the "must"s
# about scripted content then do not apply. Such tests are counted apart.
OFF = "scripts off"
REQUIREMENTS = os.path.join(HERE, "REQUIREMENTS.md")


class Verdict(Exception):
    def __init__(self, result, reason=""):
        super().__init__(reason)
        self.result = result
        self.reason = reason


def check(condition, reason):
    if not condition:
        raise Verdict(FAIL, reason)


# ---------------------------------------------------------------------------
# Screenshots (decoded by quirelle_testing.png.Image)

def is_red(p):
    return p[0] > 170 and p[1] < 90 and p[2] < 90


def is_green(p):
    return p[1] > 100 and p[1] > p[0] + 40 and p[1] > p[2] + 40


def share(pixels, test):
    return sum(1 for p in pixels if test(p)) / max(1, len(pixels))


# ---------------------------------------------------------------------------
# The program

class Reader:
    """One run of the test build, reused for many books; restarted if it dies."""

    def __init__(self, shots=None):
        self.tmp = tempfile.mkdtemp(prefix="quirelle-w3c-")
        self.shots = shots
        self.q = None
        self.book = None

    def start(self):
        folder = program_folder(self.tmp, reader=PROGRAM_DIR)
        self.q = Quirelle(folder).__enter__()
        wait_until(lambda: self.q.js("return !!window.ReaderApp"), timeout=30, what="the reader page")

    def stop(self):
        if self.q:
            try:
                self.q.close()
            except Exception as e:  # a crashed program still leaves its log
                print(f"  (closing the program: {e})", file=sys.stderr)
            self.q = None

    def alive(self):
        try:
            return bool(self.q and self.q.js("return !!window.ReaderApp"))
        except Exception:
            return False

    def js(self, body, *args):
        """Runs `body` (an async function body using W.* helpers) in the page."""
        script = ("const done = arguments[arguments.length - 1];\n" + PAGE_HELPERS
                  + "\n(async () => {" + body + "\n})().then(v => done({ok: v === undefined ? null : v}),"
                  " e => done({err: String(e && e.stack || e)}));")
        out = self.q.js_async(script, *args)
        if out is None:
            raise RuntimeError("page script gave nothing back")
        if "err" in out:
            raise RuntimeError("page script failed: " + out["err"][:400])
        return out["ok"]

    def open(self, path, timeout=20):
        """Opens a book as the menu does; returns the reader state."""
        self.book = path
        self.q.js("ReaderApp.cleanup")
        self.q.test_command("open", path=path)
        last = {}

        def shown_or_failed():
            s = last["state"] = self.js("return W.state()")
            return s["error"] or (s["open"] and not s["loading"] and s["path"] == path)
        try:
            wait_until(shown_or_failed, timeout=timeout, interval=0.1, what="the book")
        except AssertionError:
            raise Verdict(FAIL, f"book not shown within {timeout}s (loading={last['state']['loading']})") from None
        if last["state"]["error"]:
            return last["state"]
        self.settle()
        return self.js("return W.state()")

    def settle(self, ms=150):
        self.js(f"await W.settle({int(ms)})")

    def state(self):
        return self.js("return W.state()")

    def frames(self):
        return self.js("return W.plainFrames()")

    def where(self):
        return self.js("return W.where()")

    def nav(self, how, arg=None):
        """next / prev / goTo(arg) / goLeft / goRight, then waits."""
        if arg is None:
            self.js(f"await ReaderApp.{how}()")
        else:
            self.js(f"await ReaderApp.{how}(arguments[0])", arg)
        self.settle(250)

    def shot(self, name):
        path = os.path.join(self.shots or self.tmp, name + ".png")
        self.q.page_screenshot(path)
        return Image(path)


# ---------------------------------------------------------------------------
# Book files (read, never copied): what the book itself declares.

def opf_of(book):
    with zipfile.ZipFile(book) as z:
        container = z.read("META-INF/container.xml").decode("utf-8", "replace")
        path = re.search(r'full-path="([^"]+)"', container).group(1)
        return z.read(path).decode("utf-8", "replace")


def title_dir_expected(book):
    """Base direction EPUB 3.3 gives the title: its own dir, else the
    package's, else none (the first strong character decides)."""
    opf = opf_of(book)
    pkg = re.search(r"<package\b[^>]*>", opf).group(0)
    title = re.search(r"<dc:title\b[^>]*>", opf).group(0)
    creator = re.search(r"<dc:creator\b[^>]*>", opf)
    d = lambda tag: (re.search(r'\bdir="(\w+)"', tag) or [None, None])[1] if tag else None
    pkg_dir = d(pkg)
    return {"title": d(title) or pkg_dir or "auto",
            "creator": d(creator.group(0) if creator else None) or pkg_dir or "auto"}


# ---------------------------------------------------------------------------
# Judges. Each takes (reader, book path) and raises Verdict or returns a reason
# for a pass.

def opened(r, book, need_text=None):
    s = r.open(book)
    check(not s["error"], f"open failed: {s['error']}")
    check(s["open"], "no book shown")
    if need_text:
        vis = r.js("return ReaderApp.visibleText()")
        check(need_text in vis, f"expected text {need_text!r} not visible; visible: {vis[:120]!r}")
    return s


def j_opens(r, book):
    opened(r, book)
    vis = r.js("return ReaderApp.visibleText()")
    check("Test passes" in vis, f"first page not rendered: {vis[:120]!r}")
    return "opened, first page shown"


def j_text(expect, forbid=None):
    def judge(r, book):
        opened(r, book)
        vis = r.js("return ReaderApp.visibleText()")
        check(expect in vis, f"{expect!r} not visible; visible: {vis[:160]!r}")
        if forbid:
            check(forbid not in vis, f"{forbid!r} visible")
        return f"{expect!r} visible"
    return judge


def j_images(r, book):
    opened(r, book)
    imgs = r.js("""const out = []
        for (const d of ReaderApp.contentDocuments()) for (const i of d.querySelectorAll('img, image')) {
            if (i.localName === 'img') { try { await i.decode() } catch {} }
            const rect = i.getBoundingClientRect()
            out.push({src: (i.getAttribute('src') || i.getAttribute('href') || i.getAttribute('xlink:href') || '').slice(0, 60),
                ok: i.localName === 'img' ? i.complete && i.naturalWidth > 0 : rect.width > 0,
                w: i.naturalWidth ?? 0, shown: rect.width > 0 && rect.height > 0})
        }
        return out""")
    check(imgs, "no image in the page")
    bad = [i["src"] for i in imgs if not (i["ok"] and i["shown"])]
    check(not bad, f"image(s) not decoded/shown: {bad}")
    return f"{len(imgs)} image(s) decoded and shown"


def j_audio(r, book):
    opened(r, book)
    res = r.js("""const a = ReaderApp.contentDocuments().flatMap(d => [...d.querySelectorAll('audio')])[0]
        if (!a) return {none: true}
        if (a.readyState < 1) {
            const ready = new Promise(res => { a.addEventListener('loadedmetadata', res, {once: true});
                a.addEventListener('error', res, {once: true}) })
            a.load()
            await Promise.race([ready, W.sleep(5000)])
        }
        return {ready: a.readyState, duration: a.duration, error: a.error && a.error.code,
            src: a.currentSrc.slice(0, 40), type: [...a.querySelectorAll('source')].map(s => s.type).join(',')}""")
    check(not res.get("none"), "no <audio> in the page")
    check(res["ready"] >= 1 and (res["duration"] or 0) > 0,
          f"audio not playable: readyState={res['ready']} duration={res['duration']} error={res['error']} type={res['type']}")
    return f"audio metadata loaded, {res['duration']:.1f}s"


def j_font(must_render):
    def judge(r, book):
        opened(r, book)
        res = r.js("""const doc = ReaderApp.contentDocument()
            await doc.fonts.ready
            const faces = [...doc.fonts].map(f => ({family: f.family.replace(/["']/g, ''), status: f.status}))
            const out = []
            for (const el of doc.body.querySelectorAll('*')) {
                const fam = doc.defaultView.getComputedStyle(el).fontFamily.split(',')[0].replace(/["']/g, '').trim()
                if (!faces.some(f => f.family === fam) || !el.textContent.trim()) continue
                if ([...el.children].some(c => doc.defaultView.getComputedStyle(c).fontFamily === doc.defaultView.getComputedStyle(el).fontFamily && c.textContent.trim())) continue
                const w = W.fontWidths(el)
                const w2 = W.fontWidths(el, 'sans-serif')
                out.push({fam, own: w.own, serif: w.fallback, sans: w2.fallback, text: el.textContent.trim().slice(0, 50),
                    status: faces.find(f => f.family === fam).status})
            }
            return {faces, used: out}""")
        faces, used = res["faces"], res["used"]
        check(faces, "the book's @font-face rules did not reach the document")
        check(used, "no element uses the book's font")
        u = used[0]
        differs = abs(u["own"] - u["serif"]) > 1 and abs(u["own"] - u["sans"]) > 1
        if must_render:
            check(u["status"] == "loaded", f"font {u['fam']!r} status {u['status']}")
            check(differs, f"sample renders at fallback width ({u['own']:.1f}px vs serif {u['serif']:.1f}px)")
            return f"font {u['fam']!r} loaded and used ({u['own']:.0f}px vs fallback {u['serif']:.0f}px)"
        check(u["status"] != "loaded" or not differs,
              f"font {u['fam']!r} rendered although obfuscated for another book ({u['own']:.0f}px vs {u['serif']:.0f}px)")
        return f"font {u['fam']!r} not used (status {u['status']})"
    return judge


def j_svg_pattern_fill(r, book):
    opened(r, book)
    res = r.js("""const out = []
        for (const d of ReaderApp.contentDocuments()) for (const el of d.querySelectorAll('path, rect, circle, ellipse, polygon')) {
            if (el.closest('pattern, defs, clipPath')) continue
            out.push(d.defaultView.getComputedStyle(el).fill)
        }
        return out""")
    check(res, "no SVG shape rendered")
    check(any("url(" in f for f in res), f"shape fill is {res[0]!r}, not the pattern")
    return "shape filled with the pattern (computed fill " + next(f for f in res if "url(" in f)[:40] + ")"


def j_svg_reference(r, book):
    opened(r, book)
    rect = r.js("""const img = ReaderApp.contentDocument().querySelector('img')
        if (!img) return null
        try { await img.decode() } catch {}
        return img.naturalWidth > 0 ? W.pageRect(img) : {broken: true}""")
    check(rect and not rect.get("broken"), "SVG <img> not decoded")
    px = r.shot("cnt-svg-css-reference").region(rect, step=2)
    ink = [p for p in px if min(p) < 200]
    solid = share(ink, lambda p: p[0] < 40 and 100 < p[1] < 160 and p[2] < 40)
    check(len(ink) > 0.1 * len(px), f"image mostly blank ({len(ink) / max(1, len(px)):.0%} drawn)")
    check(solid > 0.9, f"drawn pixels not solid green ({solid:.0%}): pattern shows through")
    g = solid
    return f"image solid green ({g:.0%} of pixels)"


def j_svg_visible(r, book):
    opened(r, book)
    res = r.js("""const svg = ReaderApp.contentDocument().querySelector('svg')
        if (!svg) return null
        const v = W.viewerRect(), p = W.pageRect(svg)
        return {p, v}""")
    check(res, "no inline svg")
    p, v = res["p"], res["v"]
    check(p["width"] > 10 and p["height"] > 10, f"svg has no size: {p}")
    check(p["left"] < v["left"] + v["width"] and p["left"] + p["width"] > v["left"]
          and p["top"] < v["top"] + v["height"], "svg outside the view")
    return f"svg shown {p['width']:.0f}x{p['height']:.0f}"


def j_align_last(r, book):
    """Each numbered instruction names the side the next block's last line
    must take; the block's last line box is measured."""
    opened(r, book)
    res = r.js(r"""const doc = ReaderApp.contentDocument(), out = []
        for (const p of doc.querySelectorAll('p')) {
            const m = /^(\d+)\. This test passes if the last line .*? aligned to the (left|right|center|centre)|^(\d+)\. This test passes if the last line .*?(justified|spans)/.exec(p.textContent.trim())
            if (!m) continue
            const block = p.nextElementSibling
            if (!block) continue
            const range = doc.createRange(); range.selectNodeContents(block)
            const rects = [...range.getClientRects()].filter(r => r.width > 0)
            const last = rects.reduce((a, b) => b.bottom > a.bottom + 2 || (Math.abs(b.bottom - a.bottom) <= 2 && b.right > a.right) ? b : a, rects[0])
            const lineLeft = Math.min(...rects.filter(r => Math.abs(r.bottom - last.bottom) <= 2).map(r => r.left))
            const lineRight = Math.max(...rects.filter(r => Math.abs(r.bottom - last.bottom) <= 2).map(r => r.right))
            const cs = doc.defaultView.getComputedStyle(block), br = block.getBoundingClientRect()
            const left = br.left + parseFloat(cs.paddingLeft), right = br.right - parseFloat(cs.paddingRight)
            out.push({n: m[1] ?? m[3], want: m[2] ?? m[4], left: lineLeft - left, right: right - lineRight, computed: cs.textAlignLast})
        }
        return out""")
    check(res, "no numbered instructions found")
    bad = []
    for t in res:
        want, l, rr = t["want"], t["left"], t["right"]
        ok = {"left": l < 3 and rr > 20, "right": rr < 3 and l > 20,
              "center": abs(l - rr) < 6 and l > 10, "centre": abs(l - rr) < 6 and l > 10,
              "justified": l < 3 and rr < 3, "spans": l < 3 and rr < 3}[want]
        if not ok:
            bad.append(f"#{t['n']} wants {want}, line gaps left {l:.0f}px right {rr:.0f}px (text-align-last: {t['computed']})")
    check(not bad, "; ".join(bad))
    return f"{len(res)} blocks aligned as instructed"


def j_fullwidth(r, book):
    opened(r, book)
    res = r.js(r"""const doc = ReaderApp.contentDocument()
        const p = [...doc.querySelectorAll('p')].find(p => /[a-f0-9]{6}/.test(p.textContent) && /[\u3040-\u30ff]/.test(p.textContent))
        if (!p) return null
        const adv = re => { const w = doc.createTreeWalker(p, NodeFilter.SHOW_TEXT); const out = []
            for (let n = w.nextNode(); n; n = w.nextNode()) for (let i = 0; i < n.length; i++) if (re.test(n.data[i])) {
                const r = doc.createRange(); r.setStart(n, i); r.setEnd(n, i + 1); const b = r.getBoundingClientRect(); out.push(Math.max(b.width, b.height)) }
            return out.reduce((a, b) => a + b, 0) / Math.max(1, out.length) }
        return {latin: adv(/[a-z0-9]/), kana: adv(/[\u3040-\u30ff]/), tt: doc.defaultView.getComputedStyle(p).textTransform}""")
    check(res, "test block not found")
    check(abs(res["latin"] - res["kana"]) < 1.5,
          f"Latin advance {res['latin']:.1f}px vs Japanese {res['kana']:.1f}px (text-transform: {res['tt']})")
    return f"Latin letters full-width ({res['latin']:.1f}px = {res['kana']:.1f}px)"


EPUB_CSS_PROPS = {
    "word-break": "wordBreak", "text-underline-position": "textUnderlinePosition",
    "hyphens": "webkitHyphens", "line-break": "webkitLineBreak", "text-align-last": "textAlignLast",
}


def declared_epub_css(book):
    """(spine href, selector or None, element index among styled, property, value)
    for every -epub- declaration of the book's documents, in order."""
    out = []
    with zipfile.ZipFile(book) as z:
        for name in sorted(z.namelist()):
            if not name.endswith(".xhtml") or "nav" in name:
                continue
            text = z.read(name).decode("utf-8", "replace")
            text = re.sub(r"<!--.*?-->", "", text, flags=re.S)
            for sel, body in re.findall(r"([^{}<>]+)\{([^}]*)\}", "".join(re.findall(r"<style[^>]*>(.*?)</style>", text, flags=re.S))):
                for prop, value in re.findall(r"-epub-([a-z-]+)\s*:\s*([^;]+)", body):
                    out.append((os.path.basename(name), sel.strip(), None, prop, value.strip()))
            # Only elements inside <body>: the reader styles <html> and <body> itself.
            inner = text.split("<body", 1)[-1].split(">", 1)[-1]
            styled = re.findall(r"<(\w+)[^>]*\sstyle=\"([^\"]*)\"", inner)
            for i, (_, style) in enumerate(styled):
                for prop, value in re.findall(r"-epub-([a-z-]+)\s*:\s*([^;]+)", style):
                    out.append((os.path.basename(name), None, i, prop, value.strip()))
    return out


def j_epub_css(r, book):
    """Every -epub- declaration of the book must reach the computed style of
    the element it is on, in every document of the spine."""
    decls = [d for d in declared_epub_css(book) if d[3] in EPUB_CSS_PROPS]
    check(decls, "no -epub- declarations found in the book")
    opened(r, book)
    bad, seen = [], 0
    # Per-document matching by the spine href each declaration came from.
    spine = r.js("return W.spine()")
    for index, item in enumerate(spine):
        mine = [d for d in decls if item["id"].endswith("/" + d[0]) or item["id"] == d[0]]
        if not mine:
            continue
        r.nav("goTo", index)
        for doc_name, sel, i, prop, value in mine:
            got = r.js("""const [sel, i, prop] = arguments
                const doc = ReaderApp.contentDocument()
                const el = sel ? doc.querySelector(sel) : doc.body.querySelectorAll('[style]')[i]
                return el ? doc.defaultView.getComputedStyle(el)[prop] : null""", sel, i, EPUB_CSS_PROPS[prop])
            seen += 1
            want = value.replace("!important", "").strip()
            if got != want:
                bad.append(f"{doc_name}: -epub-{prop}: {want} computes to {got!r}")
    check(seen, "declarations not matched to documents")
    check(not bad, "; ".join(bad))
    return f"{seen} -epub- declarations applied"


# -- fixed layout --------------------------------------------------------------

def screens(r, book, limit=8):
    """Steps through the book with next(); returns the pages on each screen."""
    opened(r, book)
    out = []
    for _ in range(limit):
        f = r.frames()
        out.append([{"page": x["page"], "slot": x["slot"], "host": x["host"]} for x in f])
        before = r.where()
        r.nav("next")
        if r.where() == before:
            break
    return out


def fmt_screens(sc):
    return " | ".join(",".join(f"{x['page']}{x['slot'][0]}" for x in s) for s in sc)


def pages_in_order(sc, count=4):
    seq = [x["page"] for s in sc for x in sorted(s, key=lambda x: x["slot"] != "left")]
    dedup = []
    for p in seq:
        if not dedup or dedup[-1] != p:
            dedup.append(p)
    return dedup == list(range(1, count + 1))


def j_fxl_pages(r, book):
    sc = screens(r, book)
    check(all(x["host"] == "foliate-fxl" for s in sc for x in s), "pages not laid out as fixed pages")
    check(pages_in_order(sc), f"pages not in spine order: {fmt_screens(sc)}")
    return "fixed pages in spine order: " + fmt_screens(sc)


def j_fxl_spreads(r, book):
    sc = screens(r, book)
    check(pages_in_order(sc), f"pages not consecutive: {fmt_screens(sc)}")
    inner = sc[1:-1] if len(sc) > 2 else []
    check(all(len(s) == 2 for s in inner), f"blank or single page inside the book: {fmt_screens(sc)}")
    check(any(len(s) == 2 for s in sc), f"never two pages side by side: {fmt_screens(sc)}")
    return "spreads: " + fmt_screens(sc)


def j_fxl_slot(page, slot):
    def judge(r, book):
        sc = screens(r, book)
        hits = [x for s in sc for x in s if x["page"] == page]
        check(hits, f"page {page} never shown: {fmt_screens(sc)}")
        check(all(x["slot"] == slot for x in hits), f"page {page} in slot {hits[0]['slot']}, not {slot}: {fmt_screens(sc)}")
        return f"page {page} on the {slot}: {fmt_screens(sc)}"
    return judge


def j_fxl_combined(r, book):
    sc = screens(r, book)
    together = [s for s in sc if {x["page"]: x["slot"] for x in s} == {2: "left", 3: "right"}]
    check(together, f"pages 2 and 3 not one spread (2 left, 3 right): {fmt_screens(sc)}")
    return "2|3 in one spread: " + fmt_screens(sc)


def j_fxl_spread_any(r, book):
    sc = screens(r, book)
    check(pages_in_order(sc), f"pages not in order: {fmt_screens(sc)}")
    return "consistent: " + fmt_screens(sc)


def j_fxl_spread_both(r, book):
    sc = screens(r, book)
    check(pages_in_order(sc), f"pages not in order: {fmt_screens(sc)}")
    check(all(len(s) == 2 for s in sc[1:-1]) and any(len(s) == 2 for s in sc), f"not in spreads: {fmt_screens(sc)}")
    narrow = portrait_screens(r, book)
    check(any(len(s) == 2 for s in narrow), f"no spreads in a portrait view: {fmt_screens(narrow)}")
    return f"spreads wide ({fmt_screens(sc)}) and portrait ({fmt_screens(narrow)})"


def portrait_screens(r, book):
    """Same book with the view made portrait (narrow), as on a tall window."""
    r.js("const v = W.view(); v.style.width = '480px'; v.style.marginInline = 'auto'")
    try:
        r.settle(300)
        r.nav("goTo", 0)
        out = []
        for _ in range(8):
            out.append([{"page": x["page"], "slot": x["slot"], "host": x["host"]} for x in r.frames()])
            before = r.where()
            r.nav("next")
            if r.where() == before:
                break
        return out
    finally:
        r.js("const v = W.view(); v.style.width = ''; v.style.marginInline = ''")
        r.settle(200)


def j_fxl_spread_landscape(r, book):
    sc = screens(r, book)
    check(any(len(s) == 2 for s in sc), f"landscape view: no spreads: {fmt_screens(sc)}")
    narrow = portrait_screens(r, book)
    check(all(len(s) == 1 for s in narrow), f"portrait view still in spreads: {fmt_screens(narrow)}")
    return f"spreads in landscape ({fmt_screens(sc)}), single pages in portrait"


def j_fxl_spread_none(r, book):
    sc = screens(r, book)
    check(pages_in_order(sc), f"pages not in order: {fmt_screens(sc)}")
    check(all(len(s) == 1 and s[0]["slot"] == "center" for s in sc), f"not single centred pages: {fmt_screens(sc)}")
    return "single centred pages: " + fmt_screens(sc)


def j_fxl_center(r, book):
    sc = screens(r, book)
    check(sc and len(sc[0]) == 1 and sc[0][0]["page"] == 1 and sc[0][0]["slot"] == "center",
          f"page 1 not alone in the centre: {fmt_screens(sc)}")
    return "page 1 centred alone: " + fmt_screens(sc)


def j_fxl_break(r, book):
    sc = screens(r, book)
    check([sorted(x["page"] or 0 for x in s) for s in sc] == [[1, 2], [3, 4]],
          f"not two spreads 1|2, 3|4: {fmt_screens(sc)}")
    return "two spreads: " + fmt_screens(sc)


def layouts(r, book):
    """Renderer that shows each spine item: foliate-fxl (fixed pages) or the
    paginator (reflowable)."""
    s = opened(r, book)
    out = []
    for i in range(s["spineLength"]):
        r.nav("goTo", i)
        f = r.frames()
        out.append({"host": f[0]["host"] if f else None, "text": f[0]["text"][:40] if f else "",
                    "slot": f[0]["slot"] if f else None})
    return out


def kind(host):
    return {"foliate-fxl": "pre-paginated", "foliate-paginator": "reflowable"}.get(host, str(host))


def expected_layouts(book):
    opf = opf_of(book)
    glob = re.search(r'property="rendition:layout"\s*>\s*([\w-]+)', opf)
    default = glob.group(1) if glob else "reflowable"
    out = []
    for itemref in re.findall(r"<itemref\b[^>]*>", re.sub(r"<!--.*?-->", "", opf, flags=re.S)):
        props = re.search(r'properties="([^"]*)"', itemref)
        props = props.group(1).split() if props else []
        lay = default
        for p in props:
            if p.startswith("rendition:layout-"):
                lay = p[len("rendition:layout-"):]
                break  # the first one counts
        out.append(lay)
    return out


def j_layout_per_item(r, book):
    want = expected_layouts(book)
    got = layouts(r, book)
    bad = [f"item {i + 1}: {kind(g['host'])} (wants {w})" for i, (g, w) in enumerate(zip(got, want)) if kind(g["host"]) != w]
    check(not bad, "; ".join(bad))
    return "per-item layout as declared: " + ", ".join(want)


def j_layout_both_spread(r, book):
    want = expected_layouts(book)
    got = layouts(r, book)
    bad = [f"item {i + 1}: {kind(g['host'])} (wants {w})" for i, (g, w) in enumerate(zip(got, want)) if kind(g["host"]) != w]
    check(not bad, "; ".join(bad))
    opf = re.sub(r"<!--.*?-->", "", opf_of(book), flags=re.S)
    refs = re.findall(r"<itemref\b[^>]*>", opf)
    for i, ref in enumerate(refs):
        if "page-spread-left" in ref:
            check(got[i]["slot"] == "left", f"item {i + 1} (page-spread-left) in slot {got[i]['slot']}")
    return "layouts and spread slots as declared"


def j_viewport_meta(r, book):
    s = opened(r, book)
    sizes = []
    for i in range(s["spineLength"]):
        r.nav("goTo", i)
        f = r.js("return W.frames().map(f => ({w: f.frame.offsetWidth, h: f.frame.offsetHeight, scale: f.scale, page: f.page}))")
        sizes += [x for x in f if x not in sizes]
    check(len({(round(x["w"]), round(x["h"]), round(x["scale"], 3)) for x in sizes}) == 1,
          f"pages differ in size or scale: {sizes}")
    before = sizes[0]["scale"]
    r.js("await ReaderApp.setSettings({zoom: 1.5})")
    r.settle(300)
    after = r.js("return W.frames()[0]?.scale")
    r.js("await ReaderApp.setSettings({zoom: 'fit-page'})")
    check(after and abs(after - before) > 0.05, f"zoom has no effect (scale {before:.2f} -> {after})")
    return f"{len(sizes)} page size(s) identical, zoom works ({before:.2f} -> {after:.2f})"


# ICB / clipping tests look at the pixels of each page's frame.

def page_pixels(r, book, pages):
    """{page number: pixels} of the requested pages, from screenshots."""
    s = opened(r, book)
    out = {}
    for i in range(s["spineLength"]):
        r.nav("goTo", i)
        frames = r.js("return W.frames().map(f => ({page: f.page ?? (ReaderApp.state().sectionIndex ?? 0) + 1, rect: W.pageRect(f.doc.documentElement), frame: f.rect}))")
        if not frames:
            continue
        img = r.shot(f"{os.path.basename(book)}-{i + 1}")
        for f in frames:
            page = f["page"]
            if page is None:
                continue
            if page in pages and page not in out:
                out[page] = img.region(f["frame"])
    # pages without "Page N" text: map by spine position
    return out


def spine_pixels(r, book):
    """Pixels of each spine item's frame (index -> pixels), one per screen."""
    s = opened(r, book)
    out = []
    for i in range(s["spineLength"]):
        r.nav("goTo", i)
        res = r.js("""const want = arguments[0]
            const f = W.frames()
            return f.map(x => ({rect: x.rect, text: x.text.slice(0, 60)}))""", i)
        img = r.shot(f"{os.path.basename(book)}-{i + 1}")
        out.append((res, img))
    return out


def frame_of_item(r, i):
    """The frame showing spine item i (a spread shows two; the other item's
    frame is told apart by the document the goTo loaded last)."""
    return r.js("""const i = arguments[0]
        const docs = ReaderApp.contentDocuments()
        const view = W.view()
        const fr = W.frames()
        if (fr.length === 1) return fr[0].rect
        // In a spread, the side the renderer reports for item i.
        const sec = view.book.sections[i]
        const side = view.renderer.getSpreadOf?.(sec)?.side
        const pick = fr.find(f => f.slot === side) ?? fr[0]
        return pick.rect""", i)


def item_pixels(r, book, items):
    s = opened(r, book)
    out = {}
    for i in items:
        if i >= s["spineLength"]:
            continue
        r.nav("goTo", i)
        rect = frame_of_item(r, i)
        out[i] = (rect, r.shot(f"{os.path.basename(book)}-{i + 1}").region(rect, step=2))
    return out


def j_icb_no_red(items):
    def judge(r, book):
        px = item_pixels(r, book, items)
        check(len(px) == len(items), f"pages {items} not all shown")
        bad = [f"page {i + 1}: {share(p, is_red):.1%} red" for i, (_, p) in px.items() if share(p, is_red) > 0.002]
        check(not bad, "content outside the viewport shows: " + "; ".join(bad))
        return f"no red on pages {[i + 1 for i in items]}"
    return judge


def j_icb_multi(r, book):
    px = item_pixels(r, book, [0, 1])
    check(len(px) == 2, "pages not shown")
    r1, r2 = share(px[0][1], is_red), share(px[1][1], is_red)
    check(r1 <= 0.002, f"page 1 shows red ({r1:.1%}) outside its viewport")
    check(r2 > 0.02, f"page 2 shows no red band ({r2:.1%}): its own wider viewport not used")
    return f"page 1 clipped (red {r1:.1%}), page 2 wider (red {r2:.1%})"


def j_icb_same(r, book):
    px = item_pixels(r, book, [0, 1])
    check(len(px) == 2, "pages not shown")
    (ra, a), (rb, b) = px[0], px[1]
    check(abs(ra["width"] - rb["width"]) < 2 and abs(ra["height"] - rb["height"]) < 2,
          f"page sizes differ: {ra['width']:.0f}x{ra['height']:.0f} vs {rb['width']:.0f}x{rb['height']:.0f}")
    n = min(len(a), len(b))
    diff = sum(1 for x, y in zip(a[:n], b[:n]) if max(abs(x[k] - y[k]) for k in range(3)) > 40) / max(1, n)
    check(diff < 0.02, f"pages look different ({diff:.1%} of pixels differ)")
    return f"pages identical ({diff:.2%} differ)"


def j_icb_device(r, book):
    px = item_pixels(r, book, [0])
    check(px, "page not shown")
    rect, p = px[0]
    v = r.js("return W.viewerRect()")
    fills = rect["width"] >= v["width"] * 0.97 or rect["height"] >= v["height"] * 0.97
    check(share(p, is_red) > 0.005, f"no red band at right/bottom ({share(p, is_red):.1%})")
    check(fills, f"page {rect['width']:.0f}x{rect['height']:.0f} does not fill the view {v['width']:.0f}x{v['height']:.0f}")
    return "page fills the view with red band"


def j_svg_icb(r, book):
    px = item_pixels(r, book, [1, 2])
    check(len(px) == 2, "SVG pages not shown")
    p2, p3 = px[1][1], px[2][1]
    check(share(p2, is_red) > 0.3 and share(p2, is_green) < 0.01,
          f"page 2 not only red: red {share(p2, is_red):.0%}, pattern {share(p2, is_green):.1%}")
    check(share(p3, is_green) > 0.02, f"page 3 has no star band ({share(p3, is_green):.1%} pattern)")
    return "page 2 solid red, page 3 shows the star band"


def j_align_x_center(r, book):
    s = opened(r, book)
    r.nav("goTo", 1)
    res = r.js("""const doc = ReaderApp.contentDocument(), v = W.viewerRect()
        const range = doc.createRange(); range.selectNodeContents(doc.body)
        const rects = [...range.getClientRects()].filter(r => r.width > 0)
        const fr = doc.defaultView.frameElement.getBoundingClientRect()
        const sc = doc.defaultView.frameElement.offsetWidth ? fr.width / doc.defaultView.frameElement.offsetWidth : 1
        const vis = rects.map(r => ({l: fr.left + r.left * sc, r: fr.left + r.right * sc})).filter(r => r.r > v.left && r.l < v.left + v.width)
        const l = Math.min(...vis.map(r => r.l)), rr = Math.max(...vis.map(r => r.r))
        return {l, r: rr, vl: v.left, vr: v.left + v.width}""")
    gap_l, gap_r = res["l"] - res["vl"], res["vr"] - res["r"]
    check(abs(gap_l - gap_r) < 0.05 * (res["vr"] - res["vl"]),
          f"content not centred: {gap_l:.0f}px left vs {gap_r:.0f}px right")
    return f"content centred ({gap_l:.0f}/{gap_r:.0f}px)"


# -- flow ----------------------------------------------------------------------

def renderer_flow(r):
    return r.js("""const v = W.view(); const rd = v?.renderer
        const doc = ReaderApp.contentDocument()
        return {flow: rd?.getAttribute('flow'), sections: rd?.getContents?.().length,
            columns: doc ? doc.defaultView.getComputedStyle(doc.documentElement).columnWidth : null}""")


def j_flow_paginated(r, book):
    opened(r, book)
    r.nav("goTo", 1)
    f = renderer_flow(r)
    check(f["flow"] == "paginated" and f["columns"] not in (None, "auto"), f"not paginated: {f}")
    a = r.where()
    r.nav("next")
    b = r.where()
    check(a["index"] == b["index"] and a["cfi"] != b["cfi"], "next did not turn a page within the chapter")
    return "paginated in columns; next turns pages"


def j_flow_scrolled_doc(r, book):
    opened(r, book)
    r.nav("goTo", 1)
    f = renderer_flow(r)
    check(f["flow"] == "scrolled", f"documents not scrolled: renderer flow {f['flow']!r}")
    a = r.where()
    r.nav("next")
    b = r.where()
    check(b["index"] is not None and a["index"] is not None, "section index unknown")
    return "each document scrolls"


def j_flow_continuous(r, book):
    opened(r, book)
    # The scripted variant counts only where the book's script has run.
    shown = r.js("return W.shownText(ReaderApp.contentDocument())")
    if re.search(r"does not support scripting", shown or "", re.I):
        raise Verdict(FAIL, SCRIPTS_OFF + ": the page shows its no-scripting text")
    r.nav("goTo", 1)
    f = renderer_flow(r)
    check(f["flow"] == "scrolled", f"not scrolled: renderer flow {f['flow']!r}")
    check((f["sections"] or 0) > 1, "scrolling shows one document at a time, not the whole book continuously")
    return "one continuous scroll"


# -- navigation ------------------------------------------------------------------

def toc_click(r, n):
    """Activates the n-th link of the reader's TOC widget as a click would."""
    r.js("""const a = document.querySelectorAll('#toc a[data-href]')[arguments[0]]
        if (!a) throw new Error('no TOC link ' + arguments[0]); a.click()""", n)
    r.settle(300)


def j_nav_access(r, book):
    s = opened(r, book)
    check(len(s["toc"]) >= 1, "TOC empty")
    r.nav("goTo", s["spineLength"] - 1) if s["spineLength"] > 1 else None
    toc_click(r, 0)
    want = s["toc"][0]["href"].split("#")[0]
    vis = r.js("return ReaderApp.visibleText()")
    idx = r.state()["sectionIndex"]
    spine = r.js("return W.spine()")
    check(idx is not None and spine[idx]["id"] == want, f"TOC link went to item {idx}, wants {want}")
    return f"TOC link works ({want}: {vis[:40]!r})"


def j_nav_spine(r, book):
    s = opened(r, book)
    check(len(s["toc"]) == 2, f"TOC has {len(s['toc'])} entries, wants 2")
    spine = r.js("return W.spine()")
    for n, item in enumerate(s["toc"]):
        toc_click(r, n)
        idx = r.state()["sectionIndex"]
        want = item["href"].split("#")[0]
        check(idx is not None and spine[idx]["id"] == want, f"TOC link {n + 1} went to item {idx}, wants {want}")
    return "both TOC links reachable and working"


def j_nav_hidden(r, book):
    msg = j_nav_spine(r, book)
    spine = r.js("return W.spine()")
    nav_i = next((i for i, s in enumerate(spine) if "nav" in s["id"]), None)
    check(nav_i is not None, "nav document not in the spine")
    r.nav("goTo", nav_i)
    shown = r.js("return [...ReaderApp.contentDocument().querySelectorAll('nav li')].filter(W.shown).length")
    check(shown == 1, f"in-spine nav shows {shown} items, wants 1 (its own hiding honoured)")
    return msg + "; in-spine nav shows 1"


def j_nav_no_list_style(r, book):
    s = opened(r, book)
    check(s["toc"], "TOC empty")
    res = r.js("""return [...document.querySelectorAll('#toc li')].map(li => {
        const cs = getComputedStyle(li); const ol = getComputedStyle(li.parentElement)
        return cs.listStyleType + '/' + cs.display + '/' + ol.listStyleType })""")
    check(res, "TOC widget empty")
    numbered = [x for x in res if x.split("/")[1] == "list-item" and x.split("/")[0] != "none"]
    check(not numbered, f"TOC items numbered: {numbered[:2]}")
    return "TOC widget shows no numbering"


def j_toc_labels(labels):
    def judge(r, book):
        s = opened(r, book)
        got = [t["label"] for t in s["toc"]]
        widget = r.js("return [...document.querySelectorAll('#toc a, #toc span')].map(a => a.textContent.trim())")
        check(got == labels and widget == labels, f"TOC labels {widget or got}, want {labels}")
        return f"TOC labels {labels}"
    return judge


# -- package ------------------------------------------------------------------------

def j_creator(name):
    def judge(r, book):
        opened(r, book)
        shown = r.js("return document.getElementById('book-author').textContent")
        check(shown.startswith(name), f"author shown {shown!r}, wants {name!r} first")
        return f"author {shown!r}"
    return judge


def j_title(title):
    def judge(r, book):
        opened(r, book)
        shown = r.js("return document.getElementById('book-title').textContent")
        check(shown == title, f"title shown {shown!r}, wants {title!r}")
        return f"title {shown!r}"
    return judge


def j_ui_dir(which):
    def judge(r, book):
        want = title_dir_expected(book)[which]
        opened(r, book)
        el = "book-title" if which == "title" else "book-author"
        got = r.js("const e = document.getElementById(arguments[0]); return {dir: e.dir, cs: getComputedStyle(e).direction, text: e.textContent}", el)
        if want == "auto":
            check(got["dir"] == "auto", f"{which} {got['text']!r}: dir={got['dir']!r}, wants auto (first strong character)")
        else:
            check(got["cs"] == want and got["dir"] in (want, ""),
                  f"{which} {got['text']!r}: dir={got['dir']!r} direction={got['cs']}, wants {want}")
        return f"{which} direction {want}"
    return judge


def j_spine_len(n):
    def judge(r, book):
        s = opened(r, book)
        check(s["spineLength"] == n, f"spine has {s['spineLength']} items, wants {n}")
        return f"spine has {n} item(s)"
    return judge


def j_no_nav_in_spine(r, book):
    """The itemref of the nav document is commented out; the spine the reader
    built must not contain it."""
    s = opened(r, book)
    spine = r.js("return W.spine()")
    navs = [x["id"] for x in spine if re.search(r"(^|/)nav\.x?html$", x["id"])]
    check(not navs, f"commented-out itemref in the spine: {navs}")
    return f"spine of {s['spineLength']} without the nav document"


def j_metainf_manifest(r, book):
    s = opened(r, book)
    check(s["spineLength"] == 1, f"spine has {s['spineLength']} items")
    a = r.where()
    r.nav("next")
    check(r.where()["index"] == a["index"], "another document reachable")
    return "only the one page"


def j_zip_error(r, book):
    s = r.open(book)
    check(s["error"] is not None, "split archive opened instead of being refused")
    check(not s["open"], "a book is shown")
    return f"refused: {s['error']['kind']}"


def j_xml_error(r, book):
    s = r.open(book)
    if s["error"]:
        return f"reader reported {s['error']['kind']}"
    err = r.js("""return ReaderApp.contentDocuments().some(d => d.querySelector('parsererror'))
        || W.text(ReaderApp.contentDocument() ?? document).includes('error on line')""")
    check(err, "malformed document shown without any error")
    return "parse error shown"


def j_dup_hyperlink(r, book):
    opened(r, book)
    spine = r.js("return W.spine()")
    first = next(i for i, s in enumerate(spine) if spine.count(s) > 1 or [x['id'] for x in spine].count(s["id"]) > 1)
    r.js("""const a = ReaderApp.contentDocument().querySelector('a[href]'); a.click()""")
    r.settle(400)
    idx = r.state()["sectionIndex"]
    check(idx == first, f"link went to spine item {idx}, wants the first duplicate {first}")
    return f"link went to item {first}"


def j_dup_rendering(r, book):
    s = opened(r, book)
    seen = [r.state()["sectionIndex"]]
    for _ in range(s["spineLength"] + 2):
        r.nav("next")
        i = r.state()["sectionIndex"]
        if i != seen[-1]:
            seen.append(i)
    check(seen[:4] == [0, 1, 2, 3], f"next visits items {seen}, wants 0,1,2,3")
    return "all duplicates shown in turn"


def j_svg_order(r, book):
    opened(r, book)
    pages = []
    for _ in range(8):
        m = re.search(r"Page (\d)", r.js("return W.text(ReaderApp.contentDocument())"))
        if m and (not pages or pages[-1] != int(m.group(1))):
            pages.append(int(m.group(1)))
        before = r.where()
        r.nav("next")
        if r.where() == before:
            break
    check(pages == [1, 2, 3, 4], f"pages seen {pages}")
    return "paged through SVG pages 1-4"


def j_progression_ltr(r, book):
    s = opened(r, book)
    check(s["dir"] == "ltr", f"progression {s['dir']}")
    a = r.state()["sectionIndex"]
    for _ in range(6):
        r.nav("goRight")
        if r.state()["sectionIndex"] != a:
            break
    b = r.state()["sectionIndex"]
    check(b == (a or 0) + 1, f"moving right went from item {a} to {b}")
    return "moving right goes forward"


def j_unique_id(r, book):
    other = book.replace("pkg-unique-id.epub", "pkg-unique-id_duplicate.epub") if "_duplicate" not in book \
        else book.replace("_duplicate", "")
    a = opened(r, book)
    r.nav("goTo", a["spineLength"] - 1)
    b = opened(r, other)
    check(b["title"] != a["title"], "second book shown with the first's title")
    check(b["sectionIndex"] in (0, None), f"second book opened at the first's position ({b['sectionIndex']})")
    return "books with the same identifier kept apart"


def j_foreign_fallback_bad(r, book):
    s = r.open(book)
    alive = r.alive()
    check(alive, "program died")
    if s["error"]:
        return f"refused: {s['error']['kind']}"
    shown = r.js("return ReaderApp.contentDocuments().map(d => d.contentType + ' ' + W.text(d).slice(0, 40))")
    check(not shown or all("octet" not in x and "psd" not in x for x in shown), f"unsupported item rendered: {shown}")
    return "skipped without a crash"


def j_data_url(r, book):
    s = opened(r, book)
    check(s["spineLength"] == 2, f"spine has {s['spineLength']} items")
    res = r.js("""const img = ReaderApp.contentDocument().querySelector('img, image, object, embed')
        if (!img) return {none: true}
        try { await img.decode?.() } catch {}
        return {tag: img.localName, ok: img.localName !== 'img' || img.naturalWidth > 0, shown: W.shown(img)}""")
    check(not res.get("none"), "data: image element missing from page 1")
    check(res["ok"] and res["shown"], f"data: image not shown: {res}")
    return "data: SVG shown in page 1"


def j_file_urls(r, book):
    """No file: URL of the book may show a local file. The cleaner drops
    frames whose page could not be the book's, so the book's iframes may be
    gone; those that remain must stay empty."""
    with zipfile.ZipFile(book) as z:
        declared = sum(len(re.findall(r"<iframe\b[^>]*\ssrc=\"file:", z.read(n).decode("utf-8", "replace")))
                       for n in z.namelist() if n.endswith(".xhtml"))
    check(declared, "the book declares no file: iframe")
    opened(r, book)
    res = r.js("""return [...ReaderApp.contentDocument().querySelectorAll('iframe')].map(f => {
        let t = null; try { t = f.contentDocument ? W.text(f.contentDocument) : null } catch { t = null }
        return {src: f.getAttribute('src'), text: t} })""")
    leaked = [x["src"] for x in res if x["text"]]
    check(not leaked, f"file: content loaded: {leaked}")
    return f"{declared} file: iframes: {len(res)} left empty, {declared - len(res)} removed"


def j_footnote(expect_popup, page):
    def judge(r, book):
        opened(r, book)
        if page:
            r.nav("goTo", page)
        r.js("""const doc = ReaderApp.contentDocument()
            const a = doc.querySelector('a[epub\\\\:type~="noteref"], a[href*="#"]') ?? doc.querySelector('a[href]')
            if (!a) throw new Error('no link'); a.click()""")
        r.settle(600)
        s = r.state()
        check(s["footnoteOpen"] == expect_popup,
              "footnote popup " + ("did not open" if expect_popup else "opened for a <title>"))
        if s["footnoteOpen"]:
            r.js("document.getElementById('footnote-close')?.click()")
        return "popup opened" if expect_popup else "no popup"
    return judge


# -- scripting ---------------------------------------------------------------------

def j_script_result(r, book):
    """Passes only when the book's script reported success on screen."""
    s = opened(r, book)
    texts = []
    for i in range(min(s["spineLength"], 3)):
        if i:
            r.nav("goTo", i)
        texts.append(r.js("""const out = []
            for (const d of ReaderApp.contentDocuments()) {
                out.push(W.shownText(d))
                for (const f of d.querySelectorAll('iframe, object')) { try { const cd = f.contentDocument; if (cd) out.push(W.shownText(cd)) } catch {} }
            }
            return out.join(' ')"""))
    text = " ".join(texts)
    if re.search(r"does not support scripting", text, re.I):
        raise Verdict(FAIL, SCRIPTS_OFF + ": the page shows its no-scripting text")
    check(re.search(r"Test passes|test passes\.", text) and not re.search(r"Test fails", text),
          f"{SCRIPTS_OFF}: no success text from the book's script; shown: {text[:120]!r}")
    return "script reported success"


def j_script_fallback(r, book):
    opened(r, book)
    text = r.js("return W.shownText(ReaderApp.contentDocument())")
    check("followed through the scripted content fallback" in text,
          f"scripted item shown instead of its manifest fallback: {text[:100]!r}")
    return "manifest fallback of the scripted item shown"


def j_cc_script(r, book):
    opened(r, book)
    res = r.js("""const doc = ReaderApp.contentDocument(); const f = doc.querySelector('iframe')
        if (!f) return null
        let inner = ''; try { inner = W.text(f.contentDocument) } catch {}
        const b = f.getBoundingClientRect()
        return {w: b.width, h: b.height, attrW: +f.getAttribute('width'), attrH: +f.getAttribute('height'), inner, host: W.text(doc)}""")
    check(res, "no iframe")
    check(res["inner"], "iframe shows nothing (iframes not supported)")
    check(abs(res["w"] - res["attrW"]) < 8 and abs(res["h"] - res["attrH"]) < 8,
          f"iframe {res['w']:.0f}x{res['h']:.0f}, declared {res['attrW']}x{res['attrH']}")
    check("must not be able to modify" in res["host"] or "200×200" in res["host"], "host text changed")
    return "iframe content shown; host text and iframe size unchanged"


def j_no_remote(r, book):
    opened(r, book)
    res = r.js("""const doc = ReaderApp.contentDocument(), win = doc.defaultView
        const remote = win.performance.getEntriesByType('resource').map(e => e.name).filter(n => /^https?:/.test(n))
        const red = [...doc.querySelectorAll('.paint_red')].map(p => win.getComputedStyle(p).color)
        const imgs = [...doc.querySelectorAll('img')].filter(i => /^https?:/.test(i.src) && i.naturalWidth > 0).length
        return {remote, red, imgs}""")
    check(not res["remote"], f"remote requests made: {res['remote'][:3]}")
    check(not res["imgs"], "remote image loaded")
    check(all(c not in ("rgb(255, 0, 0)",) for c in res["red"]), f"remote stylesheet applied: {res['red']}")
    return "no remote resource fetched (note: the sandbox also has no network)"


def j_no_script_ran(r, book):
    opened(r, book)
    text = r.js("return W.shownText(ReaderApp.contentDocument())")
    check("No script has been executed" in text, f"script ran before consent: {text[:100]!r}")
    return "no script ran"


def j_mol_ignore(r, book):
    s = opened(r, book)
    for i in range(s["spineLength"]):
        r.nav("goTo", i)
        t = r.js("return W.shownText(ReaderApp.contentDocument())")
        if "Call me Ishmael" in t:
            return "text of the overlay document shown normally"
    raise Verdict(FAIL, "overlay document text never shown")


# ---------------------------------------------------------------------------
# The judge table, by test book (the file name without .epub).

PERSON_AUDIO = (PERSON, "media overlay playback must be heard (no read-aloud in the reader)")
JUDGES = {
    "cnt-css-fonts_ot": j_font(True),
    "cnt-css-fonts_tt": j_font(True),
    "cnt-css-fonts_woff": j_font(True),
    "cnt-svg-css": j_svg_pattern_fill,
    "cnt-svg-css-inclusion": j_svg_pattern_fill,
    "cnt-svg-css-reference": j_svg_reference,
    "cnt-svg-embedded": j_svg_visible,
    "css-epub-hyphens": (PERSON, "hyphens placement is judged by eye"),
    "css-epub-line-break": (PERSON, "line-break positions before 々/ぁ are judged by eye"),
    "css-epub-text-align-last": j_align_last,
    "css-epub-text-transform": j_fullwidth,
    "css-epub-text-underline-position": j_epub_css,
    "css-epub-word-break": j_epub_css,
    "fxl-layout-duplication": (NA, "checks EPUBCheck, not a reader"),
    "lay-pp-layout-duplication": (NA, "checks EPUBCheck, not a reader"),
    "fxl-page-spread-break": j_fxl_break,
    "fxl-page-spread-center": j_fxl_center,
    "fxl-spine-overrides_behave-as-global": j_layout_per_item,
    "fxl-spine-overrides_behave-as-global-bis": j_layout_per_item,
    "fxl-spine-overrides_duplicate": j_layout_per_item,
    "lay-fxl-layout-default": j_layout_per_item,
    "lay-fxl-layout-pre-paginated": j_fxl_pages,
    "lay-fxl-layout-pre-paginated-spreads": j_fxl_spreads,
    "lay-pp-layout-pre-paginated-spreads": j_fxl_spreads,
    "lay-fxl-orientation-default": (PERSON, "orientation on a desktop window is judged by eye"),
    "lay-fxl-orientation-landscape": (PERSON, "landscape notice or rotation is judged by eye"),
    "lay-fxl-page-spread-combined": j_fxl_combined,
    "lay-fxl-page-spread-left": j_fxl_slot(2, "left"),
    "lay-pp-page-spread-left": j_fxl_slot(2, "left"),
    "lay-fxl-page-spread-right": j_fxl_slot(1, "right"),
    "lay-pp-page-spread-right": j_fxl_slot(1, "right"),
    "lay-fxl-spread-auto": j_fxl_spread_any,
    "lay-fxl-spread-default": j_fxl_spread_any,
    "lay-fxl-spread-both": j_fxl_spread_both,
    "lay-fxl-spread-landscape": j_fxl_spread_landscape,
    "lay-fxl-spread-none": j_fxl_spread_none,
    "lay-fxl-svg-icb_multi": j_svg_icb,
    "lay-pp-svg-icb_multi": j_svg_icb,
    "lay-fxl-xhtml-icb": j_icb_no_red([0]),
    "lay-fxl-xhtml-icb_device_sizes": j_icb_device,
    "lay-fxl-xhtml-icb_invalid_meta": j_icb_no_red([0, 1]),
    "lay-pp-xhtml-icb_invalid_meta": j_icb_no_red([0, 1]),
    "lay-fxl-xhtml-icb_multi": j_icb_multi,
    "lay-pp-xhtml-icb_multi": j_icb_multi,
    "lay-fxl-xhtml-icb_multi_declarations": j_icb_same,
    "lay-pp-xhtml-icb_multi_declarations": j_icb_same,
    "lay-fxl-xhtml-icb_repeated-in-meta": j_icb_no_red([0, 1]),
    "lay-pp-xhtml-icb_repeated-in-meta": j_icb_no_red([0, 1]),
    "lay-fxl-xhtml-icb_units": j_icb_same,
    "lay-pp-xhtml-icb_units": j_icb_same,
    "lay-page-layout-both": j_layout_per_item,
    "lay-page-layout-both-spread": j_layout_both_spread,
    "lay-pkg-flow-paginated": j_flow_paginated,
    "lay-pkg-flow-scrolled-continuous": j_flow_continuous,
    "lay-pkg-flow-scrolled-doc": j_flow_scrolled_doc,
    "lay-pp-spine-overrides_behave-as-global": j_layout_per_item,
    "lay-pp-spine-overrides_image-only-pp": j_layout_per_item,
    "lay-pp-spine-overrides_image-only-reflow": j_layout_per_item,
    "lay-pp-spine-overrides_image-spine-pp": j_layout_per_item,
    "lay-pp-spine-overrides_image-spine-reflow": j_layout_per_item,
    "lay-reflow-align-x-center": j_align_x_center,
    "lay-rendition-flow-pre-pag": j_layout_per_item,
    "lay-viewport-meta-prop": j_viewport_meta,
    "mol-ignore": j_mol_ignore,
    "nav-access": j_nav_access,
    "nav-non-text_img": j_toc_labels(["Start page", "Description of the Abbey of Sénanque"]),
    "nav-non-text_img_title": j_toc_labels(["Start page", "Description of the Abbey of Sénanque"]),
    "nav-spine_in-spine": j_nav_spine,
    "nav-spine_in-spine-hidden-toc-html": j_nav_hidden,
    "nav-spine_in-spine-no-list-style": j_nav_no_list_style,
    "ocf-font_obfuscation_bis": j_font(False),
    "ocf-metainf-inc": j_opens,
    "ocf-metainf-manifest": j_metainf_manifest,
    "ocf-package_arbitrary": j_text("Test passes if you see this", "Test fails"),
    "ocf-url_link-path-absolute": j_images,
    "ocf-url_manifest": j_text("Test passes if this page opens"),
    "ocf-url_origin": (PERSON, "needs two user profiles"),
    "ocf-url_parse-leaking-relative": j_script_result,
    "ocf-url_parse-path-absolute": j_script_result,
    "ocf-url_relative": j_text("Test passes if this page opens"),
    "ocf-zip-mult": j_zip_error,
    "pkg-collections-unknown": j_opens,
    "pkg-creator-order": j_creator("Dave Cramer"),
    "pkg-dir-auto_root-rtl": j_ui_dir("title"),
    "pkg-dir-auto_root-unset": j_ui_dir("title"),
    "pkg-dir_creator-rtl": j_ui_dir("creator"),
    "pkg-dir_rtl-root-ltr": j_ui_dir("title"),
    "pkg-dir_rtl-root-unset": j_ui_dir("title"),
    "pkg-dir_unset-root-rtl": j_ui_dir("title"),
    "pkg-dir_unset-root-unset": j_ui_dir("title"),
    "pkg-linked-records": j_title("Package metadata title!"),
    "pkg-manifest-unknown": j_opens,
    "pkg-meta-unknown": j_opens,
    "pkg-spine-duplicate-item-hyperlink": j_dup_hyperlink,
    "pkg-spine-duplicate-item-rendering": j_dup_rendering,
    "pkg-spine-duplicate-item-ui": (PERSON, "separate bookmarks for each copy are judged in the UI"),
    "pkg-spine-order-svg": j_svg_order,
    "pkg-spine-progression_ltr": j_progression_ltr,
    "pkg-spine-unknown": j_opens,
    "pkg-unique-id": j_unique_id,
    "pkg-unique-id_duplicate": j_unique_id,
    "pss-support": j_footnote(True, 0),
    "pss-support_ignore-title": j_footnote(False, 1),
    "pub-cmt-avif": j_images,
    "pub-cmt-gif": j_images,
    "pub-cmt-jxl": j_images,
    "pub-cmt-png": j_images,
    "pub-cmt-webp": j_images,
    "pub-cmt-mp3": j_audio,
    "pub-cmt-mp4": j_audio,
    "pub-cmt-opus": j_audio,
    "pub-data-urls_top-level-content": j_data_url,
    "pub-external-links": (PERSON, "opening the system browser after consent is judged by a person"),
    "pub-external-links_consent": (PERSON, "the consent prompt for mailto: is judged by a person"),
    "pub-file-urls": j_file_urls,
    "pub-foreign_bad-fallback": j_foreign_fallback_bad,
    "pub-foreign_json-spine": j_text("Test passes if you see this text"),
    "pub-foreign_xml-suffix-spine": j_text("Test passes if you see this text"),
    "pub-xml-names": j_xml_error,
    "pub-xml-non-validating_comment": j_no_nav_in_spine,
    "pub-xml-non-validating_unclosed": j_xml_error,
    "scr-not-support_ccscript-modify-host": j_cc_script,
    "scr-not-support_ccscript-modify-size": j_cc_script,
    "scr-readingsystem-features": j_script_result,
    "scr-readingsystem-support": j_script_result,
    "scr-readingsystem-support_iframe": j_script_result,
    "scr-readingsystem-support_iframe_svg": j_script_result,
    "scr-readingsystem-support_svg": j_script_result,
    "scr-storage-delete": (PERSON, "needs closing and reopening the program and the UI's storage control"),
    "scr-support": j_script_result,
    "scr-support-fallback": j_script_fallback,
    "scr-support_iframe": j_script_result,
    "scr-support_origin": j_script_result,
    "scr-support_origin_unique": j_script_result,
    "scr-support_scrolled-continuous": j_flow_continuous,
    "scr-support_scrolled-doc": j_flow_scrolled_doc,
    "scr-support_svg": j_script_result,
    "sec-untrusted-consent_network": j_no_remote,
    "sec-untrusted-consent_scripting": j_no_script_ran,
}
for _name in ("mol-audio", "mol-audio-exceeding-clipend", "mol-audio-no-clipbegin", "mol-audio-no-clipend",
              "mol-css", "mol-navigation", "mol-support_xhtml", "mol-support_xhtml-fxl", "mol-support_xhtml-load",
              "mol-support_xhtml-load-fxl", "mol-support_xhtml-load-next", "mol-support_xhtml-load-next-fxl",
              "mol-timing-synchronization", "mol-timing-synchronization_fxl",
              "mol-timing-synchronization_multiple_audio", "mol-timing-synchronization_multiple_audio-fxl",
              "mol-timing-synchronization_svg", "mol-timing-synchronization_svg-fxl", "mol-tts_multi", "mol-tts_single"):
    JUDGES[_name] = PERSON_AUDIO


# Judges must be able to fail: each is also run on a book where its condition
# is false (the wrong book, or the opposite expectation); all must fail.
SELF_CHECKS = [
    ("cnt-css-fonts_ot via obfuscated-font book", "ocf-font_obfuscation_bis", j_font(True)),
    ("obfuscation judge on a book whose font must render", "cnt-css-fonts_tt", j_font(False)),
    ("no-red judge on a page with a red band", "lay-pp-xhtml-icb_multi", j_icb_no_red([0, 1])),
    ("identical-pages judge on two different pages", "lay-pp-xhtml-icb_multi", j_icb_same),
    ("slot judge asked for the wrong side", "lay-fxl-page-spread-left", j_fxl_slot(2, "right")),
    ("no-spread judge on a spread book", "lay-fxl-spread-auto", j_fxl_spread_none),
    ("text judge on the decoy text", "ocf-package_arbitrary", j_text("Test fails if you see this")),
    ("zip-error judge on a good book", "pkg-meta-unknown", j_zip_error),
    ("spine length judge on a 4-item spine", "pkg-spine-duplicate-item-rendering", j_spine_len(1)),
    ("creator judge with another first creator", "pkg-creator-order", j_creator("Wendy Reid")),
    ("solid-green judge on the pattern-filled SVG", "cnt-svg-css-inclusion", j_svg_reference),
    ("pattern judge on the solid-green SVG", "cnt-svg-css-reference", j_svg_pattern_fill),
    ("full-width judge on a book without full-width", "css-epub-word-break", j_fullwidth),
    ("align-last judge on a book without the blocks", "css-epub-word-break", j_align_last),
    ("image judge on a book without images", "ocf-url_manifest", j_images),
    ("xml error judge on a well-formed book", "pkg-meta-unknown", j_xml_error),
]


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


# ---------------------------------------------------------------------------
# Index, peers, table

def load_index(corpus):
    rows = []
    with open(os.path.join(corpus, "INDEX.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            if not line.strip():
                continue
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            row["key"] = row["file"][:-len(".epub")]
            m = re.match(r"(\d+)/(\d+) pass \(fail (\d+), n/a (\d+), untested (\d+)\)", row.get("peers_epub33_consolidated", ""))
            row["peers"] = {"pass": int(m.group(1)), "of": int(m.group(2)), "fail": int(m.group(3))} if m else None
            rows.append(row)
    return rows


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


def print_table(results):
    sections = []
    for res in results:
        if res["section"] not in sections:
            sections.append(res["section"])
    head = f"{'section':<24} {'passed':>6} {'judged':>6} {'person':>6} {'n/a':>4} | {'ours':>5} | {'peers avg':>9}"
    print(head)
    print("-" * len(head))

    def line(label, rows):
        judged = [r for r in rows if r["result"] in (PASS, FAIL)]
        passed = sum(r["result"] == PASS for r in judged)
        person = sum(r["result"] == PERSON for r in rows)
        na = sum(r["result"] == NA for r in rows)
        peered = [r for r in judged if r["peers"]]
        # Average per peer reader on the same judged tests (9 readers published).
        avg = sum(r["peers"]["pass"] for r in peered) / 9 if peered else 0
        rate = f"{passed / len(judged):.0%}" if judged else "-"
        prate = f"{avg:.1f}/{len(peered)}" if peered else "-"
        print(f"{label:<24} {passed:>6} {len(judged):>6} {person:>6} {na:>4} | {rate:>5} | {prate:>9}")
        return passed, len(judged)

    for sec in sections:
        line(sec, [r for r in results if r["section"] == sec])
    print("-" * len(head))
    pm, jm = line("total 'must'", [r for r in results if r["level"] == "must"])
    pa, ja = line("total all", results)
    off = [r for r in results if r["result"] == OFF]
    if off:
        print(f"{SCRIPTS_OFF}: {len(off)} ({sum(r['level'] == 'must' for r in off)} 'must'),"
              " outside the counts above")
    return pm, jm, pa, ja


def requirement_counts(path=REQUIREMENTS):
    """Rows of the requirements table by status: met, not met, n/a."""
    counts = {}
    if not os.path.exists(path):
        return counts
    with open(path, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) >= 6 and cells[0].startswith("`"):
                status = cells[3].strip("* ").split()[0].lower() if cells[3].strip("* ") else "?"
                counts[status] = counts.get(status, 0) + 1
    return counts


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
