#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reading aloud on a machine where no sandbox can be made (the test build
stands in for one without bubblewrap): the host's voices are listed as
unavailable, the reader says why, and no synthesizer ever runs bare.

Run: python3 tests/page/test_no_sandbox.py   (needs the program's test build)
"""
import os
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import speech_books as S

H = ModuleHarness()
js = H.js
RA = "ReaderApp.readAloud"


def setUpModule():
    os.environ["QUIRELLE_TEST_NO_SANDBOX"] = "1"
    try:
        H.start()
    finally:
        del os.environ["QUIRELLE_TEST_NO_SANDBOX"]


def tearDownModule():
    H.stop()


class NoSandbox(unittest.TestCase):
    def setUp(self):
        if H.backend != "host":
            self.skipTest("the voice service needs the program's test build")

    def test_voices_are_listed_unavailable_and_nothing_runs_bare(self):
        voices = js("return ReaderApp.voices.listVoices().then(v => v.filter(x => x.engine === 'host')"
                    ".map(x => [x.lang, x.unavailable]))")
        self.assertTrue(any(lang == "ja" for lang, _ in voices), voices)
        for lang, why in voices:
            self.assertIn("隔離", why or "", lang)
        book, facts = S.japanese_passage()
        js(f"{RA}.stop()")
        H.open_book(book)
        H.settle()
        js(f"return {RA}.play()")
        H.wait_for(f"{RA}.state().log.some(e => e.kind === 'no-voice')", timeout=60)
        js(f"{RA}.stop()")
        panel = js("return document.getElementById('speech-panel').textContent")
        self.assertIn("日本語の音声はこのコンピューターでは外部のプログラムを隔離して動かせないため、使えません", panel)
        H.q.mark()
        voice = H.q.events("voice")
        self.assertFalse([e for e in voice if e.startswith("run ")], voice)
        # Asked directly, the service refuses too.
        ja = js("return ReaderApp.voices.listVoices().then(v => v.find(x => x.lang === 'ja').hostId)")
        status = js("""return fetch(window.quirelleVoiceService.base + 'speak?' +
                       new URLSearchParams({voice: arguments[0], text: 'はい'})).then(r => r.status)""", ja)
        self.assertEqual(status, 503)


if __name__ == "__main__":
    unittest.main()
