#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A book's text read aloud by the host's synthesizers, when the text is
made to hurt them: each run of a synthesizer ends by itself (an exit, never
a signal, never its limit), a sentence it cannot say is passed over with a
line in the panel, and the sentence after it is read.

Judged by the host's trace of every synthesizer run ("run speak exit 0 in
0.21 s") and by the page's log of what was said.

Run: python3 tests/page/test_hostile_speech.py   (needs the program's test build)
"""
import json
import os
import tempfile
import time
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing.speech_books import _book
from quirelle_testing.epub import xhtml

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js
RA = "ReaderApp.readAloud"

AFTER = {"ja": "次の文です。", "de": "Der nächste Satz."}

# (name, language, text, long): what a book can put in one paragraph. XML
# allows no C0 control but tab and line breaks, so the controls are C1 and
# DEL. A long one takes minutes to say: the test moves on to the next
# sentence once it is heard.
CASES = [
    ("400 ASCII marks", "ja", "あ" + "(" * 400, False),
    ("400 of each ASCII mark", "ja", "あ" + "".join(c * 400 for c in ",;:\"'[$%<?!"), False),
    ("400 letters", "ja", "あ" + "A" * 400, True),
    ("letters and digits without a break", "ja", "あ" + "a1B2c3" * 70, True),
    ("10,000 characters in one sentence", "ja", "あいうえお、かきくけこ" * 900 + "さ。", True),
    ("emoji", "ja", "あ" + "\U0001F600" * 400, False),
    # Letters Open JTalk has no reading for: it fails, and says so.
    ("letters without a reading", "ja", "éàüñ" * 30, False),
    ("controls", "ja", "あ" + "\u009b[2J\u0085\u007f\t" * 150 + "い", True),
    ("a language tag of 10 KB", "ja-x-" + "-".join(["abcdefgh"] * 1130), "今日は晴れです。", False),
    ("eSpeak NG: 10,000 characters", "de", "Ä" + "Wort, " * 1700, True),
    ("eSpeak NG: 400 marks", "de", "Ä" + "(" * 400 + ")" * 400, False),
]


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def hostile_book():
    body = "<h1>Hostile</h1>" + "".join(
        f'<p id="case{i}" lang="{esc(lang)}">{esc(text)}</p>'
        f'<p id="after{i}" lang="{lang[:2]}">{AFTER[lang[:2]]}</p>'
        for i, (_, lang, text, _) in enumerate(CASES))
    return _book("Hostile speech", "ja", [("c1.xhtml", xhtml("Hostile", body, "ja"))])


def runs():
    """How each synthesizer run ended, in the order they ended."""
    return [e[len("run "):] for e in H.q.events("voice") if e.startswith("run ")]


def synthesizer_processes():
    """The Open JTalk processes running now, by process id."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "open_jtalk":
                    found.append(pid)
        except OSError:
            pass
    return found


def on_host():
    return H.backend == "host"


class HostileSpeech(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not on_host():
            raise unittest.SkipTest("the voice service needs the program's test build")
        js(f"{RA}.stop()")
        H.open_book(hostile_book())
        H.settle()
        voices = js("return ReaderApp.voices.listVoices().then(v => v.filter(x => x.engine === 'host')"
                    ".map(x => [x.lang, x.unavailable]))")
        if not any(lang == "ja" for lang, _ in voices):
            raise AssertionError(f"no Japanese voice from the host: {voices}")
        if any(unavailable for _, unavailable in voices):
            raise AssertionError(f"the sandbox could not be made: {voices}")

    def test_the_synthesizer_runs_fenced_off(self):
        """Seen from outside while it speaks: a network namespace not the
        program's, no new privileges, a system-call filter, and a root in
        which a file planted in the home folder does not exist."""
        planted = tempfile.NamedTemporaryFile(dir=os.path.expanduser("~"), prefix="quirelle-planted-")
        self.addCleanup(planted.close)
        # The program shares the test's network namespace.
        ours = os.readlink("/proc/self/ns/net")
        index = next(i for i, case in enumerate(CASES) if case[0] == "10,000 characters in one sentence")
        self.play_case(index)
        self.addCleanup(lambda: js(f"{RA}.stop()"))
        seen = None
        deadline = time.monotonic() + 60
        while seen is None and time.monotonic() < deadline:
            for pid in synthesizer_processes():
                try:
                    with open(f"/proc/{pid}/status") as f:
                        status = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
                    seen = {"net": os.readlink(f"/proc/{pid}/ns/net"),
                            "no new privs": status["NoNewPrivs"].strip(),
                            "seccomp": status["Seccomp"].strip(),
                            "libraries": os.path.isdir(f"/proc/{pid}/root/usr/lib"),
                            "planted": os.path.exists(f"/proc/{pid}/root{planted.name}"),
                            "home": os.path.exists(f"/proc/{pid}/root{os.path.expanduser('~')}")}
                    break
                except (OSError, KeyError):
                    continue  # it ended while being looked at: the next one
            time.sleep(0.01)
        self.assertIsNotNone(seen, "no synthesizer was seen running")
        self.assertNotEqual(seen["net"], ours)
        self.assertEqual((seen["no new privs"], seen["seccomp"]), ("1", "2"))
        self.assertTrue(seen["libraries"], "looking at its root")
        self.assertFalse(seen["planted"])
        self.assertFalse(seen["home"])

    def play_case(self, index):
        """Starts reading at the case's paragraph; returns the page's time
        then, from which on its log entries are this case's (the log keeps
        only its latest entries, so counting them would not do)."""
        js(f"{RA}.stop()")
        return js(f"""const d = ReaderApp.contentDocument(); const r = d.createRange();
                      r.setStart(d.getElementById('case{index}').firstChild, 0);
                      const t = performance.now(); {RA}.play(r); return t""")

    def log_since(self, t):
        return js(f"return {RA}.state().log.filter(e => e.at >= {t}).map(e => [e.kind, e.text, e.how ?? null])")

    def test_every_run_ends_by_itself_and_the_next_sentence_is_read(self):
        for i, (name, lang, text, long) in enumerate(CASES):
            with self.subTest(name):
                after = AFTER[lang[:2]]
                js(f"{RA}.stop()")
                H.q.mark()
                before = len(runs())
                t = self.play_case(i)
                since = f"{RA}.state().log.filter(e => e.at >= {t})"
                # The hostile sentence is said from its first piece, or
                # passed over; then on to the next without waiting for all
                # of a long one.
                H.wait_for(f"{since}.some(e => e.kind === 'tts' || e.kind === 'skipped')", timeout=120)
                if long:
                    js(f"{RA}.next()")
                H.wait_for(f"{since}.some(e => e.kind === 'tts' && e.text === {json.dumps(after)} && e.end != null)",
                           timeout=120)
                log = self.log_since(t)
                self.assertIn(["tts", after, "ended"], log)
                H.q.mark()
                ended = runs()[before:]
                self.assertTrue(ended, "no synthesizer ran")
                for how in ended:
                    self.assertRegex(how, r"^(speak|reading) exit [01] in ", f"{ended}\n{log}")
                # A sentence the voice could not make is one it failed on.
                if any(kind == "skipped" for kind, _, _ in log):
                    self.assertTrue(any(" exit 1 " in how for how in ended), ended)
        js(f"{RA}.stop()")

    def test_a_skipped_sentence_is_a_line_in_the_panel(self):
        index = next(i for i, case in enumerate(CASES) if case[0] == "letters without a reading")
        t = self.play_case(index)
        H.wait_for(f"{RA}.state().log.some(e => e.at >= {t} && e.text === {json.dumps(AFTER['ja'])})", timeout=120)
        js(f"{RA}.stop()")
        kinds = [kind for kind, _, _ in self.log_since(t)]
        self.assertIn("skipped", kinds)
        self.assertIn("音声を作れなかった文を飛ばしました: 「éàüñ",
                      js("return document.getElementById('speech-panel').textContent"))



if __name__ == "__main__":
    unittest.main()
