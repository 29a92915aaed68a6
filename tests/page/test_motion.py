#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What moves by itself in a book, in the real engine: under 本の指定
(`book`) it runs, then ends a few seconds in; under 控えめ (`reduced`) it
never runs; a change of the setting mid-book leaves the page as a fresh open
under the new one would.

Run: python3 tests/page/test_motion.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import base64
import os
import time
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import motion_books as M
from quirelle_testing.png import Image
from quirelle_testing.waiting import wait_until

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js

# What moves in the section on screen, as the engine has it: each
# picture's file as the engine now reads it (fetched from the URL its
# element shows), its box and alt text.
SNAPSHOT_JS = """
return (async () => {
const d = ReaderApp.contentDocument();
const style = id => getComputedStyle(d.getElementById(id));
const svg = d.getElementById('smil').ownerSVGElement;
const shown = el => el.localName === 'img' ? el.currentSrc
    : el.localName === 'image' ? el.getAttributeNS('http://www.w3.org/1999/xlink', 'href')
    : getComputedStyle(el).backgroundImage.replace(/^url\\("?|"?\\)$/g, '');
const base64 = buffer => {
    let s = '';
    for (const byte of new Uint8Array(buffer)) s += String.fromCharCode(byte);
    return btoa(s);
};
const pictures = {};
for (const id of arguments[0]) {
    const el = d.getElementById(id), box = el.getBoundingClientRect();
    const file = await fetch(shown(el)).then(r => r.arrayBuffer());
    pictures[id] = {file: base64(file), width: box.width, height: box.height, alt: el.getAttribute('alt')};
}
return {
    running: d.getAnimations().filter(a => a.playState === 'running').map(a => a.animationName ?? a.transitionProperty),
    spin: style('spin').transform, fade: style('fade').opacity, slide: style('slide').transform,
    smilPaused: svg.animationsPaused(), smilTime: svg.getCurrentTime(), pictures,
};
})();"""

ENDED_JS = ("(() => { const d = ReaderApp.contentDocument(); const svg = d.getElementById('smil').ownerSVGElement;"
            " return d.getAnimations().every(a => a.playState !== 'running') && svg.animationsPaused(); })()")

# Boxes of the pictures in page coordinates (what a screenshot shows).
BOXES_JS = """
const d = ReaderApp.contentDocument(), f = d.defaultView.frameElement, fr = f.getBoundingClientRect();
const scale = f.offsetWidth ? fr.width / f.offsetWidth : 1;
return Object.fromEntries(arguments[0].map(id => { const b = d.getElementById(id).getBoundingClientRect();
    return [id, {left: fr.left + b.left * scale, top: fr.top + b.top * scale,
                 width: b.width * scale, height: b.height * scale}]; }));
"""
PICTURES = M.motion_sampler()[1]["pictures"]
FILES = M.motion_sampler()[1]["files"]


def screenshot():
    path = os.path.join(H.tmp, "motion.png")
    H.session.screenshot(path)
    return Image(path)


def snapshot():
    return js(SNAPSHOT_JS, list(PICTURES))


def pictures_still():
    """The snapshot once every animated picture shows a file of one
    frame."""
    def still():
        shot = snapshot()
        return shot if all(M.frames(base64.b64decode(p["file"])) == 1 for p in shot["pictures"].values()) else None
    return wait_until(still, timeout=30, what="the animated pictures to show their stills")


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

    def assertPicturesStill(self, shot):
        """Each animated picture shows a file of one frame, of its own
        size, and the screen shows its first frame and nothing moves there;
        a still picture reaches the engine byte for byte as the book has
        it."""
        for id_, (name, colour) in PICTURES.items():
            with self.subTest(picture=id_):
                picture = shot["pictures"][id_]
                shown = base64.b64decode(picture["file"])
                if M.frames(FILES[name]) == 1:
                    self.assertEqual(shown, FILES[name])
                else:
                    self.assertEqual(M.frames(shown), 1)
                self.assertEqual((picture["width"], picture["height"]), (40, 40))
        boxes = js(BOXES_JS, list(PICTURES))
        before = screenshot()
        # Several of the pictures' frame times.
        time.sleep(0.6)
        after = screenshot()
        for id_, (name, colour) in PICTURES.items():
            with self.subTest(picture=id_):
                self.assertEqual(after.region(boxes[id_]), before.region(boxes[id_]))
                if colour:
                    centre = after.pixel(int(boxes[id_]["left"] + 20), int(boxes[id_]["top"] + 20))
                    self.assertTrue(all(abs(a - b) <= 8 for a, b in zip(centre, colour)), (centre, colour))

    def test_under_book_motion_runs_then_ends(self):
        open_under("book")
        shot = snapshot()
        self.assertIn("turn", shot["running"])
        self.assertFalse(shot["smilPaused"])
        # The animated pictures are the book's own files while it moves.
        for id_, (name, _) in PICTURES.items():
            self.assertEqual(base64.b64decode(shot["pictures"][id_]["file"]), FILES[name], id_)
        opened = shot["pictures"]
        start_transition()
        self.assertIn("transform", snapshot()["running"])
        # A few seconds in, nothing runs; the condition is waited on, not
        # timed.
        H.wait_for(ENDED_JS, timeout=30)
        first = pictures_still()
        self.assertEqual(first["running"], [])
        self.assertPicturesStill(first)
        # The same boxes and alt text as when the book was opened.
        self.assertEqual({k: (p["width"], p["height"], p["alt"]) for k, p in first["pictures"].items()},
                         {k: (p["width"], p["height"], p["alt"]) for k, p in opened.items()})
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
        self.assertPicturesStill(shot)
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
                fresh = pictures_still()
                # Changed while the book's motion still runs.
                open_under(before)
                js("return ReaderApp.setSettings({motion: arguments[0]})", after)
                H.settle()
                H.wait_for(ENDED_JS, timeout=30)
                self.assertEqual(pictures_still(), fresh)


if __name__ == "__main__":
    unittest.main(verbosity=2)
