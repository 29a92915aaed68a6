# SPDX-License-Identifier: MIT
"""Small EPUBs for the reading-system requirements the W3C test books do not
reach (see REQUIREMENTS.md). Each builder returns (bytes, facts): the book and
what a reader must see in it, so the judges in test_fixtures.py take their
expectations from the book rather than repeating them by hand."""
import os
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from quirelle_testing.epub import XHTML_NS, container, write_epub  # noqa: E402
from quirelle_testing.png import png  # noqa: E402
import io  # noqa: E402
import struct  # noqa: E402
import zipfile  # noqa: E402

FILLER = ("Every paragraph here is only ballast, long enough to push what follows onto a later page "
          "so that going to a fragment has to find it. ")


def doc(title, body, html_attrs=' xml:lang="en" lang="en"'):
    """An XHTML content document; `html_attrs` replaces the language and
    direction its root declares (empty: none at all)."""
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
            f'<html {XHTML_NS}{html_attrs}><head><meta charset="utf-8"/><title>{title}</title></head>'
            f'<body>{body}</body></html>')


def ballast(n):
    return "".join(f"<p>{FILLER * 3}</p>" for _ in range(n))


def opf(manifest, spine, *, title="Fixture", creators=("Fixture Maker",), lang="en", package_attrs="",
        metadata_extra="", titles=None):
    """A package document. `manifest`: (id, href, media type, extra
    attributes); `spine`: (idref, extra attributes)."""
    items = "".join(f'<item id="{i}" href="{h}" media-type="{t}" {x}/>' for i, h, t, x in manifest)
    refs = "".join(f'<itemref idref="{i}" {x}/>' for i, x in spine)
    titles = titles if titles is not None else [title]
    meta = "".join(f"<dc:title>{t}</dc:title>" for t in titles)
    meta += "".join(f"<dc:creator>{c}</dc:creator>" for c in creators)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid" {package_attrs}>'
            '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
            f'<dc:identifier id="uid">urn:uuid:6a3e4c1d-0f2b-4e7a-9c55-{zlib.crc32(title.encode()):012d}</dc:identifier>'
            f'{meta}<dc:language>{lang}</dc:language>'
            f'<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>{metadata_extra}</metadata>'
            f'<manifest>{items}</manifest><spine>{refs}</spine></package>')


def nav(entries):
    """A navigation document from nested (label, href, children) entries."""
    def ol(items):
        return "<ol>" + "".join(f'<li><a href="{h}">{label}</a>{ol(kids) if kids else ""}</li>'
                                for label, h, kids in items) + "</ol>"
    return doc("Contents", f'<nav epub:type="toc" id="toc"><h1>Contents</h1>{ol(entries)}</nav>')


def book(files, manifest, spine, **kw):
    out = {"META-INF/container.xml": container("EPUB/package.opf"),
           "EPUB/package.opf": opf(manifest, spine, **kw)}
    out.update({"EPUB/" + k: v for k, v in files.items()})
    return write_epub(out)


XHTML = "application/xhtml+xml"
NAV_ITEM = ("nav", "nav.xhtml", XHTML, 'properties="nav"')


# ---- language and base direction ---------------------------------------------

def language_not_inherited():
    """The package says Arabic, right to left; one chapter declares nothing
    and must stay without a language and left to right, another declares
    Hebrew, right to left, and must keep it."""
    files = {
        "nav.xhtml": nav([("Plain", "plain.xhtml", []), ("Declared", "declared.xhtml", [])]),
        "plain.xhtml": doc("Plain", "<p id='probe'>PLAIN CHAPTER declares no language.</p>", html_attrs=""),
        "declared.xhtml": doc("Declared", "<p id='probe'>DECLARED CHAPTER \u05e9\u05dc\u05d5\u05dd.</p>",
                              html_attrs=' xml:lang="he" lang="he" dir="rtl"'),
    }
    manifest = [NAV_ITEM, ("plain", "plain.xhtml", XHTML, ""), ("declared", "declared.xhtml", XHTML, "")]
    spine = [("plain", ""), ("declared", "")]
    data = book(files, manifest, spine, title="\u0643\u062a\u0627\u0628", lang="ar",
                package_attrs='xml:lang="ar" dir="rtl"')
    return data, {"cases": [
        # spine index, visible marker, lang, computed direction
        (0, "PLAIN CHAPTER", "", "ltr"),
        (1, "DECLARED CHAPTER", "he", "rtl"),
    ]}


# ---- navigation outside the linear reading order ---------------------------------

def navigation_outside_spine():
    """A toc whose entries reach a non-linear spine item and a document the
    spine leaves out, each with a nested entry to a fragment several pages
    in. The spine starts with a non-linear cover, which reading must skip."""
    def long_doc(title, head, anchor, anchor_text):
        return doc(title, f"<h1>{head}</h1>{ballast(14)}<h2 id='{anchor}'>{anchor_text}</h2><p>{anchor_text} body.</p>")
    files = {
        "nav.xhtml": nav([
            ("Chapter One", "one.xhtml", []),
            ("Notes", "notes.xhtml", [("Note Twelve", "notes.xhtml#n12", [])]),
            ("Chapter Two", "two.xhtml", []),
            ("Appendix", "appendix.xhtml", [("Appendix Second Half", "appendix.xhtml#half2", [])]),
        ]),
        "cover.xhtml": doc("Cover", "<p>COVER PAGE</p>"),
        "one.xhtml": doc("One", "<h1>CHAPTER ONE OPENS</h1><p>First.</p>"),
        "notes.xhtml": long_doc("Notes", "NOTES BEGIN", "n12", "NOTE TWELVE"),
        "two.xhtml": doc("Two", "<h1>CHAPTER TWO OPENS</h1><p>Second.</p>"),
        "appendix.xhtml": long_doc("Appendix", "APPENDIX BEGINS", "half2", "APPENDIX SECOND HALF"),
    }
    manifest = [NAV_ITEM, ("cover", "cover.xhtml", XHTML, ""), ("one", "one.xhtml", XHTML, ""),
                ("notes", "notes.xhtml", XHTML, ""), ("two", "two.xhtml", XHTML, ""),
                ("appendix", "appendix.xhtml", XHTML, "")]
    spine = [("cover", 'linear="no"'), ("one", ""), ("notes", 'linear="no"'), ("two", "")]
    return book(files, manifest, spine, title="Ways Out"), {
        "first": "CHAPTER ONE OPENS",
        "after_first": "CHAPTER TWO OPENS",
        # toc label, text visible once it is chosen
        "entries": [("Chapter One", "CHAPTER ONE OPENS"), ("Notes", "NOTES BEGIN"),
                    ("Note Twelve", "NOTE TWELVE"), ("Chapter Two", "CHAPTER TWO OPENS"),
                    ("Appendix", "APPENDIX BEGINS"), ("Appendix Second Half", "APPENDIX SECOND HALF")],
    }


# ---- manifest fallbacks for foreign images --------------------------------------

BLUE, GREEN = (20, 60, 230), (20, 170, 60)


def foreign_image_fallbacks():
    """Images of types the engine cannot show (their bytes are not even an
    image), each with a manifest fallback chain ending in a PNG; and a chain
    that loops without any usable item, which must not hang the reader."""
    junk = b"\0\0\0\x18ftypheic" + bytes(range(256)) * 8
    body = ("<p>FALLBACK IMAGES</p>"
            "<p><img id='one' src='img/photo.heic' alt='photo' style='width:120px;height:80px'/></p>"
            "<p><img id='two' src='img/scan.jxr' alt='scan' style='width:120px;height:80px'/></p>"
            "<p><img id='loop' src='img/loop.xyz' alt='looping chain'/></p>")
    files = {
        "nav.xhtml": nav([("Pictures", "pictures.xhtml", [])]),
        "pictures.xhtml": doc("Pictures", body),
        "img/photo.heic": junk, "img/photo.png": png(60, 40, BLUE),
        "img/scan.jxr": junk, "img/scan.bin": junk, "img/scan.png": png(30, 20, GREEN),
        "img/loop.xyz": junk, "img/loop2.xyz": junk,
    }
    manifest = [NAV_ITEM, ("pictures", "pictures.xhtml", XHTML, ""),
                ("photo", "img/photo.heic", "image/heic", 'fallback="photo-png"'),
                ("photo-png", "img/photo.png", "image/png", ""),
                ("scan", "img/scan.jxr", "image/vnd.ms-photo", 'fallback="scan-bin"'),
                ("scan-bin", "img/scan.bin", "application/x-scanner-raw", 'fallback="scan-png"'),
                ("scan-png", "img/scan.png", "image/png", ""),
                ("loop", "img/loop.xyz", "application/x-loop", 'fallback="loop2"'),
                ("loop2", "img/loop2.xyz", "application/x-loop", 'fallback="loop"')]
    return book(files, manifest, [("pictures", "")], title="Fallbacks"), {
        "text": "FALLBACK IMAGES",
        # element id, natural size of the fallback, its colour
        "replaced": [("one", (60, 40), BLUE), ("two", (30, 20), GREEN)],
        "unusable": "loop",
    }


# ---- package metadata --------------------------------------------------------------

def metadata_values():
    """Titles and creators with runs of white space inside and around them;
    two titles, of which the first is the main one."""
    return book({"nav.xhtml": nav([("Start", "start.xhtml", [])]),
                 "start.xhtml": doc("Start", "<p>METADATA BOOK</p>")},
                [NAV_ITEM, ("start", "start.xhtml", XHTML, "")], [("start", "")],
                titles=["\n   The   Main\tTitle  \n", "A Subtitle Shown Second"],
                creators=["  Ada \n  Writer ", "Second  Author"]), {
        "title": "The Main Title", "creator": "Ada Writer",
    }


# ---- the contents panel ------------------------------------------------------------

def long_contents(volumes=6, chapters=8):
    """Many volumes with nested chapters, so the contents list scrolls and the
    chapter being read can sit far down in a folded branch."""
    entries, manifest, spine, files = [], [NAV_ITEM], [], {}
    for p in range(1, volumes + 1):
        kids = []
        for c in range(1, chapters + 1):
            name = f"p{p}c{c}.xhtml"
            files[name] = doc(f"Volume {p} Chapter {c}", f"<h1>VOLUME {p} CHAPTER {c}</h1><p>Text.</p>")
            manifest.append((f"p{p}c{c}", name, XHTML, ""))
            spine.append((f"p{p}c{c}", ""))
            kids.append((f"Chapter {p}.{c}", name, []))
        entries.append((f"Volume {p}", f"p{p}c1.xhtml", kids))
    files["nav.xhtml"] = nav(entries)
    return book(files, manifest, spine, title="Long Contents"), {
        "volumes": volumes, "chapters": chapters,
        "deep": (volumes, chapters // 2),  # volume, chapter far down the list
    }


# ---- MathML ------------------------------------------------------------------------

MATHML_NS = "http://www.w3.org/1998/Math/MathML"


def mathml():
    """A fraction and a square root in Presentation MathML."""
    body = (f"<p>MATHML BOOK</p><p><math xmlns='{MATHML_NS}' display='block'>"
            "<mfrac><mi id='num'>a</mi><mi id='den'>b</mi></mfrac><mo>+</mo>"
            "<msqrt><mi id='rad'>x</mi></msqrt></math></p>")
    return book({"nav.xhtml": nav([("Maths", "maths.xhtml", [])]), "maths.xhtml": doc("Maths", body)},
                [NAV_ITEM, ("maths", "maths.xhtml", XHTML, 'properties="mathml"')], [("maths", "")],
                title="Maths"), {"text": "MATHML BOOK"}


# ---- the ZIP container ------------------------------------------------------------

def _zip_chapter(**kind):
    """A one-chapter book whose chapter entry is written as `kind` says:
    zip64=True (ZIP64 extra fields), method=ZIP_BZIP2, or encrypted=True
    (the entry flagged as encrypted)."""
    files = {"META-INF/container.xml": container("EPUB/package.opf"),
             "EPUB/package.opf": opf([NAV_ITEM, ("ch", "ch.xhtml", XHTML, "")], [("ch", "")], title="Zip"),
             "EPUB/nav.xhtml": nav([("Chapter", "ch.xhtml", [])])}
    chapter = doc("Chapter", "<p>ZIP CHAPTER SHOWN</p>").encode()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        for name, data in files.items():
            z.writestr(zipfile.ZipInfo(name), data, compress_type=zipfile.ZIP_DEFLATED)
        info = zipfile.ZipInfo("EPUB/ch.xhtml")
        info.compress_type = kind.get("method", zipfile.ZIP_DEFLATED)
        with z.open(info, "w", force_zip64=kind.get("zip64", False)) as f:
            f.write(chapter)
    data = bytearray(buf.getvalue())
    if kind.get("encrypted"):
        # General-purpose bit 0 in the chapter's local and central headers.
        for sig, flag_at, name_at in ((b"PK\x03\x04", 6, 30), (b"PK\x01\x02", 8, 46)):
            pos = 0
            while (pos := data.find(sig, pos)) >= 0:
                if data[pos + name_at:pos + name_at + 13] == b"EPUB/ch.xhtml":
                    flags, = struct.unpack_from("<H", data, pos + flag_at)
                    struct.pack_into("<H", data, pos + flag_at, flags | 1)
                pos += 4
    return bytes(data)


# name, builder, whether the chapter must be shown (else the book is in error)
ZIP_CASES = [
    ("zip64 entry", lambda: _zip_chapter(zip64=True), True),
    ("bzip2-compressed entry", lambda: _zip_chapter(method=zipfile.ZIP_BZIP2), False),
    ("encrypted entry", lambda: _zip_chapter(encrypted=True), False),
]
ZIP_TEXT = "ZIP CHAPTER SHOWN"


ALL = {
    "language-not-inherited": language_not_inherited,
    "navigation-outside-spine": navigation_outside_spine,
    "foreign-image-fallbacks": foreign_image_fallbacks,
    "metadata-values": metadata_values,
    "long-contents": long_contents,
    "mathml": mathml,
}


def write_all(out):
    """Writes every fixture to `out`, for opening by hand."""
    os.makedirs(out, exist_ok=True)
    for name, build in ALL.items():
        with open(os.path.join(out, name + ".epub"), "wb") as f:
            f.write(build()[0])


if __name__ == "__main__":
    write_all(sys.argv[1] if len(sys.argv) > 1 else "conformance-fixtures")
