# SPDX-License-Identifier: MIT
"""Judges of how a reader moves through a book and names it: the TOC, spine
order, following links and footnotes, the title and author shown and the
direction they are written in."""
import re

from .driver import check, opened, opf_of


# -- navigation ------------------------------------------------------------------

def toc_click(r, n):
    """Activates the n-th link of the reader's TOC widget as a click would."""
    r.js("""const a = document.querySelectorAll('#toc a[data-href]')[arguments[0]]
        if (!a) throw new Error('no TOC link ' + arguments[0]); a.click()""", n)
    r.settle(300)


def j_nav_access(r, book):
    s = opened(r, book)
    check(len(s["toc"]) >= 1, "TOC empty")
    r.nav("goTo", s["spineLength"] - 1) if s["spineLength"] > 1 else None
    toc_click(r, 0)
    want = s["toc"][0]["href"].split("#")[0]
    vis = r.js("return ReaderApp.visibleText()")
    idx = r.state()["sectionIndex"]
    spine = r.js("return W.spine()")
    check(idx is not None and spine[idx]["id"] == want, f"TOC link went to item {idx}, wants {want}")
    return f"TOC link works ({want}: {vis[:40]!r})"


def j_nav_spine(r, book):
    s = opened(r, book)
    check(len(s["toc"]) == 2, f"TOC has {len(s['toc'])} entries, wants 2")
    spine = r.js("return W.spine()")
    for n, item in enumerate(s["toc"]):
        toc_click(r, n)
        idx = r.state()["sectionIndex"]
        want = item["href"].split("#")[0]
        check(idx is not None and spine[idx]["id"] == want, f"TOC link {n + 1} went to item {idx}, wants {want}")
    return "both TOC links reachable and working"


def j_nav_hidden(r, book):
    msg = j_nav_spine(r, book)
    spine = r.js("return W.spine()")
    nav_i = next((i for i, s in enumerate(spine) if "nav" in s["id"]), None)
    check(nav_i is not None, "nav document not in the spine")
    r.nav("goTo", nav_i)
    shown = r.js("return [...ReaderApp.contentDocument().querySelectorAll('nav li')].filter(W.shown).length")
    check(shown == 1, f"in-spine nav shows {shown} items, wants 1 (its own hiding honoured)")
    return msg + "; in-spine nav shows 1"


def j_nav_no_list_style(r, book):
    s = opened(r, book)
    check(s["toc"], "TOC empty")
    res = r.js("""return [...document.querySelectorAll('#toc li')].map(li => {
        const cs = getComputedStyle(li); const ol = getComputedStyle(li.parentElement)
        return cs.listStyleType + '/' + cs.display + '/' + ol.listStyleType })""")
    check(res, "TOC widget empty")
    numbered = [x for x in res if x.split("/")[1] == "list-item" and x.split("/")[0] != "none"]
    check(not numbered, f"TOC items numbered: {numbered[:2]}")
    return "TOC widget shows no numbering"


def j_toc_labels(labels):
    def judge(r, book):
        s = opened(r, book)
        got = [t["label"] for t in s["toc"]]
        widget = r.js("return [...document.querySelectorAll('#toc a, #toc span')].map(a => a.textContent.trim())")
        check(got == labels and widget == labels, f"TOC labels {widget or got}, want {labels}")
        return f"TOC labels {labels}"
    return judge


# -- spine -------------------------------------------------------------------------

def j_spine_len(n):
    def judge(r, book):
        s = opened(r, book)
        check(s["spineLength"] == n, f"spine has {s['spineLength']} items, wants {n}")
        return f"spine has {n} item(s)"
    return judge


def j_no_nav_in_spine(r, book):
    """The itemref of the nav document is commented out; the spine the reader
    built must not contain it."""
    s = opened(r, book)
    spine = r.js("return W.spine()")
    navs = [x["id"] for x in spine if re.search(r"(^|/)nav\.x?html$", x["id"])]
    check(not navs, f"commented-out itemref in the spine: {navs}")
    return f"spine of {s['spineLength']} without the nav document"


def j_dup_hyperlink(r, book):
    opened(r, book)
    spine = r.js("return W.spine()")
    first = next(i for i, s in enumerate(spine) if spine.count(s) > 1 or [x['id'] for x in spine].count(s["id"]) > 1)
    r.js("""const a = ReaderApp.contentDocument().querySelector('a[href]'); a.click()""")
    r.settle(400)
    idx = r.state()["sectionIndex"]
    check(idx == first, f"link went to spine item {idx}, wants the first duplicate {first}")
    return f"link went to item {first}"


def j_dup_rendering(r, book):
    s = opened(r, book)
    seen = [r.state()["sectionIndex"]]
    for _ in range(s["spineLength"] + 2):
        r.nav("next")
        i = r.state()["sectionIndex"]
        if i != seen[-1]:
            seen.append(i)
    check(seen[:4] == [0, 1, 2, 3], f"next visits items {seen}, wants 0,1,2,3")
    return "all duplicates shown in turn"


def j_svg_order(r, book):
    opened(r, book)
    pages = []
    for _ in range(8):
        m = re.search(r"Page (\d)", r.js("return W.text(ReaderApp.contentDocument())"))
        if m and (not pages or pages[-1] != int(m.group(1))):
            pages.append(int(m.group(1)))
        before = r.where()
        r.nav("next")
        if r.where() == before:
            break
    check(pages == [1, 2, 3, 4], f"pages seen {pages}")
    return "paged through SVG pages 1-4"


def j_progression_ltr(r, book):
    s = opened(r, book)
    check(s["dir"] == "ltr", f"progression {s['dir']}")
    a = r.state()["sectionIndex"]
    for _ in range(6):
        r.nav("goRight")
        if r.state()["sectionIndex"] != a:
            break
    b = r.state()["sectionIndex"]
    check(b == (a or 0) + 1, f"moving right went from item {a} to {b}")
    return "moving right goes forward"


def j_footnote(expect_popup, page):
    def judge(r, book):
        opened(r, book)
        if page:
            r.nav("goTo", page)
        r.js("""const doc = ReaderApp.contentDocument()
            const a = doc.querySelector('a[epub\\\\:type~="noteref"], a[href*="#"]') ?? doc.querySelector('a[href]')
            if (!a) throw new Error('no link'); a.click()""")
        r.settle(600)
        s = r.state()
        check(s["footnoteOpen"] == expect_popup,
              "footnote popup " + ("did not open" if expect_popup else "opened for a <title>"))
        if s["footnoteOpen"]:
            r.js("document.getElementById('footnote-close')?.click()")
        return "popup opened" if expect_popup else "no popup"
    return judge


# -- title and author --------------------------------------------------------------

def j_creator(name):
    def judge(r, book):
        opened(r, book)
        shown = r.js("return document.getElementById('book-author').textContent")
        check(shown.startswith(name), f"author shown {shown!r}, wants {name!r} first")
        return f"author {shown!r}"
    return judge


def j_title(title):
    def judge(r, book):
        opened(r, book)
        shown = r.js("return document.getElementById('book-title').textContent")
        check(shown == title, f"title shown {shown!r}, wants {title!r}")
        return f"title {shown!r}"
    return judge


def title_dir_expected(book):
    """Base direction EPUB 3.3 gives the title: its own dir, else the
    package's, else none (the first strong character decides)."""
    opf = opf_of(book)
    pkg = re.search(r"<package\b[^>]*>", opf).group(0)
    title = re.search(r"<dc:title\b[^>]*>", opf).group(0)
    creator = re.search(r"<dc:creator\b[^>]*>", opf)
    d = lambda tag: (re.search(r'\bdir="(\w+)"', tag) or [None, None])[1] if tag else None
    pkg_dir = d(pkg)
    return {"title": d(title) or pkg_dir or "auto",
            "creator": d(creator.group(0) if creator else None) or pkg_dir or "auto"}


def j_ui_dir(which):
    def judge(r, book):
        want = title_dir_expected(book)[which]
        opened(r, book)
        el = "book-title" if which == "title" else "book-author"
        got = r.js("const e = document.getElementById(arguments[0]); return {dir: e.dir, cs: getComputedStyle(e).direction, text: e.textContent}", el)
        if want == "auto":
            check(got["dir"] == "auto", f"{which} {got['text']!r}: dir={got['dir']!r}, wants auto (first strong character)")
        else:
            check(got["cs"] == want and got["dir"] in (want, ""),
                  f"{which} {got['text']!r}: dir={got['dir']!r} direction={got['cs']}, wants {want}")
        return f"{which} direction {want}"
    return judge
