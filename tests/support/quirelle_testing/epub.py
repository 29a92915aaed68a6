# SPDX-License-Identifier: MIT
"""EPUB files made at test time: the OCF container (a ZIP with its mimetype
entry first and stored, EPUB 3.3 OCF), and the package and XHTML documents
that go inside it."""
import io
import struct
import zipfile

XHTML_NS = 'xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"'


def container(opf_path="OEBPS/package.opf"):
    """META-INF/container.xml naming one package document."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
            f'<rootfiles><rootfile full-path="{opf_path}" media-type="application/oebps-package+xml"/>'
            '</rootfiles></container>')


def xhtml(title, body, lang="en", head_extra="", html_attrs=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
            f'<html {XHTML_NS} xml:lang="{lang}" lang="{lang}"{html_attrs}>'
            f'<head><meta charset="utf-8"/><title>{title}</title>{head_extra}</head>'
            f'<body>{body}</body></html>')


def package(title, author, lang, manifest, spine, version="3.0", spine_attrs="",
            meta_extra="", uid="urn:uuid:0d5c1b2e-7a3f-4b7e-9d7c-5b8e2f1a9c44"):
    """A package document. `manifest` holds (id, href, media type,
    properties) and `spine` (idref, properties); empty properties are left
    out."""
    items = "".join(
        f'<item id="{i}" href="{h}" media-type="{t}"{(" properties=%s" % chr(34) + p + chr(34)) if p else ""}/>'
        for i, h, t, p in manifest)
    refs = "".join(
        f'<itemref idref="{i}"{(" properties=%s" % chr(34) + p + chr(34)) if p else ""}/>' for i, p in spine)
    modified = '<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>' if version.startswith("3") else ""
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<package xmlns="http://www.idpf.org/2007/opf" version="{version}" unique-identifier="uid" xml:lang="{lang}">'
            f'<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
            f'<dc:identifier id="uid">{uid}</dc:identifier><dc:title>{title}</dc:title>'
            f'<dc:creator>{author}</dc:creator><dc:language>{lang}</dc:language>{modified}{meta_extra}</metadata>'
            f'<manifest>{items}</manifest><spine{spine_attrs}>{refs}</spine></package>')


def write_epub(files, utf8_flag=True, mimetype=True, stored=()):
    """Zips `files` (name -> str|bytes) with the mimetype entry first and
    stored (EPUB 3.3 OCF). With utf8_flag=False, entry names are stored as
    UTF-8 bytes without the ZIP "language encoding" flag, as some tools do.
    Images are stored as they are, and so are the entries named in `stored`."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        if mimetype:
            z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        for name, data in files.items():
            if isinstance(data, str):
                data = data.encode("utf-8")
            keep = name.endswith((".png", ".jpg", ".jpeg")) or name in stored
            z.writestr(zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0)), data,
                       compress_type=zipfile.ZIP_STORED if keep else zipfile.ZIP_DEFLATED)
    data = buf.getvalue()
    return data if utf8_flag else clear_utf8_flags(data)


def clear_utf8_flags(data: bytes) -> bytes:
    """Clears general-purpose bit 11 (UTF-8 names) in every local and central
    header of a ZIP archive written by zipfile."""
    out = bytearray(data)
    eocd = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, eocd + 10)
    pos = offset
    for _ in range(count):
        assert out[pos:pos + 4] == b"PK\x01\x02"
        flags, = struct.unpack_from("<H", out, pos + 8)
        struct.pack_into("<H", out, pos + 8, flags & ~0x0800)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", out, pos + 28)
        local, = struct.unpack_from("<I", out, pos + 42)
        lflags, = struct.unpack_from("<H", out, local + 6)
        struct.pack_into("<H", out, local + 6, lflags & ~0x0800)
        pos += 46 + name_len + extra_len + comment_len
    return bytes(out)


def save(path, data):
    """Writes a book's bytes to `path`; returns the path."""
    with open(path, "wb") as f:
        f.write(data)
    return path
