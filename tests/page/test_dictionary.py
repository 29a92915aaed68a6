#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Looking a word up, in the real program with Debian's dictionaries:
Japanese through MeCab (IPAdic) and EDICT/KANJIDIC, English through
WordNet. Each case selects something in a book, or puts the caret there,
and judges what the pop-up shows (the word as found, its headword, the
first sense) and where it stands: beside the word, never over it, in
vertical and horizontal text. The keyboard's way (caret + Ctrl+D, Esc back
to the book) and what a screen reader is given (a dialog named by the word
and described by its first sense). The service answers the reader's own
frame only; a machine without a dictionary package is told which to install.

Run: python3 tests/page/test_dictionary.py   (needs the program's test build
and the packages scripts/setup.sh installs)
"""
import os
import unittest

from harness import ModuleHarness, make_harness  # puts tests/support on the path
from quirelle_testing.epub import container, package, write_epub, xhtml

H = ModuleHarness()
tearDownModule, js = H.stop, H.js


def setUpModule():
    H.start()
    # The dictionary is the host's: the page alone (MiniBrowser) has none.
    if H.backend != "host":
        H.stop()
        raise unittest.SkipTest("the dictionary needs the program's test build")

VERTICAL = "<style>html { writing-mode: vertical-rl; -webkit-writing-mode: vertical-rl; }</style>"

JAPANESE = (
    '<p id="say">彼は何か言いかけて、やめた。</p>'
    '<p id="ate">昨日は寿司を食べた。</p>'
    '<p id="fair">花が美しく咲いている。</p>'
    '<p id="went">学校へ行かなかった。</p>'
    '<p id="library">図書館で本を読む。</p>'
    '<p id="ruby">この<ruby>漢字<rt>かんじ</rt></ruby>を読む。</p>'
    '<p id="cat">黒い猫がいる。</p>'
    '<p id="tv">テレビを見る。</p>'
    # Narrow enough that 言いかけて starts one line and ends the next.
    '<p id="split" style="inline-size: 6em; block-size: auto">ああああ言いかけて、</p>'
    # Pages after the first: a key that turned one would show.
    + '<p>夜が明けて、鳥が鳴いた。</p>' * 120
)
ENGLISH = ('<p id="mice">The mice ran.</p>'
           '<p id="gave">At last she gave up the fight.</p>'
           '<p id="none">The glorbix spoke.</p>'
           # An English word in a right-to-left line.
           '<p id="rtl" dir="rtl" lang="he">שלום mice שלום</p>')


def book(title, lang, body, head="", rtl=False):
    files = {"META-INF/container.xml": container(),
             "OEBPS/c1.xhtml": xhtml(title, body, lang=lang, head_extra=head),
             "OEBPS/nav.xhtml": xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">1</a></li></ol></nav>',
                                      lang=lang)}
    files["OEBPS/package.opf"] = package(
        title, "Test Writer", lang,
        [("nav", "nav.xhtml", "application/xhtml+xml", "nav"), ("c1", "c1.xhtml", "application/xhtml+xml", "")],
        [("c1", "")], spine_attrs=' page-progression-direction="rtl"' if rtl else "")
    return write_epub(files)


# Puts the selection (or, with `caret`, a collapsed caret) on `length`
# characters of the element's text from `offset`, counting ruby's base only,
# and gives the frame the focus.
SELECT = """
const [id, offset, length, caret] = arguments
const doc = ReaderApp.contentDocuments().find(d => d.getElementById(id))
const el = doc.getElementById(id)
const walker = doc.createTreeWalker(el, NodeFilter.SHOW_TEXT,
    { acceptNode: n => n.parentElement.closest('rt, rp') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT })
const at = k => {
    let seen = 0
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (k <= seen + n.data.length) return [n, k - seen]
        seen += n.data.length
    }
}
const [sn, so] = at(offset)
walker.currentNode = el
const [en, eo] = caret ? [sn, so] : at(offset + length)
doc.defaultView.focus()
const sel = doc.getSelection()
sel.setBaseAndExtent(sn, so, en, eo)
return true
"""

STATE = "return ReaderApp.dictionaryState()"


def look_up(element_id, offset, length, caret=False):
    """Selects, looks up the way Ctrl+D does, waits for the pop-up."""
    close()
    js(SELECT, element_id, offset, length, caret)
    js("window.__lookedUp = null; ReaderApp.lookUp().then(a => { window.__lookedUp = a ?? 'none' })")
    H.wait_for("window.__lookedUp")
    return js(STATE)


def close():
    js("if (ReaderApp.dictionaryState().open) document.getElementById('dictionary-close').click()")


def popup_box():
    return js("const r = document.getElementById('dictionary').getBoundingClientRect();"
              "return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }")


def overlaps(a, b):
    return a["left"] < b["right"] and b["left"] < a["right"] and a["top"] < b["bottom"] and b["top"] < a["bottom"]


def open_book(data):
    H.open_book(data)
    js("return ReaderApp.contentDocument().fonts.ready.then(() => true)")
    H.settle()


class Japanese(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        open_book(book("辞書", "ja", JAPANESE, head=VERTICAL, rtl=True))

    def test_words_are_found_by_their_dictionary_form(self):
        # element, offset and length selected (caret: length 0), the words
        # as found, the headword and reading shown, a piece of the first sense.
        cases = [
            ("say", 4, 0, "言いかけて", "言いかける", "いいかける", "to start to say"),
            ("ate", 6, 2, "食べた", "食べる", "たべる", "to eat"),
            ("fair", 2, 3, "美しく", "美しい", "うつくしい", "beautiful"),
            ("went", 3, 0, "行かなかった", "行く", "いく", "to go"),
            ("library", 0, 3, "図書館", "図書館", "としょかん", "library"),
            ("ruby", 2, 0, "漢字", "漢字", "かんじ", "kanji"),
            ("tv", 0, 3, "テレビ", "テレビ", "", "television"),
            ("split", 4, 0, "言いかけて", "言いかける", "いいかける", "to start to say"),
        ]
        for element, offset, length, found, headword, reading, sense in cases:
            with self.subTest(element=element):
                s = look_up(element, offset, length, caret=length == 0)
                self.assertTrue(s["open"])
                self.assertEqual(s["shown"]["found"], found)
                self.assertEqual(s["shown"]["headword"], headword)
                self.assertEqual(s["shown"]["reading"], reading)
                self.assertIn(sense, s["shown"]["firstSense"])
                # Beside the word, in the line's direction: to its left in vertical-rl text.
                box = popup_box()
                for rect in s["word"]["rects"]:
                    self.assertFalse(overlaps(box, rect), (element, box, rect))

    def test_a_word_split_across_lines_is_one_word(self):
        s = look_up("split", 4, 0, caret=True)
        self.assertEqual(len(s["word"]["rects"]), 2, "言いかけて ends on the next line")
        box = popup_box()
        for rect in s["word"]["rects"]:
            self.assertFalse(overlaps(box, rect), "over neither line's part of the word")

    def test_a_kanji_alone_shows_its_readings_and_meanings(self):
        s = look_up("cat", 2, 1)
        self.assertEqual(s["shown"]["headword"], "猫")
        kanji = s["shown"]["kanji"]
        self.assertEqual(kanji["kanji"], "猫")
        self.assertIn("ビョウ", kanji["on"])
        self.assertIn("ねこ", kanji["kun"])
        self.assertIn("cat", kanji["meanings"])
        self.assertIn("KANJIDIC", js("return document.querySelector('.dictionary-credit').textContent"))

    def test_the_keyboard_and_a_screen_reader(self):
                # Caret browsing on, the caret before 言, Ctrl+D.
        H.press("\ue037")  # F7
        H.wait_for("!document.getElementById('caret-indicator').hidden")
        js(SELECT, "say", 4, 0, True)
        H.press("d", ctrl=True)
        H.wait_for("ReaderApp.dictionaryState().open && ReaderApp.dictionaryState().shown?.headword")
        dialog = js("""const d = document.getElementById('dictionary')
            return { role: d.getAttribute('role'), name: d.getAttribute('aria-label'),
                     description: document.getElementById(d.getAttribute('aria-describedby'))?.textContent,
                     focused: d.contains(document.activeElement) }""")
        self.assertEqual(dialog["role"], "dialog")
        self.assertEqual(dialog["name"], "辞書：言いかける（いいかける）")
        self.assertIn("to start to say", dialog["description"])
        self.assertTrue(dialog["focused"])
        # Tab goes to the first entry, then round the pop-up's stops; the
        # arrows scroll it and leave the page where the word is.
        H.press("Tab")
        self.assertEqual(js("return document.activeElement.className"), "dictionary-entry")
        place = H.position()
        H.press("Left")
        self.assertEqual(H.position(), place)
        self.assertTrue(js(STATE)["open"])
        H.press("Escape")
        H.wait_for("!ReaderApp.dictionaryState().open")
        self.assertTrue(js("return ReaderApp.contentDocuments().some(d => d.hasFocus() && d.getElementById('say'))"),
                        "the focus is back in the book")
        self.assertEqual(js("""const d = ReaderApp.contentDocuments().find(d => d.getElementById('say'))
            const s = d.getSelection(); return s.anchorNode.parentElement.id + ':' + s.anchorOffset"""), "say:4")

    def test_a_double_click_looks_the_word_up(self):
        close()
        at = js("""const doc = ReaderApp.contentDocuments().find(d => d.getElementById('say'))
            const t = doc.getElementById('say').firstChild, r = doc.createRange()
            r.setStart(t, 4); r.setEnd(t, 5)
            const b = r.getBoundingClientRect(), f = doc.defaultView.frameElement.getBoundingClientRect()
            return { x: f.left + (b.left + b.right) / 2, y: f.top + (b.top + b.bottom) / 2 }""")
        H.session.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "duration": 0, "x": int(at["x"]), "y": int(at["y"]), "origin": "viewport"},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        H.session.cmd("DELETE", "/actions")
        H.wait_for("ReaderApp.dictionaryState().open && ReaderApp.dictionaryState().shown?.headword")
        shown = js(STATE)["shown"]
        self.assertIn(shown["headword"], ("言いかける", "言う"))
        # What the reader sees, for looking at (QUIRELLE_SHOTS keeps it).
        H.settle()
        H.q.screenshot(os.path.join(os.environ.get("QUIRELLE_SHOTS", H.tmp), "dictionary-vertical.png"))


class English(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        open_book(book("Words", "en", ENGLISH))

    def test_irregular_forms_and_phrases(self):
        cases = [
            ("mice", 4, 4, "mice", "mouse", "rodent"),
            ("mice", 9, 0, "ran", "run", ""),
            ("gave", 12, 7, "gave up", "give up", ""),
            ("rtl", 5, 4, "mice", "mouse", "rodent"),
        ]
        for element, offset, length, found, headword, sense in cases:
            with self.subTest(found=found):
                s = look_up(element, offset, length, caret=length == 0)
                self.assertEqual(s["shown"]["found"], found)
                self.assertEqual(s["shown"]["headword"], headword)
                self.assertTrue(s["shown"]["firstSense"])
                self.assertIn(sense, s["shown"]["firstSense"])
                self.assertIn("WordNet", js("return document.querySelector('.dictionary-credit').textContent"))
                box = popup_box()
                for rect in s["word"]["rects"]:
                    self.assertFalse(overlaps(box, rect))


    def test_a_word_with_no_entry_says_so(self):
        s = look_up("none", 4, 0, caret=True)
        self.assertEqual(s["shown"]["found"], "glorbix")
        self.assertEqual(s["shown"]["headword"], "")
        self.assertEqual(js("return document.getElementById('dictionary-none')?.textContent"),
                         "「glorbix」は辞書に見つかりませんでした")
        self.assertEqual(js("return document.getElementById('dictionary').getAttribute('aria-describedby')"),
                         "dictionary-none", "what a screen reader hears with the dialog")


class Walls(unittest.TestCase):
    def test_only_the_readers_frame_has_the_key(self):
        open_book(book("辞書", "ja", JAPANESE, head=VERTICAL, rtl=True))
        self.assertEqual(js("return ReaderApp.contentDocuments().map(d => typeof d.defaultView.quirelleDictionary)"),
                         ["undefined"])
        statuses = js("""const base = window.quirelleDictionary.base
            const wrong = '/.dictionary/' + '0'.repeat(32) + '/look-up?text=a&at=0'
            return Promise.all([base + 'look-up?text=a&at=0', wrong, base + 'look-up?text=a&at=5']
                .map(u => fetch(u).then(r => r.status)))""")
        self.assertEqual(statuses, [200, 404, 400])
        # What a book's markup can ask for, without the key: nothing answered.
        before = len(H.q.events("dictionary"))
        js("""const d = ReaderApp.contentDocuments()[0]
            for (const src of [location.origin + '/.dictionary/look-up?text=a&at=0', '/.dictionary/x/look-up?text=a&at=0']) {
                const img = d.createElement('img'); img.src = src; d.body.append(img) }""")
        H.settle()
        H.q.mark()
        answered = [e for e in H.q.events("dictionary")[before:] if e.startswith("look-up")]
        self.assertEqual(answered, [])


class MissingPackages(unittest.TestCase):
    """A machine without the packages: the service pointed at an empty folder."""

    @classmethod
    def setUpClass(cls):
        empty = os.path.join(H.tmp, "no-dictionaries")
        os.makedirs(empty, exist_ok=True)
        os.environ["QUIRELLE_TEST_DICTIONARY_ROOT"] = empty
        try:
            cls.h = make_harness().start()
        finally:
            del os.environ["QUIRELLE_TEST_DICTIONARY_ROOT"]
        cls.h.wait_for("window.ReaderApp && document.readyState === 'complete'")

    @classmethod
    def tearDownClass(cls):
        cls.h.stop()

    def test_the_pop_up_says_which_package_to_install(self):
        h = self.h
        h.open_book(book("辞書", "ja", JAPANESE + ENGLISH, head=VERTICAL, rtl=True))
        h.settle()
        for element, offset, package in (("say", 3, "edict"), ("mice", 4, "wordnet-base")):
            with self.subTest(package=package):
                h.js(SELECT, element, offset, 0, True)
                h.js("window.__lookedUp = null; ReaderApp.lookUp().then(a => { window.__lookedUp = a ?? 'none' })")
                h.wait_for("window.__lookedUp")
                missing = h.js(STATE)["shown"]["missing"]
                self.assertIn(f"辞書のパッケージ {package} が入っていません（sudo apt install {package}）", missing)


if __name__ == "__main__":
    unittest.main()
