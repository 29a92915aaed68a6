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
    <item id="css" href="style.css" media-type="text/css"/>
  </manifest>
  <spine page-progression-direction="rtl">
    <itemref idref="c1"/>
  </spine>
</package>
"""

NAV = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ja">
<head><title>目次</title></head>
<body><nav epub:type="toc"><ol><li><a href="chapter1.xhtml">はじめに</a></li></ol></nav></body>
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

STYLE = "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }\n"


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
            ("OEBPS/style.css", STYLE),
        ]:
            z.writestr(name, text, compress_type=zipfile.ZIP_DEFLATED)


if __name__ == "__main__":
    main()
