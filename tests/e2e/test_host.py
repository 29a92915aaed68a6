# SPDX-License-Identifier: MIT
"""The real program under Xvfb with the real engine and a stand-in reader:
window, menu, page loading, reset, origin rules and the hand-over of books."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing.program import (BUILD_DIR, Quirelle, events_of, program_folder, sha256_of,  # noqa: E402
                                      web_processes_of)
from quirelle_testing.waiting import wait_until  # noqa: E402

ARTIFACTS = os.environ.get("QUIRELLE_ARTIFACTS", tempfile.mkdtemp(prefix="quirelle-artifacts-"))
READER_URL = "quirelle://quirelle.invalid/index.html"

# Where 「操作」 is drawn (window at 0,0 under a bare X server).
MENU_BAR = (20, 14)
# The entries of 「操作」 from the top, separators aside.
MENU_ENTRIES = ["リセット", "開く", "exit"]


def choose_menu(q, entry):
    """Chooses an entry of 「操作」 the way a keyboard user does: F10 opens
    the menu bar, the arrows walk the entries, Return chooses. Each key goes
    only once the menu says it is on screen."""
    q.xdotool("mousemove", "400", "400")  # keys go to the window under the pointer
    shown = len(q.events("menu-shown"))
    hidden = len(q.events("menu-hidden"))
    q.xdotool("key", "F10")
    q.wait_event("menu-shown", shown + 1, timeout=15)
    q.xdotool("key", *["Down"] * (MENU_ENTRIES.index(entry) + 1), "Return")
    q.wait_event("menu-hidden", hidden + 1, timeout=15)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def deliveries(q):
    return q.js("return (window.received || []).filter(e => e.done);")


def wait_deliveries(q, count, timeout=60):
    return wait_until(lambda: len(deliveries(q)) >= count and deliveries(q), timeout=timeout,
                      what=f"{count} books in the page")


def pixel_at(q, x, y):
    """The screen's colour at (x, y)."""
    width = int(q.xdotool("getdisplaygeometry").split()[0])
    raw = q.screen_rgb()
    at = (y * width + x) * 3
    return tuple(raw[at:at + 3])


def book_scripts(q):
    return [d for d in q.events("script") if "window.postMessage(" in d]


class WindowAndPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="quirelle-e2e-")

    def test_window_menu_and_view_size(self):
        folder = program_folder(self.base, "plain")
        with Quirelle(folder) as q:
            q.wait_event("message")
            # The menu model as GTK shows it: texts, order and separators.
            self.assertEqual(q.events("menu"), ["操作: | リセット | - | 開く | - | quirelle を終了"])
            self.assertEqual(q.js("return [innerWidth, innerHeight];"), [915, 684])
            self.assertEqual(q.js("return document.title;"), "test reader")
            self.assertEqual(q.xdotool("getwindowname", q.window_id()).strip(), "Quirelle")
            before = q.screen_rgb()
            q.xdotool("mousemove", *map(str, MENU_BAR), "click", "1")
            q.wait_event("menu-shown")
            menu = wait_until(q.dialog_windows, timeout=15, what="the menu's window")
            q.wait_drawn(menu[0], before)
            shot = os.path.join(ARTIFACTS, "menu-open.png")
            q.screenshot(shot)
            # The caption does not follow the page's title. The engine tells
            # the host of a new title before it passes on a message posted
            # after it, so once the marker is in, a caption that followed
            # would have changed.
            q.js("document.title = 'something else';")
            q.mark()
            self.assertEqual(q.xdotool("getwindowname", q.window_id()).strip(), "Quirelle")
            q.xdotool("key", "Escape")

    def test_page_served_from_folder_with_spaces_and_japanese_name(self):
        folder = program_folder(self.base, "本棚 with spaces")
        os.symlink("/etc", os.path.join(folder, "escape"))
        os.makedirs(os.path.join(folder, "sub"))
        with Quirelle(folder) as q:
            q.wait_event("message")
            self.assertEqual(q.events("map"), [f"quirelle.invalid {folder}/"])
            self.assertEqual(q.js("return location.href;"), READER_URL)
            statuses = q.js_async("""
                const done = arguments[arguments.length - 1];
                const paths = ['reader.js', 'missing.js', 'escape/hostname', '%2e%2e/%2e%2e/etc/hostname',
                               'sub', 'a%2fb', 'quirelle'];
                Promise.all(paths.map(p => fetch(p).then(r => r.status, () => 'error')))
                  .then(s => done(Object.fromEntries(paths.map((p, i) => [p, s[i]]))));
            """)
            self.assertEqual(statuses["reader.js"], 200)
            self.assertEqual(statuses["missing.js"], 404)
            for hostile in ("escape/hostname", "%2e%2e/%2e%2e/etc/hostname", "sub", "a%2fb"):
                self.assertIn(statuses[hostile], (403, 404), hostile)
            module = q.js_async("""
                const done = arguments[arguments.length - 1];
                import('./probe.mjs').then(m => done(m.probe), e => done(String(e)));
            """)
            self.assertEqual(module, "module-ok")

    def test_reset_reload_and_engine_shortcut_each_post_loaded_once(self):
        folder = program_folder(self.base, "reset")
        with Quirelle(folder) as q:
            q.wait_event("message")
            q.js("window.marker = 1;")
            choose_menu(q, "リセット")
            q.wait_event("message", 2)
            self.assertIsNone(q.js("return window.marker;"))
            q.xdotool("mousemove", "400", "400", "click", "1")
            q.xdotool("key", "F5")
            q.wait_event("message", 3)
            before = q.mark()
            # Each load posts "loaded" once; only the reset navigates and
            # sends the cleanup script.
            self.assertEqual(len(events_of(before, "message")), 3)
            self.assertEqual(len(events_of(before, "navigate")), 2)
            self.assertEqual(sum("ReaderApp.cleanup" in s for s in events_of(before, "script")), 2)

    def test_navigations_out_of_the_reader_origin_are_refused(self):
        folder = program_folder(self.base, "origin")
        with Quirelle(folder) as q:
            q.wait_event("message")
            # (Top-level data: and file: pages are blocked by the engine itself.)
            q.js("location.href = 'data:text/html,<p>x</p>';")
            q.js("location.href = 'file:///etc/hostname';")
            for target in ("https://example.invalid/", "about:config"):
                q.js("location.href = arguments[0];", target)
                wait_until(lambda: any(target in r for r in q.events("refused-navigation")),
                           what=f"refusal of {target}")
            # Frame content aimed at the whole view is stopped too.
            blob = q.js("""const url = URL.createObjectURL(new Blob(['<p>x</p>'], {type: 'text/html'}));
                           location.href = url; return url;""")
            wait_until(lambda: blob in q.events("refused-navigation"), what="refusal of a blob page")
            # No new window either: the view has nowhere to show one. (The
            # engine asks the host about a new window before it passes on a
            # message posted after the call.)
            q.js("window.open('https://example.invalid/popup');")
            q.mark()
            self.assertEqual(q.js("return location.href;"), READER_URL)
            self.assertEqual(q.events("link-asked"), [])  # nothing opens without a click
            # The http form of the reader's own address is mapped, not refused.
            q.js("location.href = 'http://quirelle.invalid/index.html';")
            q.wait_event("message", 2)
            self.assertEqual(q.js("return location.href;"), READER_URL)

    def test_only_the_readers_top_frame_reaches_the_host(self):
        folder = program_folder(self.base, "frames")
        # A frame page of the reader's own folder whose script tries every
        # road to the host and reports what it found to its parent.
        write(os.path.join(folder, "frame.html"),
              b'<!doctype html><meta charset="utf-8"><script src="frame.js"></script>')
        write(os.path.join(folder, "frame.js"), b"""
            const handler = window.webkit?.messageHandlers?.quirelleHost;
            try { handler?.postMessage('"loaded"'); } catch {}
            try { window.chrome?.webview?.postMessage('loaded'); } catch {}
            try { document.dispatchEvent(new CustomEvent('quirelle-host-message', {detail: '"loaded"'})); } catch {}
            parent.postMessage({frame: location.href, handler: typeof handler,
                                chrome: typeof window.chrome}, '*');
        """)
        with Quirelle(folder) as q:
            q.wait_event("message")
            self.assertEqual(q.js("return typeof window.webkit?.messageHandlers?.quirelleHost;"), "undefined")
            reports = q.js_async("""const done = arguments[arguments.length - 1];
                const seen = [];
                addEventListener('message', e => { if (e.data?.frame) seen.push(e.data);
                                                   if (seen.length === 2) done(seen); });
                for (const sandbox of ['allow-scripts', null]) {
                    const f = document.createElement('iframe');
                    if (sandbox) f.setAttribute('sandbox', sandbox);
                    f.src = 'frame.html';
                    document.body.append(f);
                }""")
            self.assertEqual(len(reports), 2)
            for report in reports:
                self.assertEqual((report["handler"], report["chrome"]), ("undefined", "undefined"), report)
            # Nothing the frames sent reached the host as the reader's "loaded".
            before = q.mark()
            self.assertEqual(len([e for e in events_of(before, "message") if "loaded" in e]), 1)
            self.assertEqual(events_of(before, "open"), [])

    def test_nothing_leaves_the_machine(self):
        # A listener on the loopback stands for the web: whatever the page or
        # a book asks of the network must not reach it, even what the page's
        # content security policy does not cover (preconnect).
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.settimeout(0.2)
        port = listener.getsockname()[1]
        folder = program_folder(self.base, "network")
        with Quirelle(folder) as q, listener:
            q.wait_event("message")
            q.js("""for (const host of ['127.0.0.1', 'localhost']) {
                        for (const rel of ['preconnect', 'dns-prefetch', 'prefetch', 'preload']) {
                            const link = document.createElement('link');
                            link.rel = rel; link.as = 'image';
                            link.href = `http://${host}:${arguments[0]}/${rel}`;
                            document.head.append(link);
                        }
                        const img = new Image(); img.src = `http://${host}:${arguments[0]}/img`;
                    }""", port)
            q.mark()
            connections = []
            deadline = time.monotonic() + 3  # a preconnect comes within milliseconds
            while time.monotonic() < deadline:
                try:
                    connections.append(listener.accept()[0])
                except socket.timeout:
                    pass
            for c in connections:
                c.close()
            self.assertEqual(connections, [])

    def test_a_clicked_web_link_opens_only_after_the_user_agrees(self):
        folder = program_folder(self.base, "link")
        # A desktop with no browser: the data folders hold everything but
        # the applications (which also keeps a real browser from starting).
        data = os.path.join(self.base, "no-applications")
        os.makedirs(data, exist_ok=True)
        for entry in ("glib-2.0", "icons", "themes", "mime", "fonts"):
            if os.path.exists(f"/usr/share/{entry}") and not os.path.exists(os.path.join(data, entry)):
                os.symlink(f"/usr/share/{entry}", os.path.join(data, entry))
        with Quirelle(folder, env={"XDG_DATA_DIRS": data, "XDG_DATA_HOME": data}) as q:
            q.wait_event("message")
            target = "https://example.invalid/a?b=c#d"
            q.js("""const a = document.createElement('a');
                    a.href = arguments[0]; a.textContent = 'link';
                    a.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px;display:block';
                    document.body.append(a);""", target)
            # The window is at the screen's corner: under the menu bar, the
            # link covers the view's top 200 pixels.
            x, y = 0, MENU_BAR[1] * 2
            for answer, outcome in (("Escape", "link-declined"), ("alt+o", "link-opened")):
                q.xdotool("mousemove", str(x + 150), str(y + 100), "click", "1")
                asked = q.wait_event("link-asked", 1 + (outcome == "link-opened"))
                self.assertEqual(asked[-1], target)
                wait_until(q.dialog_windows, timeout=15, what="the question")
                q.xdotool("key", *answer.split())
                self.assertEqual(q.wait_event(outcome)[0], target)
                wait_until(lambda: not q.dialog_windows() or q.events("link-failed"), what="the question to close")
            # Nothing could open it: the reader is told so, with the address.
            self.assertTrue(q.wait_event("link-failed")[0].startswith(target + " "))
            told = q.wait_event("error-box")[-1]
            self.assertIn("このリンクを開けませんでした", told)
            self.assertIn(target, told)
            wait_until(q.dialog_windows, what="the message")
            q.xdotool("key", "Return")
            wait_until(lambda: not q.dialog_windows(), what="the message to close")
            self.assertEqual(q.js("return location.href;"), READER_URL)

    def test_full_screen_hides_the_menu_bar_until_it_ends(self):
        folder = program_folder(self.base, "fullscreen")
        with Quirelle(folder) as q:
            q.wait_event("message")
            # Full screen needs a user's click: a button over the view's top.
            q.js("""const b = document.createElement('button'); b.textContent = 'full';
                    b.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px';
                    b.onclick = () => document.documentElement.requestFullscreen();
                    document.body.append(b);""")
            menu_before = pixel_at(q, *MENU_BAR)
            q.xdotool("mousemove", "150", str(MENU_BAR[1] * 4), "click", "1")
            self.assertEqual(q.wait_event("fullscreen")[0], "1")
            # The menu bar's place now shows the page. (The bare X server has
            # no window manager to make the window itself full screen.)
            wait_until(lambda: pixel_at(q, *MENU_BAR) != menu_before, timeout=15, what="the menu bar to go")
            q.xdotool("key", "Escape")
            self.assertEqual(q.wait_event("fullscreen", 2)[1], "0")
            wait_until(lambda: pixel_at(q, *MENU_BAR) == menu_before, timeout=15,
                       what="the menu bar to come back")
            choose_menu(q, "リセット")  # and it works
            q.wait_event("message", 2)

    def test_engine_shortcuts_and_light_scheme(self):
        folder = program_folder(self.base, "keys")
        # A dark desktop theme must not reach the page.
        with Quirelle(folder, env={"GTK_THEME": "Adwaita:dark"}) as q:
            q.wait_event("message")
            self.assertFalse(q.js("return matchMedia('(prefers-color-scheme: dark)').matches;"))
            self.assertTrue(q.js("return matchMedia('(prefers-color-scheme: light)').matches;"))
            q.xdotool("mousemove", "400", "400", "click", "1")
            q.xdotool("key", "ctrl+plus")
            wait_until(lambda: q.js("return innerWidth;") < 915, timeout=5, what="zoom in")
            q.xdotool("key", "ctrl+0")
            wait_until(lambda: q.js("return innerWidth;") == 915, timeout=5, what="zoom reset")
            q.xdotool("key", "ctrl+minus")
            wait_until(lambda: q.js("return innerWidth;") > 915, timeout=5, what="zoom out")
            q.xdotool("key", "ctrl+0")
            # The developer tools open docked, taking part of the view.
            q.xdotool("key", "F12")
            wait_until(lambda: q.js("return innerHeight;") < 684 or q.js("return innerWidth;") < 915,
                       timeout=15, what="the inspector")
            q.screenshot(os.path.join(ARTIFACTS, "inspector.png"))

    def test_a_start_without_display_fails_with_a_message(self):
        folder = program_folder(self.base, "nodisplay")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([os.path.join(folder, "quirelle")], env=env, capture_output=True, text=True,
                                timeout=30)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("quirelle: cannot open the display", result.stderr)

    def test_exit_entry_ends_the_program(self):
        folder = program_folder(self.base, "exit")
        with Quirelle(folder, webdriver=False) as q:
            q.wait_event("message")
            choose_menu(q, "exit")
            q.wait_event("closing", timeout=10)
            self.assertEqual(q.process.wait(timeout=15), 0)

    def kill_web_processes(self, q, ends):
        children = web_processes_of(q.process.pid if q.process else q.pid())
        self.assertTrue(children, "no web process found")
        for pid in children:
            os.kill(int(pid), signal.SIGKILL)
        q.wait_event("web-process-terminated", ends)

    def test_the_reader_comes_back_by_itself_after_the_web_process_dies(self):
        folder = program_folder(self.base, "crash")
        with Quirelle(folder, webdriver=False) as q:
            q.wait_event("message")
            self.kill_web_processes(q, 1)
            # The user is told, and the reader is loaded again behind the box.
            self.assertIn("予期せず終了しました", q.wait_event("error-box")[0])
            q.wait_event("message", 2)
            q.xdotool("mousemove", "400", "400")
            q.xdotool("key", "Return")  # dismiss the box
            wait_until(lambda: not q.dialog_windows(), timeout=15, what="the box to close")
            choose_menu(q, "リセット")
            q.wait_event("message", 3)
            self.assertIsNone(q.process.poll())

    def test_a_command_line_book_that_ends_the_web_process_twice_is_not_handed_over_again(self):
        book = write(os.path.join(self.base, "killer.epub"), os.urandom(3000))
        folder = program_folder(self.base, "crash-loop")
        # (No WebDriver: its session ends with the web process.)
        with Quirelle(folder, args=[book], webdriver=False) as q:
            for end in (1, 2):
                q.wait_event("message", end)
                wait_until(lambda: len(book_scripts(q)) >= end, timeout=30, what=f"hand-over {end}")
                self.kill_web_processes(q, end)
                boxes = q.wait_event("error-box", end)
                self.assertIn(book, boxes[end - 1])
            self.assertIn("自動では開きません", boxes[1])
            # The reader is back, and stays without the book: neither its
            # "loaded" nor a reset chosen after it hands the book over.
            q.wait_event("message", 3)
            q.xdotool("mousemove", "400", "400")
            for _ in boxes:
                q.xdotool("key", "Return")
            wait_until(lambda: not q.dialog_windows(), timeout=15, what="the boxes to close")
            choose_menu(q, "リセット")
            q.wait_event("message", 4)
            choose_menu(q, "リセット")  # a later event than the last "loaded"
            self.assertEqual(q.events("open"), [book, book])
            self.assertEqual(len(book_scripts(q)), 2)
            self.assertIsNone(q.process.poll())


class HandOver(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="quirelle-e2e-")
        cls.books = os.path.join(cls.base, "books")
        os.makedirs(cls.books)

    def check_delivered(self, entry, path):
        self.assertEqual(entry["keys"], ["type", "file", "path"])
        self.assertEqual(entry["path"], path)
        self.assertEqual(entry["size"], os.path.getsize(path))
        self.assertEqual(entry["sha256"], sha256_of(path))

    def test_books_arrive_byte_exact(self):
        sizes = {"empty": 0, "one-line": 57, "one-line-and-one": 58, "few-mb": 3 * 1024 * 1024 + 1}
        paths = {name: write(os.path.join(self.books, f"{name}.epub"), os.urandom(size))
                 for name, size in sizes.items()}
        folder = program_folder(self.base, "bytes")
        with Quirelle(folder) as q:
            q.wait_event("message")
            for i, name in enumerate(sizes):
                q.test_command("open", path=paths[name])
                got = wait_deliveries(q, i + 1)
                self.check_delivered(got[i], paths[name])
            lines = {d["path"]: d["crlfLines"] for d in deliveries(q)}
            self.assertEqual(lines[paths["empty"]], 0)
            self.assertEqual(lines[paths["one-line"]], 1)
            self.assertEqual(lines[paths["one-line-and-one"]], 1)

    def test_paths_with_spaces_japanese_and_emoji(self):
        folder = program_folder(self.base, "names")
        for name in ("a book with spaces.epub", "吾輩は猫である.epub", "📚 shelf.epub"):
            path = write(os.path.join(self.books, name), b"PK\x03\x04 not really a book")
            with Quirelle(folder, args=[path]) as q:
                self.check_delivered(wait_deliveries(q, 1)[0], path)

    def test_command_line_book_follows_every_load_and_only_exact_loaded(self):
        path = write(os.path.join(self.books, "argument.epub"), os.urandom(1000))
        folder = program_folder(self.base, "argument")
        with Quirelle(folder, args=[path]) as q:
            self.check_delivered(wait_deliveries(q, 1)[0], path)
            for value in ("Loaded", " loaded", "loaded ", 42, {"loaded": True}, None, ["loaded"], True):
                q.js("chrome.webview.postMessage(arguments[0]);", value)
            # The host decides on each message as it arrives: a hand-over
            # started by any of them would show as an "open" before the marker.
            before = q.mark()
            self.assertEqual(events_of(before, "open"), [path])
            self.assertEqual(len(book_scripts(q)), 1)
            # The positive control: the exact string hands the book over again.
            q.js("chrome.webview.postMessage('loaded');")
            wait_deliveries(q, 2)
            # And the reset reloads the page, which asks again.
            choose_menu(q, "リセット")
            self.check_delivered(wait_deliveries(q, 1)[0], path)
            self.assertEqual(len(book_scripts(q)), 3)

    def test_missing_or_unusable_command_line_book_does_nothing(self):
        folder = program_folder(self.base, "missing")
        os.symlink(os.path.join(self.books, "nowhere.epub"), os.path.join(self.books, "broken-link.epub"))
        for argument in (os.path.join(self.books, "nowhere.epub"), self.books,
                         os.path.join(self.books, "broken-link.epub"), ""):
            with Quirelle(folder, args=[argument]) as q:
                q.wait_event("message")
                # "loaded" is where the host would start a hand-over of the
                # argument: none may have started by the marker after it.
                before = q.mark()
                self.assertEqual(events_of(before, "open"), [], argument)
                self.assertEqual(book_scripts(q), [], argument)
                self.assertEqual(q.events("error-box"), [], argument)

    def test_failed_hand_over_shows_an_error_and_the_window_stays_usable(self):
        fifo = os.path.join(self.books, "pipe.epub")
        os.mkfifo(fifo)
        good = write(os.path.join(self.books, "good.epub"), os.urandom(5000))
        cases = {os.path.join(self.books, "gone.epub"): "見つかりません",
                 self.books: "フォルダー",
                 fifo: "通常のファイルではありません",
                 os.path.join(self.books, "no-folder", "x.epub"): "フォルダーが見つかりません"}
        folder = program_folder(self.base, "errors")
        with Quirelle(folder) as q:
            q.wait_event("message")
            for i, (path, reason) in enumerate(cases.items()):
                q.test_command("open", path=path)
                boxes = q.wait_event("error-box", i + 1)
                self.assertIn(path, boxes[i])
                self.assertIn(reason, boxes[i])
            q.xdotool("key", "Return")  # dismiss one box; the rest stay harmless
            q.test_command("open", path=good)
            self.check_delivered(wait_deliveries(q, 1)[0], good)
            self.assertEqual(len(book_scripts(q)), 1)

    def test_books_opened_in_quick_succession_all_arrive_once(self):
        big = write(os.path.join(self.books, "big.epub"), os.urandom(8 * 1024 * 1024))
        small = write(os.path.join(self.books, "small.epub"), os.urandom(100))
        folder = program_folder(self.base, "succession")
        with Quirelle(folder) as q:
            q.wait_event("message")
            q.js("""chrome.webview.postMessage({quirelleTest: 'open', path: arguments[0]});
                    chrome.webview.postMessage({quirelleTest: 'open', path: arguments[1]});""", big, small)
            wait_deliveries(q, 2)
            # Both hand-overs started before the marker; each has its one
            # script, and the engine has run every script it was given.
            before = q.mark()
            self.assertEqual(sorted(events_of(before, "open")), sorted([big, small]))
            self.assertEqual(len(book_scripts(q)), 2)
            wait_until(lambda: len(q.events("script-done")) == len(q.events("script")), timeout=30,
                       what="the engine done with every script")
            got = deliveries(q)
            self.assertEqual(sorted(d["path"] for d in got), sorted([big, small]))
            for entry in got:
                self.check_delivered(entry, entry["path"])
            # The view hands scripts to the engine one at a time.
            flow = [e for e, _ in q.trace() if e in ("script", "script-done")]
            self.assertEqual(flow, ["script", "script-done"] * (len(flow) // 2))

    def test_files_dropped_from_outside_open_the_first_as_a_book(self):
        first = write(os.path.join(self.books, "dropped first.epub"), os.urandom(2048))
        second = write(os.path.join(self.books, "dropped second.epub"), os.urandom(99))
        folder = program_folder(self.base, "drop")
        drag_source = os.path.join(BUILD_DIR, "tools", "quirelle_drag_source")
        with Quirelle(folder) as q:
            q.wait_event("message")
            source = subprocess.Popen([drag_source, first, second], env=q.env)
            try:
                window = q.window_id("drag-source")
                # Without a window manager the move takes effect at once; the
                # press below must land on the window where it now is.
                q.xdotool("windowmove", window, "1000", "100")
                wait_until(lambda: q.window_position(window) == (1000, 100), timeout=10,
                           what="the drag source in place")
                # Press on the source, travel onto the reader, let go. The
                # pauses are pacing, not waiting for a result: the source
                # starts its drag only after motion past the drag threshold,
                # and the drop target answers each position asynchronously
                # (the engine asks its web process); a release that comes
                # before the target has accepted the last position cancels
                # the drop. Nothing in the trace tells when that answer has
                # reached the source.
                q.xdotool("mousemove", "1080", "190", "mousedown", "1")
                for x in range(1070, 380, -40):
                    q.xdotool("mousemove", str(x), "300")
                    time.sleep(0.03)
                q.xdotool("mousemove", "400", "400")
                time.sleep(0.3)
                q.xdotool("mouseup", "1")
                self.check_delivered(wait_deliveries(q, 1)[0], first)
            finally:
                source.terminate()
                source.wait(timeout=10)
            # One drop, one book: the second file was not opened, and the
            # engine did not take the drop itself.
            before = q.mark()
            self.assertEqual(events_of(before, "dropped"), [first])
            self.assertEqual(events_of(before, "open"), [first])
            self.assertEqual(len(deliveries(q)), 1)
            self.assertEqual(q.js("return location.href;"), READER_URL)

    def test_open_dialog_opens_the_typed_file_and_remembers_it(self):
        path = write(os.path.join(self.books, "chosen.epub"), os.urandom(777))
        folder = program_folder(self.base, "dialog")
        with Quirelle(folder) as q:
            q.wait_event("message")
            choose_menu(q, "開く")
            q.wait_event("dialog-shown")
            wait_until(q.dialog_windows, timeout=15, what="the open dialog")
            q.choose_in_open_dialog(path)
            self.check_delivered(wait_deliveries(q, 1)[0], path)
            self.assertEqual(q.events("dialog-chosen"), [path])
            # Opened again, the dialog has the last file selected: confirming
            # it at once opens the same book.
            before = q.screen_rgb()
            choose_menu(q, "開く")
            q.wait_event("dialog-shown", 2)
            dialog = wait_until(q.dialog_windows, timeout=15, what="the open dialog")[0]
            q.wait_drawn(dialog, before)
            q.screenshot(os.path.join(ARTIFACTS, "dialog-second.png"))
            q.confirm_open_dialog()
            wait_deliveries(q, 2)
            self.assertEqual(q.events("dialog-chosen"), [path, path])


if __name__ == "__main__":
    unittest.main(verbosity=2)
