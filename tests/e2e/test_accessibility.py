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
from quirelle_testing.epub import container, package, write_epub, xhtml  # noqa: E402
from quirelle_testing.program import Quirelle, program_with_page  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "page"))
from harness import STALL_FRAMES  # noqa: E402

import gi  # noqa: E402
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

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
    # Once a test has listened for events, the desktop's children are kept
    # in a cache that only the events waiting in the main loop bring up to date.
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    return None


class OnTheBus(unittest.TestCase):
    """Tests that read the desktop's accessibility tree: they run inside a
    session bus of their own (dbus-run-session)."""

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("needs a session bus: run under dbus-run-session")
        Atspi.init()


class Heard:
    """What the accessibility bus carries to a screen reader: focus changes
    and additions to live regions, with their text, as they come."""

    def __init__(self):
        self.events = []
        self._listener = Atspi.EventListener.new(self._on_event)
        for kind in ("object:children-changed:add", "object:state-changed:focused"):
            self._listener.register(kind)

    def close(self):
        for kind in ("object:children-changed:add", "object:state-changed:focused"):
            self._listener.deregister(kind)

    @staticmethod
    def _text(node):
        try:
            return text_of(Atspi.Text.get_text(node, 0, -1)) if "Text" in node.get_interfaces() else ""
        except GLib.Error:
            return ""

    def _on_event(self, event):
        try:
            source = event.source
            if event.type.startswith("object:children-changed"):
                live = (source.get_attributes() or {}).get("container-live", "")
                child = event.any_data if isinstance(event.any_data, Atspi.Accessible) else None
                if live and child is not None:
                    self.events.append(("said", live, self._text(child)))
            elif event.detail1 == 1:
                self.events.append(("focus", source.get_role_name(), text_of(source.get_name()), self._text(source)))
        except GLib.Error:
            pass  # an object gone before it was asked

    def pump(self):
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        return self.events

    def said(self):
        """The texts added to live regions, in order, as (politeness, text)."""
        return [e[1:] for e in self.pump() if e[0] == "said"]

    def focused(self):
        """(role, name, text) of each object that took the focus, in order."""
        return [e[1:] for e in self.pump() if e[0] == "focus"]


class ScreenReader(OnTheBus):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.base = tempfile.mkdtemp(prefix="quirelle-a11y-")
        cls.folder = program_with_page(cls.base)
        data, cls.facts = books.vertical_novel()
        cls.book = os.path.join(cls.base, "縦書き.epub")
        with open(cls.book, "wb") as f:
            f.write(data)

    def test_menu_reader_controls_and_book_text_are_in_the_desktop_tree(self):
        with Quirelle(self.folder, args=[self.book], webdriver=False, env=A11Y_ENV) as q:
            q.wait_event("message")
            app = wait_until(lambda: application("quirelle"), timeout=30, what="quirelle on the bus")
            wanted = "吾輩は猫である"

            # The engine hands its tree over in parts, the bar's buttons
            # sometimes after the book's text: the tree is read once both
            # are in (or, at the time limit, as it stands, for the asserts).
            bar = {"表示設定", "全画面表示", "読み上げ"}

            def tree():
                nodes = list(walk(app))
                text = any(wanted in t and role == "paragraph" for _, role, _, t, _ in nodes)
                return nodes if text and bar <= {name for _, _, name, _, _ in nodes} else None
            try:
                nodes = wait_until(tree, timeout=60, interval=0.5, what="the book's paragraph and the bar in the tree")
            except AssertionError:
                nodes = list(walk(app))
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
            self.assertLessEqual({"目次", "検索", "表示設定", "全画面表示", "読み上げの設定"}, buttons)
            # Reading aloud: a toggle, named, its state given.
            self.assertIn("読み上げ", {name for _, role, name, _, _ in nodes if role == "toggle button"})
            self.assertIn("本の中の位置", {name for _, role, name, _, _ in nodes if role == "slider"})
            # The book's paragraph, with its language.
            paragraph = next(n for n in nodes if n[1] == "paragraph" and wanted in n[3])
            self.assertTrue(paragraph[4].startswith("ja"), paragraph)


class Announcements(OnTheBus):
    """What the reader says on its own reaches a screen reader as additions
    to a live region with their text (the event it reads live regions
    from): an opened book's title and author, where-am-I, a search's count
    and caret browsing on and off; the same text twice is heard twice. An
    opened book has the focus on its text."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.base = tempfile.mkdtemp(prefix="quirelle-said-")
        cls.folder = program_with_page(cls.base)
        data, cls.facts = books.vertical_novel()
        cls.book = os.path.join(cls.base, "縦書き.epub")
        with open(cls.book, "wb") as f:
            f.write(data)

    def test_open_where_am_i_search_and_caret_browsing_are_heard(self):
        with Quirelle(self.folder, env=A11Y_ENV) as q:
            q.wait_event("message")
            app = wait_until(lambda: application("quirelle"), timeout=30, what="quirelle on the bus")
            # A screen reader has read the window before the book comes:
            # the engine reports changes of a tree it has been asked for.
            wait_until(lambda: any(role == "push button" for _, role, _, _, _ in walk(app)), timeout=30,
                       interval=0.5, what="the reader's buttons in the tree")
            heard = Heard()
            self.addCleanup(heard.close)

            def said(*parts, count=1):
                found = [t for _, t in heard.said() if all(p in t for p in parts)]
                return found if len(found) >= count else None

            q.test_command("open", path=self.book)
            opened = wait_until(lambda: said("縦書きの試験", "開きました"), what="the open announced")
            self.assertIn("夏目 試験", opened[0])
            # The focus is on the book's first block on screen, in the tree and on screen.
            wait_until(lambda: any(role in ("heading", "paragraph") and "章" in text
                                   for role, _, text in heard.focused()), what="the focus on the book's text")
            where = q.js(FOCUSED_JS)
            self.assertEqual([where[0], where[2]], ["book", True], where)

            q.xdotool("mousemove", "400", "400")
            position = q.js("return ReaderApp.state().footer.position;")
            for n in (1, 2):
                q.xdotool("key", "ctrl+i")
                wait_until(lambda: said("縦書きの試験", position, count=n), what=f"where-am-I heard {n} times")

            # Caret browsing: said on and off, and marked on screen while on.
            indicator = "return document.getElementById('caret-indicator').checkVisibility();"
            q.xdotool("key", "F7")
            wait_until(lambda: said("キャレット移動：オン"), what="caret browsing on heard")
            self.assertTrue(q.js(indicator))
            q.page_screenshot(os.path.join(ARTIFACTS, "caret-browsing-on.png"))
            q.xdotool("key", "Escape")
            wait_until(lambda: said("キャレット移動：オフ"), what="caret browsing off heard")
            self.assertFalse(q.js(indicator))

            q.xdotool("key", "ctrl+f")
            wait_until(lambda: q.js("return document.activeElement.id;") == "search-input", timeout=10,
                       what="the search field")
            q.js("document.getElementById('search-input').value = '傍点';")
            q.xdotool("key", "Return")
            wait_until(lambda: said("1 件中 1 件目"), what="the search's count heard")

            # Every line was said through the one region, where they do not pile up.
            self.assertEqual({live for live, _ in heard.said() if "開きました" in _ or "件目" in _}, {"polite"})
            self.assertLessEqual(q.js("return document.getElementById('announce').children.length;"), 2)


def languages_book():
    """An English book with a German paragraph that declares its language
    by xml:lang alone (XHTML), and French and German phrases inside English
    paragraphs (lang, and xml:lang alone), one of them around a link; a
    <details> with its <summary>; a footnote kept out of the flow."""
    body = ('<h1>Languages</h1><p>The river ran on past the mill.</p>'
            '<p xml:lang="de">Der Fluss lief an der Mühle vorbei.</p>'
            '<p>She said <span lang="fr">une phrase en français</span> and left.</p>'
            '<p>He answered <i xml:lang="de">eine deutsche Antwort</i> at once.</p>'
            '<p>See <span lang="fr">la <a href="#end">fin</a></span> below.</p>'
            '<details><summary>Expand / collapse</summary><p>Inside the details.</p></details>'
            '<p>The mill is old<a epub:type="noteref" href="c1.xhtml#fn1">1</a>.</p>'
            '<aside epub:type="footnote" id="fn1"><p>Built by the miller in 1820.</p></aside><p id="end">The end.</p>')
    nav = '<nav epub:type="toc"><ol><li><a href="c1.xhtml">Languages</a></li></ol></nav>'
    files = {"META-INF/container.xml": container(), "OEBPS/nav.xhtml": xhtml("Contents", nav),
             "OEBPS/c1.xhtml": xhtml("Languages", body),
             "OEBPS/package.opf": package("Tongues", "Test Writer", "en",
                                          [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                                           ("c1", "c1.xhtml", "application/xhtml+xml", "")], [("c1", "")])}
    return write_epub(files)


class NamesAndLanguages(OnTheBus):
    """Every control has a name, the position slider says where the reader
    is, and text in another language reaches the tree with its language."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.base = tempfile.mkdtemp(prefix="quirelle-names-")
        cls.folder = program_with_page(cls.base)
        cls.book = os.path.join(cls.base, "languages.epub")
        with open(cls.book, "wb") as f:
            f.write(languages_book())

    def test_settings_slider_and_languages_in_the_tree(self):
        with Quirelle(self.folder, args=[self.book], webdriver=False, env=A11Y_ENV) as q:
            q.wait_event("message")
            app = wait_until(lambda: application("quirelle"), timeout=30, what="quirelle on the bus")

            def book_in_tree():
                nodes = list(walk(app))
                return nodes if any("Der Fluss" in t for _, _, _, t, _ in nodes) else None
            nodes = wait_until(book_in_tree, timeout=60, interval=0.5, what="the book's text in the tree")
            with open(os.path.join(ARTIFACTS, "accessibility-languages.txt"), "w", encoding="utf-8") as f:
                for depth, role, name, text, locale in nodes:
                    f.write(f"{'  ' * depth}[{role}] {name!r} {text[:60]!r} {locale}\n")
            # (text, the language it is exposed with)
            for wanted, lang in (("The river ran on", "en"), ("Der Fluss lief", "de"),
                                 ("une phrase en français", "fr"), ("eine deutsche Antwort", "de")):
                with self.subTest(text=wanted):
                    found = [n for n in nodes if n[3].startswith(wanted)]
                    self.assertTrue(found, wanted)
                    self.assertTrue(found[0][4].startswith(lang), found[0])
            # The phrase stays part of its paragraph's text.
            self.assertIn("She said une phrase en français and left.", [n[3] for n in nodes])
            # A phrase around a link keeps the link reachable as a link.
            self.assertIn("fin", [n[2] for n in nodes if n[1] == "link"])

            # The summary: a button that says whether its details are open, and opens them.
            summary = next(n for n in self.objects(app) if text_of(n.get_name()) == "Expand / collapse")
            self.assertEqual(summary.get_role_name(), "push button")
            self.assertNotIn(Atspi.StateType.EXPANDED, summary.get_state_set().get_states())
            self.assertTrue(summary.do_action(0))
            wait_until(lambda: Atspi.StateType.EXPANDED in summary.get_state_set().get_states(), timeout=10,
                       what="the summary expanded")
            wait_until(lambda: any(t == "Inside the details." for _, _, _, t, _ in walk(app)), timeout=10,
                       what="the details' text in the tree")

            # The footnote out of the flow is heard with its reference.
            ref = next(n for n in self.objects(app) if n.get_role_name() == "link" and text_of(n.get_name()) == "1")
            self.assertIn("Built by the miller in 1820.", text_of(ref.get_description()))

            slider = next(n for n in self.objects(app) if n.get_role_name() == "slider")
            self.assertRegex(slider.get_attributes().get("valuetext", ""), r"^\d+ / \d+ ページ, \d+%$")

            # The settings, opened from the keyboard: every control named by its label.
            q.xdotool("mousemove", "400", "400")
            q.xdotool("key", "ctrl+comma")

            def controls():
                found = [n for n in walk(app) if n[1] in ("combo box", "check box")]
                return found if len(found) >= 10 else None
            found = wait_until(controls, timeout=20, interval=0.5, what="the settings in the tree")
            self.assertEqual([n for n in found if not n[2].strip()], [])
            names = {n[2] for n in found}
            self.assertLessEqual({"文字の大きさ", "行間", "余白", "テーマ", "表示方法", "組み方向", "段組み",
                                  "固定レイアウトの拡大", "出版社のスタイルを使う", "ルビ（ふりがな）を表示"}, names)
            self.assertIn("書体", names)

            # The other panels, each opened from the keyboard: no control without a name.
            controls = ("push button", "toggle button", "combo box", "check box", "entry", "slider", "link",
                        "tree", "tree item", "spin button", "dialog")
            for keys, shown in (("ctrl+t", ("tree item", "Languages")), ("ctrl+f", ("entry", "検索する語句"))):
                with self.subTest(panel=keys):
                    q.xdotool("key", "Escape")
                    q.xdotool("key", keys)

                    def panel():
                        nodes = list(walk(app))
                        return nodes if any((n[1], n[2]) == shown for n in nodes) else None
                    found = [n for n in wait_until(panel, timeout=20, interval=0.5, what=keys) if n[1] in controls]
                    self.assertEqual([n for n in found if not n[2].strip()], [])
            # No element of the page or the book without a role a screen reader knows.
            self.assertEqual([n for n in walk(app) if n[1] == "unknown"], [])

    @staticmethod
    def objects(node, depth=0):
        if node is None or depth > 60:
            return
        yield node
        for i in range(node.get_child_count()):
            yield from NamesAndLanguages.objects(node.get_child_at_index(i), depth + 1)


def numbered_book():
    """One long chapter of numbered paragraphs, no two alike; paragraph 140
    ends with a link."""
    words = "alpha bravo charlie delta echo foxtrot golf hotel india juliet".split()
    link = ' <a href="c1.xhtml">see the start</a>'
    body = "".join(f"<p>Paragraph {i}: " + " ".join(f"{words[(i + j) % 10]}{j}" for j in range(40))
                   + (link if i == 140 else "") + "</p>" for i in range(160))
    files = {"META-INF/container.xml": container(),
             "OEBPS/nav.xhtml": xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>'),
             "OEBPS/c1.xhtml": xhtml("One", body),
             "OEBPS/package.opf": package("Numbers", "Test Writer", "en",
                                          [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                                           ("c1", "c1.xhtml", "application/xhtml+xml", "")], [("c1", "")])}
    return write_epub(files)


class CaretFollowed(OnTheBus):
    """A screen reader moving the caret pages ahead brings that page on
    screen, and the caret stays where it was put; the focus put on a link
    pages ahead brings its page and leaves the caret alone."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.base = tempfile.mkdtemp(prefix="quirelle-caret-")
        cls.folder = program_with_page(cls.base)
        cls.book = os.path.join(cls.base, "numbers.epub")
        with open(cls.book, "wb") as f:
            f.write(numbered_book())

    def test_setting_the_caret_ten_pages_ahead_turns_the_view_to_it(self):
        with Quirelle(self.folder, args=[self.book], env=A11Y_ENV) as q:
            q.wait_event("message")
            wait_until(lambda: q.js("return ReaderApp.state().open;"), timeout=60, what="the book open")
            app = wait_until(lambda: application("quirelle"), timeout=30, what="quirelle on the bus")
            screens = wait_until(lambda: q.js("return ReaderApp.state().footer.position;"), timeout=15,
                                 what="the footer's position")
            wanted = "Paragraph 120:"

            def paragraph():
                return next((n for n in NamesAndLanguages.objects(app) if n.get_role_name() == "paragraph"
                             and text_of(Atspi.Text.get_text(n, 0, -1)).startswith(wanted)), None)
            node = wait_until(paragraph, timeout=60, interval=0.5, what="the paragraph pages ahead in the tree")
            shown = lambda: q.js("return ReaderApp.visibleText();")  # noqa: E731
            self.assertNotIn(wanted, shown(), f"already on screen ({screens})")
            self.assertTrue(Atspi.Text.set_caret_offset(node, 3))
            wait_until(lambda: wanted in shown(), timeout=15, what="the caret's page on screen")
            page = q.js("return ReaderApp.state().footer.position;")
            self.assertNotEqual(page, screens)
            q.page_screenshot(os.path.join(ARTIFACTS, "caret-followed.png"))

            # (the paragraph the caret is in, its offset there, collapsed)
            caret = lambda: q.js("""const s = ReaderApp.contentDocument().getSelection();
                return s.focusNode ? [s.focusNode.parentElement.textContent.slice(0, 14), s.focusOffset,
                                      s.isCollapsed] : null;""")  # noqa: E731
            put = [wanted, 3, True]
            wait_until(lambda: caret() == put, timeout=15, what="the caret where the screen reader put it")
            self.assertEqual(Atspi.Text.get_caret_offset(node), 3)
            self.assertIn(wanted, shown())

            # The focus on a link further on: its page is shown, the focus
            # stays on it, and the caret (which the engine drops) goes with
            # it, not to the page's top.
            link = next(n for n in NamesAndLanguages.objects(app)
                        if n.get_role_name() == "link" and text_of(n.get_name()) == "see the start")
            self.assertTrue(Atspi.Component.grab_focus(link))
            wait_until(lambda: "Paragraph 140:" in shown(), timeout=15, what="the link's page on screen")
            wait_until(lambda: q.js("""const a = ReaderApp.contentDocument().activeElement;
                                       return a && a.textContent === 'see the start';"""),
                       timeout=15, what="the focus on the link")
            wait_until(lambda: q.js("""const d = ReaderApp.contentDocument(), s = d.getSelection();
                                       return !!s.focusNode && s.isCollapsed && d.activeElement.contains(s.focusNode);"""),
                       timeout=15, what="the caret on the link")


class CaretBrowsing(unittest.TestCase):
    """F7 gives the arrows to a caret in the book: it starts on screen, the
    view follows it, Shift selects; Esc gives the arrows back to page turning."""

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="quirelle-caret-keys-")
        cls.folder = program_with_page(cls.base)
        cls.book = os.path.join(cls.base, "numbers.epub")
        with open(cls.book, "wb") as f:
            f.write(numbered_book())

    def test_f7_caret_walk_select_and_esc_back_to_pages(self):
        with Quirelle(self.folder, args=[self.book]) as q:
            q.wait_event("message")
            wait_until(lambda: q.js("return ReaderApp.state().open;"), timeout=60, what="the book open")
            q.xdotool("mousemove", "400", "400")

            def caret():
                return q.js("""const d = ReaderApp.contentDocument(), s = d.getSelection();
                    return s.focusNode ? [s.focusNode.textContent.slice(s.focusOffset, s.focusOffset + 12),
                                          s.isCollapsed, s.toString()] : null;""")
            place = lambda: q.js("return ReaderApp.state().location.current;")  # noqa: E731
            q.xdotool("key", "F7")
            wait_until(lambda: "オン" in q.js("return document.getElementById('announce').textContent;"),
                       timeout=10, what="caret browsing announced")
            self.assertTrue(caret()[0].startswith("Paragraph 0"), caret())
            start = place()
            # The arrows move the caret, not the pages.
            q.xdotool("key", "Right", "Right", "Right")
            wait_until(lambda: caret()[0].startswith("agraph 0"), timeout=10, what="the caret three characters on")
            self.assertEqual(place(), start)
            # Ctrl+End: the caret at the end of the chapter, and the view with it.
            q.xdotool("key", "ctrl+End")
            wait_until(lambda: q.js("return ReaderApp.visibleText();").rstrip().endswith("india39"), timeout=15,
                       what="the view at the caret on the last page")
            q.xdotool("key", *["shift+Left"] * len("india39"))
            wait_until(lambda: caret()[2] == "india39", timeout=10, what="Shift+← selecting")
            q.xdotool("key", "Escape")
            wait_until(lambda: "オフ" in q.js("return document.getElementById('announce').textContent;"),
                       timeout=10, what="caret browsing off")
            before = place()
            q.xdotool("key", "Left")
            wait_until(lambda: place() != before, timeout=10, what="← turning the page again")
            q.page_screenshot(os.path.join(ARTIFACTS, "caret-browsing.png"))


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
                return a && a.closest('#toc') ? (a.querySelector(':scope > .toc-label') ?? a).textContent.trim() : null;"""),
                timeout=10,
                what="focus on the first contents entry")
            self.assertEqual(focused, "第1章")
            q.xdotool("key", "Escape")
            wait_until(lambda: q.js("return document.getElementById('toc-panel').hidden;"), timeout=10,
                       what="the panel closed")
            self.assertEqual(q.js("return document.activeElement && document.activeElement.id;"), "btn-toc")
            q.page_screenshot(os.path.join(ARTIFACTS, "keyboard-walk.png"))


# What has the focus: in the page or a book document, its id, and whether
# it is drawn in the window (a book element: inside the viewer).
FOCUSED_JS = """
const shown = (el, box) => [...el.getClientRects()].some(r => r.width > 0 && r.height > 0
    && r.right > box.left && r.left < box.right && r.bottom > box.top && r.top < box.bottom);
for (const doc of ReaderApp.contentDocuments()) {
  if (!doc.hasFocus()) continue;
  const el = doc.activeElement, f = doc.defaultView.frameElement.getBoundingClientRect();
  const v = document.getElementById('viewer').getBoundingClientRect();
  return ['book', el.id || el.localName,
          shown(el, {left: v.left - f.left, right: v.right - f.left, top: v.top - f.top, bottom: v.bottom - f.top})];
}
const el = document.activeElement;
if (!el || el === document.body) return ['page', 'body', false];
return ['page', el.id || el.localName,
        shown(el, {left: 0, top: 0, right: innerWidth, bottom: innerHeight}) && el.checkVisibility()];
"""


def linked_book():
    """A chapter whose first page holds two links and a <details>, and a
    link further on."""
    text = "The river ran on past the mill and the meadows. " * 8
    body = (f'<p>{text}<a id="first" href="#later">a link</a> and <a id="second" href="#first">another</a>.</p>'
            f'<details><summary id="sum">More</summary><p>{text}</p></details>'
            + f"<p>{text * 3}</p>" * 12 + '<p id="later"><a id="far" href="#first">back</a></p>')
    files = {"META-INF/container.xml": container(),
             "OEBPS/nav.xhtml": xhtml("Contents", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>'),
             "OEBPS/c1.xhtml": xhtml("One", body),
             "OEBPS/package.opf": package("Links", "Test Writer", "en",
                                          [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                                           ("c1", "c1.xhtml", "application/xhtml+xml", "")], [("c1", "")])}
    return write_epub(files)


# The name a screen reader should hear for the element with the focus (in
# the page or a book document): its label, else its text.
FOCUSED_NAME_JS = """
let el = document.activeElement;
for (const doc of ReaderApp.contentDocuments()) if (doc.hasFocus()) el = doc.activeElement;
if (!el || el === document.body) return '';
return el.getAttribute('aria-label') || (el.labels && el.labels[0] ? el.labels[0].textContent.trim() : '')
    || el.textContent.trim();
"""


class TabCycle(OnTheBus):
    """Tab with the real keyboard, after the settings had the focus and with
    them open: round the bars and into the book's links on screen, every
    stop visible and heard by its name, and none in the window around the
    page."""

    def test_tab_goes_round_the_window_through_the_book(self):
        base = tempfile.mkdtemp(prefix="quirelle-tab-")
        folder = program_with_page(base)
        book = os.path.join(base, "links.epub")
        with open(book, "wb") as f:
            f.write(linked_book())
        with Quirelle(folder, args=[book], env=A11Y_ENV) as q:
            q.wait_event("message")
            wait_until(lambda: q.js("return ReaderApp.state().open;"), timeout=60, what="the book open")
            app = wait_until(lambda: application("quirelle"), timeout=30, what="quirelle on the bus")
            wait_until(lambda: any(n[1] == "link" and n[2] == "a link" for n in walk(app)), timeout=60,
                       interval=0.5, what="the book's links in the tree")
            heard = Heard()
            self.addCleanup(heard.close)

            def round_from(start, limit):
                """The stops Tab goes through from `start` until it is back
                there: (what FOCUSED_JS says, (role, name) heard)."""
                stops = []
                for _ in range(limit):
                    before = q.js(FOCUSED_JS)
                    q.xdotool("key", "Tab")
                    wait_until(lambda: q.js(FOCUSED_JS) != before, timeout=10, what=f"the focus to move from {before}")
                    stop = q.js(FOCUSED_JS)
                    name = q.js(FOCUSED_NAME_JS)
                    # The focus event for the stop, named as the stop is.
                    focus = wait_until(lambda: next((f for f in reversed(heard.focused()[-4:]) if f[1] == name), None),
                                       timeout=10, what=f"the focus on {stop} ({name!r}) heard")
                    if stop == start:
                        return stops
                    stops.append((stop, focus[:2]))
                self.fail(f"Tab did not come back to {start}: {stops}")

            q.xdotool("mousemove", "400", "400")
            q.xdotool("key", "ctrl+comma")
            wait_until(lambda: q.js("return !document.getElementById('settings-panel').hidden;"), timeout=10,
                       what="the settings")
            q.xdotool("key", "Escape")
            wait_until(lambda: q.js("return document.activeElement.id;") == "btn-settings", timeout=10,
                       what="the focus back on the settings button")
            first_event = len(heard.focused())
            stops = round_from(["page", "btn-settings", True], 20)
            # With the settings open, past their last control.
            q.xdotool("key", "ctrl+comma")
            start = wait_until(lambda: (lambda s: s if s[0] == "page" and s[1] != "btn-settings" else None)(
                q.js(FOCUSED_JS)), timeout=10, what="the focus in the settings")
            open_stops = round_from(start, 60)
            with open(os.path.join(ARTIFACTS, "tab-cycle.txt"), "w", encoding="utf-8") as f:
                for stop, heard_as in stops + [(["--", "settings open", ""], ())] + open_stops:
                    f.write(f"{' '.join(map(str, stop))} {heard_as}\n")
            self.assertEqual([s[1] for s, _ in stops if s[0] == "book"], ["first", "second", "sum"])
            for round_ in (stops, open_stops):
                self.assertEqual([s for s, _ in round_ if not s[2]], [])
                self.assertEqual([h for _, h in round_ if not h[1].strip() or h[0] == "filler"], [])
                self.assertIn("btn-toc", [s[1] for s, _ in round_])
            self.assertIn("btn-settings", [s[1] for s, _ in open_stops])
            # Nothing took the focus on the way unheard: no unnamed stop, not even for a moment.
            self.assertEqual([f for f in heard.focused()[first_event:] if not f[1].strip() or f[0] == "filler"], [])


class LoadingCard(OnTheBus):
    """An open that takes a while: its card reaches the tree with its text
    and every control named, and Esc gives the open up."""

    def test_card_of_a_long_open_is_named_and_esc_cancels(self):
        base = tempfile.mkdtemp(prefix="quirelle-card-")
        folder = program_with_page(base)
        first, slow = os.path.join(base, "first.epub"), os.path.join(base, "slow.epub")
        with open(first, "wb") as f:
            f.write(books.reflowable_epub3()[0])
        with open(slow, "wb") as f:
            f.write(books.epub2_ncx()[0])
        with Quirelle(folder, args=[first], env=A11Y_ENV) as q:
            q.wait_event("message")
            app = wait_until(lambda: application("quirelle"), timeout=30, what="quirelle on the bus")
            wait_until(lambda: q.js("return ReaderApp.state().open"), timeout=60, what="the book open")
            # Book frames held before they load: the open never ends by itself.
            q.js(STALL_FRAMES)
            q.test_command("open", path=slow)

            def card():
                found = {n.get_role_name(): n for n in NamesAndLanguages.objects(app)
                         if n.get_role_name() in ("status bar", "progress bar", "push button")
                         and (n.get_role_name() != "push button" or text_of(n.get_name()) == "中止")
                         and (n.get_role_name() != "status bar" or n.get_text_iface()
                              and text_of(Atspi.Text.get_text(n.get_text_iface(), 0, -1)))}
                return found if len(found) == 3 else None
            found = wait_until(card, timeout=20, interval=0.5, what="the loading card in the tree")
            self.assertEqual(text_of(Atspi.Text.get_text(found["status bar"].get_text_iface(), 0, -1)),
                             "本を開いています…")
            self.assertTrue(text_of(found["progress bar"].get_name()).strip())
            q.xdotool("key", "Escape")
            wait_until(lambda: not q.js("return ReaderApp.state().loading"), timeout=10, what="the open given up")
            self.assertEqual(q.js("return ReaderApp.state().title"), books.reflowable_epub3()[1]["title"])


class ComicSpreads(OnTheBus):
    """A fixed-layout turn loads the next spread out of sight: until it is
    in, a screen reader still has the spread on screen, and never the one
    on its way."""

    def test_the_spread_on_screen_stays_in_the_tree_while_the_next_loads(self):
        base = tempfile.mkdtemp(prefix="quirelle-comic-")
        folder = program_with_page(base)
        path = os.path.join(base, "comic.epub")
        with open(path, "wb") as f:
            f.write(books.fixed_layout(pages=8, pictures=True)[0])
        with Quirelle(folder, args=[path], env=A11Y_ENV) as q:
            q.wait_event("message")
            app = wait_until(lambda: application("quirelle"), timeout=30, what="quirelle on the bus")
            wait_until(lambda: q.js("return ReaderApp.state().open"), timeout=60, what="the book open")

            def pages():
                found = {text.strip() for _, _, _, text, _ in walk(app) if text.strip() in {f"P{i}" for i in range(1, 9)}}
                return found or None
            wait_until(lambda: pages() == {"P1", "P2"}, timeout=20, interval=0.5, what="the first spread in the tree")
            # The next spread's frames held before they load: the turn stays
            # under way.
            q.js(STALL_FRAMES)
            q.xdotool("windowfocus", "--sync", q.window_id())
            q.xdotool("key", "Right")
            wait_until(lambda: q.js("return window.__stalled"), timeout=10, what="the next spread on its way")
            self.assertEqual(pages(), {"P1", "P2"})


def dictionary_book():
    """A short vertical novel page with a word to look up."""
    body = '<p id="say">彼は何か言いかけて、やめた。</p><p>夜が明けた。</p>'
    head = "<style>html { writing-mode: vertical-rl; -webkit-writing-mode: vertical-rl; }</style>"
    files = {"META-INF/container.xml": container(),
             "OEBPS/c1.xhtml": xhtml("言葉", body, lang="ja", head_extra=head),
             "OEBPS/nav.xhtml": xhtml("目次", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">一</a></li></ol></nav>',
                                      lang="ja")}
    files["OEBPS/package.opf"] = package(
        "言葉", "試験", "ja", [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                            ("c1", "c1.xhtml", "application/xhtml+xml", "")],
        [("c1", "")], spine_attrs=' page-progression-direction="rtl"')
    return write_epub(files)


class DictionaryDialog(OnTheBus):
    """A word looked up from the keyboard (caret browsing, Ctrl+D): the
    pop-up takes the focus as a dialog named by the word found and described
    by its first sense; Esc gives the focus back to the book."""

    def test_caret_and_ctrl_d_are_heard_as_the_words_dialog_and_esc_goes_back(self):
        base = tempfile.mkdtemp(prefix="quirelle-dictionary-")
        folder = program_with_page(base)
        path = os.path.join(base, "言葉.epub")
        with open(path, "wb") as f:
            f.write(dictionary_book())
        with Quirelle(folder, args=[path], env=A11Y_ENV) as q:
            q.wait_event("message")
            app = wait_until(lambda: application("quirelle"), timeout=30, what="quirelle on the bus")
            wait_until(lambda: q.js("return ReaderApp.state().open;"), timeout=60, what="the book open")
            heard = Heard()
            self.addCleanup(heard.close)
            q.xdotool("key", "F7")
            wait_until(lambda: "オン" in q.js("return document.getElementById('announce').textContent;"),
                       timeout=10, what="caret browsing on")
            # The caret before 言, where the arrows would have taken it.
            q.js("""const d = ReaderApp.contentDocument(), t = d.getElementById('say').firstChild
                d.defaultView.focus(); d.getSelection().collapse(t, 4)""")
            q.xdotool("key", "ctrl+d")
            name = "辞書：言いかける（いいかける）"
            wait_until(lambda: any(role == "dialog" and n == name for role, n, _ in heard.focused()), timeout=30,
                       what="the dialog taking the focus with the word's name")
            dialog = wait_until(lambda: next((n for n in NamesAndLanguages.objects(app)
                                              if n.get_role_name() == "dialog" and text_of(n.get_name()) == name),
                                             None), timeout=10, interval=0.5, what="the dialog in the tree")
            self.assertIn("to start to say", text_of(dialog.get_description()))
            q.page_screenshot(os.path.join(ARTIFACTS, "dictionary-dialog.png"))
            q.xdotool("key", "Escape")
            wait_until(lambda: not q.js("return ReaderApp.dictionaryState().open;"), timeout=10,
                       what="the dialog closed")
            wait_until(lambda: q.js("return ReaderApp.contentDocument().hasFocus();"), timeout=10,
                       what="the focus back in the book")
            self.assertEqual(q.js("""const s = ReaderApp.contentDocument().getSelection()
                return s.anchorNode.parentElement.id + ':' + s.anchorOffset"""), "say:4")

    def test_the_context_menu_of_a_selection_looks_it_up(self):
        base = tempfile.mkdtemp(prefix="quirelle-dictionary-menu-")
        folder = program_with_page(base)
        path = os.path.join(base, "言葉.epub")
        with open(path, "wb") as f:
            f.write(dictionary_book())
        with Quirelle(folder, args=[path]) as q:
            q.wait_event("message")
            wait_until(lambda: q.js("return ReaderApp.state().open;"), timeout=60, what="the book open")
            # Where the page is on the screen: a pointer moved over it says.
            q.js("window.__at = null; document.addEventListener('mousemove', e => { window.__at = [e.clientX, e.clientY] })")
            q.xdotool("mousemove", "300", "60")
            at = wait_until(lambda: q.js("return window.__at;"), timeout=10, what="the pointer over the page")
            dx, dy = 300 - at[0], 60 - at[1]
            word = q.js("""const d = ReaderApp.contentDocument(), t = d.getElementById('say').firstChild
                const r = d.createRange(); r.setStart(t, 4); r.setEnd(t, 9)
                d.defaultView.focus(); const s = d.getSelection(); s.removeAllRanges(); s.addRange(r)
                const b = r.getClientRects()[0], f = d.defaultView.frameElement.getBoundingClientRect()
                return [f.left + (b.left + b.right) / 2, f.top + b.top + 8]""")
            windows = len(q.visible_windows())
            q.xdotool("mousemove", str(int(word[0] + dx)), str(int(word[1] + dy)), "click", "3")
            wait_until(lambda: len(q.visible_windows()) > windows, timeout=10, what="the context menu")
            # Opened by the mouse, the menu's last item is one Up away: 辞書.
            q.xdotool("key", "Up", "Return")
            q.wait_event("context-look-up", timeout=10)
            wait_until(lambda: q.js("return ReaderApp.dictionaryState().shown?.headword;") == "言いかける", timeout=30,
                       what="the word looked up from the menu")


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
