# SPDX-License-Identifier: MIT
"""Books for finding one's way: long chapters with distinct words in every
paragraph (so that the first character on screen names its place), a link
from the first chapter into the third, and a page list of print pages."""
from .epub import container, package, write_epub, xhtml

WORDS = ("Every line carries the eye forward and every paragraph rests it; the reader "
         "keeps the place by the shape of the words around it. ")


def _paragraphs(chapter, heading, count, page_every=0, first_page=1):
    """The chapter's body: as in print, a page break before the heading
    when the chapter starts a page, then one every `page_every` paragraphs."""
    out, page = [], first_page
    for i in range(count):
        marker = ""
        if page_every and i % page_every == 0:
            marker = f'<span epub:type="pagebreak" role="doc-pagebreak" id="page{page}" title="{page}"/>'
            page += 1
        p = f"<p>C{chapter}P{i + 1:03d} {WORDS * 7}</p>"
        out.append(marker + f"<h1>{heading}</h1>" + p if i == 0 else f"<p>{marker}" + p[3:])
    return "".join(out), page


def linked_book(page_list=True):
    """Three chapters of 60, 40 and 30 paragraphs; paragraph 20 of chapter 1
    links to the heading "Glossary" in chapter 3. With page_list, a print
    page starts every fifth paragraph and the nav lists them."""
    every = 5 if page_list else 0
    body1, page = _paragraphs(1, "Chapter One", 60, every)
    body1 = body1.replace("C1P020 ", 'C1P020 <a id="from" href="ch3.xhtml#glossary">glossary</a> ', 1)
    body2, page = _paragraphs(2, "Chapter Two", 40, every, page)
    body3, page = _paragraphs(3, "Chapter Three", 30, every, page)
    body3 = body3.replace("<p>C3P012", '<h2 id="glossary">Glossary</h2><p>C3P012', 1)
    chapters = {
        "ch1.xhtml": xhtml("One", body1),
        "ch2.xhtml": xhtml("Two", body2),
        "ch3.xhtml": xhtml("Three", body3),
    }
    pages = ""
    if page_list:
        items = []
        for n in range(1, page):
            # Which chapter holds print page n: 12, 8 and 6 pages.
            ch = 1 if n <= 12 else 2 if n <= 20 else 3
            items.append(f'<li><a href="ch{ch}.xhtml#page{n}">{n}</a></li>')
        pages = f'<nav epub:type="page-list" hidden=""><ol>{"".join(items)}</ol></nav>'
    nav = xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="ch1.xhtml">Chapter One</a></li>'
                '<li><a href="ch2.xhtml">Chapter Two</a></li><li><a href="ch3.xhtml">Chapter Three</a>'
                '<ol><li><a href="ch3.xhtml#glossary">Glossary</a></li></ol></li></ol></nav>' + pages)
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav")] + [
        (f"c{i}", f"ch{i}.xhtml", "application/xhtml+xml", "") for i in (1, 2, 3)]
    spine = [(f"c{i}", "") for i in (1, 2, 3)]
    files = {"META-INF/container.xml": container(),
             "OEBPS/package.opf": package("Ways Through", "Ada Writer", "en", manifest, spine),
             "OEBPS/nav.xhtml": nav}
    files.update({f"OEBPS/{k}": v for k, v in chapters.items()})
    return write_epub(files), {"print_pages": page - 1}
