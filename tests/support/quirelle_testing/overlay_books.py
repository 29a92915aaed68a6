# SPDX-License-Identifier: MIT
"""A book narrated with media overlays (EPUB Media Overlays 3.3), made at
test time: text sections, each with an overlay document whose fragments
point at clips of one generated WAV file per section. Every clip is a tone
of its own pitch and of its own known length, so what was played can be
told apart by its timing alone.

The builder returns the book's bytes and its clip table: for each section
on the spine, the fragments in order with their ids, clips and kinds, which
the tests compare the marks against."""
import io
import math
import struct
import wave

from .epub import container, write_epub, xhtml

RATE = 8000  # samples a second: small files, any sink plays them
WORDS = ("The narrator reads this passage aloud while the reader follows the words on the page; "
         "each sentence is marked in turn as its sound is heard. ")


def tone_wav(segments):
    """A mono 16-bit WAV of `segments`: (seconds, frequency or 0 for
    silence), back to back."""
    frames = bytearray()
    for seconds, freq in segments:
        n = int(round(seconds * RATE))
        for i in range(n):
            # A short fade at both ends keeps the tones from clicking.
            edge = min(1.0, i / 80, (n - i) / 80)
            v = int(12000 * edge * math.sin(2 * math.pi * freq * i / RATE)) if freq else 0
            frames += struct.pack("<h", v)
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))
    return buf.getvalue()


def clock(seconds):
    """A clock value in one of SMIL's syntaxes, chosen by `seconds`, so the
    book uses several."""
    ms = int(round(seconds * 1000))
    form = ms % 3
    if form == 0:
        return f"{ms}ms"
    if form == 1:
        return f"0:00:{ms // 1000:02d}.{ms % 1000:03d}"
    return f"{seconds:.3f}s"


def _overlay(section_href, audio_href, fragments):
    pars = []
    for n, f in enumerate(fragments):
        # Table cells: the first opens the table's seq and its row's, the
        # last closes them.
        cell = f["type"] == "table-cell"
        if cell and (n == 0 or fragments[n - 1]["type"] != "table-cell"):
            pars.append('<seq epub:type="table"><seq epub:type="table-row">')
        typ = f' epub:type="{f["type"]}"' if f["type"] else ""
        pars.append(f'<par id="par-{f["id"]}"{typ}><text src="{section_href}#{f["id"]}"/>'
                    f'<audio src="{audio_href}" clipBegin="{clock(f["begin"])}" clipEnd="{clock(f["end"])}"/></par>')
        if cell and (n == len(fragments) - 1 or fragments[n + 1]["type"] != "table-cell"):
            pars.append('</seq></seq>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<smil xmlns="http://www.w3.org/ns/SMIL" xmlns:epub="http://www.idpf.org/2007/ops" version="3.0">'
            f'<body><seq id="seq1" epub:textref="{section_href}" epub:type="bodymatter chapter">'
            + "".join(pars) + '</seq></body></smil>')


def _hostile_overlay(kind, text, audio):
    par = f'<par><text src="{text}#e1"/><audio src="{audio}" clipBegin="0s" clipEnd="0.4s"/></par>'
    head = '<?xml version="1.0" encoding="UTF-8"?>\n'
    smil = '<smil xmlns="http://www.w3.org/ns/SMIL" version="3.0">'
    if kind == "entities":
        ents = '<!ENTITY a0 "laugh">' + "".join(
            f'<!ENTITY a{i} "{("&a%d;" % (i - 1)) * 10}">' for i in range(1, 10))
        return head + f'<!DOCTYPE smil [{ents}]>' + smil + f'<body><seq>&a9;{par}</seq></body></smil>'
    depth = 4000
    return head + smil + "<body>" + "<seq>" * depth + par + "</seq>" * depth + "</body></smil>"


def overlay_book(active_class="-epub-media-overlay-active", vertical_japanese=True, long_first=True,
                 narrator="Nora Reader", broken_audio=False, table=False, hostile_overlay=None):
    """Three sections: an English chapter of several pages narrated
    fragment by fragment (a page number among them), an interlude without
    narration, and a vertical Japanese chapter (when `vertical_japanese`)
    narrated too. `active_class`: the book's media:active-class, or None
    for the reader's own mark. `broken_audio`: the first section's audio
    file is no audio at all. `table`: a table of three narrated cells
    after the second sentence, which a listener may escape.
    `hostile_overlay`: the first section's overlay document replaced by
    one that must not be read: 'entities' (a billion laughs) or 'nesting'
    (seq within seq, thousands deep)."""
    # (id, seconds, kind): lengths all differ, so a mark's clip is known by
    # its length.
    en = [("e1", 0.42, ""), ("e2", 0.55, ""), ("pg2", 0.37, "pagebreak"), ("e3", 0.48, ""),
          ("e4", 0.61, ""), ("e5", 0.33, ""), ("e6", 0.52, "")]
    if table:
        en[2:2] = [("t1", 0.36, "table-cell"), ("t2", 0.44, "table-cell"), ("t3", 0.38, "table-cell")]
    ja = [("j1", 0.46, ""), ("j2", 0.39, ""), ("j3", 0.58, "")]
    filler = WORDS * (9 if long_first else 1)

    def clips(rows, gap_after=None):
        """The fragments with their clips, back to back in one file except
        a stretch of silence after `gap_after`, which is sought over."""
        t, out, segments = 0.0, [], []
        for n, (fid, seconds, kind) in enumerate(rows):
            out.append({"id": fid, "begin": round(t, 3), "end": round(t + seconds, 3), "type": kind,
                        "seconds": seconds})
            segments.append((seconds, 300 + 70 * n))
            t = round(t + seconds, 3)
            if fid == gap_after:
                segments.append((0.3, 0))
                t = round(t + 0.3, 3)
        return out, segments

    en_frags, en_audio = clips(en, gap_after="e4")
    ja_frags, ja_audio = clips(ja)

    paras = []
    cells = [f for f in en_frags if f["type"] == "table-cell"]
    for n, f in enumerate(en_frags):
        if f["type"] == "table-cell":
            if f is cells[0]:
                paras.append("<table><tr>" + "".join(f'<td id="{c["id"]}">Cell {c["id"]}</td>' for c in cells)
                             + "</tr></table>")
        elif f["type"] == "pagebreak":
            paras.append(f'<span epub:type="pagebreak" role="doc-pagebreak" id="{f["id"]}" title="2">2</span>')
        else:
            # The first holds a link, which a click follows as anywhere else.
            link = ' <a id="onward" href="#e6">On to the last sentence.</a>' if n == 0 else ""
            paras.append(f'<p id="{f["id"]}">Sentence {n + 1}.{link} {filler}</p>')
    ch1 = xhtml("Narrated", '<h1>A Narrated Chapter</h1>' + "".join(paras),
                head_extra='<link rel="stylesheet" href="style.css"/>')
    interlude = xhtml("Interlude", "<h1>Interlude</h1><p>A page with no narration of its own.</p>")
    # Long enough, when `long_first`, for the vertical pages to turn too.
    ja_more = "川の水は朝の光を受けて静かに流れ、岸の草は風に揺れていた。" * (14 if long_first else 0)
    ja_text = ["<ruby>今日<rt>きょう</rt></ruby>は晴れです。" + ja_more, "猫が窓辺で眠っています。" + ja_more,
               "本を読みながら声を聞きます。"]
    ch2 = xhtml("縦書き", '<h1>語り</h1>' + "".join(
        f'<p id="{f["id"]}">{t}</p>' for f, t in zip(ja_frags, ja_text)),
        lang="ja", head_extra='<link rel="stylesheet" href="style.css"/><style>html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl }</style>')
    css = ".-epub-media-overlay-active { background: rgb(255, 255, 0); color: rgb(0, 0, 0) }\n" \
        ".-epub-media-overlay-playing { outline: none }\n" if active_class else ""

    sections = [("ch1", "text/ch1.xhtml", ch1, "audio/ch1.wav", en_frags, en_audio),
                ("mid", "text/interlude.xhtml", interlude, None, None, None)]
    if vertical_japanese:
        sections.append(("ch2", "text/ch2.xhtml", ch2, "audio/ch2.wav", ja_frags, ja_audio))

    files = {"META-INF/container.xml": container()}
    manifest, spine, metas = [], [], []
    total = 0.0
    table = []
    for sid, href, doc, audio, frags, segments in sections:
        mo = f' media-overlay="{sid}-mo"' if audio else ""
        manifest.append(f'<item id="{sid}" href="{href}" media-type="application/xhtml+xml"{mo}/>')
        spine.append(f'<itemref idref="{sid}"/>')
        files[f"OEBPS/{href}"] = doc
        if audio:
            smil = f"smil/{sid}.smil"
            manifest.append(f'<item id="{sid}-mo" href="{smil}" media-type="application/smil+xml"/>')
            manifest.append(f'<item id="{sid}-audio" href="{audio}" media-type="audio/wav"/>')
            files[f"OEBPS/{smil}"] = _overlay(f"../{href}", f"../{audio}", frags)
            if hostile_overlay and sid == "ch1":
                files[f"OEBPS/{smil}"] = _hostile_overlay(hostile_overlay, f"../{href}", f"../{audio}")
            files[f"OEBPS/{audio}"] = tone_wav(segments)
            if broken_audio and sid == "ch1":
                files[f"OEBPS/{audio}"] = b"RIFF\x10\x00\x00\x00WAVEjunk" + bytes(range(256)) * 8
            length = sum(s for s, _ in segments)
            total += length
            metas.append(f'<meta property="media:duration" refines="#{sid}-mo">{length:.3f}s</meta>')
        table.append({"href": f"OEBPS/{href}", "fragments": frags or []})
    manifest.append('<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>')
    manifest.append('<item id="css" href="text/style.css" media-type="text/css"/>')
    files["OEBPS/nav.xhtml"] = xhtml("Contents", '<nav epub:type="toc"><ol>' + "".join(
        f'<li><a href="{href}">{sid}</a></li>' for sid, href, *_ in sections) + "</ol></nav>")
    files["OEBPS/text/style.css"] = css
    metas.append(f'<meta property="media:duration">0:{int(total // 60):02d}:{total % 60:06.3f}</meta>')
    metas.append(f'<meta property="media:narrator">{narrator}</meta>')
    if active_class:
        metas.append(f'<meta property="media:active-class">{active_class}</meta>')
        metas.append('<meta property="media:playback-active-class">-epub-media-overlay-playing</meta>')
    files["OEBPS/package.opf"] = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid" xml:lang="en"'
        ' prefix="media: http://www.idpf.org/epub/vocab/overlays/#">'
        '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
        '<dc:identifier id="uid">urn:uuid:6f1e8a52-3c0b-4c47-9d7e-1a2b3c4d5e6f</dc:identifier>'
        '<dc:title>A Narrated Book</dc:title><dc:creator>Ada Writer</dc:creator><dc:language>en</dc:language>'
        '<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>' + "".join(metas) + '</metadata>'
        '<manifest>' + "".join(manifest) + '</manifest><spine>' + "".join(spine) + '</spine></package>')
    return write_epub(files), {"sections": table, "duration": round(total, 3), "narrator": narrator,
                               "active_class": active_class}


def fixed_overlay_book(pages=4, rtl=False):
    """Fixed-layout pages, two to a spread, each with two narrated lines;
    one audio file for the whole book, its clips back to back across the
    pages. Returns the bytes and the clip table per page."""
    files = {"META-INF/container.xml": container()}
    manifest, spine, table, segments = [], [], [], []
    t = 0.0
    for p in range(pages):
        frags = []
        for k in range(2):
            seconds = round(0.31 + 0.05 * (2 * p + k), 3)
            fid = f"p{p + 1}l{k + 1}"
            frags.append({"id": fid, "begin": round(t, 3), "end": round(t + seconds, 3), "type": "",
                          "seconds": seconds})
            segments.append((seconds, 320 + 60 * (2 * p + k)))
            t = round(t + seconds, 3)
        body = "".join(f'<p id="{f["id"]}" style="position:absolute; left:40px; top:{60 + 120 * k}px;'
                       f' font-size:40px; margin:0">Page {p + 1}, line {k + 1}</p>' for k, f in enumerate(frags))
        href = f"page{p + 1}.xhtml"
        files[f"OEBPS/{href}"] = xhtml(f"Page {p + 1}", body,
                                       head_extra='<meta name="viewport" content="width=600, height=800"/>'
                                       '<link rel="stylesheet" href="style.css"/>')
        files[f"OEBPS/smil/page{p + 1}.smil"] = _overlay(f"../{href}", "../audio/book.wav", frags)
        manifest.append(f'<item id="pg{p + 1}" href="{href}" media-type="application/xhtml+xml"'
                        f' media-overlay="pg{p + 1}-mo"/>')
        manifest.append(f'<item id="pg{p + 1}-mo" href="smil/page{p + 1}.smil" media-type="application/smil+xml"/>')
        spine.append(f'<itemref idref="pg{p + 1}"/>')
        table.append({"href": f"OEBPS/{href}", "fragments": frags})
    files["OEBPS/audio/book.wav"] = tone_wav(segments)
    files["OEBPS/style.css"] = ".-epub-media-overlay-active { background: rgb(255, 255, 0) }"
    files["OEBPS/nav.xhtml"] = xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="page1.xhtml">1</a></li></ol></nav>')
    manifest.append('<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>')
    manifest.append('<item id="audio" href="audio/book.wav" media-type="audio/wav"/>')
    manifest.append('<item id="css" href="style.css" media-type="text/css"/>')
    ppd = ' page-progression-direction="rtl"' if rtl else ""
    files["OEBPS/package.opf"] = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid" xml:lang="en">'
        '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
        '<dc:identifier id="uid">urn:uuid:7a2e9b63-4d1c-4e58-8f0a-2b3c4d5e6f70</dc:identifier>'
        '<dc:title>Narrated Pages</dc:title><dc:language>en</dc:language>'
        '<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>'
        '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">landscape</meta>'
        f'<meta property="media:duration">{t:.3f}s</meta>'
        '<meta property="media:active-class">-epub-media-overlay-active</meta></metadata>'
        '<manifest>' + "".join(manifest) + f'</manifest><spine{ppd}>' + "".join(spine) + '</spine></package>')
    return write_epub(files), {"sections": table, "duration": t}
