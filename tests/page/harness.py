# SPDX-License-Identifier: MIT
"""Runs the built reader page in the real engine for tests and benchmarks.

Starts a private X server (Xvfb), WebKitWebDriver and a loopback HTTP server
for the built page, opens a WebDriver session on Debian's MiniBrowser and
hands books to the page the way the host does: by evaluating
`window.postMessage({"type":"epub_path","file":...,"path":...})`.

A second harness, HostHarness, runs the same page inside the test build of
the real program (quirelle_testing.program in tests/support): the page is
then served by the host at quirelle://quirelle.invalid/ and books are read
and handed over by the host itself.

Environment:
  QUIRELLE_PAGE_DIR      folder holding the built page (index.html); built
                         into a temporary folder with page/build.mjs when unset.
  QUIRELLE_PAGE_BACKEND  "host" or "minibrowser"; by default the real program
                         when its test build exists, else MiniBrowser.
  QUIRELLE_BUILD_DIR     the test build (default: build-test in the checkout).
  QUIRELLE_USE_DISPLAY   set: MiniBrowser uses $DISPLAY instead of an Xvfb
                         of its own.
"""
import base64
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from quirelle_testing import program  # noqa: E402
from quirelle_testing.display import Xvfb  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402
from quirelle_testing.webdriver import WebKitWebDriver  # noqa: E402

# Holds every book frame before it loads: an open then never ends by itself.
STALL_FRAMES = r"""
const d = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, 'src')
window.__frameSrc = d
window.__stalled = false
Object.defineProperty(HTMLIFrameElement.prototype, 'src', {
    configurable: true, get: d.get,
    set(v) { window.__stalled = true },
})
"""
UNSTALL_FRAMES = "Object.defineProperty(HTMLIFrameElement.prototype, 'src', window.__frameSrc)"

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"
WEBDRIVER = "/usr/bin/WebKitWebDriver"


def encode_book(data: bytes) -> str:
    """Base64 as the host sends it: CR LF after every 76 characters, never
    after a final partial group (RFC 4648 alphabet)."""
    full = len(data) - len(data) % 3
    text = base64.b64encode(data[:full]).decode("ascii")
    lines = [text[i:i + 76] for i in range(0, len(text), 76)]
    out = "".join(line + "\r\n" for line in lines)
    if len(data) % 3:
        out += base64.b64encode(data[full:]).decode("ascii")
    return out


def delivery_script(data: bytes, path: str) -> str:
    """The script the host evaluates to hand a book over (ASCII-only JSON)."""
    message = json.dumps({"type": "epub_path", "file": encode_book(data), "path": path},
                         ensure_ascii=True, separators=(",", ":"))
    return "window.postMessage(" + message + ");"


def build_page(outdir: str) -> None:
    subprocess.run(["node", os.path.join(REPO, "page", "build.mjs"), outdir],
                   check=True, cwd=os.path.join(REPO, "page"), stdout=subprocess.DEVNULL)


# Stands in for the host's document-start script: records what the page
# posts to the host. Served as a same-origin file so the page's policy lets it run.
HOST_HOOK = """
window.__hostMessages = [];
window.chrome = window.chrome || {};
window.chrome.webview = { postMessage: v => window.__hostMessages.push(JSON.stringify(v)) };
"""


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/test-hook.js"):
            return self._send(HOST_HOOK.encode(), "text/javascript")
        if self.path.startswith("/hooked.html"):
            with open(os.path.join(self.directory, "index.html"), encoding="utf-8") as f:
                html = f.read()
            html = html.replace('<script type="module"', '<script src="test-hook.js"></script>\n<script type="module"', 1)
            return self._send(html.encode(), "text/html; charset=utf-8")
        return super().do_GET()

    def _send(self, body, ctype):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class PageHarness:
    """Xvfb + WebKitWebDriver + HTTP server + one MiniBrowser session."""

    def __init__(self, width=1000, height=760):
        self.width, self.height = width, height
        self.xvfb = self.driver = self.session = self.httpd = None
        self.tmp = tempfile.mkdtemp(prefix="quirelle-page-")

    def start(self):
        page_dir = os.environ.get("QUIRELLE_PAGE_DIR")
        if not page_dir:
            page_dir = os.path.join(self.tmp, "page")
            build_page(page_dir)
        self.page_dir = page_dir
        handler = functools.partial(_QuietHandler, directory=page_dir)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        # The page with a stand-in for the host's chrome.webview.
        self.url = origin + "/hooked.html"
        self.plain_url = origin + "/index.html"

        env = program.with_null_audio(dict(os.environ, GTK_A11Y="none"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if not os.environ.get("QUIRELLE_USE_DISPLAY"):
            self.xvfb = Xvfb(self.width + 200, self.height + 200)
            env["DISPLAY"] = self.xvfb.display
        self.env = env
        self.driver = WebKitWebDriver(env, executable=WEBDRIVER)
        self.session = self.driver.start_session(
            MINIBROWSER, ["--automation", f"--geometry={self.width}x{self.height}"])
        self.session.set_window(self.width, self.height)
        self.session.navigate(self.url)
        return self

    backend = "minibrowser"

    def reload(self):
        self.session.navigate(self.url)
        self.wait_for("window.ReaderApp && document.readyState === 'complete'")

    def host_messages(self):
        """What the page posted to the host since it was last loaded."""
        return self.js("return window.__hostMessages ?? null")

    def stop(self):
        if self.session:
            self.session.close()
        if self.httpd:
            self.httpd.shutdown()
        for part in (self.driver, self.xvfb):
            if part:
                part.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- page helpers -------------------------------------------------

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def deliver(self, data: bytes, path="/books/test.epub"):
        """Hands a book over as the host does; returns the path it gets."""
        self.session.execute(delivery_script(data, path))
        return path

    def wait_for(self, predicate_js, timeout=30.0, interval=0.05):
        """Polls a JS expression until truthy; returns its value (no timing
        is asserted: the timeout only ends a test that would hang)."""
        return wait_until(lambda: self.js("return (" + predicate_js + ")"), timeout=timeout, interval=interval,
                          what=predicate_js)

    def state(self):
        return self.js("return window.ReaderApp.state()")

    def open_book(self, data: bytes, path="/books/test.epub", timeout=60.0):
        """Hands over a book and waits until it is shown or has failed."""
        self.js("window.__opened = 0; window.__failed = null;"
                "if (!window.__hooked) { window.__hooked = true;"
                " ReaderApp.events.addEventListener('book', () => window.__opened++);"
                " ReaderApp.events.addEventListener('error', e => window.__failed = e.detail); }")
        self.last_path = self.deliver(data, path)
        self.wait_for("window.__opened > 0 || window.__failed", timeout)
        return self.state()

    def settle(self, frames=3):
        """Waits a few animation frames plus the paginator's turn lock."""
        self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "let n = %d; const step = () => --n ? requestAnimationFrame(step) : setTimeout(done, 150);"
            "requestAnimationFrame(step);" % frames)

    # WebDriver's codes for the keys the tests press.
    KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Shift": "\ue008", "Control": "\ue009", "Escape": "\ue00c",
            "Space": "\ue00d", "PageUp": "\ue00e", "PageDown": "\ue00f", "End": "\ue010", "Home": "\ue011",
            "Left": "\ue012", "Up": "\ue013", "Right": "\ue014", "Down": "\ue015"}

    def press(self, *keys, ctrl=False, shift=False):
        """Presses each key in turn through WebDriver, as the keyboard would
        (holding Ctrl or Shift around each), then lets the page settle."""
        acts = []
        held = [self.KEYS[m] for m, on in (("Control", ctrl), ("Shift", shift)) if on]
        for k in keys:
            value = self.KEYS.get(k, k)
            acts += [{"type": "keyDown", "value": m} for m in held]
            acts += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
            acts += [{"type": "keyUp", "value": m} for m in reversed(held)]
        self.session.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": acts}]})
        self.session.cmd("DELETE", "/actions")
        self.settle()

    def key(self, name, shift=False, target="window"):
        """A synthetic key press on the page or inside the book frame."""
        self.js("const [k, s, t] = arguments;"
                "const ev = new KeyboardEvent('keydown', {key: k, shiftKey: s, bubbles: true, cancelable: true});"
                "(t === 'book' ? ReaderApp.contentDocument() : window).dispatchEvent(ev)", name, shift, target)

    def position(self):
        """Where the reader is: (section, CFI)."""
        s = self.state()
        return (s["sectionIndex"], s["cfi"])

    def wait_moved(self, before, timeout=15):
        """Waits until the place differs from `before` (a position()), then
        lets the page settle."""
        self.wait_for("JSON.stringify([ReaderApp.state().sectionIndex, ReaderApp.state().cfi]) !== "
                      + repr(json.dumps(list(before))), timeout)
        self.settle()

    def click_element(self, css):
        """A click of WebDriver's own on an element of the page: it fails when
        the element cannot be clicked (hidden, covered, inert)."""
        found = self.session.cmd("POST", "/element", {"using": "css selector", "value": css})
        self.session.cmd("POST", f"/element/{next(iter(found.values()))}/click", {})

    def click_at(self, x, y):
        """A mouse click at a point of the viewport, as a reader's would be."""
        self.session.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "duration": 0, "x": int(x), "y": int(y), "origin": "viewport"},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        self.session.cmd("DELETE", "/actions")


class HostHarness(PageHarness):
    """The reader page inside the real program's test build."""

    backend = "host"

    def start(self):
        page_dir = os.environ.get("QUIRELLE_PAGE_DIR")
        if not page_dir:
            page_dir = os.path.join(self.tmp, "page")
            build_page(page_dir)
        self.page_dir = page_dir
        self.books = os.path.join(self.tmp, "books")
        os.makedirs(self.books)
        folder = program.program_folder(self.tmp, "program", reader=page_dir)
        self.q = program.Quirelle(folder).__enter__()
        # The program's own WebDriver session; it can only load the page
        # the program serves, so there is no plain_url to navigate to.
        self.session = self.q.session
        self.plain_url = None
        self._mark = 0
        self.q.wait_event("message")
        self.wait_for("window.ReaderApp && document.readyState === 'complete'")
        self.url = self.js("return location.href")
        self._count = 0
        return self

    def _messages(self):
        # The tests' own commands and markers travel the same channel.
        texts = [d.split(" ", 1)[1] if " " in d else d for d in self.q.events("message")]
        return [t for t in texts if '"quirelleTest"' not in t and '"quirelleMarker"' not in t]

    def host_messages(self):
        return self._messages()[self._mark:]

    def reload(self):
        before = len(self._messages())
        self.q.test_command("reset")
        wait_until(lambda: len(self._messages()) > before, timeout=30, what="the page to load again")
        self._mark = before
        self.wait_for("window.ReaderApp && document.readyState === 'complete'")

    def deliver(self, data: bytes, path=None):
        """The host reads the file and hands it over; returns its path."""
        self._count += 1
        name = os.path.basename(path) if path else "book.epub"
        folder = os.path.join(self.books, str(self._count))
        os.makedirs(folder)
        file_path = os.path.join(folder, name)
        with open(file_path, "wb") as f:
            f.write(data)
        self.q.test_command("open", path=file_path)
        return file_path

    def stop(self):
        if getattr(self, "q", None):
            self.q.close()
            self.q = None
        shutil.rmtree(self.tmp, ignore_errors=True)


def _late(name):
    """A method of the harness once started, so that a module can bind it
    to a name of its own at import time."""
    def call(self, *args, **kw):
        return getattr(self._h, name)(*args, **kw)
    call.__name__ = name
    return call


class ModuleHarness:
    """One harness shared by a test module's tests: `H = ModuleHarness()`,
    then `setUpModule = H.start` and `tearDownModule = H.stop`; everything
    else is the started harness's. The helpers most tests call can be
    bound at import: `state, key = H.state, H.key`."""

    state, key, press, position, wait_moved, click_element, click_at = (
        _late(n) for n in ("state", "key", "press", "position", "wait_moved", "click_element", "click_at"))

    def __init__(self):
        self._h = None

    def start(self):
        self._h = make_harness().start()
        self._h.wait_for("window.ReaderApp && document.readyState === 'complete'")

    def stop(self):
        if self._h:
            self._h.stop()
            self._h = None

    def js(self, script, *args):
        return self._h.js(script, *args)

    def __getattr__(self, name):
        if self._h is None:
            raise AttributeError(name)
        return getattr(self._h, name)


def make_harness(**kw):
    backend = os.environ.get("QUIRELLE_PAGE_BACKEND")
    if not backend:
        build = os.environ.get("QUIRELLE_BUILD_DIR", os.path.join(REPO, "build-test"))
        backend = "host" if os.path.exists(os.path.join(build, "program", "quirelle")) else "minibrowser"
    return (HostHarness if backend == "host" else PageHarness)(**kw)
