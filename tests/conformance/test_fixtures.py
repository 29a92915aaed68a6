#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reading-system requirements the W3C test books do not reach, on books made
here (fixtures.py), judged in the test build of the real program the way
run_w3c.py judges the W3C books: by what the reader shows. Each test names
the rows of REQUIREMENTS.md it stands for.

Needs the test build (QUIRELLE_BUILD_DIR); no corpus.
"""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fixtures  # noqa: E402
from w3c.driver import Reader, share  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402

SHOTS = os.environ.get("QUIRELLE_CONFORMANCE_SHOTS")


def close_to(rgb):
    return lambda p: all(abs(p[k] - rgb[k]) < 40 for k in range(3))


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="quirelle-conformance-")
        cls.reader = Reader(shots=SHOTS)
        cls.reader.start()

    @classmethod
    def tearDownClass(cls):
        cls.reader.stop()

    def setUp(self):
        # A panel left open by a failed test would cover the page.
        self.reader.js("document.querySelectorAll('.panel:not([hidden]) .panel-close')"
                       ".forEach(b => b.click())")

    def key(self, *keys):
        """Real key presses; they go to the window under the pointer."""
        self.reader.q.xdotool("mousemove", "600", "400")
        self.reader.q.xdotool("key", *keys)

    def open(self, name):
        data, facts = fixtures.ALL[name]()
        path = os.path.join(self.dir, name + ".epub")
        with open(path, "wb") as f:
            f.write(data)
        s = self.reader.open(path)
        self.assertIsNone(s["error"], f"{name} did not open")
        return s, facts

    def visible(self):
        return self.reader.js("return ReaderApp.visibleText()")

    def wait_visible(self, text):
        wait_until(lambda: text in self.visible(), timeout=15, what=repr(text))

    # -- language and base direction -------------------------------------------

    def test_content_documents_keep_their_own_language_and_direction(self):
        """epub-rs-33#sec-epub-rs-i18n: the package's xml:lang="ar"
        dir="rtl" is not given to a document that declares nothing; a
        document that declares its own keeps it."""
        _, facts = self.open("language-not-inherited")
        for index, marker, lang, direction in facts["cases"]:
            with self.subTest(marker=marker):
                self.reader.nav("goTo", index)
                self.wait_visible(marker)
                got = self.reader.js("""const d = ReaderApp.contentDocument(), p = d.getElementById('probe')
                    return {lang: d.documentElement.lang, xmlLang: d.documentElement.getAttribute('xml:lang') ?? '',
                        inherited: p.closest('[lang]')?.lang ?? '',
                        dir: d.defaultView.getComputedStyle(p).direction,
                        side: (() => { const r = d.createRange(); r.selectNodeContents(p)
                            const t = r.getBoundingClientRect(), b = p.getBoundingClientRect()
                            return t.left - b.left < b.right - t.right ? 'left' : 'right' })()}""")
                self.assertEqual(got["inherited"], lang)
                self.assertEqual(got["dir"], direction)
                # The text sits on the side its direction starts from.
                self.assertEqual(got["side"], "left" if direction == "ltr" else "right")

    # -- navigation outside the linear reading order -------------------------------

    def choose_in_contents(self, label):
        """Opens the contents panel as the reader does and clicks `label`."""
        r = self.reader
        r.js("document.getElementById('btn-toc').click()")
        wait_until(lambda: r.js("return !document.getElementById('toc-panel').hidden"), timeout=10,
                   what="the contents panel")
        r.js("""const a = [...document.querySelectorAll('#toc a')].find(a => a.textContent.trim() === arguments[0])
            if (!a) throw new Error('no contents entry ' + arguments[0])
            a.scrollIntoView({block: 'nearest'}); a.click()""", label)
        r.settle(250)

    def test_contents_entries_outside_the_reading_order_open(self):
        """epub-rs-33#confreq-nav-toc-access, #confreq-nav-activation,
        #confreq-rs-spine-nonlinear-activation, #confreq-rs-spine-order: every
        toc entry is offered and opens its document, be it non-linear or left
        out of the spine, nested entries included; reading starts at the first
        linear item and skips the non-linear ones."""
        s, facts = self.open("navigation-outside-spine")
        self.wait_visible(facts["first"])
        self.reader.nav("next")
        self.wait_visible(facts["after_first"])
        offered = self.reader.js("return [...document.querySelectorAll('#toc a')].map(a => a.textContent.trim())")
        self.assertEqual(offered, [label for label, _ in facts["entries"]])
        for label, text in facts["entries"]:
            with self.subTest(entry=label):
                self.choose_in_contents(label)
                self.wait_visible(text)

    # -- manifest fallbacks for foreign resources ----------------------------------

    def test_foreign_images_are_replaced_by_their_fallbacks(self):
        """epub-rs-33#confreq-rs-foreign and the manifest's fallback chain
        (sec-pkg-doc-manifest): an image of a type the engine cannot show is
        drawn from the first usable item of its chain; a chain that loops
        without one ends and leaves the page readable."""
        _, facts = self.open("foreign-image-fallbacks")
        self.wait_visible(facts["text"])
        shot = self.reader.shot("foreign-image-fallbacks")
        for element, size, rgb in facts["replaced"]:
            with self.subTest(image=element):
                got = self.reader.js("""const img = ReaderApp.contentDocument().getElementById(arguments[0])
                    try { await img.decode() } catch {}
                    return {w: img.naturalWidth, h: img.naturalHeight, rect: W.pageRect(img)}""", element)
                self.assertEqual((got["w"], got["h"]), size)
                shot = self.reader.shot("foreign-image-fallbacks")
                pixels = shot.region(got["rect"], step=2, inset=4)
                self.assertGreater(share(pixels, close_to(rgb)), 0.9, f"{element} not drawn in {rgb}")
        broken = self.reader.js("const i = ReaderApp.contentDocument().getElementById(arguments[0]);"
                                " return i.complete && i.naturalWidth === 0", facts["unusable"])
        self.assertTrue(broken, "the looping chain produced an image")

    # -- package metadata ----------------------------------------------------------

    def test_metadata_values_are_collapsed_and_the_first_title_leads(self):
        """epub-rs-33#confreq-rs-pkg-whitespace, #title-order,
        #confreq-rs-pkg-creator-order."""
        _, facts = self.open("metadata-values")
        shown = self.reader.js("return [document.getElementById('book-title').textContent,"
                               " document.getElementById('book-author').textContent]")
        self.assertEqual(shown[0], facts["title"])
        self.assertTrue(shown[1].startswith(facts["creator"]), shown[1])

    # -- MathML ------------------------------------------------------------------------

    def test_presentation_mathml_is_laid_out(self):
        """epub-rs-33#confreq-mathml-rs-behavior, #confreq-mathml-rs-render:
        a fraction's numerator sits above its denominator and a root's
        radicand carries the radical sign, which plain text would not."""
        _, facts = self.open("mathml")
        self.wait_visible(facts["text"])
        got = self.reader.js("""const d = ReaderApp.contentDocument(), box = id => d.getElementById(id).getBoundingClientRect()
            const root = d.getElementById('rad').closest('msqrt').getBoundingClientRect()
            return {num: box('num'), den: box('den'), rad: box('rad'), root: {left: root.left, width: root.width}}""")
        self.assertGreater(got["num"]["height"], 0)
        self.assertLessEqual(got["num"]["bottom"], got["den"]["top"] + 1, "numerator not above the denominator")
        self.assertGreater(got["rad"]["left"] - got["root"]["left"], 2, "no radical sign before the radicand")

    # -- the ZIP container -----------------------------------------------------------

    def test_zip_features_and_refusals(self):
        """epub-rs-33#confreq-zip-64, #confreq-zip-comp, #confreq-zip-enc:
        ZIP64 entries are read; an entry compressed otherwise than with
        Deflate, or encrypted, puts the book in error instead of showing it."""
        for name, build, shown in fixtures.ZIP_CASES:
            with self.subTest(case=name):
                path = os.path.join(self.dir, name.replace(" ", "-") + ".epub")
                with open(path, "wb") as f:
                    f.write(build())
                s = self.reader.open(path)
                if shown:
                    self.assertIsNone(s["error"])
                    self.wait_visible(fixtures.ZIP_TEXT)
                else:
                    self.assertIsNotNone(s["error"], f"{name} opened as if sound")
                    self.assertTrue(self.reader.js("return !document.getElementById('error').hidden"),
                                    "the error is not shown to the reader")

    # -- the contents panel ----------------------------------------------------------

    def panel(self):
        """Where the panel's entries are: each entry's label, whether it is
        shown, and whether it lies inside the panel's scrolled box."""
        return self.reader.js("""const body = document.getElementById('toc').getBoundingClientRect()
            return {open: !document.getElementById('toc-panel').hidden,
                focus: (document.activeElement?.querySelector(':scope > .toc-label') ?? document.activeElement)
                    ?.textContent?.trim() ?? '',
                entries: [...document.querySelectorAll('#toc a')].map(a => {
                    const r = a.getBoundingClientRect()
                    return {label: a.textContent.trim(),
                        current: a.closest('[role="treeitem"]').getAttribute('aria-current') === 'location',
                        shown: r.height > 0, inView: r.height > 0 && r.top >= body.top - 1 && r.bottom <= body.bottom + 1}
                })}""")

    def toggle_panel(self):
        r = self.reader
        was = r.js("return !document.getElementById('toc-panel').hidden")
        r.js("document.getElementById('btn-toc').click()")
        wait_until(lambda: r.js("return !document.getElementById('toc-panel').hidden") != was, timeout=10,
                   what="the contents panel to toggle")
        r.settle(100)

    def shown(self, label):
        return next(e for e in self.panel()["entries"] if e["label"] == label)["shown"]

    def test_contents_panel_shows_where_the_reader_is_and_folds(self):
        """epub-rs-33#confreq-nav-toc-access, way-finding: the entry being
        read is marked and scrolled into view when the panel opens; a branch
        folds with its own button from the keyboard, stays folded when the
        panel reopens, and the branch holding the entry being read opens."""
        s, facts = self.open("long-contents")
        volume, chapter = facts["deep"]
        index = (volume - 1) * facts["chapters"] + chapter - 1
        current = f"Chapter {volume}.{chapter}"
        self.reader.nav("goTo", index)
        self.wait_visible(f"VOLUME {volume} CHAPTER {chapter}")
        self.toggle_panel()
        p = self.panel()
        marked = [e["label"] for e in p["entries"] if e["current"]]
        self.assertEqual(marked, [current])
        self.assertTrue(next(e for e in p["entries"] if e["current"])["inView"], "current entry scrolled out of view")
        self.assertEqual(p["focus"], current)
        self.assertFalse(next(e for e in p["entries"] if e["label"] == "Chapter 1.1")["inView"],
                         "the list is too short to show the scrolling")
        if SHOTS:
            self.reader.shot("contents-open")

        # Volume 1 folded from the keyboard: its entry in the tree, then the
        # arrow towards the start of the line.
        self.reader.js("""[...document.querySelectorAll('#toc [role="treeitem"]')]
                .find(a => a.querySelector(':scope > .toc-label').textContent.trim() === 'Volume 1').focus()""")
        self.key("Left")
        wait_until(lambda: not self.shown("Chapter 1.1"), timeout=10, what="Volume 1 folded")
        self.assertTrue(self.shown("Volume 1"))
        expanded = self.reader.js("""return [...document.querySelectorAll('#toc [role="treeitem"][aria-expanded]')]
            .map(a => a.getAttribute('aria-expanded'))""")
        self.assertEqual(expanded.count("false"), 1)
        # The branch being read folded too, from its entry.
        self.reader.js(f"""[...document.querySelectorAll('#toc [role="treeitem"]')]
            .find(a => a.querySelector(':scope > .toc-label').textContent.trim() === 'Volume {volume}').focus()""")
        self.key("Left")
        wait_until(lambda: not self.shown(current), timeout=10, what=f"Volume {volume} folded")
        if SHOTS:
            self.reader.shot("contents-folded")

        self.toggle_panel()
        self.toggle_panel()
        self.assertFalse(self.shown("Chapter 1.1"), "Volume 1 unfolded again when the panel reopened")
        p = self.panel()
        entry = next(e for e in p["entries"] if e["label"] == current)
        self.assertTrue(entry["shown"] and entry["inView"], "the branch being read stayed folded")
        if SHOTS:
            self.reader.shot("contents-reopened")


if __name__ == "__main__":
    unittest.main(verbosity=2)
