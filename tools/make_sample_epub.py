#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes Quirelle's own sample book (EPUB 3) to the path given as argument."""
import sys
import zipfile

CONTAINER = """<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/package.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
"""

PACKAGE = """<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid" xml:lang="ja">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">urn:uuid:6b1c5a4e-2f0d-4c7e-9a51-0c9e6a1f3b21</dc:identifier>
    <dc:title>Quirelle へようこそ</dc:title>
    <dc:creator>Quirelle</dc:creator>
    <dc:language>ja</dc:language>
    <meta property="dcterms:modified">2026-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="c1" href="chapter1.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="chapter2.xhtml" media-type="application/xhtml+xml"/>
    <item id="notes" href="notes.xhtml" media-type="application/xhtml+xml"/>
    <item id="css" href="style.css" media-type="text/css"/>
  </manifest>
  <spine page-progression-direction="rtl">
    <itemref idref="c1"/>
    <itemref idref="c2"/>
    <itemref idref="notes" linear="no"/>
  </spine>
</package>
"""

NAV = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head><title>目次</title></head>
<body><nav epub:type="toc"><ol><li><a href="chapter1.xhtml">はじめに</a></li><li><a href="chapter2.xhtml">読み方</a></li></ol></nav></body>
</html>
"""

CHAPTER = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="ja">
<head><title>はじめに</title><link rel="stylesheet" href="style.css"/></head>
<body>
<h1>はじめに</h1>
<p>これは<ruby>見本<rt>みほん</rt></ruby>の本です。「開く」から好きな本を選んでください。</p>
<p>縦書き、ルビ、右から左へのページ送りを確かめるための短い文章です。</p>
</body>
</html>
"""

CHAPTER2 = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head><title>読み方</title><link rel="stylesheet" href="style.css"/></head>
<body>
<h1>読み方</h1>
<p>ページは左矢印キー、スペースキー、マウスホイール、画面の左端のクリックで次へ進みます。縦書きの本は右から左へ読み進めます<a epub:type="noteref" href="notes.xhtml#n1">＊1</a>。</p>
<p>画面上部の「☰」で目次を、「Aa」で文字の大きさ、行間、余白、テーマ（白・セピア・黒）、<ruby>振<rt>ふ</rt></ruby>り<ruby>仮名<rt>がな</rt></ruby>の表示を変えられます。設定はこの実行のあいだだけ有効です。</p>
<p>本文の検索は虫眼鏡のボタンから。見つかったすべての箇所が順に並び、選ぶとその頁へ移ります。</p>
<p>令和<span class="tcy">8</span>年<span class="tcy">12</span>月　Quirelle</p>
</body>
</html>
"""

NOTES = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head><title>注</title><link rel="stylesheet" href="style.css"/></head>
<body>
<aside epub:type="footnote" id="n1"><p>＊1　注はこのように小さな窓で開き、読んでいる頁はそのままです。</p></aside>
</body>
</html>
"""

STYLE = ("html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }\n"
         ".tcy { text-combine-upright: all; -epub-text-combine-horizontal: all; }\n")


def main() -> None:
    out = sys.argv[1]
    with zipfile.ZipFile(out, "w") as z:
        # EPUB 3.3 OCF: "mimetype" first and stored, so readers can sniff it.
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        for name, text in [
            ("META-INF/container.xml", CONTAINER),
            ("OEBPS/package.opf", PACKAGE),
            ("OEBPS/nav.xhtml", NAV),
            ("OEBPS/chapter1.xhtml", CHAPTER),
            ("OEBPS/chapter2.xhtml", CHAPTER2),
            ("OEBPS/notes.xhtml", NOTES),
            ("OEBPS/style.css", STYLE),
        ]:
            z.writestr(name, text, compress_type=zipfile.ZIP_DEFLATED)


if __name__ == "__main__":
    main()
