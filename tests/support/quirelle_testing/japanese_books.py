# SPDX-License-Identifier: MIT
"""Small Japanese books for the typesetting tests: vertical writing asked
for in each of the ways books ask for it, generic font families, and ruby.

Each builder returns the bytes of one EPUB and facts the tests check
against (element ids, the text of a probe paragraph)."""
from .epub import XHTML_NS, container, package, write_epub

# The probe paragraph starts with the characters whose ink the tests look
# at; the rest is there for a person looking at a screenshot: every
# punctuation mark and small kana that has a vertical form.
PROBE = "国。国、国」国"
VERTICAL_FORMS = ("、。，．「」『』（）〔〕［］【】〈〉《》｛｝ー〜…‥"
                  "ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ")
FILLER = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"

H_CSS = "html { -epub-writing-mode: horizontal-tb; -webkit-writing-mode: horizontal-tb; writing-mode: horizontal-tb; }"

# Way of asking for vertical writing -> (style sheets by file name, the
# <link> elements, <style> text, html attributes, body attributes, a
# wrapper class around the text).
WAYS = {
    "writing-mode on html": ({"v.css": "html { writing-mode: vertical-rl; }"},
                             '<link rel="stylesheet" href="v.css"/>', "", "", "", ""),
    "-epub-writing-mode on html": ({"v.css": "html { -epub-writing-mode: vertical-rl; }"},
                                   '<link rel="stylesheet" href="v.css"/>', "", "", "", ""),
    "-webkit-writing-mode on html": ({"v.css": "html { -webkit-writing-mode: vertical-rl; }"},
                                     '<link rel="stylesheet" href="v.css"/>', "", "", "", ""),
    "writing-mode on body": ({"v.css": "body { writing-mode: vertical-rl; }"},
                             '<link rel="stylesheet" href="v.css"/>', "", "", "", ""),
    "reset sheet makes html horizontal, body vertical": (
        {"reset.css": H_CSS, "v.css": "body { -epub-writing-mode: vertical-rl; writing-mode: vertical-rl; }"},
        '<link rel="stylesheet" href="reset.css"/><link rel="stylesheet" href="v.css"/>', "", "", "", ""),
    "writing-mode on a wrapper": ({"v.css": ".main { writing-mode: vertical-rl; height: 100%; }"},
                                  '<link rel="stylesheet" href="v.css"/>', "", "", "", "main"),
    "class on html": ({"v.css": ".vrtl { -epub-writing-mode: vertical-rl; writing-mode: vertical-rl; }"},
                      '<link rel="stylesheet" href="v.css"/>', "", ' class="vrtl"', "", ""),
    "class on body": ({"v.css": ".vrtl { -epub-writing-mode: vertical-rl; writing-mode: vertical-rl; }"},
                      '<link rel="stylesheet" href="v.css"/>', "", "", ' class="vrtl"', ""),
    "style element": ({}, "", "html { -epub-writing-mode: vertical-rl; }", "", "", ""),
    "preferred sheet with a horizontal alternate": (
        {"v.css": "html { -epub-writing-mode: vertical-rl; -webkit-writing-mode: vertical-rl; }", "h.css": H_CSS},
        '<link rel="stylesheet" href="v.css" title="縦組"/>'
        '<link rel="alternate stylesheet" href="h.css" title="横組"/>', "", "", "", ""),
}


def _document(title, body, lang, head="", html_attrs="", body_attrs=""):
    lang_attrs = f' xml:lang="{lang}" lang="{lang}"' if lang else ""
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
            f'<html {XHTML_NS}{lang_attrs}{html_attrs}>'
            f'<head><meta charset="utf-8"/><title>{title}</title>{head}</head>'
            f'<body{body_attrs}>{body}</body></html>')


def _book(title, chapters, sheets, lang="ja", book_lang="ja", spine_attrs=""):
    """chapters: [(file name, xhtml text)]; sheets: {file name: css}."""
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
    files = {"META-INF/container.xml": container()}
    for i, (name, text) in enumerate(chapters):
        manifest.append((f"c{i}", name, "application/xhtml+xml", ""))
        files[f"OEBPS/{name}"] = text
    for i, (name, css) in enumerate(sheets.items()):
        manifest.append((f"css{i}", name, "text/css", ""))
        files[f"OEBPS/{name}"] = css
    files["OEBPS/nav.xhtml"] = _document("目次", '<nav epub:type="toc"><ol>' + "".join(
        f'<li><a href="{name}">{i + 1}</a></li>' for i, (name, _) in enumerate(chapters)) + "</ol></nav>", lang)
    files["OEBPS/package.opf"] = package(title, "試験 太郎", book_lang, manifest,
                                         [(f"c{i}", "") for i in range(len(chapters))], spine_attrs=spine_attrs)
    return write_epub(files)


def _probe_body(wrapper=""):
    body = (f'<p id="probe">{PROBE}</p><p>{VERTICAL_FORMS}</p>'
            f'<p>{FILLER}<span class="tcy" id="tcy">12</span>月。</p>')
    return f'<div class="{wrapper}">{body}</div>' if wrapper else body


def vertical_book(way, chapters=2):
    """A two-chapter (or with chapters=1, one-chapter) Japanese book that
    asks for vertical writing in `way` (a key of WAYS), or for way=None a
    horizontal one that says so."""
    sheets, links, style, html_attrs, body_attrs, wrapper = WAYS[way] if way else (
        {"h.css": H_CSS}, '<link rel="stylesheet" href="h.css"/>', "", "", "", "")
    sheets = dict(sheets, **{"common.css": ".tcy { -epub-text-combine: horizontal; text-combine-upright: all; }"
                                       " #probe { font-size: 32px; }"})
    head = links + '<link rel="stylesheet" href="common.css"/>' + (f"<style>{style}</style>" if style else "")
    docs = [(f"c{i}.xhtml", _document("縦書き", body, "ja", head, html_attrs, body_attrs))
            for i, body in enumerate([_probe_body(wrapper), f"<p>{FILLER * 3}</p>"][:chapters])]
    ppd = ' page-progression-direction="rtl"' if way else ""
    return _book("組方の試験", docs, sheets, spine_attrs=ppd), {
        "probe": "probe", "text": PROBE}


# Language of the text, generic family, and the face that language and
# family must come out as.
GENERIC_FACES = [
    ("ja", "serif", "Noto Serif CJK JP"),
    ("ja", "sans-serif", "Noto Sans CJK JP"),
    ("zh-CN", "serif", "Noto Serif CJK SC"),
    ("zh-TW", "serif", "Noto Serif CJK TC"),
    ("ko", "serif", "Noto Serif CJK KR"),
]
# Its glyph differs between the Japanese, Chinese and Korean faces.
GLYPH = "直"


def font_book():
    """One paragraph per row of GENERIC_FACES: the same character set in the
    generic family (in a list that starts with fonts nobody has) and in the
    face it should resolve to, each at the start of its own line, all in the
    first column and clear of the reader's bars."""
    css = ("p { margin: 0; font-size: 32px; line-height: 44px; } body { padding-top: 40px; }"
           ".g-serif { font-family: \"Nobody's Mincho\", serif; }"
           ".g-sans-serif { font: 32px/44px \"Nobody's Gothic\", sans-serif; }")
    rows = []
    for i, (lang, generic, face) in enumerate(GENERIC_FACES):
        rows.append(f'<p lang="{lang}" xml:lang="{lang}" class="g-{generic}" id="g{i}">{GLYPH}</p>'
                    f'<p lang="{lang}" xml:lang="{lang}" style="font-family: &quot;{face}&quot;" id="n{i}">{GLYPH}</p>')
    chapter = _document("書体", "".join(rows), "ja", '<link rel="stylesheet" href="f.css"/>')
    return _book("書体の試験", [("c1.xhtml", chapter)], {"f.css": css}), {"rows": len(GENERIC_FACES)}


def ruby_book():
    """Paragraphs of two lines each in vertical and horizontal text, with
    ruby on neither line, on the first or on the second (long ruby over a
    one-character base among them). Each line starts with a marked
    character; the paragraphs have no line height of their own."""
    line = "国" * 7
    ruby = "<ruby>私<rt>わたくし</rt></ruby>"
    where = {"none": (line, line), "first": (ruby + line[1:], line), "second": (line, ruby + line[1:]),
             "both": (ruby + line[1:], "<ruby>漢<rt>かん</rt></ruby>" + line[1:])}
    css = ("p { font-size: 20px; inline-size: 8em; margin-block: 0 2em; }"
           ".v { writing-mode: vertical-rl; height: 12em; }")
    body = ""
    for mode in ("h", "v"):
        paras = "".join(f'<p id="{mode}-{name}"><span class="l1">{a}</span><br/><span class="l2">{b}</span></p>'
                        for name, (a, b) in where.items())
        body += f'<div class="{mode}">{paras}</div>'
    chapter = _document("ルビ", body, "ja", '<link rel="stylesheet" href="r.css"/>')
    return _book("ルビの試験", [("c1.xhtml", chapter)], {"r.css": css}), {"cases": list(where)}
