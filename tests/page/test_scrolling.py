#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Scrolled books and page progression in the real program, with real keys
and a real wheel: what moves on screen is what is judged.

Run: python3 tests/page/test_scrolling.py   (needs the program's test build;
set QUIRELLE_PAGE_DIR for a built page)
"""
import json
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import scroll_books as B

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js


def real_input():
    if not hasattr(H, "q"):
        raise unittest.SkipTest("real keys and wheel need the program")
    return H.q


def point_at_book():
    """Puts the pointer over the middle of the window: keys and the wheel go
    to the window under it. Nothing is clicked."""
    q = real_input()
    window = q.window_id()
    x, y = q.window_position(window)
    g = q._geometry(window)
    q.xdotool("mousemove", str(x + int(g["WIDTH"]) // 2), str(y + int(g["HEIGHT"]) // 2))
    H.settle()
    return q


# Where each document on screen lies in the page, and where its first text
# or image lies: what a reader sees move.
VIEW_JS = """
return ReaderApp.contentDocuments().map(d => {
  const f = d.defaultView.frameElement, fr = f.getBoundingClientRect();
  const s = f.offsetWidth ? fr.width / f.offsetWidth : 1;
  const el = d.querySelector('img, p, h1'); const r = el ? el.getBoundingClientRect() : {left: 0, top: 0};
  return [Math.round(fr.left + r.left * s), Math.round(fr.top + r.top * s), d.title];
}).sort()"""


def view():
    return js(VIEW_JS)


def wait_view_changed(before, timeout=15):
    H.wait_for("JSON.stringify((() => {" + VIEW_JS + "})()) !== " + json.dumps(json.dumps(before)), timeout)
    H.settle()


def open_book(data):
    s = H.open_book(data)
    H.settle(6)
    return s


class ScrolledBooks(unittest.TestCase):

    def test_one_key_after_opening_moves_the_view(self):
        for layout in ("pre-paginated", "reflowable"):
            for key in ("Down", "Next", "space"):
                with self.subTest(layout=layout, key=key):
                    open_book(B.scrolled_manga(layout)[0])
                    q = point_at_book()
                    before = view()
                    q.xdotool("key", key)
                    wait_view_changed(before)

    def test_the_wheel_scrolls_a_horizontal_scroll_sideways(self):
        s = open_book(B.emakimono()[0])
        self.assertEqual(s["flow"], "scrolled")
        viewer = js("const r = document.getElementById('viewer').getBoundingClientRect(); return [r.left, r.right]")
        # A right-to-left scroll starts at its right end: its first lines are
        # in the right half.
        x0, y0, _ = view()[0]
        self.assertGreater(x0, (viewer[0] + viewer[1]) / 2)
        q = point_at_book()
        before = view()
        q.xdotool("click", "5")  # the wheel turned down one notch
        wait_view_changed(before)
        x1, y1, _ = view()[0]
        # The text moved to the right (the reader went on to the left),
        # not up or down.
        self.assertGreater(x1, x0)
        self.assertEqual(y1, y0)


# Which pictures of the document on screen have their middle in the viewer,
# and which section is on screen.
PICTURES_JS = """
const v = document.getElementById('viewer').getBoundingClientRect();
const d = ReaderApp.contentDocument(), f = d.defaultView.frameElement, fr = f.getBoundingClientRect();
const s = f.offsetWidth ? fr.width / f.offsetWidth : 1;
const seen = Array.from(d.images).filter(i => { const r = i.getBoundingClientRect();
  const x = fr.left + (r.left + r.width / 2) * s; return r.width > 0 && x > v.left && x < v.right; }).map(i => i.id);
return [ReaderApp.state().sectionIndex, seen]"""


class PictureScroll(unittest.TestCase):
    """A right-to-left scroll of pictures shows every one of them, in order,
    under the wheel and the keys that go forward, before it moves on."""

    def test_every_picture_is_reached(self):
        data, facts = B.picture_scroll()
        wanted = [f"s{i}" for i in range(facts["pictures"])]
        for flow in ("auto", "scrolled"):
            for way in (("click", "5"), ("key", "Left"), ("key", "Next")):
                with self.subTest(flow=flow, way=" ".join(way)):
                    js("return ReaderApp.setSettings({flow: arguments[0]}).then(() => true)", flow)
                    open_book(data)
                    q = point_at_book()
                    section, seen = js(PICTURES_JS)
                    self.assertEqual((section, seen[:1]), (0, ["s0"]), "the scroll does not start at its first picture")
                    shown = list(seen)
                    for _ in range(60):
                        before = view()
                        q.xdotool(*way)
                        try:
                            wait_view_changed(before, timeout=5)
                        except Exception:
                            break
                        section, seen = js(PICTURES_JS)
                        if section != 0:
                            break
                        shown += [p for p in seen if p not in shown]
                    self.assertEqual(shown, wanted)
        js("return ReaderApp.setSettings({flow: 'auto'}).then(() => true)")


class PageProgression(unittest.TestCase):

    def test_right_arrow_goes_on_through_a_vertical_chapter(self):
        for mode in ("vertical-lr", "vertical-rl"):
            for ppd in (None, "ltr"):
                with self.subTest(mode=mode, ppd=ppd):
                    data, facts = B.ltr_book_with_vertical_chapter(mode, ppd)
                    open_book(data)
                    q = point_at_book()
                    seen = []
                    for _ in range(60):
                        index = js("return ReaderApp.state().sectionIndex")
                        seen.append(index)
                        if index == facts["last"]:
                            break
                        before = view()
                        q.xdotool("key", "Right")
                        try:
                            wait_view_changed(before, timeout=10)
                        except Exception:
                            break
                    self.assertEqual(js("return ReaderApp.state().sectionIndex"), facts["last"], seen)
                    self.assertEqual(seen, sorted(seen))

    def test_a_book_in_a_right_to_left_language_pages_right_to_left(self):
        # The package is in Arabic, Hebrew, Persian or Urdu; its documents
        # declare English or nothing and no direction; nothing names the
        # page progression.
        from quirelle_testing.epub import container, package, write_epub, xhtml
        for lang, content in (("ar", "en"), ("he", None), ("fa", "en"), ("ur", None)):
            with self.subTest(package=lang, content=content):
                prose = "".join(f"<p>Paragraph {i} of the text that fills the pages of the chapter.</p>"
                                for i in range(120))
                doc = lambda title, body: (xhtml(title, body, lang=content) if content else xhtml(
                    title, body).replace(' xml:lang="en" lang="en"', ""))
                files = {"META-INF/container.xml": container(), "OEBPS/c0.xhtml": doc("One", prose),
                         "OEBPS/c1.xhtml": doc("Two", "<p id='two'>Two</p>"),
                         "OEBPS/nav.xhtml": xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">1'
                                                  '</a></li></ol></nav>'),
                         "OEBPS/package.opf": package("Book", "Maker", lang, [
                             ("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                             ("c0", "c0.xhtml", "application/xhtml+xml", ""),
                             ("c1", "c1.xhtml", "application/xhtml+xml", "")], [("c0", ""), ("c1", "")])}
                state = open_book(write_epub(files))
                self.assertEqual(state["dir"], "rtl")
                q = point_at_book()
                before = js("return ReaderApp.state().location")
                q.xdotool("key", "Left")
                H.wait_for("JSON.stringify(ReaderApp.state().location) !== " + json.dumps(json.dumps(before)), 10)
                self.assertGreater(js("return ReaderApp.state().fraction"), 0, "← did not go forward")


class RightToLeftCovers(unittest.TestCase):

    def test_cover_is_centred_or_on_its_named_side(self):
        cases = [None, "rendition:page-spread-center", "page-spread-right", "rendition:page-spread-right",
                 "page-spread-left"]
        for spread in cases:
            with self.subTest(spread=spread):
                data, facts = B.rtl_fixed_with_cover(spread)
                open_book(data)
                box = js("const d = ReaderApp.contentDocuments().find(d => d.getElementById('cover'));"
                         "const f = d.defaultView.frameElement, fr = f.getBoundingClientRect();"
                         "const s = f.offsetWidth ? fr.width / f.offsetWidth : 1;"
                         "const r = d.getElementById('cover').getBoundingClientRect();"
                         "const v = document.getElementById('viewer').getBoundingClientRect();"
                         "return [fr.left + r.left * s, fr.left + r.right * s, v.left, v.right]")
                left, right, vl, vr = box
                middle, width = (vl + vr) / 2, vr - vl
                self.assertGreater(right - left, 0)
                if facts["side"] == "center":
                    self.assertLess(abs((left + right) / 2 - middle), width * 0.02, box)
                elif facts["side"] == "right":
                    self.assertGreaterEqual(left, middle - 2, box)
                else:
                    self.assertLessEqual(right, middle + 2, box)


if __name__ == "__main__":
    unittest.main(verbosity=2)
