#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The voices reading aloud speaks with, in the real program: the engine's
own speech synthesis (English) and the host's voice service (Japanese with
Open JTalk, other languages with eSpeak NG), heard through the tests' null
audio sink, which keeps the clock. Judged by what was played: an utterance
starts, ends, and lasts as long as its sound; a stopped one ends at once;
Japanese is said with the readings of its words in context; and a book can
neither find nor use the service.

Run: python3 tests/page/test_voices.py   (needs the program's test build)
"""
import functools
import io
import json
import unittest
import wave

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing.epub import container, package, write_epub, xhtml

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js


def on_host():
    """The voice service is the host's: the page alone (MiniBrowser) has only
    the engine's voices."""
    return H.backend == "host"


def host_only(test):
    @functools.wraps(test)
    def run(self, *args):
        if not on_host():
            self.skipTest("the voice service needs the program's test build")
        return test(self, *args)
    return run


# Runs one utterance to its end in the page and reports what happened:
# how it ended, whether it started, and the time from start to end.
SPEAK = """
const [text, lang, stopAfterMs, pauseMs] = arguments
const V = ReaderApp.voices
const voices = await V.listVoices()
const voice = V.voiceFor(voices, lang)
if (!voice) return { how: 'no voice' }
const handle = V.speak({ text, lang, voice })
let startedAt = null
handle.started.then(() => { startedAt = performance.now() }, () => {})
if (stopAfterMs === 0) handle.stop()
else if (stopAfterMs > 0) handle.started.then(() => setTimeout(() => handle.stop(), stopAfterMs), () => {})
if (pauseMs > 0) handle.started.then(() => {
    handle.pause()
    setTimeout(() => handle.resume(), pauseMs)
}, () => {})
const how = await handle.done
return { how, engine: voice.engine, voice: voice.id, started: startedAt !== null,
         seconds: startedAt === null ? 0 : (performance.now() - startedAt) / 1000 }
"""


def speak(text, lang, stop_after_ms=-1, pause_ms=0):
    return js("return (async () => {" + SPEAK + "})()", text, lang, stop_after_ms, pause_ms)


def service_fetch(path, query=None):
    """Asks the host's service from the reader's own frame, as voices.js does;
    gives the status and the body's bytes (as a list)."""
    return js("""const [path, query] = arguments
        const url = window.quirelleVoiceService.base + path + (query ? '?' + new URLSearchParams(query) : '')
        return fetch(url).then(async r => ({ status: r.status, body: Array.from(new Uint8Array(await r.arrayBuffer())) }))""",
              path, query)


def wav_seconds(data):
    with wave.open(io.BytesIO(bytes(data))) as w:
        return w.getnframes() / w.getframerate()


class Voices(unittest.TestCase):
    def test_english_from_the_engine_japanese_from_the_host(self):
        voices = js("return ReaderApp.voices.listVoices().then(v => v.map(({ native, ...rest }) => rest))")
        english = [v for v in voices if v["lang"].startswith("en")]
        self.assertTrue(any(v["engine"] == "engine" for v in english), voices)
        for v in voices:
            self.assertEqual(set(v) >= {"id", "lang", "name", "engine"}, True, v)
            self.assertIn(v["engine"], ("engine", "host"))
        chosen = js("""return ReaderApp.voices.listVoices().then(v => {
            const V = ReaderApp.voices
            return { en: V.voiceFor(v, 'en-US')?.engine, ja: V.voiceFor(v, 'ja-JP')?.id ?? null,
                     none: V.voiceFor(v, 'tlh')?.id ?? null } })""")
        self.assertEqual(chosen["en"], "engine")
        self.assertIsNone(chosen["none"], "a language no voice speaks gets no voice")
        if on_host():
            japanese = [v for v in voices if v["lang"] == "ja"]
            self.assertEqual([v["engine"] for v in japanese], ["host"], voices)
            self.assertEqual(chosen["ja"], japanese[0]["id"])
            self.assertTrue(any(v["lang"].startswith("fr") and v["engine"] == "host" for v in voices))

    @host_only  # the program lets the reader's audio start without a gesture
    def test_the_null_sink_plays_a_generated_wav_to_its_end(self):
        # Two seconds of a tone, made here: the sink must take every sample
        # and keep the clock, or the element would stall or end at once.
        result = js("""
            const rate = 22050, n = rate * 2, buf = new ArrayBuffer(44 + n * 2), d = new DataView(buf)
            const w = (o, s) => { for (let i = 0; i < s.length; i++) d.setUint8(o + i, s.charCodeAt(i)) }
            w(0, 'RIFF'); d.setUint32(4, 36 + n * 2, true); w(8, 'WAVE'); w(12, 'fmt ')
            d.setUint32(16, 16, true); d.setUint16(20, 1, true); d.setUint16(22, 1, true)
            d.setUint32(24, rate, true); d.setUint32(28, rate * 2, true); d.setUint16(32, 2, true)
            d.setUint16(34, 16, true); w(36, 'data'); d.setUint32(40, n * 2, true)
            for (let i = 0; i < n; i++) d.setInt16(44 + i * 2, Math.round(8000 * Math.sin(i * 2 * Math.PI * 440 / rate)), true)
            const a = new Audio(URL.createObjectURL(new Blob([buf], { type: 'audio/wav' })))
            let began = null
            a.addEventListener('playing', () => { began = performance.now() })
            return new Promise(resolve => {
                a.onended = () => resolve({ how: 'ended', seconds: (performance.now() - began) / 1000,
                    duration: a.duration, time: a.currentTime,
                    played: Array.from({ length: a.played.length }, (_, i) => [a.played.start(i), a.played.end(i)]) })
                a.onerror = () => resolve({ how: 'error ' + a.error?.message })
                a.play().catch(e => resolve({ how: 'refused ' + e }))
            })""")
        self.assertEqual(result["how"], "ended", result)
        self.assertAlmostEqual(result["duration"], 2.0, places=2)
        self.assertAlmostEqual(result["time"], 2.0, places=2)
        self.assertEqual(len(result["played"]), 1)
        self.assertAlmostEqual(result["played"][0][0], 0.0, places=2)
        self.assertAlmostEqual(result["played"][0][1], 2.0, places=2)
        # In real time: never faster than the sound lasts.
        self.assertGreaterEqual(result["seconds"], 1.9)

    def test_each_voice_says_a_sentence_to_its_end(self):
        cases = [
            ("en", "The lighthouse keeper climbed the stairs before the storm.", "engine"),
            ("ja", "今日は晴れです。私は本を読みます。", "host"),
            ("fr", "Le gardien du phare monta l'escalier avant la tempête.", "host"),
        ]
        for lang, text, engine in cases:
            if engine == "host" and not on_host():
                continue
            with self.subTest(lang=lang):
                result = speak(text, lang)
                self.assertEqual(result["how"], "ended", result)
                self.assertEqual(result["engine"], engine)
                self.assertTrue(result["started"])
                # A sentence this long takes more than a second to say; an
                # utterance that "ends" with no sound ends at once.
                self.assertGreater(result["seconds"], 1.0, result)

    @host_only
    def test_host_speech_lasts_as_long_as_its_text(self):
        voices = js("return ReaderApp.voices.listVoices().then(v => v.filter(x => x.engine === 'host')"
                    ".map(x => [x.lang, x.hostId]))")
        ja = next(h for lang, h in voices if lang == "ja")
        fr = next(h for lang, h in voices if lang.startswith("fr"))
        for voice, short, long in [(ja, "はい。", "今日は晴れです。" * 6), (fr, "Oui.", "Il fait beau aujourd'hui. " * 6)]:
            with self.subTest(voice=voice):
                one = service_fetch("speak", {"voice": voice, "text": short})
                six = service_fetch("speak", {"voice": voice, "text": long})
                self.assertEqual((one["status"], six["status"]), (200, 200))
                a, b = wav_seconds(one["body"]), wav_seconds(six["body"])
                self.assertGreater(a, 0.2)
                self.assertLess(a, 3.0)
                # Six sentences take some six times as long as one word.
                self.assertGreater(b, 3 * a)
                self.assertLess(b, 60.0)

    def test_stop_ends_speech_at_once(self):
        long_en = "This sentence goes on and on so that it is still being said when it is stopped. " * 4
        long_ja = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。" * 4
        cases = [("en", long_en, 0), ("en", long_en, 500)]
        if on_host():
            cases += [("ja", long_ja, 0), ("ja", long_ja, 500)]
        for lang, text, after in cases:
            with self.subTest(lang=lang, stop_after_ms=after):
                result = speak(text, lang, stop_after_ms=after)
                self.assertEqual(result["how"], "stopped", result)
                if after > 0:
                    # Far less than the whole text, which takes over 20 s.
                    self.assertLess(result["seconds"], 15, result)
                # Nothing goes on sounding once stopped.
                self.assertFalse(js("return speechSynthesis.speaking && !speechSynthesis.paused"))

    def test_pause_holds_the_speech_and_resume_ends_it(self):
        langs = ["en"] + (["ja"] if on_host() else [])
        for lang in langs:
            with self.subTest(lang=lang):
                text = {"en": "One, two, three, four, five.", "ja": "いち、に、さん、し、ご。"}[lang]
                plain = speak(text, lang)
                held = speak(text, lang, pause_ms=1500)
                self.assertEqual((plain["how"], held["how"]), ("ended", "ended"))
                # The pause adds its length; a pause that did nothing would not.
                self.assertGreater(held["seconds"], plain["seconds"] + 1.0, (plain, held))

    @host_only
    def test_japanese_is_said_with_the_readings_of_its_words_in_context(self):
        cases = [
            ("今日は晴れ", "きょうははれ"),
            ("私は猫である", "わたしはねこである"),
            ("明日は雨", "あしたはあめ"),
            ("一人で行く", "ひとりでいく"),
            ("上手な字", "じょうずなじ"),
            ("日本語の本を三冊読んだ", "にほんごのほんをさんさつよんだ"),
            # Ruby readings arrive put in by the caller: kana stay as they are.
            ("わたくしは", "わたくしは"),
        ]
        forms = js("return Promise.all(arguments[0].map(t => ReaderApp.voices.spokenForm(t, 'ja')))",
                   [text for text, _ in cases])
        self.assertEqual(forms, [reading for _, reading in cases])
        # Other voices are given the text as it is.
        self.assertEqual(js("return ReaderApp.voices.spokenForm('Bonjour à tous', 'fr')"), "Bonjour à tous")

    @host_only
    @unittest.expectedFailure
    def test_kyou_as_konnichi_in_a_compound(self):
        # 今日的 ("of today") reads こんにちてき; the dictionary Open JTalk
        # reads with gives 今日 its everyday reading here too.
        self.assertTrue(js("return ReaderApp.voices.spokenForm('今日的な問題', 'ja')").startswith("こんにちてき"))

    @host_only
    def test_the_service_answers_only_well_formed_requests(self):
        ja = js("return ReaderApp.voices.listVoices().then(v => v.find(x => x.lang === 'ja').hostId)")
        de = js("return ReaderApp.voices.listVoices().then(v => v.find(x => x.engine === 'host' && x.lang.startsWith('de')).hostId)")
        cases = [
            ("speak", {"voice": ja, "text": "はい"}, 200),
            ("speak", {"voice": "no-such-voice", "text": "はい"}, 404),
            ("speak", {"voice": ja}, 400),
            ("speak", {"voice": ja, "text": "あ" * 400}, 413),
            ("reading", {"voice": ja, "text": "今日"}, 200),
            # Only Open JTalk works out a reading; the service echoes no text
            # back for the others (it would be a page of the reader's origin
            # with a book's text in it).
            ("reading", {"voice": de, "text": "<script>alert(1)</script>"}, 404),
            ("nothing-here", None, 404),
        ]
        for path, query, status in cases:
            with self.subTest(path=path, status=status):
                self.assertEqual(service_fetch(path, query)["status"], status)
        listed = json.loads(bytes(service_fetch("voices")["body"]).decode())
        self.assertTrue(any(v["id"] == ja for v in listed))
        # A wrong key finds nothing, not even the list.
        wrong = js("""return fetch('/.voices/' + '0'.repeat(32) + '/voices').then(r => r.status)""")
        self.assertEqual(wrong, 404)


def reaching_book():
    """A book whose markup points at the voice service every way it could
    be addressed, with a guessed key and with none."""
    guess = "0123456789abcdef0123456789abcdef"
    targets = [f"/.voices/{guess}/speak?voice=jtalk-mei_normal&text=x",
               f"http://quirelle.invalid/.voices/{guess}/speak?voice=jtalk-mei_normal&text=x",
               f"quirelle://quirelle.invalid/.voices/{guess}/voices",
               "quirelle://quirelle.invalid/.voices/voices",
               "../.voices/voices"]
    body = "<h1>Reaching</h1><p>A book that tries to make the reader speak.</p>" + "".join(
        f'<img src="{t}" alt="x"/><audio src="{t}" autoplay="autoplay"></audio>' for t in targets)
    files = {"META-INF/container.xml": container(),
             "OEBPS/c1.xhtml": xhtml("Reaching", body, lang="en"),
             "OEBPS/nav.xhtml": xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">1</a></li></ol></nav>',
                                      lang="en")}
    files["OEBPS/package.opf"] = package("Reaching", "Test Writer", "en",
                                         [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                                          ("c1", "c1.xhtml", "application/xhtml+xml", "")], [("c1", "")])
    return write_epub(files)


class BookWalls(unittest.TestCase):
    @host_only
    def test_a_book_cannot_reach_the_voice_service(self):
        before = len(H.q.events("voice"))
        H.open_book(reaching_book())
        H.settle()
        # The frame of the book was never given the key.
        self.assertEqual(js("""return ReaderApp.contentDocuments().map(d => ({
            key: typeof d.defaultView.quirelleVoiceService,
            text: d.documentElement.outerHTML.includes(window.quirelleVoiceService.base.split('/')[2]) }))"""),
                         [{"key": "undefined", "text": False}])
        H.q.mark()
        # Nothing it asked for was answered: every request of its own was
        # refused or never reached the host.
        answered = [e for e in H.q.events("voice")[before:] if not e.endswith((" 404", " 400"))]
        self.assertEqual(answered, [])
        # Its media did not start by themselves.
        self.assertEqual(js("return ReaderApp.contentDocuments().flatMap(d => "
                            "Array.from(d.querySelectorAll('audio'), a => a.paused))"), [True] * 5)

    @host_only
    def test_opening_a_book_asks_the_service_nothing(self):
        before = len(H.q.events("voice"))
        H.open_book(reaching_book())
        H.settle()
        H.q.mark()
        self.assertEqual([e for e in H.q.events("voice")[before:] if not e.startswith("refused")], [])


if __name__ == "__main__":
    unittest.main()
