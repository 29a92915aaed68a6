# SPDX-License-Identifier: MIT
"""Test books that scroll, or that mix writing modes and page progressions.

Each builder returns the bytes of one EPUB with the facts the tests check.
"""
from .epub import container, package, write_epub, xhtml
from .png import png

RENDITION = '<package prefix="rendition: http://www.idpf.org/vocab/rendition/#" '
NAV_ITEM = ("nav", "nav.xhtml", "application/xhtml+xml", "nav")
TEXT = "Words run on and on across the page so that there is plenty to scroll through. "
JA_TEXT = "絵巻は右から左へ繰り広げられ、読む人は少しずつ先へ進んでゆく。"


def _nav(names, lang="en"):
    return xhtml("Contents", '<nav epub:type="toc"><ol>' + "".join(
        f'<li><a href="{n}">{i + 1}</a></li>' for i, n in enumerate(names)) + "</ol></nav>", lang=lang)


def _epub(title, lang, docs, meta="", spine_attrs="", spine_props=None, extra=None):
    """docs: [(file name, xhtml)]; extra: more files {name: (media type, data)}."""
    manifest = [NAV_ITEM]
    files = {"META-INF/container.xml": container(), "OEBPS/nav.xhtml": _nav([n for n, _ in docs], lang)}
    for i, (name, text) in enumerate(docs):
        manifest.append((f"d{i}", name, "application/xhtml+xml", ""))
        files[f"OEBPS/{name}"] = text
    for name, (mtype, data) in (extra or {}).items():
        manifest.append((name.replace(".", "-"), name, mtype, ""))
        files[f"OEBPS/{name}"] = data
    props = spine_props or [""] * len(docs)
    opf = package(title, "Scroll Maker", lang, manifest, [(f"d{i}", p) for i, p in enumerate(props)],
                  meta_extra=meta, spine_attrs=spine_attrs)
    files["OEBPS/package.opf"] = opf.replace("<package ", RENDITION, 1)
    return write_epub(files)


def scrolled_manga(layout="pre-paginated", pages=4):
    """A manga read top to bottom (rendition:flow scrolled-continuous), its
    pages tall images; `layout` is the book's rendition:layout."""
    docs, extra = [], {}
    for i in range(1, pages + 1):
        extra[f"p{i}.png"] = ("image/png", png(60, 160, [(200, 40, 40), (40, 160, 40), (40, 60, 200)][i % 3]))
        head = ('<meta name="viewport" content="width=600, height=1600"/>'
                '<style>html,body{margin:0;padding:0}img{display:block;width:600px;height:1600px}</style>'
                if layout == "pre-paginated" else "")
        docs.append((f"p{i}.xhtml", xhtml(f"P{i}", f'<p id="label">P{i}</p><img src="p{i}.png" alt="P{i}"/>',
                                          head_extra=head)))
    meta = (f'<meta property="rendition:layout">{layout}</meta>'
            '<meta property="rendition:flow">scrolled-continuous</meta>')
    return _epub("Tall Manga", "en", docs, meta=meta, extra=extra), {"pages": pages}


def emakimono(flow="scrolled-doc"):
    """A right-to-left vertical-rl scroll that asks to be scrolled, long
    enough to go on well past the window on the left."""
    css = "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }"
    body = "".join(f"<p>{JA_TEXT * 4}</p>" for _ in range(40))
    docs = [("scroll.xhtml", xhtml("絵巻", body, lang="ja", head_extra=f"<style>{css}</style>"))]
    meta = f'<meta property="rendition:flow">{flow}</meta>'
    return _epub("絵巻", "ja", docs, meta=meta, spine_attrs=' page-progression-direction="rtl"'), {}


def picture_scroll(pictures=10, flow="scrolled-doc"):
    """A right-to-left picture scroll (emakimono): one vertical-rl document
    of `pictures` images side by side, each as tall as the view and in its
    own colour, then a document of notes."""
    colours = [(200, 40, 40), (40, 160, 40), (40, 60, 200), (200, 160, 30), (140, 40, 160)]
    extra = {f"s{i}.png": ("image/png", png(120, 60, colours[i % len(colours)])) for i in range(pictures)}
    css = ("html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }"
           " div.scroll img { height: 100%; } img { display: block; }")
    images = "".join(f'<img id="s{i}" src="s{i}.png" alt="{i + 1}"/>' for i in range(pictures))
    docs = [("scroll.xhtml", xhtml("絵巻", f'<div class="scroll">{images}</div>', lang="ja",
                                   head_extra=f"<style>{css}</style>")),
            ("notes.xhtml", xhtml("解説", f"<p>{JA_TEXT}</p>", lang="ja",
                                  head_extra=f"<style>{css}</style>"))]
    meta = f'<meta property="rendition:flow">{flow}</meta>'
    return _epub("絵巻物", "ja", docs, meta=meta, spine_attrs=' page-progression-direction="rtl"'), {
        "pictures": pictures}


def ltr_book_with_vertical_chapter(mode="vertical-lr", ppd=None):
    """Three chapters of a left-to-right book; the middle one is set in
    `mode` and runs over several pages. The last one is marked."""
    vertical = f"html {{ writing-mode: {mode}; -epub-writing-mode: {mode}; }}"
    docs = [("c1.xhtml", xhtml("One", "<h1>Chapter One</h1><p>Short opening chapter.</p>")),
            ("c2.xhtml", xhtml("Two", "<h1>Chapter Two</h1>" + "".join(f"<p>{TEXT * 6}</p>" for _ in range(30)),
                               head_extra=f"<style>{vertical}</style>")),
            ("c3.xhtml", xhtml("Three", '<h1 id="last">Chapter Three</h1><p>The end.</p>'))]
    attrs = f' page-progression-direction="{ppd}"' if ppd else ""
    return _epub("Mixed Modes", "en", docs, spine_attrs=attrs), {"last": 2}


def rtl_fixed_with_cover(cover_spread=None, pages=4):
    """A right-to-left fixed-layout book whose first item is a cover image;
    `cover_spread` is that item's spine property (None for none)."""
    docs, extra = [], {"cover.png": ("image/png", png(60, 80, (30, 30, 120)))}
    head = ('<meta name="viewport" content="width=600, height=800"/>'
            '<style>html,body{margin:0;width:600px;height:800px}img{display:block;width:600px;height:800px}</style>')
    docs.append(("cover.xhtml", xhtml("Cover", '<img id="cover" src="cover.png" alt="cover"/>', head_extra=head)))
    for i in range(2, pages + 1):
        docs.append((f"p{i}.xhtml", xhtml(f"P{i}", f'<p id="label">P{i}</p>', head_extra=head)))
    meta = ('<meta property="rendition:layout">pre-paginated</meta>'
            '<meta property="rendition:spread">landscape</meta>')
    props = [cover_spread or ""] + [""] * (pages - 1)
    data = _epub("Cover First", "ja", docs, meta=meta, spine_attrs=' page-progression-direction="rtl"',
                 spine_props=props, extra=extra)
    return data, {"side": {"rendition:page-spread-center": "center", None: "center"}.get(
        cover_spread, "left" if cover_spread and cover_spread.endswith("left") else "right")}
