#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Notes in the real engine (WebKitGTK): a link a reader would call a
footnote opens the note in a popup, in horizontal, vertical and
right-to-left books, whether the book marks it (noteref, doc-noteref) or
writes it by hand ("[1]" linking to a note that links back); any other
link is followed. The popup is as tall as its note up to a cap, and opens
the note in place on request; footnotes the book marks are not printed in
the flow. Judged by what is on screen: boxes and visible text.

Run: python3 tests/page/test_notes.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing.epub import container, package, write_epub, xhtml

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js

# The texts of one book in each writing setup. Markers are written the way
# books of that language write them.
SCRIPTS = {
    "horizontal": dict(
        lang="en", css="", html_attrs="", title="Notes Test",
        filler="Words run on across the page and the eye follows them to the end of each line. ",
        marks=["1", "2", "[3]", "[4]", "*"],
        notes=["Alpha note, marked as a footnote.", "Bravo note, an endnote by role.",
               "Charlie note, linked back in the same document.", "Delta note, linked back from another document.",
               "Foxtrot note, a footnote the link does not call one."],
        chapter2="The second chapter opens here.", gloss="A term defined without a way back."),
    "vertical-rl": dict(
        lang="ja", css="html { -epub-writing-mode: vertical-rl; writing-mode: vertical-rl; }", html_attrs="",
        title="注の試験", filler="吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。",
        marks=["1", "2", "注3", "［4］", "※"],
        notes=["いろはにほへと、と注は語る。", "ちりぬるをわか、巻末の注。",
               "よたれそつねな、同じ文書の注。", "らむうゐのおくや、別の文書の注。", "まけふこえて、印だけの注。"],
        chapter2="第二章はここから始まる。", gloss="戻り道のない用語の説明。"),
    "right-to-left": dict(
        lang="ar", css="", html_attrs=' dir="rtl"', title="اختبار الحواشي",
        filler="يمتد النص عبر الصفحة وتتبعه العين حتى نهاية كل سطر. ",
        marks=["١", "٢", "[٣]", "(٤)", "*"],
        notes=["حاشية أولى موسومة.", "حاشية ثانية في آخر الكتاب.",
               "حاشية ثالثة في المستند نفسه.", "حاشية رابعة من مستند آخر.", "حاشية خامسة بعلامة فقط."],
        chapter2="يبدأ الفصل الثاني هنا.", gloss="شرح مصطلح بلا رابط عودة."),
}

# Each way of writing a note: (name, id of the reference, id of the note).
PATTERNS = [
    ("epub:type noteref to a footnote aside", "ra", "na"),
    ('role="doc-noteref" to an endnote in another document', "rb", "nb"),
    ("back-linked marker, same document", "rc", "nc"),
    ("back-linked marker, across documents", "rd", "nd"),
    ("unmarked marker to a marked footnote", "rg", "ng"),
]

LONG_NOTE = "".join(f"<p>Sentence {i} of a note that goes on and on about one small point.</p>" for i in range(60))
SHORT_NOTE = "Echo: one line."


def notes_book(setup):
    s = SCRIPTS[setup]
    m, n, f = s["marks"], s["notes"], s["filler"]
    head = f"<style>{s['css']}</style>" if s["css"] else ""
    doc = lambda title, body: xhtml(title, body, lang=s["lang"], head_extra=head, html_attrs=s["html_attrs"])  # noqa: E731
    ch1 = doc("One", (
        f"<h1>{s['title']}</h1>"
        f'<p>{f}<a epub:type="noteref" href="#na" id="ra">{m[0]}</a>{f}</p>'
        f'<p>{f}<a role="doc-noteref" href="notes.xhtml#nb" id="rb"><sup>{m[1]}</sup></a>{f}</p>'
        f'<p>{f}<a id="rc" href="#nc">{m[2]}</a>{f}</p>'
        f'<p>{f}<a id="rd" href="notes.xhtml#nd">{m[3]}</a>{f}<a id="rg" href="#ng">{m[4]}</a></p>'
        f'<p>{f}<a id="xref" href="ch2.xhtml#s2">{s["chapter2"][:6]}</a> '
        f'<a id="gloss" href="ch2.xhtml#g1">[G]</a>{f}</p>'
        f'<p>{f}<a epub:type="noteref" href="#ne" id="re">5</a> '
        f'<a epub:type="noteref" href="#nf" id="rf">6</a>{f}</p>'
        + f'<p>{f * 3}</p>' * 16
        + f'<aside epub:type="footnote" id="na"><p>{n[0]}</p></aside>'
        f'<aside epub:type="footnote" id="ng"><p>{n[4]}</p></aside>'
        f'<aside epub:type="footnote" id="ne"><p>{SHORT_NOTE}</p></aside>'
        f'<aside epub:type="footnote" id="nf">{LONG_NOTE}</aside>'
        f'<p>{f * 2}</p>'
        f'<p id="nc"><a href="#rc">{m[2]}</a> {n[2]}</p>'))
    notes = doc("Notes", (
        '<section epub:type="endnotes" role="doc-endnotes"><h2>Notes</h2>'
        f'<aside role="doc-endnote" id="nb"><p><a role="doc-backlink" href="ch1.xhtml#rb">{m[1]}</a> {n[1]}</p></aside>'
        '</section>'
        f'<p id="nd"><a id="back-d" href="ch1.xhtml#rd">{m[3]}</a> {n[3]}</p>'))
    ch2 = doc("Two", (
        f'<h1 id="s2">{s["chapter2"]}</h1><p>{f}</p>'
        f'<dl><dt id="g1">[G]</dt><dd>{s["gloss"]}</dd></dl>'))
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                ("c1", "ch1.xhtml", "application/xhtml+xml", ""),
                ("notes", "notes.xhtml", "application/xhtml+xml", ""),
                ("c2", "ch2.xhtml", "application/xhtml+xml", "")]
    nav = xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="ch1.xhtml">1</a></li>'
                '<li><a href="notes.xhtml">2</a></li><li><a href="ch2.xhtml">3</a></li></ol></nav>')
    spine_attrs = ' page-progression-direction="rtl"' if setup != "horizontal" else ""
    files = {
        "META-INF/container.xml": container(),
        "OEBPS/package.opf": package(s["title"], "Tester", s["lang"], manifest,
                                     [("c1", ""), ("notes", ""), ("c2", "")], spine_attrs=spine_attrs),
        "OEBPS/nav.xhtml": nav, "OEBPS/ch1.xhtml": ch1, "OEBPS/notes.xhtml": notes, "OEBPS/ch2.xhtml": ch2,
    }
    return write_epub(files)


# What the popup shows: its box in the window, the note's text whose boxes
# lie inside the popup's frame as scrolled, and how the note is written.
POPUP_JS = """
const root = document.getElementById('footnote'), d = ReaderApp.footnoteDocument();
const f = d?.defaultView?.frameElement;
if (!f || !d.body || getComputedStyle(root).visibility !== 'visible') return null;
const fr = f.getBoundingClientRect(), rr = root.getBoundingClientRect();
const w = d.createTreeWalker(d.body, NodeFilter.SHOW_TEXT), range = d.createRange(), out = [];
for (let n = w.nextNode(); n; n = w.nextNode()) {
  range.selectNodeContents(n);
  if (Array.from(range.getClientRects()).some(r => r.width > 0 && r.height > 0
      && r.top + r.height / 2 >= 0 && r.top + r.height / 2 <= fr.height
      && r.left + r.width / 2 >= 0 && r.left + r.width / 2 <= fr.width)) out.push(n.nodeValue);
}
const se = d.scrollingElement, cs = getComputedStyle(d.body);
return {text: out.join('').replace(/\\s+/g, ' ').trim(), top: rr.top, bottom: rr.bottom, left: rr.left,
  right: rr.right, height: rr.height, cap: innerHeight * 0.4, windowHeight: innerHeight, windowWidth: innerWidth,
  scrollHeight: se.scrollHeight, clientHeight: se.clientHeight, dir: cs.direction, mode: cs.writingMode,
  lang: d.documentElement.lang};
"""


def popup():
    return js(POPUP_JS)


def click(element_id, doc="ReaderApp.contentDocuments()"):
    """A click on a link of the book, as the reader's would arrive."""
    return js("const [id] = arguments; const el = " + doc + ".map(d => d.getElementById(id)).find(Boolean);"
              "if (!el) return false;"
              "el.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0})); return true",
              element_id)


def position():
    s = H.state()
    return [s["sectionIndex"], s["cfi"]]


def close_popup():
    js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
    H.wait_for("!ReaderApp.state().footnoteOpen")


def open_setup(setup):
    H.open_book(notes_book(setup), path=f"/books/notes-{setup}.epub")
    H.settle()


def wait_popup_with(text):
    H.wait_for("(() => {" + POPUP_JS + "})()?.text.includes(" + repr(text) + ")", timeout=20)
    return popup()


class NotePopups(unittest.TestCase):
    def test_each_way_of_writing_a_note_opens_it_in_the_popup(self):
        for setup, s in SCRIPTS.items():
            open_setup(setup)
            for (name, ref, _), note in zip(PATTERNS, s["notes"]):
                with self.subTest(setup=setup, pattern=name):
                    before = position()
                    self.assertTrue(click(ref))
                    p = wait_popup_with(note)
                    self.assertEqual(position(), before, "a note must not move the page")
                    # On screen, inside the window, above the footer.
                    self.assertGreater(p["height"], 10)
                    self.assertGreaterEqual(p["top"], 0)
                    self.assertLessEqual(p["bottom"], p["windowHeight"])
                    self.assertGreaterEqual(p["left"], 0)
                    self.assertLessEqual(p["right"], p["windowWidth"])
                    # In the note's own language and direction, across the popup.
                    self.assertEqual(p["lang"], s["lang"])
                    self.assertEqual(p["dir"], "rtl" if setup == "right-to-left" else "ltr")
                    self.assertEqual(p["mode"], "horizontal-tb")
                    close_popup()

    def test_ordinary_links_are_followed(self):
        s = SCRIPTS["horizontal"]
        cases = [
            # name, link id, section it is in, section it leads to, text shown there
            ("cross reference to a chapter", "xref", 0, 2, s["chapter2"]),
            ("marker to a glossary entry that does not link back", "gloss", 0, 2, s["gloss"]),
            ("a note's own link back to the text", "back-d", 1, 0, s["marks"][3]),
        ]
        open_setup("horizontal")
        for name, link, section, target, shown in cases:
            with self.subTest(name):
                js("return ReaderApp.goTo(arguments[0])", section)
                H.settle()
                before = position()
                self.assertTrue(click(link))
                H.wait_for("JSON.stringify([ReaderApp.state().sectionIndex, ReaderApp.state().cfi]) !== "
                           + repr(__import__("json").dumps(before)))
                H.settle(6)
                self.assertFalse(H.state()["footnoteOpen"])
                self.assertEqual(H.state()["sectionIndex"], target)
                self.assertIn(shown, js("return ReaderApp.visibleText()"))

    def test_popup_is_as_tall_as_its_note_up_to_a_cap(self):
        open_setup("horizontal")
        click("re")
        short = wait_popup_with(SHORT_NOTE)
        self.assertLess(short["height"], short["cap"] / 2, "one line makes a small popup")
        self.assertEqual(short["scrollHeight"], short["clientHeight"], "a short note does not scroll")
        close_popup()
        click("rf")
        long = wait_popup_with("Sentence 0 of")
        self.assertAlmostEqual(long["height"], long["cap"], delta=2)
        self.assertGreater(long["scrollHeight"], long["clientHeight"] * 1.5)
        self.assertNotIn("Sentence 59 of", long["text"])
        # The rest of the note is read by scrolling inside the popup.
        js("const d = ReaderApp.footnoteDocument(); d.scrollingElement.scrollTop = d.scrollingElement.scrollHeight")
        H.settle()
        end = popup()
        self.assertIn("Sentence 59 of", end["text"])
        self.assertNotIn("Sentence 0 of", end["text"])
        self.assertEqual(end["height"], long["height"])
        close_popup()

    def test_marked_footnotes_leave_the_flow_and_endnotes_stay(self):
        s = SCRIPTS["horizontal"]
        open_setup("horizontal")
        box = ("const [id] = arguments; const el = ReaderApp.contentDocument().getElementById(id);"
               "return el.getClientRects().length")
        for note in ("na", "ne", "nf", "ng"):
            self.assertEqual(js(box, note), 0, f"footnote {note} is not printed in the text")
        # Every page of the chapter: the text is there, the footnotes not.
        seen = ""
        for _ in range(12):
            seen += js("return ReaderApp.visibleText()")
            if H.state()["sectionIndex"] != 0:
                break
            js("return ReaderApp.next()")
            H.settle()
        self.assertIn(s["notes"][2], seen)
        self.assertNotIn(s["notes"][0], seen)
        self.assertNotIn(SHORT_NOTE, seen)
        # A list of endnotes is the text of its page.
        js("return ReaderApp.goTo('OEBPS/notes.xhtml')")
        H.settle()
        self.assertGreater(js(box, "nb"), 0)
        self.assertIn(s["notes"][1], js("return ReaderApp.visibleText()"))

    def test_hidden_footnotes_are_read_on_after_the_text(self):
        # Kept out of the flow for the eye, a section's footnotes are listed
        # at its end for a screen reader, which reads on into them; the list
        # takes no room on the page and search still finds each note once.
        for setup in ("horizontal", "vertical-rl", "right-to-left"):
            with self.subTest(setup=setup):
                s = SCRIPTS[setup]
                open_setup(setup)
                listed = js("""const d = ReaderApp.contentDocument(), l = d.querySelector('[data-quirelle-notes]');
                    if (!l) return null; const b = l.getBoundingClientRect();
                    return {last: d.body.lastElementChild === l, label: l.getAttribute('aria-label'),
                            text: l.textContent, room: Math.min(b.width, b.height)}""")
                self.assertIsNotNone(listed, "no list of the hidden notes")
                self.assertTrue(listed["last"], "the list is not at the end of the section")
                self.assertTrue(listed["label"])
                self.assertIn(s["notes"][0], listed["text"])
                self.assertIn(SHORT_NOTE, listed["text"])
                self.assertNotIn(s["notes"][2], listed["text"], "a note the text shows is listed again")
                self.assertEqual(listed["room"], 0)
                self.assertEqual(js("return ReaderApp.search(arguments[0]).then(r => r.length)", s["notes"][0]), 1)

    def test_open_in_place_goes_to_the_note(self):
        s = SCRIPTS["horizontal"]
        # A footnote hidden from the flow is shown where it stands; a note of
        # another document is gone to.
        for ref, note, section in (("ra", s["notes"][0], 0), ("rd", s["notes"][3], 1)):
            with self.subTest(ref=ref):
                open_setup("horizontal")
                before = position()
                click(ref)
                wait_popup_with(note)
                js("document.getElementById('footnote-go').click()")
                H.wait_for("!ReaderApp.state().footnoteOpen")
                H.wait_for("ReaderApp.visibleText().includes(" + repr(note) + ")")
                self.assertEqual(H.state()["sectionIndex"], section)
                self.assertNotEqual(position(), before)
                # The reader's place history took the jump: back returns.
                js("return ReaderApp.back()")
                H.wait_for("ReaderApp.visibleText().includes(" + repr(s["title"]) + ")")


if __name__ == "__main__":
    unittest.main()
