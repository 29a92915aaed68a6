#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What moves by itself in a book, in the real engine: under 本の指定
(`book`) it runs, then ends a few seconds in; under 控えめ (`reduced`) it
never runs; a change of the setting mid-book leaves the page as a fresh open
under the new one would.

Run: python3 tests/page/test_motion.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import motion_books as M

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js

# What moves in the section on screen, as the engine has it.
SNAPSHOT_JS = """
const d = ReaderApp.contentDocument();
const style = id => getComputedStyle(d.getElementById(id));
const svg = d.getElementById('smil').ownerSVGElement;
return {
    running: d.getAnimations().filter(a => a.playState === 'running').map(a => a.animationName ?? a.transitionProperty),
    spin: style('spin').transform, fade: style('fade').opacity, slide: style('slide').transform,
    smilPaused: svg.animationsPaused(), smilTime: svg.getCurrentTime(),
};"""

ENDED_JS = ("(() => { const d = ReaderApp.contentDocument(); const svg = d.getElementById('smil').ownerSVGElement;"
            " return d.getAnimations().every(a => a.playState !== 'running') && svg.animationsPaused(); })()")


def snapshot():
    return js(SNAPSHOT_JS)


def open_under(motion):
    js("return ReaderApp.setSettings({motion: arguments[0]})", motion)
    H.open_book(M.motion_sampler()[0])
    H.settle()


def start_transition():
    js("ReaderApp.contentDocument().getElementById('slide').classList.add('moved')")
    H.settle()


class Motion(unittest.TestCase):
    ended = M.motion_sampler()[1]["ended"]

    def tearDown(self):
        js("return ReaderApp.setSettings({motion: 'book'})")

    def assertEnded(self, shot, kinds):
        for kind in kinds:
            with self.subTest(kind=kind):
                self.assertIn(self.ended[kind], shot[kind])

    def test_under_book_motion_runs_then_ends(self):
        open_under("book")
        shot = snapshot()
        self.assertIn("turn", shot["running"])
        self.assertFalse(shot["smilPaused"])
        start_transition()
        self.assertIn("transform", snapshot()["running"])
        # A few seconds in, nothing runs; the condition is waited on, not
        # timed.
        H.wait_for(ENDED_JS, timeout=30)
        first = snapshot()
        self.assertEqual(first["running"], [])
        # The finite ones show their end; the endless ones hold a frame
        # and SVG time stands.
        self.assertEnded(first, ["fade", "slide", "spin"])
        H.settle(frames=10)
        self.assertEqual(snapshot(), first)
        # A transition started after the others have ended ends too.
        js("ReaderApp.contentDocument().getElementById('slide').classList.remove('moved')")
        H.settle()
        self.assertIn("transform", snapshot()["running"])
        H.wait_for(ENDED_JS, timeout=30)
        self.assertIn("none", snapshot()["slide"])

    def test_under_reduced_nothing_runs(self):
        open_under("reduced")
        shot = snapshot()
        self.assertEqual(shot["running"], [])
        # The fade keeps its end; the turn shows the box as it is styled.
        self.assertEnded(shot, ["fade"])
        self.assertEqual(shot["spin"], "none")
        self.assertTrue(shot["smilPaused"])
        self.assertEqual(shot["smilTime"], 0)
        start_transition()
        shot = snapshot()
        self.assertEqual(shot["running"], [])
        self.assertEnded(shot, ["slide"])
        # Nothing moves between frames.
        H.settle(frames=10)
        self.assertEqual(snapshot(), shot)

    def test_a_change_mid_book_matches_a_fresh_open(self):
        # (setting before, setting after): the page after the change, once
        # what runs has ended, is the page a fresh open under it shows.
        for before, after in (("book", "reduced"), ("reduced", "book")):
            with self.subTest(before=before, after=after):
                open_under(after)
                H.wait_for(ENDED_JS, timeout=30)
                fresh = snapshot()
                # Changed while the book's motion still runs.
                open_under(before)
                js("return ReaderApp.setSettings({motion: arguments[0]})", after)
                H.settle()
                H.wait_for(ENDED_JS, timeout=30)
                self.assertEqual(snapshot(), fresh)


if __name__ == "__main__":
    unittest.main(verbosity=2)
