# SPDX-License-Identifier: MIT
"""What a screen reader and a keyboard user get from the real program.

Runs with Debian's python3 (GObject introspection's Atspi) inside its own
session bus (`dbus-run-session`), where the desktop's accessibility bus
starts on demand, as it does on a desktop.
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing import books  # noqa: E402
from quirelle_testing.program import Quirelle, program_with_page  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402

import gi  # noqa: E402
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ARTIFACTS = os.environ.get("QUIRELLE_ARTIFACTS", tempfile.mkdtemp(prefix="quirelle-artifacts-"))
os.makedirs(ARTIFACTS, exist_ok=True)
# Accessibility on, as on a desktop with a screen reader running.
A11Y_ENV = {"GTK_A11Y": None, "NO_AT_BRIDGE": None}


def text_of(value):
    """WebKit's strings may reach Atspi as UTF-8 bytes read as Windows-1252."""
    if not value:
        return ""
    try:
        return value.encode("cp1252").decode("utf-8")
    except (UnicodeEncodeError, UnicodeDecodeError):
        return value


def walk(node, depth=0, limit=60):
    """(depth, role, name, text, locale) of `node` and everything below it."""
    if node is None or depth > limit:
        return
    try:
        role = node.get_role_name()
        name = text_of(node.get_name())
        text = ""
        if role in ("paragraph", "heading", "section", "text", "static"):
            iface = node.get_text_iface()
            if iface:
                text = text_of(Atspi.Text.get_text(iface, 0, -1))
        locale = node.get_object_locale() or ""
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    yield depth, role, name, text, locale
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from walk(child, depth + 1, limit)


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    return None


class ScreenReader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("needs a session bus: run under dbus-run-session")
        cls.base = tempfile.mkdtemp(prefix="quirelle-a11y-")
        cls.folder = program_with_page(cls.base)
        data, cls.facts = books.vertical_novel()
        cls.book = os.path.join(cls.base, "縦書き.epub")
        with open(cls.book, "wb") as f:
            f.write(data)
        Atspi.init()

    def test_menu_reader_controls_and_book_text_are_in_the_desktop_tree(self):
        with Quirelle(self.folder, args=[self.book], webdriver=False, env=A11Y_ENV) as q:
            q.wait_event("message")
            app = wait_until(lambda: application("quirelle"), timeout=30, what="quirelle on the bus")
            wanted = "吾輩は猫である"

            def tree():
                nodes = list(walk(app))
                return nodes if any(wanted in t and role == "paragraph" for _, role, _, t, _ in nodes) else None
            nodes = wait_until(tree, timeout=60, interval=0.5, what="the book's paragraph in the tree")
            with open(os.path.join(ARTIFACTS, "accessibility-tree.txt"), "w", encoding="utf-8") as f:
                for depth, role, name, text, locale in nodes:
                    f.write(f"{'  ' * depth}[{role}] {name!r} {text[:60]!r} {locale}\n")

            # The menu bar: 操作 with its three entries.
            menus = [(name, d) for d, role, name, _, _ in nodes if role == "menu"]
            self.assertIn("操作", [name for name, _ in menus])
            items = [name for _, role, name, _, _ in nodes if role == "menu item"]
            self.assertEqual(items, ["リセット", "開く", "quirelle を終了"])
            # The reader's controls by name.
            buttons = {name for _, role, name, _, _ in nodes if role in ("push button", "button")}
            self.assertLessEqual({"目次", "検索", "表示設定", "全画面表示"}, buttons)
            self.assertIn("本の中の位置", {name for _, role, name, _, _ in nodes if role == "slider"})
            # The book's paragraph, with its language.
            paragraph = next(n for n in nodes if n[1] == "paragraph" and wanted in n[3])
            self.assertTrue(paragraph[4].startswith("ja"), paragraph)


class Keyboard(unittest.TestCase):
    """A user with the keyboard alone: menu, dialog, book, contents."""

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="quirelle-keys-")
        cls.folder = program_with_page(cls.base)
        data, cls.facts = books.vertical_novel()
        cls.book = os.path.join(cls.base, "keys.epub")
        with open(cls.book, "wb") as f:
            f.write(data)

    def test_open_through_menu_and_dialog_then_turn_pages_and_walk_the_contents(self):
        with Quirelle(self.folder) as q:
            q.wait_event("message")
            q.xdotool("mousemove", "400", "400")  # keys go to the window under the pointer
            q.xdotool("key", "F10")
            q.wait_event("menu-shown")
            q.xdotool("key", "Down", "Down", "Return")
            q.wait_event("dialog-shown")
            wait_until(q.dialog_windows, timeout=15, what="the open dialog")
            # The dialog takes the path from the keyboard (Ctrl+L: location).
            q.choose_in_open_dialog(self.book)
            state = lambda: q.js("return ReaderApp.state();")  # noqa: E731
            wait_until(lambda: state()["open"] and state()["location"], timeout=60, what="the book open")
            before = state()["location"]
            # ← without any click: the keys are in the book.
            q.xdotool("key", "Left")
            wait_until(lambda: state()["location"] != before, timeout=15, what="a page turn from ←")
            self.assertGreater(state()["location"]["current"], before["current"])

            # The contents panel by its key: its first entry has the focus.
            q.xdotool("key", "ctrl+t")
            wait_until(lambda: q.js("return !document.getElementById('toc-panel').hidden;"), timeout=10,
                       what="the contents panel")
            focused = wait_until(lambda: q.js("""
                const a = document.activeElement;
                return a && a.closest('#toc') ? a.textContent.trim() : null;"""), timeout=10,
                what="focus on the first contents entry")
            self.assertEqual(focused, "第1章")
            q.xdotool("key", "Escape")
            wait_until(lambda: q.js("return document.getElementById('toc-panel').hidden;"), timeout=10,
                       what="the panel closed")
            self.assertEqual(q.js("return document.activeElement && document.activeElement.id;"), "btn-toc")
            q.page_screenshot(os.path.join(ARTIFACTS, "keyboard-walk.png"))


class HighContrast(unittest.TestCase):
    """The desktop's high-contrast theme reaches the window and the page;
    pages still see a light colour scheme."""

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="quirelle-contrast-")
        cls.folder = program_with_page(cls.base)
        data, _ = books.vertical_novel()
        cls.book = os.path.join(cls.base, "contrast.epub")
        with open(cls.book, "wb") as f:
            f.write(data)

    def test_high_contrast_themes_give_the_page_its_contrast_theme_in_light(self):
        for theme in ("HighContrast", "HighContrastInverse"):
            with self.subTest(theme=theme), Quirelle(self.folder, args=[self.book], env={"GTK_THEME": theme}) as q:
                q.wait_event("message")
                wait_until(lambda: q.js("return ReaderApp.state().open;"), timeout=60, what="the book open")
                media = q.js("""return ['(prefers-contrast: more)', '(prefers-color-scheme: light)']
                                .map(m => matchMedia(m).matches);""")
                self.assertEqual(media, [True, True])
                self.assertEqual(q.js("return ReaderApp.state().settings.theme;"), "contrast")
                # The book's text is black on white, whatever the book said.
                colours = q.js("""const d = ReaderApp.contentDocument(), p = d.querySelector('p');
                                  return [getComputedStyle(p).color, getComputedStyle(d.body).backgroundColor];""")
                self.assertEqual(colours, ["rgb(0, 0, 0)", "rgb(255, 255, 255)"])
                q.screenshot(os.path.join(ARTIFACTS, f"window-{theme}.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
