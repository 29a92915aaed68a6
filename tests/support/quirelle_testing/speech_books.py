# SPDX-License-Identifier: MIT
"""Books for reading aloud, made at test time: what a listener should hear is
in the facts, from the same strings the book is made of."""
from .epub import container, package, write_epub, xhtml


def _book(title, lang, chapters, spine_attrs="", styles=""):
    """chapters: [(file name, xhtml text)]."""
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
    files = {"META-INF/container.xml": container()}
    for i, (name, text) in enumerate(chapters):
        manifest.append((f"c{i}", name, "application/xhtml+xml", ""))
        files[f"OEBPS/{name}"] = text
    if styles:
        manifest.append(("css", "style.css", "text/css", ""))
        files["OEBPS/style.css"] = styles
    files["OEBPS/nav.xhtml"] = xhtml("Contents", '<nav epub:type="toc"><ol>' + "".join(
        f'<li><a href="{name}">{i + 1}</a></li>' for i, (name, _) in enumerate(chapters)) + "</ol></nav>", lang)
    files["OEBPS/package.opf"] = package(title, "Speech Tester", lang, manifest,
                                         [(f"c{i}", "") for i in range(len(chapters))], spine_attrs=spine_attrs)
    return write_epub(files)


def english_passage(lines=60):
    """Two English chapters. The first opens with what a listener should
    hear and what not (a note reference, a page-break marker, a footnote
    kept out of the flow, hidden text), then short numbered lines enough for
    several pages; the second is short."""
    opening = ('<h1>Chapter One</h1>'
               '<p id="first">The sun rose over the hills. Birds began to sing'
               '<a epub:type="noteref" href="#n1" id="r1">1</a>!</p>'
               '<p>The page <span epub:type="pagebreak" role="doc-pagebreak" id="pg2" title="2">2</span>'
               'turned quietly.</p>'
               '<aside epub:type="footnote" id="n1"><p>This note is not read.</p></aside>'
               '<p hidden="hidden">Hidden words are not read.</p>'
               '<p>Then <ruby>kanji<rt>reading</rt></ruby> came.</p>')
    filler = "".join(f'<p class="line" id="line{i}">Line {i} begins. It ends here.</p>' for i in range(1, lines + 1))
    ch1 = xhtml("Chapter One", opening + filler)
    ch2 = xhtml("Chapter Two", '<h1>Chapter Two</h1><p>The second chapter starts here. It is short.</p>')
    facts = {
        "heard": ["Chapter One", "The sun rose over the hills.", "Birds began to sing!",
                  "The page turned quietly.", "Then reading came.", "Line 1 begins.", "It ends here."],
        "never": ["This note is not read.", "Hidden words", "2turned", "sing1", "kanji"],
        "next_section": ["Chapter Two", "The second chapter starts here.", "It is short."],
        "lines": lines,
    }
    return _book("Read Aloud", "en", [("ch1.xhtml", ch1), ("ch2.xhtml", ch2)]), facts


JA_STYLE = "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }"


def japanese_passage():
    """A vertical Japanese chapter right to left with ruby (私 read わたくし;
    東京 with a reading per character and rp brackets), a quotation that
    ends a sentence inside its brackets, and a base without ruby; then a
    second chapter."""
    body = ('<p>私は<ruby>私<rt>わたくし</rt></ruby>と名乗った。'
            '<ruby>東<rp>（</rp><rt>とう</rt><rp>）</rp>京<rp>（</rp><rt>きょう</rt><rp>）</rp></ruby>へ行く。'
            '「はい。」と言った。</p>'
            '<p>今日は晴れです。</p>')
    head = '<link rel="stylesheet" href="style.css"/>'
    ch1 = xhtml("一", body, lang="ja", head_extra=head)
    ch2 = xhtml("二", '<p>次の章です。</p>', lang="ja", head_extra=head)
    facts = {
        "heard": ["私はわたくしと名乗った。", "とうきょうへ行く。", "「はい。」", "と言った。", "今日は晴れです。"],
        "next_section": ["次の章です。"],
    }
    return _book("読み上げ", "ja", [("ch1.xhtml", ch1), ("ch2.xhtml", ch2)],
                 spine_attrs=' page-progression-direction="rtl"', styles=JA_STYLE), facts


def japanese_pages(lines=80):
    """A vertical Japanese chapter right to left, numbered lines enough for
    several pages, then a short second chapter."""
    head = '<link rel="stylesheet" href="style.css"/>'
    body = "".join(f'<p class="line" id="line{i}">{i}行目です。</p>' for i in range(1, lines + 1))
    ch1 = xhtml("一", body, lang="ja", head_extra=head)
    ch2 = xhtml("二", '<p>次の章です。</p>', lang="ja", head_extra=head)
    return _book("縦の頁", "ja", [("ch1.xhtml", ch1), ("ch2.xhtml", ch2)],
                 spine_attrs=' page-progression-direction="rtl"', styles=JA_STYLE), {"lines": lines}


def mixed_passage():
    """A Japanese chapter with an English paragraph, a French phrase inside a
    Japanese sentence, a German one in xml:lang only and one in a language
    no voice speaks."""
    body = ('<p>これは日本語の文です。</p>'
            '<p lang="en" xml:lang="en">This is English. It has two sentences.</p>'
            '<p>彼は<span lang="fr" xml:lang="fr">Bonjour</span>と言った。</p>'
            '<p xml:lang="de">Guten Tag.</p>'
            '<p lang="tlh">nuqneH.</p>'
            '<p>終わりです。</p>')
    ch1 = xhtml("混在", body, lang="ja")
    facts = {
        "heard": [("ja", "これは日本語の文です。"), ("en", "This is English."), ("en", "It has two sentences."),
                  ("ja", "彼は"), ("fr", "Bonjour"), ("ja", "と言った。"), ("de", "Guten Tag."),
                  ("tlh", "nuqneH."), ("ja", "終わりです。")],
        # A language no voice speaks (Klingon), passed by with a word in the controls.
        "no_voice": "tlh",
    }
    return _book("混在", "ja", [("ch1.xhtml", ch1)]), facts
