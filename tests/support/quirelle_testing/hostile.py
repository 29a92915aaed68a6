# SPDX-License-Identifier: MIT
"""Books made to hurt a reader: inflation and entity bombs, nesting that
makes layout explode, huge spines, markup that slips past a careless
cleaner, archives that lie. Each builder returns the bytes and what the
reader must do with them. Sizes stay small on disk: a bomb that would pass
1 GB is caught by a budget long before it gets there."""
import hashlib
import io
import struct
import zipfile
import zlib

from .epub import container, package, write_epub, xhtml

NAV = ("nav", "nav.xhtml", "application/xhtml+xml", "nav")

def _book(chapters, title="Hostile", extra_files=None, manifest_extra=(), opf=None, container_xml=None,
          stored=(), labels=None):
    """A small book: `chapters` maps file name -> XHTML text, in spine order;
    `labels` names them in the contents (else by number)."""
    manifest = [(f"c{i}", name, "application/xhtml+xml", "") for i, name in enumerate(chapters)]
    manifest += [NAV, *manifest_extra]
    spine = [(f"c{i}", "") for i in range(len(chapters))]
    nav_items = "".join(f'<li><a href="{name}">{labels[i] if labels else i + 1}</a></li>'
                        for i, name in enumerate(chapters))
    files = {"META-INF/container.xml": container_xml or container(),
             "OEBPS/package.opf": opf or package(title, "Nobody", "en", manifest, spine),
             "OEBPS/nav.xhtml": xhtml("nav", f'<nav epub:type="toc"><ol>{nav_items}</ol></nav>')}
    files.update({f"OEBPS/{name}": text for name, text in chapters.items()})
    files.update(extra_files or {})
    return write_epub(files, stored=stored)

def _first(text="The first chapter opens as usual."):
    return xhtml("One", f"<h1>One</h1><p>{text}</p>")

def _raw_zip(entries):
    """A ZIP archive from (name, method, stored bytes, CRC-32, size) entries,
    written by hand so that a bomb's data never has to exist inflated."""
    out = bytearray()
    central = bytearray()
    for name, method, raw, crc, size in entries:
        n = name.encode()
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0800, method, 0, 0x5C21, crc, len(raw), size,
                           len(n), 0) + n + raw
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x0800, method, 0, 0x5C21, crc,
                               len(raw), size, len(n), 0, 0, 0, 0, 0, offset) + n
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
    return bytes(out + central + eocd)

def _deflated(name, data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw = c.compress(data) + c.flush()
    return (name, 8, raw, zlib.crc32(data), len(data))

def _inflation_entry(name, gib):
    """A zip entry of a chapter that inflates to `gib` GiB of spaces, about
    1 MB per GiB on disk. After a full flush a deflate stream starts afresh,
    so one compressed block of 16 MiB of spaces is simply repeated."""
    head = xhtml("Bomb", "<p>").encode()
    tail = b"</p></body></html>"
    chunk = b" " * (16 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    start = c.compress(head) + c.flush(zlib.Z_FULL_FLUSH)
    block = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    repeats = gib * 64
    end = c.compress(tail) + c.flush()
    crc = zlib.crc32(head)
    for _ in range(repeats):
        crc = zlib.crc32(chunk, crc)
    crc = zlib.crc32(tail, crc)
    return (name, 8, start + block * repeats + end, crc, len(head) + len(chunk) * repeats + len(tail))

def inflation_bomb(gib=1):
    """The first chapter is an inflation bomb of `gib` GiB (_inflation_entry)."""
    manifest = [("c0", "one.xhtml", "application/xhtml+xml", ""), ("c1", "bomb.xhtml", "application/xhtml+xml", ""),
                NAV]
    mimetype = b"application/epub+zip"
    return _raw_zip([
        ("mimetype", 0, mimetype, zlib.crc32(mimetype), len(mimetype)),
        _deflated("META-INF/container.xml", container().encode()),
        _deflated("OEBPS/package.opf", package("Bomb", "Nobody", "en", manifest, [("c1", ""), ("c0", "")]).encode()),
        _deflated("OEBPS/nav.xhtml", xhtml("nav", '<nav epub:type="toc"><ol><li><a href="one.xhtml">1</a></li>'
                                                  '</ol></nav>').encode()),
        _deflated("OEBPS/one.xhtml", _first().encode()),
        _inflation_entry("OEBPS/bomb.xhtml", gib),
    ])

def later_chapter_bomb(gib=1):
    """Three chapters, the second an inflation bomb: the book opens on the
    first, and the second is refused only when it is reached."""
    names = ["one.xhtml", "bomb.xhtml", "three.xhtml"]
    manifest = [(f"c{i}", n, "application/xhtml+xml", "") for i, n in enumerate(names)] + [NAV]
    nav = "".join(f'<li><a href="{n}">{label}</a></li>' for n, label in zip(names, ["One", "Bomb", "Three"]))
    mimetype = b"application/epub+zip"
    return _raw_zip([
        ("mimetype", 0, mimetype, zlib.crc32(mimetype), len(mimetype)),
        _deflated("META-INF/container.xml", container().encode()),
        _deflated("OEBPS/package.opf", package("Later Bomb", "Nobody", "en", manifest,
                                               [(f"c{i}", "") for i in range(3)]).encode()),
        _deflated("OEBPS/nav.xhtml", xhtml("nav", f'<nav epub:type="toc"><ol>{nav}</ol></nav>').encode()),
        _deflated("OEBPS/one.xhtml", _first().encode()),
        _inflation_entry("OEBPS/bomb.xhtml", gib),
        _deflated("OEBPS/three.xhtml", xhtml("Three", "<h1>Three</h1><p>The third chapter reads on.</p>").encode()),
    ])

def _zeros_zlib(n, block=8 << 20):
    """A zlib stream (RFC 1950) of `n` zero bytes, made without them in hand:
    one compressed block of `block` zeros ending in a full flush, after which
    a deflate stream starts afresh, repeated; the rest; and the Adler-32 of
    zeros, whose first sum stays 1 while the second counts the bytes."""
    whole, rest = divmod(n, block)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    unit = c.compress(b"\0" * block) + c.flush(zlib.Z_FULL_FLUSH) if whole else b""
    tail = c.compress(b"\0" * rest) + c.flush()
    return b"\x78\xda" + unit * whole + tail + struct.pack(">I", ((n % 65521) << 16) | 1)

def _png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

def huge_png(width=20000, height=20000):
    """A valid black PNG of width x height pixels, about a thousandth of its
    raw size (1.2 MB at 20000 x 20000)."""
    row = 1 + 3 * width
    return (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + _png_chunk(b"IDAT", _zeros_zlib(row * height, row * 100)) + _png_chunk(b"IEND", b""))

def pixel_bomb(width=20000, height=20000):
    """A picture of width x height pixels in the first chapter."""
    one = xhtml("Pixels", '<h1>Pixels</h1><p>Before the picture.</p>'
                          '<p><img id="bomb" src="big.png" alt="a very large picture"/></p><p>After the picture.</p>')
    return _book({"one.xhtml": one, "two.xhtml": _first()}, extra_files={"OEBPS/big.png": huge_png(width, height)},
                 manifest_extra=[("big", "big.png", "image/png", "")])

def woff_bomb(tables=3, claim=1 << 30):
    """A WOFF font whose `tables` tables each claim to inflate to `claim`
    bytes, and do (zeros), all from one shared zlib stream of about 1 MB."""
    data = _zeros_zlib(claim)
    start = 44 + 20 * tables
    total = 12 + 16 * tables + claim * tables
    header = struct.pack(">4sIIHHIHHIIIII", b"wOFF", 0x00010000, start + len(data), tables, 0, total,
                         1, 0, 0, 0, 0, 0, 0)
    directory = b"".join(struct.pack(">4sIIII", tag, start, len(data), claim, 0)
                         for tag in sorted([b"cmap", b"glyf", b"hmtx", b"name", b"post"][:tables]))
    return header + directory + data

def font_bomb():
    """A chapter set in a WOFF font whose tables claim gigabytes (woff_bomb),
    stored in the archive as fonts often are."""
    css = '@font-face { font-family: "Bomb"; src: url(bomb.woff) format("woff"); } body { font-family: "Bomb", serif; }'
    one = xhtml("Font", "<h1>Font</h1><p>Text set in a font that claims gigabytes.</p>",
                head_extra='<link rel="stylesheet" href="bomb.css"/>')
    return _book({"one.xhtml": one, "two.xhtml": _first()},
                 extra_files={"OEBPS/bomb.woff": woff_bomb(), "OEBPS/bomb.css": css},
                 manifest_extra=[("font", "bomb.woff", "font/woff", ""), ("css", "bomb.css", "text/css", "")],
                 stored=("OEBPS/bomb.woff",))

def svg_reference_bomb(levels=9, fanout=10):
    """Inline SVG whose `levels` groups each hold `fanout` uses of the group
    before: fanout ** levels copies (a billion) from a few hundred bytes."""
    groups = '<g id="g0"><rect width="1" height="1"/></g>' + "".join(
        f'<g id="g{i}">' + f'<use href="#g{i - 1}"/>' * fanout + "</g>" for i in range(1, levels + 1))
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 10 10">'
           f'<defs>{groups}</defs><use href="#g{levels}"/></svg>')
    one = xhtml("References", f"<h1>References</h1><p>A figure drawn by reference.</p>{svg}<p>After the figure.</p>")
    return _book({"one.xhtml": one, "two.xhtml": _first()})

def long_language_tag(kb=540, paragraphs=2000):
    """A chapter and a package whose language tag is `kb` KB long, well
    formed subtag by subtag (and of varied subtags, so that it does not
    compress like a bomb), over a chapter of many paragraphs."""
    tag = "en-" + "-".join(hashlib.sha256(b"%d" % i).hexdigest()[:8] for i in range(kb * 1024 // 9))
    body = "".join(f"<p>Paragraph {i} of a chapter in a language nobody can name.</p>" for i in range(paragraphs))
    one = xhtml("Language", f"<h1>Language</h1>{body}", lang=tag)
    opf = package("Long Tag", "Nobody", tag, [("c0", "one.xhtml", "application/xhtml+xml", ""), NAV], [("c0", "")])
    return _book({"one.xhtml": one}, opf=opf)

LAUGHS = ('<!DOCTYPE {root} [\n<!ENTITY lol "lol">\n'
          + "".join(f'<!ENTITY lol{i} "{("&lol" + (str(i - 1) if i > 1 else "") + ";") * 10}">\n' for i in range(1, 10))
          + ']>\n')

def billion_laughs(where):
    """The classic nested entities (10^9 "lol"s from 1.5 KB) in the first
    chapter, the package document or container.xml."""
    if where == "chapter":
        text = xhtml("Laughs", "<p>&lol9;</p>").replace("<!DOCTYPE html>", LAUGHS.format(root="html"))
        return _book({"one.xhtml": text})
    if where == "package":
        opf = package("&lol9;", "Nobody", "en", [("c0", "one.xhtml", "application/xhtml+xml", ""), NAV],
                      [("c0", "")])
        opf = opf.replace("?>\n", "?>\n" + LAUGHS.format(root="package"), 1)
        return _book({"one.xhtml": _first()}, opf=opf)
    text = container().replace("?>\n", "?>\n" + LAUGHS.format(root="container"), 1)
    text = text.replace("<rootfiles>", "<rootfiles><!-- &lol9; -->").replace(
        'media-type="application/oebps-package+xml"/>', 'media-type="application/oebps-package+xml"/>'
        '<rootfile full-path="&lol9;" media-type="text/plain"/>')
    return _book({"one.xhtml": _first()}, container_xml=text)

def quadratic_blowup(entity_kb=100, references=100_000):
    """One large entity referenced many times: no nesting, still gigabytes."""
    subset = f'<!DOCTYPE html [\n<!ENTITY a "{"a" * (entity_kb * 1024)}">\n]>'
    text = xhtml("Quadratic", "<p>" + "&a;" * references + "</p>").replace("<!DOCTYPE html>", subset)
    return _book({"one.xhtml": text})

def deep_nesting(tag="div", depth=100_000):
    """A few KB of markup (it compresses) nested `depth` deep."""
    body = f"<{tag}>" * depth + "deep" + f"</{tag}>" * depth
    return _book({"deep.xhtml": xhtml("Deep", body), "two.xhtml": _first()})

def endless_layout(items=6000):
    """A chapter whose layout does not end in any time a reader waits: a
    dense grid of `items` empty cells of staggered spans, which the engine
    places one by one searching the grid from its start each time (minutes
    for a few thousand; no script, little memory, a few KB zipped). The
    first chapter opens first; the endless one is second."""
    cells = "".join(f'<i style="grid-column:span {1 + (i * 7919) % items}"></i>' for i in range(items))
    grid = (f'<div style="display:grid;grid-auto-flow:dense;grid-template-columns:repeat({items},1px)">'
            f"{cells}</div>")
    return _book({"one.xhtml": xhtml("Endless", "<h1>Endless</h1>" + grid), "two.xhtml": _first()},
                 title="Endless Layout")

def huge_spine(items=50_000):
    """`items` tiny chapters in the spine."""
    manifest = [(f"c{i}", f"c{i}.xhtml", "application/xhtml+xml", "") for i in range(items)] + [NAV]
    spine = [(f"c{i}", "") for i in range(items)]
    page = xhtml("c", "<p>x</p>")
    files = {"META-INF/container.xml": container(),
             "OEBPS/package.opf": package("Long Spine", "Nobody", "en", manifest, spine),
             "OEBPS/nav.xhtml": xhtml("nav", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">1</a></li></ol></nav>')}
    files.update({f"OEBPS/c{i}.xhtml": page for i in range(items)})
    return write_epub(files)

def network_hints(base):
    """Hints that make an engine resolve names and open connections, which
    the content security policy does not cover, to the watched `base`."""
    b = base.rstrip("/")
    head = "".join(f'<link rel="{rel}" href="{b}/{rel}"/>'
                   for rel in ("preconnect", "dns-prefetch", "prefetch", "preload", "prerender", "modulepreload"))
    return _book({"one.xhtml": xhtml("Hints", "<h1>Hints</h1><p>Nothing leaves.</p>", head_extra=head)})

CANARY = "top.__pwned = 'BY'; try { top.chrome.webview.postMessage('pwned') } catch (e) {}"

def cleaner_bypasses():
    """Scripts and script URLs in the disguises a careless cleaner misses:
    prefixed elements of the XHTML and SVG namespaces, tabs, newlines and
    character references inside "javascript:", frames with data: pages,
    MathML links."""
    js = lambda who: CANARY.replace("BY", who)  # noqa: E731
    body = f"""
<h1>Disguises</h1><p id="plain">Only text here.</p>
<h:script xmlns:h="http://www.w3.org/1999/xhtml">{js('h-script')}</h:script>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:s="http://www.w3.org/2000/svg" width="8" height="8">
  <s:script>{js('svg-script')}</s:script><script>{js('svg-plain')}</script>
  <a xmlns:xl="http://www.w3.org/1999/xlink" xl:href="java&#9;script:{js('svg-a')}"><rect width="8" height="8"/></a>
</svg>
<p><a id="tab" href="java&#9;script:{js('tab')}">tab</a>
<a id="newline" href="java&#10;script:{js('newline')}">newline</a>
<a id="ref" href="&#106;avascript:{js('ref')}">reference</a>
<a id="space" href=" &#1;javascript:{js('control')}">control</a></p>
<map name="m"><area id="area" shape="rect" coords="0,0,8,8" href="JaVa&#9;ScRiPt:{js('area')}"/></map>
<math xmlns="http://www.w3.org/1998/Math/MathML"><mi href="javascript:{js('mathml')}">x</mi></math>
<iframe id="data-frame" src="data:text/html,&lt;script&gt;{js('data-frame')}&lt;/script&gt;"></iframe>
<iframe id="data-space" src="data: text/html;base64,PHNjcmlwdD50b3AuX19wd25lZD0nYjY0Jzwvc2NyaXB0Pg=="></iframe>
<iframe id="js-frame" src="javascript:{js('js-frame')}"></iframe>
"""
    return _book({"one.xhtml": xhtml("Disguises", body)})

def frame_posting_loaded():
    """A chapter whose frame (a document of the book) would post "loaded"
    to the host, which would then hand the command-line book over again."""
    frame = xhtml("frame", "<p>frame</p><script>try { window.webkit.messageHandlers.quirelleHost"
                           ".postMessage('\"loaded\"') } catch (e) {} try { parent.chrome.webview"
                           ".postMessage('loaded') } catch (e) {}</script>")
    one = xhtml("One", '<h1>Framed</h1><iframe src="frame.xhtml" sandbox="allow-scripts"></iframe>'
                       '<iframe src="frame.xhtml"></iframe>')
    return _book({"one.xhtml": one}, extra_files={"OEBPS/frame.xhtml": frame},
                 manifest_extra=[("f", "frame.xhtml", "application/xhtml+xml", "scripted")])

def lying_sizes():
    """The chapter's headers claim an uncompressed size ten times smaller
    than what its data inflates to, and a CRC that does not match."""
    data = bytearray(_book({"one.xhtml": xhtml("Liar", "<p>" + "truth " * 2000 + "</p>")}))
    name = b"OEBPS/one.xhtml"
    for sig, size_at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        pos = 0
        while (pos := data.find(sig, pos)) >= 0:
            name_at = pos + (30 if sig == b"PK\x03\x04" else 46)
            if data[name_at:name_at + len(name)] == name:
                size, = struct.unpack_from("<I", data, pos + size_at)
                struct.pack_into("<I", data, pos + size_at, size // 10)
                struct.pack_into("<I", data, pos + size_at - 8, 0xDEADBEEF)  # CRC-32
            pos += 4
    return bytes(data)

def unsafe_entry_names():
    """A sound book beside entries whose names climb out of it or hide a
    NUL; one of them would shadow the chapter if it were resolved."""
    book = _book({"one.xhtml": _first("The real chapter.")})
    buf = io.BytesIO(book)
    with zipfile.ZipFile(buf, "a") as z:
        for name in ("../evil.xhtml", "/etc/evil.xhtml", "OEBPS/../../one.xhtml", "OEBPS/x\0.xhtml"):
            info = zipfile.ZipInfo("placeholder", date_time=(2026, 1, 1, 0, 0, 0))
            info.filename = name  # zipfile would clean the name otherwise
            z.writestr(info, xhtml("Evil", "<p>EVIL</p>"), compress_type=zipfile.ZIP_DEFLATED)
    return buf.getvalue()

