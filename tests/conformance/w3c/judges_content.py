# SPDX-License-Identifier: MIT
"""Judges of what a page renders: text, images, audio, fonts, SVG and the
-epub- prefixed CSS properties."""
import os
import re
import zipfile

from .driver import FAIL, Verdict, check, opened, share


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


def j_mol_ignore(r, book):
    s = opened(r, book)
    for i in range(s["spineLength"]):
        r.nav("goTo", i)
        t = r.js("return W.shownText(ReaderApp.contentDocument())")
        if "Call me Ishmael" in t:
            return "text of the overlay document shown normally"
    raise Verdict(FAIL, "overlay document text never shown")


# -- CSS -------------------------------------------------------------------------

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
