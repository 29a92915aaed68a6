#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reading-aloud voices in the real program: for each kind of voice, the
time from speak() to its first sample (the utterance's start event for the
engine's synthesis, the <audio> element's "playing" for the host's), for a
short and a long sentence, several times; then the synthesizers alone, run
as the host runs them (start-up and the whole synthesis of one sentence);
then what the voices add to the program folder and to the machine. Sound
goes to the tests' null sink, which keeps the clock. Asserts nothing (the
machines are shared and noisy).

Usage: python3 tests/page/bench_voices.py [runs]   (default: 5)
"""
import glob
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import make_harness  # noqa: E402  (puts tests/support on the path)
from quirelle_testing import program  # noqa: E402

SENTENCES = {
    "en": ("Good morning.", "The lighthouse keeper climbed the long stairs once more before the storm came in."),
    "ja": ("おはよう。", "灯台守は嵐が来る前に、もう一度長い階段を上って灯りを確かめた。"),
    "fr": ("Bonjour.", "Le gardien du phare monta encore une fois le long escalier avant la tempête."),
}

FIRST_SAMPLE = """
const [lang, text, voiceId] = arguments
const V = ReaderApp.voices
const voices = await V.listVoices()
const voice = voiceId ? voices.find(v => v.id === voiceId) : V.voiceFor(voices, lang)
if (!voice) return null
const t0 = performance.now()
const handle = V.speak({ text, lang, voice })
let first = null
await handle.started.then(() => { first = performance.now() - t0 }, () => {})
const how = await handle.done
return { voice: voice.id, engine: voice.engine, first, total: performance.now() - t0, how }
"""

PACKAGES = ["open-jtalk", "open-jtalk-mecab-naist-jdic", "libhtsengine1", "espeak-ng", "espeak-ng-data",
            "libespeak-ng1"]


def ms(values):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    return f"median {statistics.median(values):6.0f} ms, max {max(values):6.0f} ms"


def bench_page(h, runs):
    print("speak() to first sample, in the program:")
    cases = [("en", None), ("ja", None), ("fr", None), ("en", "host:espeak-gmw-en")]
    for lang, voice_id in cases:
        for size, text in zip(("short", "long"), SENTENCES[lang]):
            results = [h.js("return (async () => {" + FIRST_SAMPLE + "})()", lang, text, voice_id)
                       for _ in range(runs)]
            if results[0] is None:
                print(f"  {lang:2} {size:5}: no voice")
                continue
            hows = {r["how"] for r in results}
            print(f"  {lang:2} {size:5} {results[0]['voice']:28} first sample {ms([r['first'] for r in results])}; "
                  f"whole utterance {ms([r['total'] for r in results])}; {'/'.join(sorted(hows))}")


def bench_programs(runs):
    print("the synthesizers alone (start, synthesize one long sentence, exit):")
    voice = glob.glob(os.path.join(program.PROGRAM_DIR, "voices", "*.htsvoice"))
    commands = []
    if voice:
        commands.append(("Open JTalk", ["open_jtalk", "-x", "/var/lib/mecab/dic/open-jtalk/naist-jdic", "-m", voice[0],
                                        "-ow", "/dev/stdout"], SENTENCES["ja"][1]))
    commands.append(("eSpeak NG", ["espeak-ng", "-b", "1", "-v", "gmw/en", "--stdout", "--stdin"], SENTENCES["en"][1]))
    for name, argv, text in commands:
        times = []
        size = 0
        for _ in range(runs):
            t0 = time.perf_counter()
            out = subprocess.run(argv, input=text.encode(), capture_output=True).stdout
            times.append((time.perf_counter() - t0) * 1000)
            size = len(out)
        print(f"  {name:10}: {ms(times)}; {size / 1024:.0f} KiB of WAV")


def sizes():
    print("sizes:")
    folder = os.path.join(program.PROGRAM_DIR, "voices")
    total = sum(os.path.getsize(f) for f in glob.glob(os.path.join(folder, "*")))
    print(f"  program folder voices/: {total / 1024:.0f} KiB")
    script = os.path.join(program.PROGRAM_DIR, "reader.js")
    if os.path.exists(script):
        print(f"  reader.js (the whole page script): {os.path.getsize(script) / 1024:.0f} KiB")
    for name in PACKAGES:
        out = subprocess.run(["dpkg-query", "-W", "-f", "${Installed-Size}", name], capture_output=True, text=True)
        shown = f"{int(out.stdout) / 1024:.1f} MiB installed" if out.returncode == 0 and out.stdout else "not installed"
        print(f"  {name:28} {shown}")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    h = make_harness().start()
    try:
        h.wait_for("window.ReaderApp && document.readyState === 'complete'")
        bench_page(h, runs)
    finally:
        h.stop()
    bench_programs(runs)
    sizes()


if __name__ == "__main__":
    main()
