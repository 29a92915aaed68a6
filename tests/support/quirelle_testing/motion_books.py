# SPDX-License-Identifier: MIT
"""Books whose documents move by themselves: CSS animations and
transitions, SVG animation (SMIL), marquees, animated images and looping
video. Each builder returns the EPUB bytes and facts the tests read."""
import struct
import zlib

from .epub import container, package, write_epub, xhtml
from .png import png

# Turns and blurs for as long as it is shown: each box asks the engine for
# a new frame, every frame, and the blur makes each one costly.
SPIN_CSS = """
@keyframes spin { from { transform: rotate(0deg); filter: blur(0); }
                  to { transform: rotate(360deg); filter: blur(3px); } }
.box { display: inline-block; width: 14px; height: 14px; margin: 2px; background: #c33;
       animation: spin 1.5s linear infinite; }
"""


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def apng(width, height, colours, delay_ms=100, plays=0):
    """An animated PNG: one frame of each (r, g, b) colour; plays 0 loops
    for ever."""
    out = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    out += _chunk(b"acTL", struct.pack(">II", len(colours), plays))
    seq = 0
    for i, colour in enumerate(colours):
        data = zlib.compress(b"".join(b"\x00" + bytes(colour) * width for _ in range(height)))
        out += _chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, width, height, 0, 0, delay_ms, 1000, 0, 0))
        seq += 1
        if i == 0:
            out += _chunk(b"IDAT", data)
        else:
            out += _chunk(b"fdAT", struct.pack(">I", seq) + data)
            seq += 1
    return out + _chunk(b"IEND", b"")


def gif(width, height, colours, delay_cs=10, loops=0):
    """An animated GIF of up to four flat frames; loops 0 loops for ever.
    Each pixel is coded after a clear code, so every code is three bits."""
    palette = (list(colours) + [(0, 0, 0)] * 4)[:4]
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF1, 0, 0) + b"".join(bytes(c) for c in palette)
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", loops) + b"\x00"
    for index in range(len(colours)):
        out += b"\x21\xf9\x04\x00" + struct.pack("<H", delay_cs) + b"\x00\x00"
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02"
        codes = [4, index] * (width * height) + [5]
        bits = nbits = 0
        data = bytearray()
        for code in codes:
            bits |= code << nbits
            nbits += 3
            while nbits >= 8:
                data.append(bits & 255)
                bits >>= 8
                nbits -= 8
        if nbits:
            data.append(bits & 255)
        for k in range(0, len(data), 255):
            out += bytes([len(data[k:k + 255])]) + bytes(data[k:k + 255])
        out += b"\x00"
    return out + b"\x3b"


SMIL_SVG = ('<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{w}" viewBox="0 0 100 100">'
            '<rect id="{id}" x="10" y="10" width="40" height="40" fill="#36c">'
            '<animateTransform attributeName="transform" type="rotate" from="0 30 30" to="360 30 30" '
            'dur="2s" repeatCount="indefinite"/></rect></svg>')


def frames(data):
    """How many frames the picture `data` shows: a GIF's images, an APNG's
    acTL count, 1 for any other PNG; an SVG file 2 when it animates itself,
    else 1."""
    if data[:4] == b"GIF8":
        p, count = 13, 0
        if data[10] & 0x80:
            p += 3 * (2 << (data[10] & 7))

        def past_blocks(p):
            while data[p]:
                p += data[p] + 1
            return p + 1
        while p < len(data) and data[p] != 0x3B:
            if data[p] == 0x21:
                p = past_blocks(p + 2)
            else:
                flags = data[p + 9]
                p += 10 + (3 * (2 << (flags & 7)) if flags & 0x80 else 0)
                p = past_blocks(p + 1)
                count += 1
        return count
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        at = data.find(b"acTL")
        return struct.unpack(">I", data[at + 4:at + 8])[0] if 0 < at < data.find(b"IDAT") else 1
    text = data.decode("utf-8", "replace")
    return 2 if "<animate" in text or "<set" in text or "@keyframes" in text else 1


def book(chapters, css="", resources=None, title="Motion"):
    """A book of `chapters` ([(file name, body)]), all linking `css`;
    `resources` {file name: (bytes, media type)} go into the manifest."""
    resources = resources or {}
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("css", "m.css", "text/css", "")]
    files = {"META-INF/container.xml": container(), "OEBPS/m.css": css}
    head = '<link rel="stylesheet" href="m.css"/>'
    for i, (name, body) in enumerate(chapters):
        manifest.append((f"c{i}", name, "application/xhtml+xml", ""))
        files[f"OEBPS/{name}"] = xhtml(name, body, head_extra=head)
    for i, (name, (data, media_type)) in enumerate(resources.items()):
        manifest.append((f"r{i}", name, media_type, ""))
        files[f"OEBPS/{name}"] = data
    files["OEBPS/nav.xhtml"] = xhtml("Contents", '<nav epub:type="toc"><ol>' + "".join(
        f'<li><a href="{name}">{i + 1}</a></li>' for i, (name, _) in enumerate(chapters)) + "</ol></nav>")
    files["OEBPS/package.opf"] = package(title, "Test", "en", manifest, [(f"c{i}", "") for i in range(len(chapters))])
    return write_epub(files, stored=[f"OEBPS/{n}" for n in resources])


def spinning_boxes(count=3000):
    """One chapter of `count` boxes that turn and blur for ever."""
    return book([("c1.xhtml", '<div>' + '<span class="box"></span>' * count + '</div>')], SPIN_CSS), {"boxes": count}


# An endless turn, a long fade that keeps its end, a long transition a
# class change starts, and an endless SVG animation.
SAMPLER_CSS = """
@keyframes turn { to { transform: rotate(360deg); } }
@keyframes appear { from { opacity: 0; } to { opacity: 1; } }
#spin { width: 40px; height: 40px; background: #36c; animation: turn 2.2s linear infinite; }
#fade { opacity: 0; animation: appear 40s 1s forwards; }
#slide { width: 40px; height: 40px; background: #c63; transition: transform 60s linear; }
#slide.moved { transform: translateX(200px); }
"""


# Frame colours of the animated pictures: the first is the still.
FRAMES = [(200, 30, 30), (30, 160, 30), (30, 60, 200)]
PLAIN = (240, 200, 40)
PICTURES_CSS = """
.bg { display: inline-block; width: 40px; height: 40px; background-image: url(b.gif); }
"""


def motion_sampler():
    """One chapter with each kind of motion a book can ask for by itself,
    animated pictures among them (an <img> of each animated kind, a CSS
    background and an SVG <image>), and still pictures that must be left
    as they are (a PNG, a GIF of one frame)."""
    pictures = {
        "a.gif": (gif(40, 40, FRAMES), "image/gif"),
        "b.gif": (gif(40, 40, FRAMES[::-1]), "image/gif"),
        "a.png": (apng(40, 40, FRAMES), "image/png"),
        "spin.svg": (SMIL_SVG.format(w=40, id="inner").encode(), "image/svg+xml"),
        "plain.png": (png(40, 40, PLAIN), "image/png"),
        "one.gif": (gif(40, 40, [PLAIN]), "image/gif"),
    }
    body = ('<div id="spin"></div><p id="fade">Fades in.</p><div id="slide"></div>'
            + SMIL_SVG.format(w=80, id="smil")
            + '<p><img id="gif" alt="GIF" src="a.gif"/><img id="apng" alt="APNG" src="a.png"/>'
            '<img id="svg" alt="SVG" src="spin.svg"/><span id="bg" class="bg"></span>'
            '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" height="40">'
            '<image id="svgimage" width="40" height="40" xlink:href="a.gif"/></svg>'
            '<img id="plain" alt="PNG" src="plain.png"/><img id="onegif" alt="one" src="one.gif"/></p>'
            "<p>Text after the pictures.</p>")
    return book([("c1.xhtml", body), ("c2.xhtml", "<p>Second chapter.</p>")], SAMPLER_CSS + PICTURES_CSS,
                resources=pictures), {
        "ended": {"spin": "matrix", "fade": "1", "slide": "matrix(1, 0, 0, 1, 200, 0)"},
        # Element: (file it names, the colour its still shows, or None
        # for a picture that must reach the engine as the book has it).
        "pictures": {"gif": ("a.gif", FRAMES[0]), "apng": ("a.png", FRAMES[0]), "svg": ("spin.svg", None),
                     "bg": ("b.gif", FRAMES[-1]), "svgimage": ("a.gif", FRAMES[0]),
                     "plain": ("plain.png", None), "onegif": ("one.gif", None)},
        "files": {name: data for name, (data, _) in pictures.items()}}


def animated_images(kind, count=20):
    """One chapter of `count` animated pictures of `kind` ('gif': GIFs of
    three frames a tenth of a second each; 'svg': SVG files that turn a
    square by SMIL), each its own file, as in a book of animated stickers."""
    if kind == "gif":
        files = {f"p{i}.gif": (gif(120, 120, FRAMES[i % 3:] + FRAMES[:i % 3]), "image/gif") for i in range(count)}
    else:
        files = {f"p{i}.svg": (SMIL_SVG.format(w=120, id=f"r{i}").encode(), "image/svg+xml") for i in range(count)}
    body = "<p>" + "".join(f'<img class="picture" alt="" src="{name}"/>' for name in files) + "</p>"
    return book([("c1.xhtml", body)], resources=files), {"selector": "img.picture", "count": count}
