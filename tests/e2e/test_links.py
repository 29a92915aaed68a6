# SPDX-License-Identifier: MIT
"""Links out of a book, in the real program with the real reader page: every
kind of web or mail link a reader activates in a book's frame reaches the
host's question, and the question cannot be made to hide where an address
goes. The question is judged where the user sees it: its window's place on
the screen (xdotool) and, through the desktop's accessibility tree, the
place of its destination line and its buttons.

Runs with Debian's python3 (Atspi) inside its own session bus, like
test_accessibility.
"""
import os
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing.epub import container, package, write_epub, xhtml  # noqa: E402
from quirelle_testing.program import Quirelle, program_with_page  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402
from test_accessibility import A11Y_ENV, application, text_of  # noqa: E402

import gi  # noqa: E402
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The question's width on screen (the host asks for 520 pixels of content).
QUESTION_MAX_WIDTH = 600

DECEPTIVE = "http://www.trusted-bank.example:443%2F" + "account" * 860 + "@evil.example/steal"
MAIL = ("mailto:someone@example.com?subject=Hello&body=" + "padding%20" * 150 + "&attach=/etc/passwd"
        "&bcc=hidden@evil.example")
MAIL_PASSED = "mailto:someone@example.com?subject=Hello&body=" + "padding%20" * 150

# name, how the link is activated, the id of what is activated, the address
# the host is asked about, what the question shows first.
ROWS = [
    ("HTML link, mouse", "click", "html", "https://www.example.com/html?q=1#top", "https://www.example.com"),
    ("HTML link, keyboard", "key", "html", "https://www.example.com/html?q=1#top", "https://www.example.com"),
    ("SVG xlink:href", "click", "svg", "https://svg.example.org/drawing", "https://svg.example.org"),
    ("image map area", "click", "area-image", "https://area.example.net/map?x=1", "https://area.example.net"),
    ("MathML href", "click", "math", "https://math.example.com/formula", "https://math.example.com"),
    ("link in a note popup", "note", "notelink", "https://note.example.com/source", "https://note.example.com"),
]

GIF = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"


def links_book():
    body = (
        '<p><a id="html" href="https://www.example.com/html?q=1#top">A web page</a></p>'
        '<p><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="240" height="30">'
        '<a id="svg" xlink:href="https://svg.example.org/drawing"><rect width="240" height="30" fill="#36c"/></a>'
        '</svg></p>'
        f'<p><img id="area-image" usemap="#map" src="{GIF}" width="240" height="30" alt="map"/>'
        '<map name="map"><area shape="rect" coords="0,0,240,30" href="https://area.example.net/map?x=1" alt="area"/>'
        '</map></p>'
        '<p><math xmlns="http://www.w3.org/1998/Math/MathML"><mi id="math" href="https://math.example.com/formula">'
        'x</mi><mo>+</mo><mn>1</mn></math></p>'
        '<p>A note<a epub:type="noteref" id="ref" href="#note">1</a>.</p>'
        f'<p><a id="deceptive" href="{DECEPTIVE}">Your bank</a></p>'
        f'<p><a id="mail" href="{MAIL.replace("&", "&amp;")}">Write to us</a></p>'
        '<aside epub:type="footnote" id="note"><p>The source: '
        '<a id="notelink" href="https://note.example.com/source">note.example.com</a>.</p></aside>')
    files = {"META-INF/container.xml": container(),
             "OEBPS/package.opf": package("Links", "Nobody", "en", [
                 ("c1", "c1.xhtml", "application/xhtml+xml", ""),
                 ("nav", "nav.xhtml", "application/xhtml+xml", "nav")], [("c1", "")]),
             "OEBPS/c1.xhtml": xhtml("Links", body),
             "OEBPS/nav.xhtml": xhtml("n", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">1</a></li></ol></nav>')}
    return write_epub(files)


def mail_handler(base):
    """A stand-in mail program, the desktop's default for mailto: it writes
    the address it is given to a file. Returns (environment, that file)."""
    data = os.path.join(base, "data")
    config = os.path.join(base, "config")
    os.makedirs(os.path.join(data, "applications"))
    os.makedirs(config)
    received = os.path.join(base, "mail-received.txt")
    script = os.path.join(base, "mail.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s" "$1" > "{received}.part" && mv "{received}.part" "{received}"\n')
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    with open(os.path.join(data, "applications", "quirelle-test-mail.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Test mail\nExec={script} %u\n"
                "MimeType=x-scheme-handler/mailto;\nNoDisplay=true\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/mailto=quirelle-test-mail.desktop\n")
    return {"XDG_DATA_HOME": data, "XDG_CONFIG_HOME": config}, received


def nodes_of(node, depth=0):
    """`node` and everything below it, for a few levels of a dialog."""
    if node is None or depth > 12:
        return
    yield node
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            yield from nodes_of(node.get_child_at_index(i), depth + 1)
        except gi.repository.GLib.Error:
            continue


def rect_of(node):
    r = node.get_extents(Atspi.CoordType.SCREEN)
    return r.x, r.y, r.width, r.height


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return w > 0 and h > 0 and x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


class BookLinks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("needs a session bus: run under dbus-run-session")
        cls.base = tempfile.mkdtemp(prefix="quirelle-links-")
        cls.folder = program_with_page(cls.base)
        cls.book = os.path.join(cls.base, "links.epub")
        with open(cls.book, "wb") as f:
            f.write(links_book())
        Atspi.init()

    def point(self, q, how, target):
        """Where on the screen the reader clicks `target` (an element's id in
        the chapter, or in the note popup)."""
        frame_doc = "ReaderApp.footnoteDocument()" if how == "note" else "ReaderApp.contentDocument()"
        x, y = q.js(f"""const doc = {frame_doc}, el = doc.getElementById(arguments[0]);
            const f = doc.defaultView.frameElement.getBoundingClientRect(), r = el.getBoundingClientRect();
            return [f.left + r.left + Math.min(r.width / 2, 20), f.top + r.top + r.height / 2];""", target)
        window = q.window_id()
        wx, wy = q.window_position(window)
        _, height = q.window_size(window)
        top = wy + height - q.js("return innerHeight;")  # the view is under the menu bar
        return str(int(wx + x)), str(int(top + y))

    def activate(self, q, how, target):
        if how == "note":
            q.xdotool("mousemove", *self.point(q, "click", "ref"), "click", "1")
            wait_until(lambda: q.js("return ReaderApp.state().footnoteOpen && !!ReaderApp.footnoteDocument()"
                                    "?.getElementById(arguments[0]);", target), timeout=15, what="the note popup")
        if how == "key":
            q.xdotool("mousemove", "450", "600")  # keys go to the window under the pointer
            q.js("ReaderApp.contentDocument().getElementById(arguments[0]).focus();", target)
            q.xdotool("key", "Return")
        else:
            q.xdotool("mousemove", *self.point(q, how, target), "click", "1")

    def judge_on_screen(self, q, role, lines, buttons):
        """The box (of `role` in the accessibility tree) is on the screen
        and no wider than the question's width; the label holding each of
        `lines` and each of the `buttons` lies inside it, on the screen."""
        width, height = (int(v) for v in q.xdotool("getdisplaygeometry").split())
        window = wait_until(q.dialog_windows, timeout=15, what="the box")[0]
        x, y = q.window_position(window)
        w, h = q.window_size(window)
        self.assertTrue(inside((x, y, w, h), (0, 0, width, height)), (x, y, w, h))
        self.assertLessEqual(w, QUESTION_MAX_WIDTH)

        def find():
            # The program's windows (a page may have dialogs of its own).
            app = application("quirelle")
            for i in range(app.get_child_count() if app else 0):
                node = app.get_child_at_index(i)
                if node and node.get_role_name() == role and node.get_state_set().contains(Atspi.StateType.SHOWING):
                    return node
            return None
        box = wait_until(find, timeout=20, what=f"the {role} in the accessibility tree")
        box_rect = rect_of(box)
        self.assertTrue(inside(box_rect, (0, 0, width, height)), box_rect)
        nodes = list(nodes_of(box))
        for line in lines:
            label = next((n for n in nodes if n.get_role_name() == "label" and line in text_of(n.get_name())), None)
            self.assertIsNotNone(label, f"no label shows {line!r}")
            self.assertTrue(inside(rect_of(label), box_rect), (line, rect_of(label), box_rect))
        shown = {text_of(n.get_name()): rect_of(n) for n in nodes if n.get_role_name() == "push button"}
        for name in buttons:
            self.assertIn(name, shown)
            self.assertTrue(inside(shown[name], box_rect), (name, shown[name], box_rect))

    def test_every_kind_of_link_in_a_book_frame_asks_and_cannot_deceive(self):
        env, received = mail_handler(self.base)
        with Quirelle(self.folder, args=[self.book], env={**A11Y_ENV, **env}) as q:
            q.wait_event("message")
            wait_until(lambda: q.js("return ReaderApp.state().open;"), timeout=60, what="the book open")
            for name, how, target, address, destination in ROWS:
                with self.subTest(name):
                    asked = len(q.events("link-asked"))
                    declined = len(q.events("link-declined"))
                    self.activate(q, how, target)
                    self.assertEqual(q.wait_event("link-asked", asked + 1)[asked], address)
                    self.judge_on_screen(q, "dialog", ["このリンクを開きますか", destination],
                                         ["キャンセル(C)", "開く(O)"])
                    q.xdotool("key", "Escape")
                    self.assertEqual(q.wait_event("link-declined", declined + 1)[declined], address)
                    wait_until(lambda: not q.dialog_windows(), timeout=15, what="the question to close")
                    if how == "note":
                        q.xdotool("key", "Escape")
                        wait_until(lambda: not q.js("return ReaderApp.state().footnoteOpen;"), timeout=15,
                                   what="the note popup to close")

            with self.subTest("6 KB deceptive address"):
                self.activate(q, "click", "deceptive")
                self.assertEqual(q.wait_event("link-refused")[0], "http://evil.example")
                self.judge_on_screen(q, "alert", ["長すぎます", "行き先: http://evil.example"], ["OK"])
                q.xdotool("key", "Return")
                wait_until(lambda: not q.dialog_windows(), timeout=15, what="the refusal to close")

            with self.subTest("mailto with attach"):
                self.activate(q, "click", "mail")
                self.judge_on_screen(q, "dialog", ["mailto:someone@example.com", "attach, bcc"],
                                     ["キャンセル(C)", "開く(O)"])
                q.xdotool("key", "alt+o")
                self.assertEqual(q.wait_event("link-opened")[-1], MAIL_PASSED)
                wait_until(lambda: os.path.exists(received), timeout=30, what="the mail program to start")
                with open(received) as f:
                    self.assertEqual(f.read(), MAIL_PASSED)

            # Nothing else opened, and the reader stayed where it was.
            self.assertEqual(q.events("link-opened"), [MAIL_PASSED])
            self.assertEqual(q.js("return location.href;"), "quirelle://quirelle.invalid/index.html")


if __name__ == "__main__":
    unittest.main(verbosity=2)
