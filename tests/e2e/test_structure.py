# SPDX-License-Identifier: MIT
"""The reader's own structure as a screen reader gets it from the desktop's
accessibility tree: the contents as a tree with levels and folds, the side
panels as landmarks named by their headings, and every control named in the
reader's language.

Runs with Debian's python3 inside its own session bus, like
test_accessibility.py.
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing.epub import container, package, write_epub, xhtml  # noqa: E402
from quirelle_testing.program import Quirelle, program_with_page  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402
from test_accessibility import A11Y_ENV, OnTheBus, application, text_of  # noqa: E402

import gi  # noqa: E402
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def nested_book():
    nav = ('<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a><ol><li><a href="c1.xhtml#a">One A</a></li>'
           '<li><a href="c1.xhtml#b">One B</a></li></ol></li><li><a href="c2.xhtml">Two</a></li></ol></nav>')
    files = {"META-INF/container.xml": container(), "OEBPS/nav.xhtml": xhtml("Contents", nav),
             "OEBPS/c1.xhtml": xhtml("One", '<h1 id="a">One A</h1><p>aaa</p><h2 id="b">One B</h2><p>bbb</p>'),
             "OEBPS/c2.xhtml": xhtml("Two", "<h1>Two</h1><p>two</p>"),
             "OEBPS/package.opf": package("Tree", "W", "en",
                                          [("nav", "nav.xhtml", "application/xhtml+xml", "nav"),
                                           ("c1", "c1.xhtml", "application/xhtml+xml", ""),
                                           ("c2", "c2.xhtml", "application/xhtml+xml", "")],
                                          [("c1", ""), ("c2", "")])}
    return write_epub(files)


def nodes(node, depth=0):
    """(node, role, name, attributes, states) of `node` and all below it."""
    try:
        role = node.get_role_name()
        name = text_of(node.get_name())
        attrs = node.get_attributes() or {}
        states = {s.value_nick for s in node.get_state_set().get_states()}
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    yield node, role, name, attrs, states
    for i in range(count):
        try:
            yield from nodes(node.get_child_at_index(i), depth + 1)
        except gi.repository.GLib.Error:
            continue


class Structure(OnTheBus):
    def test_contents_tree_named_panels_and_the_search_fields_clear_button(self):
        base = tempfile.mkdtemp(prefix="quirelle-structure-")
        folder = program_with_page(base)
        book = os.path.join(base, "tree.epub")
        with open(book, "wb") as f:
            f.write(nested_book())
        with Quirelle(folder, args=[book], webdriver=False, env=A11Y_ENV) as q:
            q.wait_event("message")
            app = wait_until(lambda: application("quirelle"), what="quirelle on the bus")
            q.xdotool("mousemove", "400", "400")
            q.xdotool("key", "ctrl+t")

            def tree():
                found = [(role, name, attrs.get("level"), states) for _, role, name, attrs, states in nodes(app)
                         if role == "tree item"]
                return found if len(found) == 4 else None
            items = wait_until(tree, interval=0.5, what="four entries of the contents as tree items")
            self.assertEqual([(name, level) for _, name, level, _ in items],
                             [("One", "1"), ("One A", "2"), ("One B", "2"), ("Two", "1")])
            # A branch says that it folds and is open; a leaf says neither.
            self.assertLessEqual({"expandable", "expanded"}, items[0][3])
            self.assertNotIn("expandable", items[3][3])
            trees = [name for _, role, name, _, _ in nodes(app) if role == "tree"]
            self.assertEqual(trees, ["目次"])

            # Each panel, once open, is a landmark with its heading's name.
            for keys, name in (("ctrl+t", "目次"), ("ctrl+f", "本文を検索"), ("ctrl+comma", "表示設定")):
                with self.subTest(panel=name):
                    if keys != "ctrl+t":
                        q.xdotool("key", keys)
                    wait_until(lambda: name in [n for _, role, n, _, _ in nodes(app) if role == "landmark"],
                               interval=0.5, what=f"the landmark {name}")
            unnamed = [attrs.get("tag") for _, role, n, attrs, _ in nodes(app) if role == "landmark" and not n
                       and attrs.get("xml-roles") not in ("banner", "main", "contentinfo")]
            self.assertEqual(unnamed, [])

            # The search field's clear button, in the reader's language.
            q.xdotool("key", "ctrl+f")
            wait_until(lambda: any(role == "entry" and n == "検索する語句" and "focused" in states
                                   for _, role, n, _, states in nodes(app)),
                       interval=0.5, what="the focus in the search field")
            q.xdotool("type", "aaa")

            def clear_button():
                names = [n for _, role, n, _, _ in nodes(app) if role == "push button"]
                return names if "検索語を消す" in names else None
            names = wait_until(clear_button, interval=0.5, what="the clear button")
            self.assertNotIn("cancel", names)


if __name__ == "__main__":
    unittest.main()
