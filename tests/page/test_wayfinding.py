#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Finding one's way in a book, in the real engine: back and forward through
the places left by jumps, page numbers that count screens, and the place kept
when the layout changes. A place is judged by the first character a reader
sees on screen.

Run: python3 tests/page/test_wayfinding.py   (needs the program's test build
or QUIRELLE_PAGE_BACKEND=minibrowser with QUIRELLE_PAGE_DIR)
"""
import json
import re
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import books as B
from quirelle_testing import wayfinding_books as W

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js

# Where a character lies on screen: inside the viewer, mapped from its frame.
_IN_VIEW = """
const v = document.getElementById('viewer').getBoundingClientRect();
const inView = (d, r) => {
  const f = d.defaultView.frameElement, fr = f.getBoundingClientRect();
  const s = f.offsetWidth ? fr.width / f.offsetWidth : 1;
  const x = fr.left + (r.left + r.width / 2) * s, y = fr.top + (r.top + r.height / 2) * s;
  return r.width > 0 && r.height > 0 && x >= v.left && x <= v.right && y >= v.top && y <= v.bottom;
};
const blockOf = n => n.parentElement.closest('p, h1, h2');
const offsetIn = (block, node, i) => {
  const r = block.ownerDocument.createRange(); r.setStart(block, 0); r.setEnd(node, i);
  return r.toString().length;
};
"""

# The first character on screen, as (its block's first word, its offset in
# the block's text).
FIRST_JS = _IN_VIEW + """
for (const d of ReaderApp.contentDocuments()) {
  const w = d.createTreeWalker(d.body, NodeFilter.SHOW_TEXT), range = d.createRange();
  for (let n = w.nextNode(); n; n = w.nextNode()) {
    range.selectNodeContents(n);
    if (![...range.getClientRects()].some(r => inView(d, r))) continue;
    for (let i = 0; i < n.length; i++) {
      if (/\\s/.test(n.data[i])) continue;
      range.setStart(n, i); range.setEnd(n, i + 1);
      if ([...range.getClientRects()].some(r => inView(d, r))) {
        const b = blockOf(n);
        return [b.textContent.trim().split(/\\s+/)[0], offsetIn(b, n, i)];
      }
    }
  }
}
return null;"""

# Whether the character at (block's first word, offset) is on screen.
ON_SCREEN_JS = _IN_VIEW + """
const [word, offset] = arguments[0];
for (const d of ReaderApp.contentDocuments()) {
  const b = [...d.querySelectorAll('p, h1, h2')].find(e => e.textContent.trim().split(/\\s+/)[0] === word);
  if (!b) continue;
  const w = d.createTreeWalker(b, NodeFilter.SHOW_TEXT), range = d.createRange();
  let seen = 0;
  for (let n = w.nextNode(); n; n = w.nextNode()) {
    if (offset < seen + n.length) {
      range.setStart(n, offset - seen); range.setEnd(n, offset - seen + 1);
      return [...range.getClientRects()].some(r => inView(d, r));
    }
    seen += n.length;
  }
}
return false;"""


def first_char():
    return js(FIRST_JS)


def on_screen(place):
    return js(ON_SCREEN_JS, place)


def footer():
    return js("return ReaderApp.state().footer.position")


def screen_numbers():
    m = re.match(r"(\d+) / (\d+)", footer())
    return (int(m.group(1)), int(m.group(2))) if m else None


def settle_after(script, *args):
    """Runs `script`, then waits for the reader to report a new place."""
    js("window.__relocated = false; ReaderApp.events.addEventListener('relocate', "
       "() => { window.__relocated = true }, {once: true})")
    js(script, *args)
    H.wait_for("window.__relocated === true", 20)
    H.settle(4)


def open_book(data):
    H.open_book(data)
    H.settle(6)


class History(unittest.TestCase):
    """Every jump records the place left; back and forward return to it."""

    def _jump_from_a_place(self):
        open_book(W.linked_book()[0])
        # Into the first chapter by a jump of its own, then two pages on, so
        # the place left is neither a chapter start nor a jump's target.
        settle_after("ReaderApp.goTo('OEBPS/ch1.xhtml#from')")
        left = first_char()
        settle_after("ReaderApp.contentDocuments()[0].getElementById('from').click()")
        self.assertEqual(js("return ReaderApp.state().sectionIndex"), 2)
        self.assertIn("Glossary", js("return ReaderApp.visibleText()"))
        settle_after("ReaderApp.next()")
        there = first_char()
        return left, there

    def test_back_and_forward_from_every_control(self):
        ways = {
            # The page's own session history: what the engine's back and
            # forward (mouse buttons, context menu) drive.
            "engine": ("history.back()", "history.forward()"),
            "buttons": ("document.getElementById('btn-back').click()",
                        "document.getElementById('btn-forward').click()"),
        }
        for way, (back, forward) in ways.items():
            with self.subTest(way=way):
                left, there = self._jump_from_a_place()
                self.assertTrue(js("return !document.getElementById('btn-back').disabled"))
                settle_after(back)
                self.assertEqual(js("return ReaderApp.state().sectionIndex"), 0)
                self.assertEqual(first_char(), left)
                self.assertTrue(js("return !document.getElementById('btn-forward').disabled"))
                settle_after(forward)
                self.assertEqual(js("return ReaderApp.state().sectionIndex"), 2)
                self.assertEqual(first_char(), there)

    def test_alt_arrows_and_mouse_buttons(self):
        if not hasattr(H, "q"):
            self.skipTest("real keys need the program")
        q = H.q
        left, there = self._jump_from_a_place()
        js("document.activeElement?.blur?.()")
        q.xdotool("key", "--window", str(q.window_id()), "alt+Left")
        H.wait_for("ReaderApp.state().sectionIndex === 0", 20)
        H.settle(6)
        self.assertEqual(first_char(), left)
        q.xdotool("key", "--window", str(q.window_id()), "alt+Right")
        H.wait_for("ReaderApp.state().sectionIndex === 2", 20)
        H.settle(6)
        self.assertEqual(first_char(), there)
        # The mouse's back and forward buttons, over the book.
        w = q.window_id()
        x, y = q.window_position(w)
        g = q._geometry(w)
        q.xdotool("mousemove", str(x + int(g["WIDTH"]) // 2), str(y + int(g["HEIGHT"]) // 2))
        q.xdotool("click", "8")
        H.wait_for("ReaderApp.state().sectionIndex === 0", 20)
        H.settle(6)
        self.assertEqual(first_char(), left)
        q.xdotool("click", "9")
        H.wait_for("ReaderApp.state().sectionIndex === 2", 20)
        H.settle(6)
        self.assertEqual(first_char(), there)

    def test_toc_and_slider_jumps_are_recorded_and_a_new_book_starts_fresh(self):
        open_book(W.linked_book()[0])
        settle_after("ReaderApp.next()")
        left = first_char()
        settle_after("ReaderApp.goToFraction(0.8)")
        settle_after("history.back()")
        self.assertEqual(first_char(), left)
        open_book(W.linked_book(page_list=False)[0])
        self.assertTrue(js("return document.getElementById('btn-back').disabled"))
        # Entries of the book before are not this book's places.
        before = first_char()
        js("history.back()")
        H.settle(10)
        self.assertEqual(first_char(), before)


class PageNumbers(unittest.TestCase):

    def test_one_screen_forward_adds_one(self):
        open_book(W.linked_book(page_list=False)[0])
        first = screen_numbers()
        self.assertEqual(first[0], 1, footer())
        self.assertGreater(first[1], 3, footer())
        seen = [first]
        for _ in range(3):
            settle_after("ReaderApp.next()")
            seen.append(screen_numbers())
        self.assertEqual([n for n, _ in seen], [1, 2, 3, 4], seen)
        self.assertEqual({t for _, t in seen}, {first[1]}, seen)
        self.assertRegex(footer(), r"\d+%$")
        # Back one screen takes exactly one off.
        settle_after("ReaderApp.prev()")
        self.assertEqual(screen_numbers()[0], 3)

    def test_print_pages_and_going_to_one(self):
        book, facts = W.linked_book()
        self.assertEqual(facts["print_pages"], 26)
        open_book(book)
        self.assertIn("p. 1", footer())
        self.assertFalse(js("return document.getElementById('go-to-page').hidden"))
        for label, section in (("15", 1), ("23", 2)):
            with self.subTest(page=label):
                js("const f = document.getElementById('go-to-page'); f.value = arguments[0];"
                   "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))", label)
                H.wait_for(f"ReaderApp.state().sectionIndex === {section}", 20)
                H.settle(4)
                m = re.search(r"pp?\. (\d+)(?:–(\d+))?", footer())
                self.assertTrue(m, footer())
                first, last = int(m.group(1)), int(m.group(2) or m.group(1))
                self.assertTrue(first <= int(label) <= last, footer())
                self.assertIn(f"C{section + 1}P", js("return ReaderApp.visibleText()"))
        # A page the book does not have: the field says so, and so does the
        # announcer (the field's invalid state alone is not heard).
        js("const f = document.getElementById('go-to-page'); f.value = '999';"
           "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
        H.wait_for("document.getElementById('go-to-page').getAttribute('aria-invalid') === 'true'")
        H.wait_for("[...document.querySelectorAll('#announce > *')].some(e => e.textContent.includes('999'))")

    def test_a_spread_shows_both_pages(self):
        open_book(B.fixed_layout(pages=6)[0])
        if js("return ReaderApp.contentDocuments().length") < 2:
            self.skipTest("the window is too narrow for spreads")
        self.assertEqual(footer(), "1–2 / 6")
        settle_after("ReaderApp.next()")
        self.assertEqual(footer(), "3–4 / 6")


class PlaceKept(unittest.TestCase):
    """Changes of layout keep the first character of the screen on screen."""

    def test_layout_changes_keep_the_first_character(self):
        open_book(W.linked_book(page_list=False)[0])
        settle_after("ReaderApp.goTo(1)")
        for _ in range(3):
            settle_after("ReaderApp.next()")
        place = first_char()
        changes = [{"fontSize": 140}, {"fontSize": 80}, {"fontSize": 120}, {"fontSize": 90}, {"fontSize": 100},
                   {"margin": 10}, {"margin": 6}, {"theme": "sepia"},
                   {"publisherStyles": False}, {"publisherStyles": True},
                   {"writingMode": "vertical"}, {"writingMode": "auto"}]
        entries = js("return history.length")
        for change in changes:
            with self.subTest(change=change):
                # A new writing mode loads the section again: the change is
                # done when its promise settles.
                js("window.__changed = false;"
                   "ReaderApp.setSettings(arguments[0]).then(() => { window.__changed = true })", change)
                H.wait_for("window.__changed === true", 20)
                H.settle(12)
                self.assertTrue(on_screen(place), (change, place, first_char()))
        # A change of layout is no jump: there is no place to go back to.
        self.assertEqual(js("return history.length"), entries)

    def test_after_a_slider_jump_a_resize_keeps_the_place(self):
        open_book(W.linked_book(page_list=False)[0])
        settle_after("ReaderApp.goToFraction(0.5)")
        place = first_char()
        for width in ("80%", "63%", "91%", "70%", ""):
            js("document.getElementById('viewer').style.width = arguments[0]", width)
            H.settle(12)
            self.assertTrue(on_screen(place), (width, place, first_char()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
