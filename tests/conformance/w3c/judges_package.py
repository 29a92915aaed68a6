# SPDX-License-Identifier: MIT
"""Judges of what the reader makes of the container and the package: broken
archives and documents, items it cannot show, the unique identifier, and
URLs that point outside the book or into it."""
import re
import zipfile

from .driver import check, opened


def j_metainf_manifest(r, book):
    s = opened(r, book)
    check(s["spineLength"] == 1, f"spine has {s['spineLength']} items")
    a = r.where()
    r.nav("next")
    check(r.where()["index"] == a["index"], "another document reachable")
    return "only the one page"


def j_zip_error(r, book):
    s = r.open(book)
    check(s["error"] is not None, "split archive opened instead of being refused")
    check(not s["open"], "a book is shown")
    return f"refused: {s['error']['kind']}"


def j_xml_error(r, book):
    s = r.open(book)
    if s["error"]:
        return f"reader reported {s['error']['kind']}"
    err = r.js("""return ReaderApp.contentDocuments().some(d => d.querySelector('parsererror'))
        || W.text(ReaderApp.contentDocument() ?? document).includes('error on line')""")
    check(err, "malformed document shown without any error")
    return "parse error shown"


def j_unique_id(r, book):
    other = book.replace("pkg-unique-id.epub", "pkg-unique-id_duplicate.epub") if "_duplicate" not in book \
        else book.replace("_duplicate", "")
    a = opened(r, book)
    r.nav("goTo", a["spineLength"] - 1)
    b = opened(r, other)
    check(b["title"] != a["title"], "second book shown with the first's title")
    check(b["sectionIndex"] in (0, None), f"second book opened at the first's position ({b['sectionIndex']})")
    return "books with the same identifier kept apart"


def j_foreign_fallback_bad(r, book):
    s = r.open(book)
    alive = r.alive()
    check(alive, "program died")
    if s["error"]:
        return f"refused: {s['error']['kind']}"
    shown = r.js("return ReaderApp.contentDocuments().map(d => d.contentType + ' ' + W.text(d).slice(0, 40))")
    check(not shown or all("octet" not in x and "psd" not in x for x in shown), f"unsupported item rendered: {shown}")
    return "skipped without a crash"


def j_data_url(r, book):
    s = opened(r, book)
    check(s["spineLength"] == 2, f"spine has {s['spineLength']} items")
    res = r.js("""const img = ReaderApp.contentDocument().querySelector('img, image, object, embed')
        if (!img) return {none: true}
        try { await img.decode?.() } catch {}
        return {tag: img.localName, ok: img.localName !== 'img' || img.naturalWidth > 0, shown: W.shown(img)}""")
    check(not res.get("none"), "data: image element missing from page 1")
    check(res["ok"] and res["shown"], f"data: image not shown: {res}")
    return "data: SVG shown in page 1"


def j_file_urls(r, book):
    """No file: URL of the book may show a local file. The cleaner drops
    frames whose page could not be the book's, so the book's iframes may be
    gone; those that remain must stay empty."""
    with zipfile.ZipFile(book) as z:
        declared = sum(len(re.findall(r"<iframe\b[^>]*\ssrc=\"file:", z.read(n).decode("utf-8", "replace")))
                       for n in z.namelist() if n.endswith(".xhtml"))
    check(declared, "the book declares no file: iframe")
    opened(r, book)
    res = r.js("""return [...ReaderApp.contentDocument().querySelectorAll('iframe')].map(f => {
        let t = null; try { t = f.contentDocument ? W.text(f.contentDocument) : null } catch { t = null }
        return {src: f.getAttribute('src'), text: t} })""")
    leaked = [x["src"] for x in res if x["text"]]
    check(not leaked, f"file: content loaded: {leaked}")
    return f"{declared} file: iframes: {len(res)} left empty, {declared - len(res)} removed"
