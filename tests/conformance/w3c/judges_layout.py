# SPDX-License-Identifier: MIT
"""Judges of where pages go: fixed-layout pages and spreads, per-item
layout, viewport sizes and the initial containing block, and flow."""
import os
import re

from .driver import FAIL, SCRIPTS_OFF, Verdict, check, is_green, is_red, opened, opf_of, share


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
