#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reading aloud with text-to-speech in the real engine: what is said, in
which language and in what order (ReaderApp.readAloud.state().log), the
mark on the sentence being said, pages turned to keep it on screen, the
reader's own page turns respected, reading going on into the next section,
play and pause from the keyboard, a panel pausing it and a reset stopping it.

Run: python3 tests/page/test_read_aloud.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import json
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import speech_books as S

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js
state, press, position = H.state, H.press, H.position

RA = "ReaderApp.readAloud"


def speech():
    return js(f"return {RA}.state()")


def open_book(data):
    js(f"{RA}.stop()")
    s = H.open_book(data)
    H.settle()
    return s


def said(kinds=("tts", "no-voice")):
    return [(e["lang"], e["text"]) for e in speech()["log"] if e["kind"] in kinds]


def wait_said(count, timeout=60):
    """Waits until `count` utterances more than now were started or passed by."""
    H.wait_for(f"{RA}.state().log.length >= {count}", timeout)


def wait_text(text, timeout=60):
    H.wait_for(f"{RA}.state().log.some(e => e.text === {json.dumps(text)})", timeout)


# The boxes of the sentence mark drawn over the book, and those of the text
# being said, in page coordinates; and the viewer's box.
MARK_JS = """
const boxes = el => Array.from(el.getClientRects()).filter(r => r.width > 0 && r.height > 0)
    .map(r => [r.left, r.top, r.right, r.bottom]);
const out = {marks: [], viewer: boxes(document.getElementById('viewer'))[0]};
for (const d of ReaderApp.contentDocuments()) {
    const f = d.defaultView.frameElement;
    for (const g of f.parentElement.querySelectorAll('[data-quirelle-speech] rect')) out.marks.push(boxes(g)[0]);
}
return out;
"""


def overlaps(a, b):
    return min(a[2], b[2]) > max(a[0], b[0]) and min(a[3], b[3]) > max(a[1], b[1])


def inside(box, viewer):
    cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
    return viewer[0] <= cx <= viewer[2] and viewer[1] <= cy <= viewer[3]


# A collapsed range at the start of the element `id` of the document on screen.
AT_JS = """const [id] = arguments; const d = ReaderApp.contentDocument(); const r = d.createRange();
r.setStart(d.getElementById(id).firstChild, 0); return r;"""


# The id of the last line wholly inside the viewer, and a box of an element.
LAST_ON_PAGE_JS = """const d = ReaderApp.contentDocument(); const v = document.getElementById('viewer').getBoundingClientRect();
const f = d.defaultView.frameElement.getBoundingClientRect();
let last = null; for (const p of d.querySelectorAll('p.line')) { const r = p.getBoundingClientRect();
  if (f.left + r.left >= v.left && f.left + r.right <= v.right && f.top + r.top >= v.top && f.top + r.bottom <= v.bottom) last = p.id; }
return last;"""
BOX_JS = """const d = ReaderApp.contentDocument(); const f = d.defaultView.frameElement.getBoundingClientRect();
const r = d.getElementById(arguments[0]).getBoundingClientRect();
return [f.left + r.left, f.top + r.top, f.left + r.right, f.top + r.bottom];"""


def play_from(element_id):
    js(f"return {RA}.play((() => {{ {AT_JS} }})())", element_id)


class ReadAloudEnglish(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.book, cls.facts = S.english_passage()

    def setUp(self):
        open_book(self.book)

    def tearDown(self):
        js(f"{RA}.stop()")

    def test_says_the_text_sentence_by_sentence_and_passes_by_what_a_listener_does_not_want(self):
        heard = self.facts["heard"]
        js(f"return {RA}.play()")
        wait_said(len(heard))
        log = speech()["log"]
        self.assertEqual([(e["kind"], e["lang"], e["text"]) for e in log[:len(heard)]],
                         [("tts", "en", t) for t in heard])
        self.assertTrue(all(e["sectionIndex"] == 0 for e in log[:len(heard)]))
        text = " ".join(e["text"] for e in log)
        for never in self.facts["never"]:
            self.assertNotIn(never, text)

    def test_the_sentence_said_is_marked_where_its_text_is(self):
        js(f"return {RA}.play()")
        wait_text("Birds began to sing!")
        H.wait_for(f"{RA}.state().text !== 'Chapter One'")
        s = speech()
        self.assertTrue(s["playing"])
        H.settle()
        shown = js(MARK_JS)
        # The text of the sentence being said, found afresh in the document.
        text_boxes = js("""const [t] = arguments; const d = ReaderApp.contentDocument();
            const w = d.createTreeWalker(d.body, NodeFilter.SHOW_TEXT); const f = d.defaultView.frameElement.getBoundingClientRect();
            let n; while ((n = w.nextNode())) { const i = n.data.indexOf(t.slice(0, 12)); if (i < 0) continue;
              const r = d.createRange(); r.setStart(n, i); r.setEnd(n, i + 12);
              return Array.from(r.getClientRects()).map(b => [f.left + b.left, f.top + b.top, f.left + b.right, f.top + b.bottom]); }
            return [];""", s["text"])
        self.assertTrue(shown["marks"], "no mark drawn")
        self.assertTrue(text_boxes, s["text"])
        self.assertTrue(any(overlaps(m, t) for m in shown["marks"] for t in text_boxes), (shown, text_boxes))
        js(f"{RA}.stop()")
        H.settle()
        self.assertEqual(js(MARK_JS)["marks"], [])

    def test_pages_turn_with_the_reading_and_it_goes_on_into_the_next_section(self):
        # The last line wholly on the first page: the one after it is on the next.
        last = js(LAST_ON_PAGE_JS)
        self.assertIsNotNone(last)
        n = int(last[4:])
        before = position()
        play_from(last)
        wait_text(f"Line {n + 1} begins.")
        H.wait_for(f"{RA}.state().text === 'Line {n + 1} begins.' || {RA}.state().log.length > 4")
        H.settle()
        self.assertNotEqual(position(), before, "the page did not turn")
        shown = js(MARK_JS)
        self.assertTrue(shown["marks"] and all(inside(m, shown["viewer"]) for m in shown["marks"][:1]), shown)
        # From the last line on into chapter two, which the view shows.
        play_from(f"line{self.facts['lines']}")
        wait_text(self.facts["next_section"][1])
        log = speech()["log"]
        tail = [(e["sectionIndex"], e["text"]) for e in log if e["sectionIndex"] == 1]
        self.assertEqual(tail[:2], [(1, t) for t in self.facts["next_section"][:2]])
        self.assertEqual(state()["sectionIndex"], 1)

    def test_the_readers_own_page_turn_is_kept(self):
        js(f"return {RA}.play()")
        wait_text("The sun rose over the hills.")
        press("PageDown")
        press("PageDown")
        away = position()
        count = len(speech()["log"])
        wait_said(count + 2)
        H.settle()
        self.assertEqual(position(), away, "reading pulled the page back")
        self.assertTrue(speech()["playing"])

    def test_play_and_pause_from_the_keyboard_and_a_panel_pauses(self):
        js("ReaderApp.contentDocument().defaultView.focus()")
        press("s", ctrl=True, shift=True)
        H.wait_for(f"{RA}.state().playing")
        self.assertEqual(js("return document.getElementById('btn-read-aloud').getAttribute('aria-pressed')"), "true")
        press("s", ctrl=True, shift=True)
        H.wait_for(f"{RA}.state().paused")
        self.assertEqual(js("return document.getElementById('btn-read-aloud').getAttribute('aria-pressed')"), "false")
        H.wait_for("document.getElementById('announce').textContent === '一時停止'")
        press("s", ctrl=True, shift=True)
        H.wait_for(f"{RA}.state().playing")
        H.wait_for("document.getElementById('announce').textContent === '読み上げ中'")
        # The settings panel takes the focus: reading pauses.
        press(",", ctrl=True)
        H.wait_for(f"{RA}.state().paused")
        press("Escape")

    def test_next_and_previous_sentence_from_the_keyboard(self):
        heard = self.facts["heard"]
        js("ReaderApp.contentDocument().defaultView.focus()")
        press("s", ctrl=True, shift=True)
        wait_text(heard[1])
        for key, step in ((".", 1), (",", -1)):
            press("s", ctrl=True, shift=True)
            H.wait_for(f"{RA}.state().paused")
            s = speech()
            at = heard.index(s["text"])
            count = len(s["log"])
            press(key, ctrl=True, shift=True)
            wait_said(count + 1)
            self.assertEqual(speech()["log"][count]["text"], heard[at + step], key)
            self.assertTrue(speech()["playing"])

    def test_the_sentence_before_a_sections_first_is_the_last_of_the_one_before(self):
        js("return ReaderApp.goTo(1)")
        H.settle()
        # Paused on the section's first sentence before it sounds.
        js(f"return {RA}.play().then(() => {RA}.pause())")
        self.assertTrue(speech()["paused"])
        js(f"{RA}.previous()")
        wait_text("It ends here.")
        entry = [e for e in speech()["log"] if e["text"] == "It ends here."][0]
        self.assertEqual(entry["sectionIndex"], 0)
        self.assertEqual(state()["sectionIndex"], 0)
        H.settle()
        shown = js(MARK_JS)
        self.assertTrue(shown["marks"] and inside(shown["marks"][0], shown["viewer"]), shown)
        # Begun inside a section, the sentence before is found in it.
        js(f"return {RA}.play((() => {{ {AT_JS} }})()).then(() => {RA}.pause())", "line5")
        count = len(speech()["log"])
        js(f"{RA}.previous()")
        wait_said(count + 1)
        self.assertEqual(speech()["log"][count]["text"], "It ends here.")
        wait_said(count + 2)
        self.assertEqual(speech()["log"][count + 1]["text"], "Line 5 begins.")

    def test_another_book_stops_reading_and_starts_its_own_log(self):
        js(f"return {RA}.play()")
        H.wait_for("speechSynthesis.speaking")
        H.open_book(S.mixed_passage()[0])
        s = speech()
        self.assertFalse(s["playing"] or s["paused"])
        self.assertEqual(s["log"], [])
        H.wait_for("!speechSynthesis.speaking && !speechSynthesis.pending")
        self.assertEqual(js(MARK_JS)["marks"], [])

    def test_a_reset_stops_reading_and_no_voice_goes_on(self):
        js(f"return {RA}.play()")
        H.wait_for("speechSynthesis.speaking")
        js("window.ReaderApp.cleanup;")
        s = speech()
        self.assertFalse(s["playing"] or s["paused"])
        self.assertEqual(js("return [speechSynthesis.speaking, speechSynthesis.pending]"), [False, False])
        if H.backend == "host":
            open_book(self.book)
            js(f"return {RA}.play()")
            H.wait_for("speechSynthesis.speaking")
            H.reload()
            self.assertEqual(js("return [speechSynthesis.speaking, speechSynthesis.pending]"), [False, False])
            self.assertFalse(speech()["playing"])


class ReadAloudLanguages(unittest.TestCase):
    def tearDown(self):
        js(f"{RA}.stop()")

    def test_japanese_vertical_with_ruby_said_as_its_reading_once(self):
        book, facts = S.japanese_passage()
        s = open_book(book)
        self.assertTrue(s["vertical"])
        js(f"return {RA}.play()")
        wait_text(facts["next_section"][0])
        heard = said()
        self.assertEqual(heard, [("ja", t) for t in facts["heard"] + facts["next_section"]])
        kinds = {e["kind"] for e in speech()["log"]}
        if kinds == {"no-voice"}:
            # No Japanese voice here: the controls say so.
            self.assertIn("日本語", js("return document.getElementById('speech-notice').textContent"))

    def test_vertical_pages_turn_with_the_reading(self):
        book, facts = S.japanese_pages()
        s = open_book(book)
        self.assertTrue(s["vertical"])
        voices = js("return ReaderApp.voices.listVoices().then(v => v.filter(x => x.lang.startsWith('ja')).length)")
        if not voices:
            self.skipTest("no Japanese voice on this machine")
        # The last line wholly on the first page, and where the next one is.
        last = js(LAST_ON_PAGE_JS)
        self.assertIsNotNone(last)
        n = int(last[4:])
        next_box = js(BOX_JS, f"line{n + 1}")
        viewer = js(MARK_JS)["viewer"]
        before = position()
        play_from(last)
        wait_text(f"{n + 1}行目です。")
        H.wait_for(f"{RA}.state().text === '{n + 1}行目です。'")
        H.settle()
        self.assertNotEqual(position(), before, "the page did not turn")
        shown = js(MARK_JS)
        self.assertTrue(shown["marks"] and inside(shown["marks"][0], shown["viewer"]), shown)
        # The line said next was off the page before the turn.
        self.assertFalse(inside(next_box, viewer), next_box)

    def test_mixed_languages_each_in_its_own(self):
        book, facts = S.mixed_passage()
        open_book(book)
        js(f"return {RA}.play()")
        wait_said(len(facts["heard"]))
        self.assertEqual(said()[:len(facts["heard"])], facts["heard"])
        log = speech()["log"]
        # English has a voice here; each English sentence was said with one.
        self.assertEqual([e["kind"] for e in log if e["lang"] == "en"], ["tts", "tts"])
        # No voice for Klingon: passed by, never said with another
        # language's voice, and the controls say so; reading went on.
        self.assertEqual([e["kind"] for e in log if e["lang"] == facts["no_voice"]], ["no-voice"])
        H.wait_for("document.getElementById('speech-notice').textContent !== ''")
        self.assertIn("クリンゴン語", js("return document.getElementById('speech-notice').textContent"))



# The boxes, in page coordinates, of the first characters of `t` in the
# document on screen.
# (The reader may have cut the text into several nodes to set it.)
TEXT_BOXES_JS = """const [t] = arguments; const d = ReaderApp.contentDocument();
const w = d.createTreeWalker(d.body, NodeFilter.SHOW_TEXT); const f = d.defaultView.frameElement.getBoundingClientRect();
const nodes = []; let all = ''; for (let n = w.nextNode(); n; n = w.nextNode()) { nodes.push([n, all.length]); all += n.data; }
const i = all.indexOf(t.slice(0, 4)); if (i < 0) return [];
const at = k => { const [n, s] = nodes.findLast(([, s]) => s <= k); return [n, k - s]; };
const r = d.createRange(); r.setStart(...at(i)); r.setEnd(...at(i + 3)); r.setEnd(r.endContainer, r.endOffset + 1);
return Array.from(r.getClientRects()).map(b => [f.left + b.left, f.top + b.top, f.left + b.right, f.top + b.bottom]);"""


class SettingsWhileReading(unittest.TestCase):
    """A change of setting lays the section out afresh in the middle of the
    reading: it goes on, and its mark lies over the sentence said, in the
    new document, vertical and horizontal."""

    def test_the_mark_follows_the_reading_into_the_new_layout(self):
        data = S.japanese_pages()
        open_book(data[0] if isinstance(data, tuple) else data)
        js(f"return {RA}.play()")
        wait_said(2)
        try:
            for change in ({"fontSize": 150}, {"writingMode": "horizontal"}):
                with self.subTest(change=change):
                    js("return ReaderApp.setSettings(arguments[0]).then(() => true)", change)
                    n = len(speech()["log"])
                    wait_said(n + 1)
                    H.settle()
                    s = speech()
                    self.assertTrue(s["playing"])
                    shown = js(MARK_JS)
                    boxes = js(TEXT_BOXES_JS, s["text"])
                    self.assertTrue(shown["marks"], f"no mark after {change}")
                    self.assertTrue(any(overlaps(m, b) for m in shown["marks"] for b in boxes), (s["text"], shown, boxes))
        finally:
            js(f"{RA}.stop()")
            js("return ReaderApp.setSettings({fontSize: 100, writingMode: 'auto'}).then(() => true)")



# Sentences of the English passage said back to back from the element "first".
PASSAGE = ["The sun rose over the hills.", "Birds began to sing!", "The page turned quietly."]


def hear_passage(rate):
    """Reads PASSAGE at `rate` from its start and gives, per sentence, its
    log entry once it ended: `heard` (seconds of sound by the audio clock),
    `length` (its sound's seconds at 1×, where the voice tells) and `how`."""
    js(f"{RA}.stop()")
    js(f"return {RA}.setRate(arguments[0])", rate)
    start = len(speech()["log"])
    play_from("first")
    # Ends when the three were said, or when reading stopped on its own.
    H.wait_for(f"""(() => {{ const log = {RA}.state().log.slice({start});
        const done = log.filter(e => e.kind === 'tts' && e.end != null);
        return done.length >= {len(PASSAGE)} || (!{RA}.state().playing && !{RA}.state().paused); }})()""", 120)
    js(f"{RA}.stop()")
    return speech()["log"][start:]


class SpeedsAreHeard(unittest.TestCase):
    """Every speed the panel offers is heard with the engine's voice and a
    host voice: each sentence sounds for as long as its text takes at that
    speed (by the audio clock of the tests' null sink), none is let go in
    silence, and reading goes on to the next sentence."""

    RATES = (0.75, 1.25, 1.5, 2)

    @classmethod
    def setUpClass(cls):
        cls.book, cls.facts = S.english_passage()

    def setUp(self):
        open_book(self.book)

    def tearDown(self):
        js(f"{RA}.stop()")
        js(f"return {RA}.setRate(1)")
        js(f"return {RA}.setVoice('en', null)")

    def voices(self):
        voices = js("return ReaderApp.voices.listVoices().then(l => l.filter(v => !v.unavailable"
                    " && v.lang.toLowerCase().startsWith('en')).map(v => [v.engine, v.id]))")
        chosen = {}
        for engine, vid in voices:
            chosen.setdefault(engine, vid)
        return chosen

    def test_each_sentence_sounds_for_its_length_at_every_speed(self):
        voices = self.voices()
        self.assertIn("engine", voices)
        if H.backend != "host":
            self.assertNotIn("host", voices)
        for engine, vid in voices.items():
            js(f"return {RA}.setVoice('en', arguments[0])", vid)
            # How long each sentence sounds at 1×, by the audio clock.
            base = {e["text"]: e for e in hear_passage(1) if e["kind"] == "tts" and e["text"] in PASSAGE}
            self.assertEqual(sorted(base), sorted(PASSAGE), engine)
            for rate in self.RATES:
                with self.subTest(voice=engine, rate=rate):
                    log = hear_passage(rate)
                    said = [e for e in log if e["kind"] == "tts"][:len(PASSAGE)]
                    self.assertEqual([e["text"] for e in said], PASSAGE, log)
                    self.assertNotIn("unheard", [e["kind"] for e in log])
                    for e in said:
                        self.assertEqual((e["how"], e["voice"]), ("ended", vid), e)
                        # The sentence's length at 1×: the sound file's for a
                        # host voice, else as long as it sounded at 1×.
                        length = e["length"] if e["length"] else base[e["text"]]["heard"]
                        self.assertGreater(length, 0.3, e)
                        # Heard for (nearly) all of its length at this speed.
                        # Never far shorter: a slower machine only lengthens it.
                        self.assertGreaterEqual(e["heard"], 0.8 * length / rate, (e, length))
                    if engine == "host":
                        # The host's sound is played faster or slower, not cut.
                        for e in said:
                            self.assertGreaterEqual(e["heard"] * rate, 0.9 * e["length"] - 0.05, e)

    def test_an_utterance_that_ends_at_once_is_not_taken_as_said(self):
        # The engine's voice made to end every utterance at once, as it did
        # when its pipeline was left in a bad state.
        js("""window.__realSpeak = speechSynthesis.speak.bind(speechSynthesis);
            speechSynthesis.speak = u => { u.text = ' '; window.__realSpeak(u) };""")
        try:
            voices = self.voices()
            js(f"return {RA}.setVoice('en', arguments[0])", voices["engine"])
            start = len(speech()["log"])
            play_from("first")
            if "host" in voices:
                # Another voice of the language says it again, and goes on.
                wait_text(PASSAGE[1])
            else:
                H.wait_for(f"!{RA}.state().playing && {RA}.state().log.length > {start}", 60)
            log = speech()["log"][start:]
            # One try with the engine's voice, never taken as said: not
            # raced through the text.
            engine = [e for e in log if e["kind"] == "tts" and (e.get("voice") or "").startswith("engine:")]
            self.assertEqual([(e["text"], e["how"]) for e in engine], [(PASSAGE[0], "unheard")], log)
            self.assertEqual([e["text"] for e in log if e["kind"] == "unheard"], [PASSAGE[0]])
            notice = js("return document.getElementById('speech-notice').textContent")
            self.assertIn("聞こえなかった", notice)
            if "host" in voices:
                host = [e for e in log if e["kind"] == "tts" and e.get("voice") == voices["host"]]
                self.assertEqual([e["text"] for e in host][:2], PASSAGE[:2])
                self.assertEqual(host[0]["how"], "ended")
            else:
                self.assertFalse(speech()["playing"])
                self.assertEqual(js(MARK_JS)["marks"], [])
        finally:
            js("speechSynthesis.speak = window.__realSpeak")


class SettingsChangedWhileReading(unittest.TestCase):
    """A theme and then a font size changed in the middle of the reading
    (the first from the settings panel, which pauses it): once it goes on,
    the mark lies on the sentence being said in the new layout, and pages
    turn to follow it."""

    def setUp(self):
        self.book, self.facts = S.english_passage()
        open_book(self.book)

    def tearDown(self):
        js(f"{RA}.stop()")
        js("return ReaderApp.setSettings({theme: 'light', fontSize: 100}).then(() => true)")

    def assert_marked_on_said(self, what):
        """The mark lies over the line being said, on screen. Each line says
        "Line k begins." then "It ends here.": the log tells which k."""
        s = speech()
        self.assertTrue(s["playing"], what)
        begun = [e["text"] for e in s["log"] if e["kind"] == "tts" and e["text"].startswith("Line ")]
        line = f"line{begun[-1].split()[1]}"
        shown = js(MARK_JS)
        self.assertTrue(shown["marks"], f"no mark after {what}")
        self.assertTrue(inside(shown["marks"][0], shown["viewer"]), (what, shown))
        box = js(BOX_JS, line)
        self.assertTrue(all(overlaps(m, box) for m in shown["marks"]), (what, s["text"], line, shown, box))

    def next_said(self):
        n = len(speech()["log"])
        wait_said(n + 1)
        H.wait_for(f"{RA}.state().text === {RA}.state().log.at(-1).text")
        H.settle()

    def test_mark_and_page_follow_the_reading_through_a_change_of_theme_and_of_size(self):
        last = js(LAST_ON_PAGE_JS)
        n = int(last[4:])
        play_from(f"line{n - 2}")
        wait_text(f"Line {n - 2} begins.")
        # The settings panel takes the focus (reading pauses); the theme
        # changes there; the panel closes and reading resumes.
        press(",", ctrl=True)
        H.wait_for(f"{RA}.state().paused")
        js("return ReaderApp.setSettings({theme: 'dark'}).then(() => true)")
        H.settle()
        press("Escape")
        js(f"return {RA}.play()")
        H.wait_for(f"{RA}.state().playing")
        self.next_said()
        self.assert_marked_on_said("the theme")
        # The font size, while it plays: the page holds fewer lines, and the
        # reading runs on past its end.
        js("return ReaderApp.setSettings({fontSize: 160}).then(() => true)")
        self.next_said()
        self.assert_marked_on_said("the font size")
        H.wait_moved(position(), 120)
        self.next_said()
        self.assert_marked_on_said("the page turn after the font size")


class NoBook(unittest.TestCase):
    def test_play_with_no_book_says_why(self):
        H.reload()
        H.wait_for("!ReaderApp.state().open")
        js("document.getElementById('btn-read-aloud').click()")
        H.wait_for("document.getElementById('announce').textContent.includes('本が開かれていない')", 30)
        self.assertFalse(speech()["playing"])


class NothingToRead(unittest.TestCase):
    def test_a_book_without_text_is_not_said_to_be_read_to_its_end(self):
        from quirelle_testing import japanese_books as J
        from quirelle_testing.png import png
        body = '<p><img src="p.png" alt=""/></p>'
        data = J._book("Pictures", [("c1.xhtml", J._document("Pictures", body, "en"))],
                       {}, lang="en", book_lang="en")
        # The picture beside the chapter, in the same folder.
        import io
        import zipfile
        src = zipfile.ZipFile(io.BytesIO(data))
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            for info in src.infolist():
                text = src.read(info)
                if info.filename.endswith(".opf"):
                    text = text.replace(b"</manifest>", b'<item id="p" href="p.png" media-type="image/png"/></manifest>')
                z.writestr(info, text)
            folder = next(n for n in src.namelist() if n.endswith("c1.xhtml")).rsplit("/", 1)[0]
            z.writestr(f"{folder}/p.png", png(200, 300, (40, 90, 160)))
        open_book(out.getvalue())
        js("return ReaderApp.readAloud.play()")
        H.wait_for("document.getElementById('speech-notice').textContent !== ''", 30)
        notice = js("return document.getElementById('speech-notice').textContent")
        self.assertIn("見つかりません", notice)
        self.assertNotIn("終わり", notice)
        self.assertFalse(js("return ReaderApp.readAloud.state().playing"))

if __name__ == "__main__":
    unittest.main()
