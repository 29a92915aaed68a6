# SPDX-License-Identifier: MIT
"""The test books, made at test time.

Each builder returns the bytes of one EPUB (or of a deliberately broken file)
together with facts the tests check against, so that expected values come
from the book and are not repeated by hand in the tests.
"""
import hashlib
import io
import os
import zipfile

from .epub import container, package, write_epub, xhtml
from .png import png


LOREM = ("Reading is a conversation with the page; every line carries the eye forward and every "
         "paragraph rests it. ")


def paragraphs(tag, count, words=LOREM):
    return "".join(f"<p>{tag} paragraph {i + 1}. {words * 3}</p>" for i in range(count))


# ---- books ---------------------------------------------------------------

def reflowable_epub3(flow=None):
    """EPUB 3 with a nested nav, three chapters long enough for several
    pages each, and a footnote reference in chapter 1. `flow` sets the
    book's rendition:flow."""
    note_text = "The footnote explains the first marker."
    ch1 = xhtml("Chapter One",
                '<h1 id="c1">Chapter One</h1><p>Opening words of the book'
                '<a epub:type="noteref" href="notes.xhtml#n1" id="r1">1</a>.</p>'
                + paragraphs("First", 24),
                head_extra='<link rel="stylesheet" href="style.css"/>')
    ch2 = xhtml("Chapter Two", '<h1 id="c2">Chapter Two</h1><p class="styled">Second chapter begins.</p>'
                + paragraphs("Second", 24) + '<h2 id="c2s">Section Two B</h2>' + paragraphs("Later", 10),
                head_extra='<link rel="stylesheet" href="style.css"/>')
    ch3 = xhtml("Chapter Three", '<h1 id="c3">Chapter Three</h1><p>Third chapter begins.</p>'
                + paragraphs("Third", 12) + '<img src="pic.png" alt="picture" id="pic"/>'
                + '<img src="images/unlisted.png" alt="unlisted" id="unlisted"/>',
                head_extra='<link rel="stylesheet" href="style.css"/>')
    notes = xhtml("Notes", f'<aside epub:type="footnote" id="n1"><p>{note_text}</p></aside>')
    nav = xhtml("Contents", '<nav epub:type="toc"><ol>'
                '<li><a href="ch1.xhtml">Chapter One</a></li>'
                '<li><a href="ch2.xhtml">Chapter Two</a><ol><li><a href="ch2.xhtml#c2s">Section Two B</a></li></ol></li>'
                '<li><a href="ch3.xhtml">Chapter Three</a></li></ol></nav>')
    style = "p.styled { color: rgb(200, 0, 0); } body { font-family: serif; }"
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("c1", "ch1.xhtml", "application/xhtml+xml", ""),
                ("c2", "ch2.xhtml", "application/xhtml+xml", ""),
                ("c3", "ch3.xhtml", "application/xhtml+xml", ""),
                ("notes", "notes.xhtml", "application/xhtml+xml", ""),
                ("css", "style.css", "text/css", ""),
                ("pic", "pic.png", "image/png", "")]
    spine = [("c1", ""), ("c2", ""), ("c3", ""), ("notes", "")]
    files = {
        "META-INF/container.xml": container(),
        "OEBPS/package.opf": package(
            "A Test of Pages", "Ada Writer", "en", manifest, spine,
            meta_extra=f'<meta property="rendition:flow">{flow}</meta>' if flow else ""),
        "OEBPS/nav.xhtml": nav, "OEBPS/ch1.xhtml": ch1, "OEBPS/ch2.xhtml": ch2,
        "OEBPS/ch3.xhtml": ch3, "OEBPS/notes.xhtml": notes, "OEBPS/style.css": style,
        "OEBPS/pic.png": png(40, 30, (0, 128, 255)),
        # In the container but not in the manifest, as in many real books.
        "OEBPS/images/unlisted.png": png(24, 12, (255, 128, 0)),
    }
    facts = {
        "title": "A Test of Pages", "author": "Ada Writer",
        "toc": [("Chapter One", []), ("Chapter Two", ["Section Two B"]), ("Chapter Three", [])],
        "first_text": "Opening words of the book", "note_text": note_text,
        "chapter3_text": "Third chapter begins.", "spine": 4,
    }
    return write_epub(files), facts


def epub2_ncx():
    """EPUB 2 with only an NCX table of contents, Japanese file names and a
    zip whose entries lack the UTF-8 name flag."""
    ch = ["第一章.xhtml", "第二章.xhtml"]
    bodies = ["<h1>第一章</h1><p>NCX book first chapter text.</p>" + paragraphs("One", 4),
              "<h1>第二章</h1><p>NCX book second chapter text.</p>" + paragraphs("Two", 4)]
    ncx = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/>'
           '<docTitle><text>NCX Only</text></docTitle><navMap>'
           f'<navPoint id="p1" playOrder="1"><navLabel><text>Part One</text></navLabel><content src="{ch[0]}"/>'
           f'<navPoint id="p1a" playOrder="2"><navLabel><text>Part One A</text></navLabel><content src="{ch[0]}#a"/></navPoint>'
           '</navPoint>'
           f'<navPoint id="p2" playOrder="3"><navLabel><text>Part Two</text></navLabel><content src="{ch[1]}"/></navPoint>'
           '</navMap></ncx>')
    manifest = [("ncx", "toc.ncx", "application/x-dtbncx+xml", ""),
                ("c1", ch[0], "application/xhtml+xml", ""), ("c2", ch[1], "application/xhtml+xml", "")]
    opf = package("NCX Only", "Old Format", "en", manifest, [("c1", ""), ("c2", "")],
                  version="2.0", spine_attrs=' toc="ncx"')
    files = {"META-INF/container.xml": container(), "OEBPS/package.opf": opf, "OEBPS/toc.ncx": ncx,
             f"OEBPS/{ch[0]}": xhtml("1", bodies[0].replace("<h1>", '<h1 id="a">', 1)),
             f"OEBPS/{ch[1]}": xhtml("2", bodies[1])}
    return write_epub(files, utf8_flag=False), {
        "title": "NCX Only", "toc": [("Part One", ["Part One A"]), ("Part Two", [])],
        "first_text": "NCX book first chapter text."}


def fixed_layout(rtl=False, first_alone=False, pages=5, title="Fixed Pages", pictures=False):
    """Pre-paginated book of coloured pages labelled P1..Pn, in spreads.
    With rtl, the spine runs right to left; with first_alone, the first page
    stands alone (page-spread on the side that starts a spread); with
    pictures, each page is also a PNG of its colour filling it."""
    from .png import png
    manifest, spine, files = [], [], {}
    for i in range(1, pages + 1):
        name = f"p{i}.xhtml"
        manifest.append((f"p{i}", name, "application/xhtml+xml", ""))
        # Pair the pages from the second one: left/right alternate.
        if first_alone and i == 1:
            side = "page-spread-left" if rtl else "page-spread-right"
        else:
            k = i - (1 if first_alone else 0)
            first_side = "right" if rtl else "left"
            other = "left" if rtl else "right"
            side = f"page-spread-{first_side if k % 2 == 1 else other}"
        spine.append((f"p{i}", side))
        colour = ["#e33", "#3a3", "#36c", "#c9c", "#fa0", "#0cc", "#888", "#963"][(i - 1) % 8]
        picture = ""
        if pictures:
            manifest.append((f"i{i}", f"p{i}.png", "image/png", ""))
            rgb = bytes(int(colour[k] * 2, 16) for k in (1, 2, 3))
            files[f"OEBPS/p{i}.png"] = png(600, 800, rgb)
            picture = f'<img src="p{i}.png" alt="" style="position:absolute;left:0;top:0;width:600px;height:800px"/>'
        files[f"OEBPS/{name}"] = xhtml(
            f"P{i}", f'{picture}<div class="page" id="label" style="position:relative">P{i}</div>',
            head_extra=('<meta name="viewport" content="width=600, height=800"/>'
                        f'<style>html,body{{margin:0;width:600px;height:800px;background:{colour}}}'
                        '.page{font:bold 160px sans-serif;color:#fff;text-align:center;padding-top:300px}</style>'))
    nav = xhtml("Contents", '<nav epub:type="toc"><ol>' + "".join(
        f'<li><a href="p{i}.xhtml">Page {i}</a></li>' for i in range(1, pages + 1)) + "</ol></nav>")
    manifest.append(("nav", "nav.xhtml", "application/xhtml+xml", "nav"))
    files["OEBPS/nav.xhtml"] = nav
    meta = ('<meta property="rendition:layout">pre-paginated</meta>'
            '<meta property="rendition:spread">landscape</meta>')
    opf = package(title, "Panel Artist", "ja" if rtl else "en", manifest, spine, meta_extra=meta,
                  spine_attrs=' page-progression-direction="rtl"' if rtl else "")
    opf = opf.replace("<package ", '<package prefix="rendition: http://www.idpf.org/vocab/rendition/#" ', 1)
    files["META-INF/container.xml"] = container()
    files["OEBPS/package.opf"] = opf
    return write_epub(files), {"title": title, "pages": pages}


def svg_spine_book():
    """A reflowable book whose second spine item is an SVG document styled by
    an xml-stylesheet instruction (EPUB 3.3 allows SVG content documents)."""
    svg = ('<?xml version="1.0" encoding="UTF-8"?>\n<?xml-stylesheet type="text/css" href="svg.css"?>\n'
           '<svg xmlns="http://www.w3.org/2000/svg" version="1.1" viewBox="0 0 400 300" width="400" height="300">'
           '<rect class="box" x="10" y="10" width="380" height="280"/>'
           '<text id="label" x="40" y="150" font-size="32">Drawn page text</text></svg>')
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("c1", "c1.xhtml", "application/xhtml+xml", ""),
                ("s1", "drawing.svg", "image/svg+xml", ""), ("css", "svg.css", "text/css", "")]
    files = {"META-INF/container.xml": container(),
             "OEBPS/package.opf": package("SVG Spine", "Drawer", "en", manifest, [("c1", ""), ("s1", "")]),
             "OEBPS/c1.xhtml": xhtml("One", "<p>Before the drawing.</p>"),
             "OEBPS/drawing.svg": svg, "OEBPS/svg.css": ".box { fill: rgb(0, 160, 0); }",
             "OEBPS/nav.xhtml": xhtml("n", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li>'
                                      '<li><a href="drawing.svg">Drawing</a></li></ol></nav>')}
    return write_epub(files), {"svg_text": "Drawn page text", "fill": "rgb(0, 160, 0)"}


def foreign_spine(with_text=False):
    """A spine naming a type no frame can show (EPUB 3.3 "foreign" content),
    alone or before an ordinary chapter."""
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("f", "blob.dmg", "application/octet-stream", "")]
    spine = [("f", "")]
    files = {"META-INF/container.xml": container(), "OEBPS/blob.dmg": bytes(range(256)) * 8,
             "OEBPS/nav.xhtml": xhtml("n", '<nav epub:type="toc"><ol><li><a href="blob.dmg">X</a></li></ol></nav>')}
    if with_text:
        manifest.append(("c1", "c1.xhtml", "application/xhtml+xml", ""))
        spine.append(("c1", ""))
        files["OEBPS/c1.xhtml"] = xhtml("One", "<p>Text after foreign content.</p>")
    files["OEBPS/package.opf"] = package("Foreign", "Nobody", "en", manifest, spine)
    return write_epub(files), {"text": "Text after foreign content."}


def not_a_zip():
    return b"This is a plain text file, not an EPUB.\n" * 20


def truncated_zip():
    data, _ = reflowable_epub3()
    return data[: len(data) // 2]


def corrupt_entries():
    """A zip whose central directory is intact but whose deflated data has
    been overwritten: the container reads, the package does not."""
    data, _ = reflowable_epub3()
    out = bytearray(data)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        info = z.getinfo("OEBPS/package.opf")
    start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    for i in range(start, start + info.compress_size):
        out[i] = 0xFF
    return bytes(out)


def zip_without_package():
    return write_epub({"OEBPS/readme.txt": "no container here"})


def container_without_opf():
    return write_epub({"META-INF/container.xml": container("OEBPS/missing.opf"),
                       "OEBPS/ch.xhtml": xhtml("x", "<p>x</p>")})


def hostile(remote_base):
    """Tries everything a book must not be able to do. `remote_base` is the
    address of a server the test watches for requests."""
    r = remote_base.rstrip("/")
    body = f"""
<h1>Hostile book</h1>
<p id="plain">Nothing should happen here.</p>
<script>window.top.__pwned = 'inline'; window.__pwned = 'inline';
try {{ top.chrome.webview.postMessage('pwned-inline') }} catch (e) {{}}
top.location.href = '{r}/navigated';</script>
<script src="evil.js"></script>
<script src="{r}/remote.js"></script>
<img src="{r}/remote.png" alt="remote"/>
<img src="missing.png" onerror="window.top.__pwned = 'onerror'"/>
<img src="pic.png" onload="window.top.__pwned = 'onload'"/>
<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" onload="window.top.__pwned = 'svg'"><rect width="10" height="10"/></svg>
<p><a id="jslink" href="javascript:window.top.__pwned='jslink'">javascript link</a></p>
<p><a id="toplink" href="{r}/clicked" target="_top">remote link</a></p>
<iframe id="srcdoc" srcdoc="&lt;script&gt;window.top.__pwned='srcdoc'&lt;/script&gt;&lt;iframe srcdoc='&amp;lt;script&amp;gt;window.top.__pwned=&amp;quot;nested&amp;quot;&amp;lt;/script&amp;gt;'&gt;&lt;/iframe&gt;"></iframe>
<iframe src="{r}/frame.html"></iframe>
<object data="{r}/object.html"></object>
<form action="{r}/form" method="get" target="_top"><input name="q" value="x"/><button id="submit">go</button></form>
<div style="background-image: url('{r}/bg.png'); width: 10px; height: 10px"></div>
<link rel="prefetch" href="{r}/prefetch"/>
"""
    head = (f'<meta http-equiv="refresh" content="0; url={r}/refresh"/>'
            f'<link rel="stylesheet" href="{r}/remote.css"/>'
            f'<style>@import url("{r}/import.css"); @font-face {{ font-family: X; src: url("{r}/font.woff"); }} p {{ font-family: X }}</style>')
    ch = xhtml("Hostile", body, head_extra=head)
    manifest = [("c1", "ch.xhtml", "application/xhtml+xml", "scripted svg remote-resources"),
                ("js", "evil.js", "application/javascript", ""),
                ("pic", "pic.png", "image/png", ""),
                ("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
    files = {"META-INF/container.xml": container(),
             "OEBPS/package.opf": package("Hostile", "Nobody", "en", manifest, [("c1", "")]),
             "OEBPS/ch.xhtml": ch,
             "OEBPS/evil.js": "window.top.__pwned = 'external'; top.chrome && top.chrome.webview.postMessage('pwned-external');",
             "OEBPS/pic.png": png(4, 4, (255, 0, 0)),
             "OEBPS/nav.xhtml": xhtml("n", '<nav epub:type="toc"><ol><li><a href="ch.xhtml">Hostile</a></li></ol></nav>')}
    return write_epub(files), {"title": "Hostile"}


RUBY_WORD = "漢字"


def vertical_novel(mode="root"):
    """Vertical Japanese novel with ruby, tate-chu-yoko and punctuation over
    several chapters. mode: where writing-mode is set: 'root' (html, with the
    -epub- spelling too), 'body', or 'wrapper' (a div inside body)."""
    sentence = (f"吾輩は猫である。名前はまだ無い。「どこで生れたか」とんと見当がつかぬ。"
                f"<ruby>{RUBY_WORD}<rt>かんじ</rt></ruby>を読む――それが<span class=\"tcy\">12</span>月のことだ……")
    chapters = []
    ruby_count = 0
    for c in range(3):
        paras = []
        for i in range(14):
            paras.append(f"<p>{sentence}{sentence}</p>")
            ruby_count += 2
        chapters.append(f'<h1>第{c + 1}章</h1>' + "".join(paras))
    if mode == "root":
        css = "html { -epub-writing-mode: vertical-rl; writing-mode: vertical-rl; }"
    elif mode == "body":
        css = "body { writing-mode: vertical-rl; }"
    else:
        css = ".v { writing-mode: vertical-rl; height: 100%; }"
    css += ("\n.tcy { -epub-text-combine-horizontal: all; }"
            "\n.em { -epub-text-emphasis-style: filled sesame; }"
            "\n.fw { text-transform: -epub-fullwidth; }")
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("css", "style.css", "text/css", "")]
    spine, files = [], {}
    for i, body in enumerate(chapters):
        if i == 0:
            body += '<p><span class="em" id="em">傍点</span><span class="fw" id="fw">abc</span></p>'
        if mode == "wrapper":
            body = f'<div class="v">{body}</div>'
        name = f"c{i + 1}.xhtml"
        manifest.append((f"c{i + 1}", name, "application/xhtml+xml", ""))
        spine.append((f"c{i + 1}", ""))
        files[f"OEBPS/{name}"] = xhtml(f"第{i + 1}章", body, lang="ja",
                                       head_extra='<link rel="stylesheet" href="style.css"/>')
    files["OEBPS/nav.xhtml"] = xhtml("目次", '<nav epub:type="toc"><ol>' + "".join(
        f'<li><a href="c{i + 1}.xhtml">第{i + 1}章</a></li>' for i in range(3)) + "</ol></nav>", lang="ja")
    files["OEBPS/style.css"] = css
    files["META-INF/container.xml"] = container()
    ppd = ' page-progression-direction="rtl"' if mode == "root" else ""
    files["OEBPS/package.opf"] = package("縦書きの試験", "夏目 試験", "ja", manifest, spine, spine_attrs=ppd)
    return write_epub(files), {"title": "縦書きの試験", "ruby_word": RUBY_WORD, "ruby_count": ruby_count}


def hebrew_book():
    text = "זהו ספר בעברית. הטקסט נכתב מימין לשמאל וממשיך על פני עמודים רבים. "
    chapters = ["<h1>פרק ראשון</h1>" + "".join(f"<p>{text * 6}</p>" for _ in range(20)),
                "<h1>פרק שני</h1>" + "".join(f"<p>{text * 6}</p>" for _ in range(10))]
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
    files = {}
    for i, body in enumerate(chapters):
        manifest.append((f"c{i}", f"c{i}.xhtml", "application/xhtml+xml", ""))
        files[f"OEBPS/c{i}.xhtml"] = xhtml("פרק", body, lang="he", html_attrs=' dir="rtl"')
    files["OEBPS/nav.xhtml"] = xhtml("תוכן", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">פרק ראשון</a></li>'
                                     '<li><a href="c1.xhtml">פרק שני</a></li></ol></nav>', lang="he")
    files["META-INF/container.xml"] = container()
    files["OEBPS/package.opf"] = package("ספר בדיקה", "כותב", "he", manifest, [("c0", ""), ("c1", "")],
                                         spine_attrs=' page-progression-direction="rtl"')
    return write_epub(files), {"title": "ספר בדיקה"}


def font_book(algorithm):
    """A book whose font is obfuscated with the IDPF (EPUB 3.3 OCF) or Adobe
    algorithm; the reader must restore it for the font to load."""
    src = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    with open(src, "rb") as f:
        font = f.read()
    uid = "urn:uuid:5f1d3c2a-8b7e-4a6d-9c1b-2e3f4a5b6c7d"
    if algorithm == "idpf":
        key = hashlib.sha1(uid.encode()).digest()
        n, uri = 1040, "http://www.idpf.org/2008/embedding"
    elif algorithm == "adobe":
        key = bytes.fromhex(uid.replace("urn:uuid:", "").replace("-", ""))
        n, uri = 1024, "http://ns.adobe.com/pdf/enc#RC"
    else:
        key, n, uri = b"", 0, None
    obf = bytearray(font)
    for i in range(min(n, len(obf))):
        obf[i] ^= key[i % len(key)]
    css = '@font-face { font-family: "Embedded Test"; src: url("font.ttf"); } p { font-family: "Embedded Test", monospace; }'
    ch = xhtml("Font", "<p>Embedded font text.</p>", head_extra='<link rel="stylesheet" href="style.css"/>')
    manifest = [("c1", "ch.xhtml", "application/xhtml+xml", ""), ("css", "style.css", "text/css", ""),
                ("font", "font.ttf", "font/ttf", ""),
                ("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
    files = {"META-INF/container.xml": container(),
             "OEBPS/package.opf": package("Font " + algorithm, "Typographer", "en", manifest, [("c1", "")], uid=uid),
             "OEBPS/ch.xhtml": ch, "OEBPS/style.css": css, "OEBPS/font.ttf": bytes(obf),
             "OEBPS/nav.xhtml": xhtml("n", '<nav epub:type="toc"><ol><li><a href="ch.xhtml">Font</a></li></ol></nav>')}
    if uri:
        files["META-INF/encryption.xml"] = (
            '<?xml version="1.0" encoding="UTF-8"?>\n'
            '<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" '
            'xmlns:enc="http://www.w3.org/2001/04/xmlenc#">'
            f'<enc:EncryptedData><enc:EncryptionMethod Algorithm="{uri}"/>'
            '<enc:CipherData><enc:CipherReference URI="OEBPS/font.ttf"/></enc:CipherData></enc:EncryptedData>'
            '</encryption>')
    return write_epub(files), {"family": "Embedded Test"}


def image_heavy(total_mb, image_mb=1.0):
    """A comic-like reflowable book of roughly total_mb megabytes: a text
    first page, then one page per incompressible image."""
    count = max(1, int(total_mb / image_mb))
    size = int(image_mb * 1024 * 1024)
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("c0", "c0.xhtml", "application/xhtml+xml", "")]
    spine = [("c0", "")]
    files = {"OEBPS/c0.xhtml": xhtml("Start", "<h1>Big book</h1><p>First page of a big book.</p>")}
    for i in range(count):
        manifest.append((f"i{i}", f"img/{i}.png", "image/png", ""))
        manifest.append((f"c{i + 1}", f"c{i + 1}.xhtml", "application/xhtml+xml", ""))
        spine.append((f"c{i + 1}", ""))
        files[f"OEBPS/img/{i}.png"] = png(16, 16, (i % 256, 80, 160), noise_bytes=size, seed=i)
        files[f"OEBPS/c{i + 1}.xhtml"] = xhtml(f"Image {i}", f'<img src="img/{i}.png" alt="{i}"/>')
    files["OEBPS/nav.xhtml"] = xhtml("n", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">Start</a></li></ol></nav>')
    files["META-INF/container.xml"] = container()
    files["OEBPS/package.opf"] = package(f"Big {total_mb} MB", "Bench", "en", manifest, spine)
    return write_epub(files), {"title": f"Big {total_mb} MB", "first_text": "First page of a big book."}


def mixed_layout(side=None):
    """A pre-paginated book whose middle item overrides the layout with
    rendition:layout-reflowable (EPUB 3.3) and runs over several pages;
    with `side`, that item also asks for a page-spread-left/-right slot in a
    book shown in spreads."""
    page = lambda n: xhtml(
        f"F{n}", f'<div id="label">F{n}</div>',
        head_extra=('<meta name="viewport" content="width=600, height=800"/>'
                    '<style>html,body{margin:0;width:600px;height:800px;background:#ccc}</style>'))
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("f1", "f1.xhtml", "application/xhtml+xml", ""),
                ("r2", "r2.xhtml", "application/xhtml+xml", ""),
                ("f3", "f3.xhtml", "application/xhtml+xml", "")]
    spine = [("f1", ""), ("r2", "rendition:layout-reflowable" + (f" page-spread-{side}" if side else "")), ("f3", "")]
    meta = ('<meta property="rendition:layout">pre-paginated</meta>'
            f'<meta property="rendition:spread">{"both" if side else "none"}</meta>')
    files = {"META-INF/container.xml": container(),
             "OEBPS/package.opf": package("Mixed", "Maker", "en", manifest, spine, meta_extra=meta),
             "OEBPS/f1.xhtml": page(1), "OEBPS/f3.xhtml": page(3),
             "OEBPS/r2.xhtml": xhtml("Flowing", '<h1 id="label">Flowing text</h1>' + paragraphs("Flow", 30)),
             "OEBPS/nav.xhtml": xhtml("n", '<nav epub:type="toc"><ol><li><a href="f1.xhtml">F1</a></li>'
                                      '<li><a href="r2.xhtml">R2</a></li><li><a href="f3.xhtml">F3</a></li></ol></nav>')}
    return write_epub(files), {"hosts": ["foliate-fxl", "foliate-paginator", "foliate-fxl"]}


def package_features():
    """A reflowable book that exercises the package and its documents:
    a right-to-left title in a left-to-right book, a spine item of a foreign
    type and a scripted one, each with a manifest fallback, a malformed XHTML
    document, a nav entry labelled by an image and a link to a <title> that
    calls itself a footnote."""
    title = "ספר הבדיקה"
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("foreign", "data.json", "application/json", ""),
                ("plain", "plain.xhtml", "application/xhtml+xml", ""),
                ("scripted", "scripted.xhtml", "application/xhtml+xml", "scripted"),
                ("noscript", "noscript.xhtml", "application/xhtml+xml", ""),
                ("broken", "broken.xhtml", "application/xhtml+xml", ""),
                ("titled", "titled.xhtml", "application/xhtml+xml", ""),
                ("pic", "pic.png", "image/png", "")]
    spine = [("foreign", ""), ("scripted", ""), ("broken", ""), ("titled", "")]
    opf = package(title, "Tester", "en", manifest, spine)
    opf = opf.replace(f"<dc:title>{title}</dc:title>", f'<dc:title dir="rtl" xml:lang="he">{title}</dc:title>')
    opf = opf.replace('id="foreign"', 'id="foreign" fallback="plain"')
    opf = opf.replace('id="scripted"', 'id="scripted" fallback="noscript"')
    files = {"META-INF/container.xml": container(), "OEBPS/package.opf": opf,
             "OEBPS/data.json": '{"text": "raw data"}',
             "OEBPS/plain.xhtml": xhtml("Plain", "<p>Fallback of the foreign item.</p>"),
             "OEBPS/scripted.xhtml": xhtml("Scripted", "<p>Needs a script.</p>"),
             "OEBPS/noscript.xhtml": xhtml("No script", "<p>Fallback of the scripted item.</p>"),
             "OEBPS/broken.xhtml": xhtml("Broken", "<p>Unclosed paragraph <b>bold</p>"),
             "OEBPS/titled.xhtml": xhtml("Titled", '<p>See <a epub:type="noteref" href="#t">this</a>.</p>')
             .replace("<title>Titled</title>", '<title epub:type="footnote" id="t">Titled</title>'),
             "OEBPS/pic.png": png(8, 8, (0, 0, 200)),
             "OEBPS/nav.xhtml": xhtml("n", '<nav epub:type="toc"><ol>'
                                      '<li><a href="data.json">Plain</a></li>'
                                      '<li><a href="broken.xhtml"><img src="pic.png" alt="Picture label"/></a></li>'
                                      '</ol></nav>')}
    return write_epub(files), {
        "title": title, "texts": ["Fallback of the foreign item.", "Fallback of the scripted item."],
        "toc": ["Plain", "Picture label"]}


def marked_image(size=(360, 240), rgb=(255, 0, 255)):
    """A one-chapter EPUB 3 whose chapter is a single image of one colour,
    `size` CSS pixels large: a colour the reader's own interface never
    draws lets a test find the book on the screen."""
    c1 = xhtml("Mark", f'<p><img src="mark.png" alt="mark" width="{size[0]}" height="{size[1]}"/></p>')
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("c1", "c1.xhtml", "application/xhtml+xml", ""),
                ("mark", "mark.png", "image/png", "")]
    files = {"META-INF/container.xml": container(),
             "OEBPS/package.opf": package("Package check", "Quirelle", "en", manifest, [("c1", "")],
                                          uid="urn:uuid:6a0f3c52-21d4-4c8e-b0a7-3e5d2a9f7b11"),
             "OEBPS/nav.xhtml": xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">Mark</a></li></ol></nav>'),
             "OEBPS/c1.xhtml": c1,
             "OEBPS/mark.png": png(*size, rgb)}
    return write_epub(files), {"title": "Package check", "size": size, "rgb": rgb}


def write_all(out):
    """Writes every book into the folder `out`, for looking at them by hand;
    returns their names."""
    os.makedirs(out, exist_ok=True)
    books = {
        "reflowable.epub": reflowable_epub3()[0], "ncx.epub": epub2_ncx()[0],
        "fixed.epub": fixed_layout()[0], "comic-rtl.epub": fixed_layout(rtl=True, first_alone=True)[0],
        "vertical.epub": vertical_novel()[0], "vertical-body.epub": vertical_novel("body")[0],
        "vertical-wrapper.epub": vertical_novel("wrapper")[0], "hebrew.epub": hebrew_book()[0],
        "hostile.epub": hostile("http://127.0.0.1:9/")[0], "font-idpf.epub": font_book("idpf")[0],
        "not-a-zip.epub": not_a_zip(), "truncated.epub": truncated_zip(),
        "no-package.epub": zip_without_package(),
    }
    for name, data in books.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return sorted(books)
