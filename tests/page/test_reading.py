#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reading a book in the real engine (WebKitGTK), judged by what a reader
sees: the header, the table of contents and the first page; page turns by
key, click, slider and contents; images, SVG and foreign spine items;
footnotes; and books read scrolled rather than in pages.

Run: python3 tests/page/test_reading.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import books as F
from quirelle_testing.epub import container, package, write_epub, xhtml

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js
state, key, position, wait_moved = H.state, H.key, H.position, H.wait_moved


def toc_labels(items):
    return [(i["label"], [s["label"] for s in i["subitems"]]) for i in items]


class Reading(unittest.TestCase):

    def test_reflowable_book_header_toc_and_first_page(self):
        data, facts = F.reflowable_epub3()
        s = H.open_book(data, "/books/reflow.epub")
        H.settle()
        self.assertEqual((s["title"], s["author"]), (facts["title"], facts["author"]))
        self.assertEqual(js("return document.getElementById('book-title').textContent"), facts["title"])
        self.assertEqual(js("return document.getElementById('book-author').textContent"), facts["author"])
        self.assertEqual(toc_labels(s["toc"]), [(a, b) for a, b in facts["toc"]])
        self.assertEqual(s["spineLength"], facts["spine"])
        self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
        self.assertNotIn(facts["chapter3_text"], js("return ReaderApp.visibleText()"))
        # The TOC panel shows nested entries and marks the current chapter.
        labels = js("return [...document.querySelectorAll('#toc a')].map(a => a.textContent)")
        self.assertEqual(labels, ["Chapter One", "Chapter Two", "Section Two B", "Chapter Three"])
        self.assertEqual(js("return document.querySelector('#toc [aria-current] > .toc-label')?.textContent"), "Chapter One")
        self.assertEqual(js("return document.querySelector('#toc ol ol a')?.textContent"), "Section Two B")

    def test_a_document_the_contents_do_not_list_is_named_by_itself(self):
        # Two listed chapters with, after each, a document the contents
        # leave out: one named by its heading, one by its title alone.
        nav = ('<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li>'
               '<li><a href="c3.xhtml">Three</a></li></ol></nav>')
        docs = [("c1", "One", "<h1>One</h1><p>first</p>"),
                ("c2", "Plates", "<h2>Maps of the <em>valley</em></h2><p>maps</p>"),
                ("c3", "Three", "<h1>Three</h1><p>third</p>"),
                ("c4", "Colophon", "<p>set in type</p>")]
        files = {"META-INF/container.xml": container(), "OEBPS/nav.xhtml": xhtml("Contents", nav),
                 "OEBPS/package.opf": package("Unlisted", "W", "en",
                                              [("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
                                              + [(i, f"{i}.xhtml", "application/xhtml+xml", "") for i, _, _ in docs],
                                              [(i, "") for i, _, _ in docs])}
        files.update({f"OEBPS/{i}.xhtml": xhtml(title, body) for i, title, body in docs})
        H.open_book(write_epub(files))
        H.settle()
        shown = "return [document.getElementById('footer-chapter').textContent, " \
                "document.querySelector('#toc [aria-current] > .toc-label')?.textContent ?? null]"
        for index, want in [(0, ["One", "One"]), (1, ["Maps of the valley", None]),
                            (2, ["Three", "Three"]), (3, ["Colophon", None])]:
            with self.subTest(section=index):
                if state()["sectionIndex"] != index:
                    before = position()
                    key("ArrowRight")
                    wait_moved(before)
                self.assertEqual(state()["sectionIndex"], index)
                self.assertEqual(js(shown), want)

    def test_page_turns_with_keys_and_api(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        first_text = js("return ReaderApp.visibleText()")
        # name, key, shift, target, direction (+1 forward, -1 back)
        cases = [("ArrowRight", False, "window", 1), ("ArrowLeft", False, "window", -1),
                 ("PageDown", False, "window", 1), ("PageUp", False, "window", -1),
                 (" ", False, "window", 1), (" ", True, "window", -1),
                 ("ArrowDown", False, "book", 1), ("ArrowUp", False, "book", -1)]
        for k, shift, target, direction in cases:
            with self.subTest(key=k, shift=shift, target=target):
                before = state()
                key(k, shift, target)
                wait_moved((before["sectionIndex"], before["cfi"]))
                after = state()
                self.assertEqual(after["fraction"] > before["fraction"], direction > 0,
                                 f"fraction {before['fraction']} -> {after['fraction']}")
        self.assertEqual(js("return ReaderApp.visibleText()"), first_text)

    def test_home_end_and_toc_jump(self):
        data, facts = F.reflowable_epub3()
        H.open_book(data)
        H.settle()
        before = position()
        key("End")
        wait_moved(before)
        self.assertEqual(state()["sectionIndex"], facts["spine"] - 1)
        before = position()
        key("Home")
        wait_moved(before)
        self.assertEqual(state()["sectionIndex"], 0)
        before = position()
        js("[...document.querySelectorAll('#toc a')].find(a => a.textContent === 'Chapter Three').click()")
        wait_moved(before)
        s = state()
        self.assertEqual(s["sectionIndex"], 2)
        self.assertIn(facts["chapter3_text"], js("return ReaderApp.visibleText()"))
        self.assertEqual(js("return document.querySelector('#toc [aria-current] > .toc-label')?.textContent"), "Chapter Three")
        self.assertEqual(s["footer"]["chapter"], "Chapter Three")

    def test_images_load_even_when_missing_from_the_manifest(self):
        H.open_book(F.reflowable_epub3()[0])
        js("return ReaderApp.goTo(2)")
        H.settle()
        sizes = js("const d = ReaderApp.contentDocument(); return Promise.all(['pic', 'unlisted'].map(id => {"
                   " const img = d.getElementById(id); return img.decode().then(() => [img.naturalWidth, img.naturalHeight],"
                   " () => [0, 0]) }))")
        self.assertEqual(sizes, [[40, 30], [24, 12]])

    def test_svg_document_in_the_spine(self):
        data, facts = F.svg_spine_book()
        H.open_book(data)
        H.settle()
        before = position()
        key("ArrowRight")
        wait_moved(before)
        self.assertEqual(state()["sectionIndex"], 1)
        self.assertIn(facts["svg_text"], js("return ReaderApp.visibleText()"))
        fill = js("const d = ReaderApp.contentDocument(); return d.defaultView.getComputedStyle(d.querySelector('.box')).fill")
        self.assertEqual(fill, facts["fill"])

    def test_foreign_spine_items_are_skipped(self):
        data, facts = F.foreign_spine(with_text=True)
        s = H.open_book(data)
        H.settle()
        self.assertIsNone(s["error"])
        shown = js("return ReaderApp.visibleText()")
        self.assertIn(facts["text"], shown)
        # The part left out is not passed over in silence.
        self.assertIn("表示できない部分を飛ばしました", shown)
        self.assertIn("blob.dmg (application/octet-stream)", shown)

    def test_slider_moves_through_the_book(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        before = position()
        js("const s = document.getElementById('slider'); s.value = '0.7';"
           "s.dispatchEvent(new Event('change'))")
        wait_moved(before)
        self.assertGreaterEqual(state()["sectionIndex"], 1)

    def test_edge_clicks_turn_pages(self):
        H.open_book(F.reflowable_epub3()[0])
        H.settle()
        click = ("const [side] = arguments; const d = ReaderApp.contentDocument();"
                 "const f = d.defaultView.frameElement.getBoundingClientRect();"
                 "const x = side === 'right' ? innerWidth - 20 - f.left : 20 - f.left;"
                 "d.body.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, clientX: x, clientY: 300, button: 0}))")
        for side, forward in (("right", True), ("left", False)):
            with self.subTest(side=side):
                before = state()
                js(click, side)
                wait_moved((before["sectionIndex"], before["cfi"]))
                self.assertEqual(state()["fraction"] > before["fraction"], forward)

    def test_footnote_opens_in_a_popup(self):
        data, facts = F.reflowable_epub3()
        H.open_book(data)
        H.settle()
        before = position()
        js("ReaderApp.contentDocument().getElementById('r1').dispatchEvent("
           "new MouseEvent('click', {bubbles: true, cancelable: true, button: 0}))")
        H.wait_for("ReaderApp.state().footnoteOpen && ReaderApp.footnoteDocument()?.body?.textContent.includes("
                   + repr(facts["note_text"]) + ")")
        self.assertEqual(position(), before, "a footnote must not move the page")
        key("Escape")
        H.wait_for("!ReaderApp.state().footnoteOpen")

    def test_epub2_ncx_book_with_unflagged_japanese_names(self):
        data, facts = F.epub2_ncx()
        s = H.open_book(data)
        H.settle()
        self.assertIsNone(s["error"])
        self.assertEqual(s["title"], facts["title"])
        self.assertEqual(toc_labels(s["toc"]), [(a, b) for a, b in facts["toc"]])
        self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))

    def test_scrolled_mode(self):
        data, facts = F.reflowable_epub3()
        H.open_book(data)
        js("return ReaderApp.setSettings({flow: 'scrolled'})")
        H.settle()
        self.assertEqual(js("return ReaderApp.state().flow"), "scrolled")
        self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
        before = position()
        js("return ReaderApp.next()")
        wait_moved(before)
        js("return ReaderApp.setSettings({flow: 'auto'})")

    def test_book_asking_to_be_scrolled(self):
        for flow, expected in (("scrolled-doc", "scrolled"), ("paginated", "paginated"), (None, "paginated")):
            with self.subTest(flow=flow):
                s = H.open_book(F.reflowable_epub3(flow)[0])
                self.assertEqual(s["flow"], expected)

    def test_book_scrolled_continuously(self):
        data, facts = F.reflowable_epub3("scrolled-continuous")
        s = H.open_book(data)
        H.settle()
        self.assertEqual(s["flow"], "scrolled")
        host = "return ReaderApp.contentDocument().defaultView.frameElement.getRootNode().host.localName"
        self.assertEqual(js(host), "quirelle-scroll")
        self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
        # The end of one document and the start of the next on one screen.
        js("return ReaderApp.goTo(1)")
        H.settle()
        self.assertEqual(state()["sectionIndex"], 1)
        js("return ReaderApp.prev(120)")
        H.settle()
        seen = js("return ReaderApp.visibleText()")
        self.assertIn("First paragraph 24", seen)
        self.assertIn("Chapter Two", seen)
        self.assertEqual(state()["sectionIndex"], 0)
        # Scrolling on reaches the next document and the location follows.
        fractions = []
        for _ in range(40):
            js("return ReaderApp.next()")
            H.settle()
            fractions.append(state()["fraction"])
            if state()["sectionIndex"] == 2:
                break
        self.assertEqual(state()["sectionIndex"], 2, fractions)
        self.assertEqual(fractions, sorted(fractions))
        # The arrows scroll, with the focus on the page or in the book.
        for target in ("window", "book"):
            before = position()
            key("ArrowUp", target=target)
            wait_moved(before)
        # The slider goes anywhere in the scroll.
        js("return ReaderApp.goToFraction(0.5)")
        H.settle()
        self.assertEqual(state()["sectionIndex"], 1)
        js("return ReaderApp.goToFraction(0)")
        H.settle()
        self.assertEqual(state()["sectionIndex"], 0)
        self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
        # Pages when the reader asks for them, and the scroll back after.
        js("return ReaderApp.setSettings({flow: 'paginated'})")
        H.settle()
        self.assertEqual(js(host), "foliate-paginator")
        self.assertEqual(js("return ReaderApp.contentDocuments().length"), 1)
        before = position()
        js("return ReaderApp.next()")
        wait_moved(before)
        js("return ReaderApp.setSettings({flow: 'auto'})")
        H.settle()
        self.assertEqual(js(host), "quirelle-scroll")
        self.assertEqual(state()["sectionIndex"], 0)
        # A reader who always wants pages gets them from the first page on.
        js("return ReaderApp.setSettings({flow: 'paginated'})")
        try:
            H.open_book(data)
            H.settle()
            self.assertEqual(js(host), "foliate-paginator")
            self.assertIn(facts["first_text"], js("return ReaderApp.visibleText()"))
        finally:
            js("return ReaderApp.setSettings({flow: 'auto'})")



class LinksWithinASection(unittest.TestCase):
    """A link to another place of the same section, clicked as a reader
    clicks (the pointer focuses it, then follows it), shows that place and
    stays there: the focus the click gave the link must not bring the
    page back to it."""

    def test_a_clicked_link_within_the_section_stays_at_its_target(self):
        from quirelle_testing import japanese_books as J
        body = ('<p><a id="go" href="#far">To the last paragraph</a></p>'
                + "".join(f"<p>Paragraph {i}. " + "Words of the paragraph go on. " * 20 + "</p>" for i in range(60))
                + '<p id="far">The last paragraph.</p>')
        H.open_book(J._book("Links", [("c1.xhtml", J._document("One", body, "en"))], {}, lang="en", book_lang="en"))
        H.settle(4)
        x, y = js("""const d = ReaderApp.contentDocument(), f = d.defaultView.frameElement.getBoundingClientRect(),
            b = d.getElementById('go').getBoundingClientRect(); return [f.left + b.left + 5, f.top + b.top + b.height / 2]""")
        js("window.__places = []; ReaderApp.events.addEventListener('relocate', e => window.__places.push(e.detail.footer.position))")
        H.click_at(x, y)
        H.wait_for("window.__places.length > 0")
        H.settle(10)
        self.assertIn("The last paragraph.", js("return ReaderApp.visibleText()"))
        self.assertEqual(len(set(js("return window.__places"))), 1, js("return window.__places"))

if __name__ == "__main__":
    unittest.main(verbosity=2)
