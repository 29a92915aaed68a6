# SPDX-License-Identifier: MIT
"""PNG files made and read without an imaging library: flat-colour images
for test books, and a decoder small enough for screenshots."""
import hashlib
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png(width, height, rgb, noise_bytes=0, seed=0):
    """A valid PNG of one colour; noise_bytes appends an incompressible
    ancillary chunk so that big image-heavy books can be made quickly."""
    raw = zlib.compress((b"\x00" + bytes(rgb) * width) * height, 6)
    out = SIGNATURE + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    if noise_bytes:
        out += _chunk(b"zzNs", noise(noise_bytes, seed))
    return out + _chunk(b"IDAT", raw) + _chunk(b"IEND", b"")


def noise(n, seed=0):
    """Deterministic, incompressible bytes (SHA-256 in counter mode)."""
    return b"".join(hashlib.sha256(b"%d:%d" % (seed, i)).digest() for i in range((n + 31) // 32))[:n]


def png_size(path):
    """(width, height) from a PNG file's header."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != SIGNATURE or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


class Image:
    """A decoded PNG: 8-bit RGB or RGBA, not interlaced, which is what
    WebKitWebDriver's screenshots are."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        assert data[:8] == SIGNATURE, "not a PNG"
        pos, idat = 8, []
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
                assert depth == 8 and ctype in (2, 6) and not interlace, "unsupported PNG"
                self.bpp = 3 if ctype == 2 else 4
            elif kind == b"IDAT":
                idat.append(body)
            pos += 12 + length
        raw = zlib.decompress(b"".join(idat))
        stride = self.width * self.bpp
        rows, prev, i = [], bytearray(stride), 0
        for _ in range(self.height):
            ftype, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
            i += 1 + stride
            b = self.bpp
            for x in range(stride):
                a = line[x - b] if x >= b else 0
                up = prev[x]
                c = prev[x - b] if x >= b else 0
                if ftype == 1:
                    line[x] = (line[x] + a) & 255
                elif ftype == 2:
                    line[x] = (line[x] + up) & 255
                elif ftype == 3:
                    line[x] = (line[x] + (a + up) // 2) & 255
                elif ftype == 4:
                    p = a + up - c
                    pa, pb, pc = abs(p - a), abs(p - up), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else up if pb <= pc else c
                    line[x] = (line[x] + pred) & 255
            rows.append(bytes(line))
            prev = line
        self.rows = rows

    def pixel(self, x, y):
        row = self.rows[y]
        o = x * self.bpp
        return row[o], row[o + 1], row[o + 2]

    def region(self, rect, step=3, inset=2):
        """Pixels of a page-coordinate rectangle (device pixel ratio 1)."""
        x0 = max(0, int(rect["left"]) + inset)
        y0 = max(0, int(rect["top"]) + inset)
        x1 = min(self.width, int(rect["left"] + rect["width"]) - inset)
        y1 = min(self.height, int(rect["top"] + rect["height"]) - inset)
        return [self.pixel(x, y) for y in range(y0, y1, step) for x in range(x0, x1, step)]
