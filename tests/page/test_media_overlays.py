#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Books narrated with media overlays (EPUB Media Overlays 3.3), in the real
engine: the recorded audio played in step with the text, started with the
reader's own key. The test book gives every fragment a tone of its own
length, so what was played is judged by the audio clock against the book's
clip table, never by the wall clock: each fragment is marked in order when
its clip begins and left when it ends, on screen, across pages and
sections.

Run: python3 tests/page/test_media_overlays.py   (needs the program's test
build or QUIRELLE_PAGE_BACKEND=minibrowser with QUIRELLE_PAGE_DIR)
"""
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import overlay_books as O

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js

# The audio clock when a mark moves, against the clip table: a fragment is
# never marked before its sound begins (its clock read a task after the
# move: EARLY) nor left before its sound ends, and it is marked while its
# own clip still sounds. How late a mark may come is left to the machine,
# which is shared and may hold the page's tasks back; only a mark that
# missed its clip altogether is wrong. LATE bounds how long past its end a
# clip is heard before the next is marked, in seconds of sound at 1×.
EARLY = 0.05
LATE = 0.3
OWN_MARK = "quirelle-overlay-active"

# Watches the book documents for marks as the reader sees them: each time
# an element takes the mark class, whether it is on screen at that moment,
# its classes and its document's, and where the reader is. `pauseAt`: the
# id at whose mark reading is paused.
WATCH_JS = """
[window.__markClass, window.__pauseAt] = arguments;
window.__marks = [];
// The log goes on across books: this reading's entries start here.
window.__log0 = ReaderApp.readAloud.state().log.length;
if (!window.__watched) {
  window.__watched = new WeakSet();
  const onScreen = el => {
    const v = document.getElementById('viewer').getBoundingClientRect();
    const f = el.ownerDocument.defaultView.frameElement, fr = f.getBoundingClientRect();
    const s = f.offsetWidth ? fr.width / f.offsetWidth : 1;
    return [...el.getClientRects()].some(r => {
      const x = fr.left + (r.left + r.width / 2) * s, y = fr.top + (r.top + r.height / 2) * s;
      return r.width > 0 && r.height > 0 && x >= v.left && x <= v.right && y >= v.top && y <= v.bottom;
    });
  };
  window.__watch = () => {
    for (const d of ReaderApp.contentDocuments()) {
      if (__watched.has(d)) continue;
      __watched.add(d);
      new MutationObserver(records => {
        for (const r of records) {
          const el = r.target, cls = window.__markClass;
          if (!el.classList.contains(cls) || (r.oldValue ?? '').split(/\\s+/).includes(cls)) continue;
          __marks.push({ id: el.id, onScreen: onScreen(el), classes: [...el.classList],
            root: [...el.ownerDocument.documentElement.classList], footer: ReaderApp.state().footer.position,
            rate: document.querySelector('audio[data-quirelle-narration]')?.playbackRate ?? null,
            pitchKept: document.querySelector('audio[data-quirelle-narration]')?.preservesPitch ?? null });
          if (el.id === window.__pauseAt) ReaderApp.readAloud.pause();
        }
      }).observe(d, { attributes: true, attributeFilter: ['class'], attributeOldValue: true, subtree: true });
    }
  };
  ReaderApp.events.addEventListener('section-load', () => __watch());
}
__watch();
"""

# The fragments played, as the controller logged them: where, which clip,
# and the audio clock when each was marked and left.
CLIPS_JS = "return ReaderApp.readAloud.state().log.slice(window.__log0).filter(e => e.kind === 'overlay').map(e => " \
           "({section: e.sectionIndex, lang: e.lang, id: e.clip.id, begin: e.clip.begin, end: e.clip.end, " \
           "clock: e.clip.clock, left: e.clip.left ?? null}))"


def open_narrated(data, skip=("pagebreak", "note")):
    H.open_book(data)
    H.settle(6)
    # The reader's choice lasts the run: each test starts from the default.
    js("return ReaderApp.readAloud.setSkip(arguments[0])", list(skip))


def start(mark_class=OWN_MARK, pause_at=None):
    """Starts reading aloud with Ctrl+Shift+S, as a reader would (the engine
    lets audio be heard only after a gesture of the user's)."""
    js(WATCH_JS, mark_class, pause_at)
    H.press("s", ctrl=True, shift=True)


def reading():
    return js("const s = ReaderApp.readAloud.state(); return s.playing ? 'playing' : s.paused ? 'paused' : 'stopped'")


def wait_reading(state, timeout=60):
    H.wait_for("(s => (s.playing ? 'playing' : s.paused ? 'paused' : 'stopped'))(ReaderApp.readAloud.state())"
               f" === '{state}'", timeout)


def wait_clips(count, timeout=60):
    H.wait_for("ReaderApp.readAloud.state().log.slice(window.__log0).filter(e => e.kind === 'overlay').length"
               f" >= {count}", timeout)


def paused_at(fragment, **book):
    """A narrated horizontal book (overlay_books' options in `book`) opened
    and read aloud, the book's own active class marking, until `fragment`,
    where the reading pauses. Returns the book's facts."""
    data, facts = O.overlay_book(vertical_japanese=False, **book)
    open_narrated(data)
    start("-epub-media-overlay-active", pause_at=fragment)
    wait_reading("paused")
    return facts


def play_to_end():
    """Plays on from a pause to the end of the narration; the fragments played."""
    js("ReaderApp.readAloud.play()")
    wait_reading("stopped")
    return js(CLIPS_JS)


def centre_of(element_id):
    """Where on the screen the middle of the element's first line box is."""
    return js("const el = ReaderApp.contentDocument().getElementById(arguments[0]);"
              "const fr = el.ownerDocument.defaultView.frameElement.getBoundingClientRect();"
              "const r = [...el.getClientRects()][0];"
              "return [fr.left + r.left + r.width / 2, fr.top + r.top + r.height / 2]", element_id)


def expected(facts, skip=("pagebreak", "note")):
    return [(i, f) for i, s in enumerate(facts["sections"]) for f in s["fragments"]
            if not (f["type"] and f["type"] in skip)]


class Playback(unittest.TestCase):

    def check_clips(self, clips, want, rate=1):
        """The clips follow the clip table: the same fragments in the same
        order, each marked while its clip sounds and left as it ends."""
        self.assertEqual([(c["section"], c["id"]) for c in clips], [(i, f["id"]) for i, f in want])
        for c, (_, f) in zip(clips, want):
            with self.subTest(fragment=f["id"]):
                self.assertAlmostEqual(c["begin"], f["begin"], places=3)
                self.assertAlmostEqual(c["end"], f["end"], places=3)
                self.assertGreaterEqual(c["clock"], f["begin"] - EARLY, c)
                self.assertLess(c["clock"], f["end"], c)
                self.assertIsNotNone(c["left"], c)
                self.assertGreaterEqual(c["left"], f["end"] - EARLY, c)
                self.assertLessEqual(c["left"], f["end"] + LATE * rate, c)

    def test_each_fragment_marked_with_its_clip_across_pages_and_sections(self):
        cases = [
            # The book's own class; page numbers skipped, as by default.
            ("-epub-media-overlay-active", True),
            # The reader's own mark; page numbers read, as chosen in the panel.
            (None, False),
        ]
        for active, skip_pages in cases:
            with self.subTest(active_class=active, skip_pages=skip_pages):
                data, facts = O.overlay_book(active_class=active)
                open_narrated(data)
                # Who reads and for how long, on the button's tooltip as the
                # pointer comes over it, and in its description.
                js("const b = document.getElementById('btn-read-aloud'), r = b.getBoundingClientRect();"
                   "const init = {bubbles: true, clientX: r.left + 5, clientY: r.top + 5, pointerType: 'mouse'};"
                   "b.dispatchEvent(new PointerEvent('pointerover', init));"
                   "b.dispatchEvent(new MouseEvent('mousemove', init))")
                H.wait_for("!document.getElementById('tooltip').hidden")
                total = round(facts["duration"])
                for text in (js("return document.getElementById('tooltip').textContent"),
                             js("return document.getElementById('btn-read-aloud').getAttribute('aria-description')")):
                    self.assertIn(facts["narrator"], text)
                    self.assertIn(f"{total // 60}:{total % 60:02d}", text)
                self.assertEqual(js("return document.querySelectorAll('[title]').length"), 0)
                if not skip_pages:
                    H.click_element("#btn-speech")
                    H.click_element("#speech-skip-pagebreak")
                    H.press("Escape")
                mark_class = active or OWN_MARK
                # From the key to the first sound, for the benchmark line.
                js("window.__key = null; const k = () => { window.__key ??= performance.now() };"
                   "for (const t of [window, ...ReaderApp.contentDocuments()])"
                   " t.addEventListener('keydown', k, {capture: true, once: true})")
                start(mark_class)
                wait_clips(1)
                self.assertEqual(js("return ReaderApp.readAloud.state().source"), "overlay")
                wait_reading("stopped")
                key, sound = js("return [__key, ReaderApp.readAloud.state().log.slice(__log0)[0].clip.soundAt]")
                print(f"\nbenchmark: overlay key to first sample {sound - key:.0f} ms", flush=True)
                marks, clips = js("return __marks"), js(CLIPS_JS)
                want = expected(facts, ("pagebreak", "note") if skip_pages else ("note",))
                self.check_clips(clips, want)
                self.assertEqual([m["id"] for m in marks], [f["id"] for _, f in want])
                # Each mark on screen as it was made; pages turned within the
                # first section, the section without narration passed over,
                # the Japanese section read in its own language.
                for m in marks:
                    self.assertTrue(m["onScreen"], m)
                    if active:
                        self.assertIn("-epub-media-overlay-playing", m["root"], m)
                # Pages turned in the English section and in the vertical one.
                first = len([f for i, f in want if i == 0])
                self.assertGreater(len({m["footer"] for m in marks[:first]}), 1, marks)
                self.assertGreater(len({m["footer"] for m in marks[first:]}), 1, marks)
                self.assertNotIn(1, {c["section"] for c in clips})
                self.assertEqual({c["lang"] for c in clips if c["section"] == 2}, {"ja"})
                # Nothing stays marked once the book has been read.
                self.assertEqual(js("return ReaderApp.contentDocuments().flatMap(d => [...d.querySelectorAll("
                                    "'.quirelle-overlay-active, .-epub-media-overlay-active, "
                                    ".-epub-media-overlay-playing')]).length"), 0)

    def test_scrolled_flow_keeps_the_fragment_in_view(self):
        js("return ReaderApp.setSettings({flow: 'scrolled'})")
        self.addCleanup(js, "return ReaderApp.setSettings({flow: 'auto'})")
        data, facts = O.overlay_book()
        open_narrated(data)
        start("-epub-media-overlay-active")
        wait_clips(1)
        wait_reading("stopped")
        self.check_clips(js(CLIPS_JS), expected(facts))
        marks = js("return __marks")
        self.assertEqual([m["id"] for m in marks], [f["id"] for _, f in expected(facts)])
        self.assertTrue(all(m["onScreen"] for m in marks), marks)

    def test_pause_holds_the_clock_and_play_goes_on(self):
        facts = paused_at("e2")
        H.settle(8)
        # Still on e2, nothing further played while paused.
        self.assertEqual(reading(), "paused")
        self.assertEqual([c["id"] for c in js(CLIPS_JS)], ["e1", "e2"])
        self.assertEqual(js("return ReaderApp.contentDocuments().flatMap(d => "
                            "[...d.querySelectorAll('.-epub-media-overlay-active')]).map(e => e.id)"), ["e2"])
        self.check_clips(play_to_end(), expected(facts))

    def test_next_and_previous_fragment_from_the_keyboard(self):
        facts = paused_at("e2")
        js("window.__pauseAt = null")
        # Next passes over the page number; previous comes back; both stay
        # paused, and play goes on from where they left the reading.
        H.press(".", ctrl=True, shift=True)
        wait_clips(3)
        H.press(",", ctrl=True, shift=True)
        wait_clips(4)
        self.assertEqual(reading(), "paused")
        self.assertEqual([c["id"] for c in js(CLIPS_JS)], ["e1", "e2", "e3", "e2"])
        self.check_clips(play_to_end()[3:], expected(facts)[1:])

    def test_click_or_enter_on_a_fragment_reads_from_there(self):
        for way in ("click", "Enter"):
            with self.subTest(way=way):
                # Paused on the second fragment, the reader goes back to the
                # first: what follows cannot be mistaken for reading on.
                facts = paused_at("e2")
                js("window.__pauseAt = null")
                if way == "click":
                    # In the middle of the first paragraph, as a reader's click.
                    H.click_at(*centre_of("e1"))
                else:
                    # The caret in the first paragraph (caret browsing), then Enter.
                    js("const d = ReaderApp.contentDocument(), t = d.getElementById('e1').firstChild;"
                       "d.defaultView.frameElement.focus(); d.body.focus();"
                       "d.getSelection().collapse(t, 12)")
                    H.press("Enter")
                wait_clips(3)
                wait_reading("stopped")
                clips = js(CLIPS_JS)
                self.assertEqual([c["id"] for c in clips[:3]], ["e1", "e2", "e1"], clips)
                self.check_clips(clips[2:], expected(facts))

    def test_a_table_is_escaped_with_its_key(self):
        facts = paused_at("t1", table=True)
        # Out of the table while paused, then on.
        js("window.__pauseAt = null")
        H.press("e", ctrl=True, shift=True)
        wait_clips(4)
        self.assertEqual(reading(), "paused")
        clips = play_to_end()
        ids = [c["id"] for c in clips]
        # From the first cell straight to what follows the table.
        self.assertEqual(ids[:3], ["e1", "e2", "t1"], ids)
        self.assertEqual(ids[3:], ["e3", "e4", "e5", "e6"], ids)
        rest = [(i, f) for i, f in expected(facts) if f["id"] in ids[3:]]
        self.check_clips(clips[3:], rest)

    def test_a_link_in_a_fragment_is_followed(self):
        paused_at("e2")
        before = H.position()
        H.click_at(*centre_of("onward"))
        # The link is followed (the view goes to its target's page); the
        # reading stays where it was.
        H.wait_moved(before)
        self.assertEqual(reading(), "paused")
        self.assertEqual([c["id"] for c in js(CLIPS_JS)], ["e1", "e2"])

    def test_reset_stops_the_sound(self):
        paused_at("e2")
        js("ReaderApp.readAloud.play()")
        wait_reading("playing")
        js("window.__audio = document.querySelector('audio[data-quirelle-narration]')")
        self.assertFalse(js("return __audio.paused"))
        js("return ReaderApp.cleanup")
        self.assertEqual(reading(), "stopped")
        count = len(js(CLIPS_JS))
        H.settle(10)
        # No clip started after the reset; the audio is silent, let go of its
        # file and left the page.
        self.assertEqual(len(js(CLIPS_JS)), count)
        self.assertEqual(js("return [__audio.paused, __audio.getAttribute('src'), __audio.isConnected]"),
                         [True, None, False])
        self.assertEqual(js("return document.querySelectorAll('audio').length"), 0)

    def test_narration_that_cannot_play_is_read_by_the_voices(self):
        data, _ = O.overlay_book(vertical_japanese=False, broken_audio=True)
        open_narrated(data)
        start("-epub-media-overlay-active")
        H.wait_for("ReaderApp.readAloud.state().log.slice(window.__log0).some(e => e.kind === 'error')", 30)
        # Told as a failure of the book's narration, never as the end of
        # the book; the voices read it from there, with no overlay mark.
        H.wait_for("ReaderApp.readAloud.state().source === 'tts' && ReaderApp.readAloud.state().playing", 30)
        notice = js("return document.getElementById('speech-notice').textContent")
        self.assertIn("再生できない", notice)
        self.assertIn("合成音声", notice)
        self.assertNotIn("終わり", notice)
        H.wait_for("ReaderApp.readAloud.state().log.slice(window.__log0).some(e => e.kind === 'tts')", 30)
        self.assertEqual(js("return ReaderApp.contentDocuments().flatMap(d => "
                            "[...d.querySelectorAll('.-epub-media-overlay-active')]).length"), 0)
        js("return ReaderApp.readAloud.stop()")
        wait_reading("stopped")

    def test_a_hostile_overlay_is_passed_over(self):
        for kind in ("entities", "nesting"):
            with self.subTest(kind=kind):
                data, facts = O.overlay_book(hostile_overlay=kind)
                open_narrated(data)
                start("-epub-media-overlay-active")
                wait_clips(1)
                wait_reading("stopped")
                # The first section's narration left out, the rest read.
                clips = js(CLIPS_JS)
                self.check_clips(clips, [(i, f) for i, f in expected(facts) if i == 2])
                self.assertTrue(js("return ReaderApp.state().open"))
        # A book whose only narration is such: told, not passed off as read,
        # and read by the voices instead.
        data, _ = O.overlay_book(hostile_overlay="nesting", vertical_japanese=False)
        open_narrated(data)
        start("-epub-media-overlay-active")
        H.wait_for("ReaderApp.readAloud.state().log.slice(window.__log0).some(e => e.kind === 'error')", 30)
        H.wait_for("ReaderApp.readAloud.state().source === 'tts'", 30)
        self.assertIn("再生できない", js("return document.getElementById('speech-notice').textContent"))
        self.assertEqual(js(CLIPS_JS), [])
        js("return ReaderApp.readAloud.stop()")
        wait_reading("stopped")

    def test_fixed_layout_spreads_follow_the_narration(self):
        # At twice the speed the clips keep their places on the audio clock.
        for rtl, rate in ((False, 1), (True, 2)):
            with self.subTest(rtl=rtl, rate=rate):
                data, facts = O.fixed_overlay_book(rtl=rtl)
                open_narrated(data)
                js("return ReaderApp.readAloud.setRate(arguments[0])", rate)
                self.addCleanup(js, "return ReaderApp.readAloud.setRate(1)")
                start("-epub-media-overlay-active")
                wait_clips(1)
                wait_reading("stopped")
                self.check_clips(js(CLIPS_JS), expected(facts), rate)
                marks = js("return __marks")
                self.assertEqual([m["id"] for m in marks], [f["id"] for _, f in expected(facts)])
                self.assertTrue(all(m["onScreen"] for m in marks), marks)
                self.assertEqual({(m["rate"], m["pitchKept"]) for m in marks}, {(rate, True)})


if __name__ == "__main__":
    unittest.main(verbosity=2)
