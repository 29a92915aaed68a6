# SPDX-License-Identifier: MIT
"""The test build driven as a person would drive it, and what every judge
shares: verdicts, pixel tests on screenshots, the book's own package file."""
import os
import re
import sys
import tempfile
import zipfile

CONFORMANCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.abspath(os.path.join(CONFORMANCE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from quirelle_testing.png import Image  # noqa: E402
from quirelle_testing.program import PROGRAM_DIR, Quirelle, program_folder  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402

PAGE_HELPERS = open(os.path.join(CONFORMANCE, "w3c_page.js"), encoding="utf-8").read()

PASS, FAIL, PERSON, NA = "pass", "fail", "person", "n/a"
SCRIPTS_OFF = "scripts off by design"
# Book scripts stay off (EPUB RS 3.3 makes scripting a "should"); the "must"s
# about scripted content then do not apply. Such tests are counted apart.
OFF = "scripts off"


class Verdict(Exception):
    def __init__(self, result, reason=""):
        super().__init__(reason)
        self.result = result
        self.reason = reason


def check(condition, reason):
    if not condition:
        raise Verdict(FAIL, reason)


# ---------------------------------------------------------------------------
# Screenshots (decoded by quirelle_testing.png.Image)

def is_red(p):
    return p[0] > 170 and p[1] < 90 and p[2] < 90


def is_green(p):
    return p[1] > 100 and p[1] > p[0] + 40 and p[1] > p[2] + 40


def share(pixels, test):
    return sum(1 for p in pixels if test(p)) / max(1, len(pixels))


# ---------------------------------------------------------------------------
# The program

class Reader:
    """One run of the test build, reused for many books; restarted if it dies."""

    def __init__(self, shots=None):
        self.tmp = tempfile.mkdtemp(prefix="quirelle-w3c-")
        self.shots = shots
        self.q = None
        self.book = None

    def start(self):
        folder = program_folder(self.tmp, reader=PROGRAM_DIR)
        self.q = Quirelle(folder).__enter__()
        wait_until(lambda: self.q.js("return !!window.ReaderApp"), timeout=30, what="the reader page")

    def stop(self):
        if self.q:
            try:
                self.q.close()
            except Exception as e:  # a crashed program still leaves its log
                print(f"  (closing the program: {e})", file=sys.stderr)
            self.q = None

    def alive(self):
        try:
            return bool(self.q and self.q.js("return !!window.ReaderApp"))
        except Exception:
            return False

    def js(self, body, *args):
        """Runs `body` (an async function body using W.* helpers) in the page."""
        script = ("const done = arguments[arguments.length - 1];\n" + PAGE_HELPERS
                  + "\n(async () => {" + body + "\n})().then(v => done({ok: v === undefined ? null : v}),"
                  " e => done({err: String(e && e.stack || e)}));")
        out = self.q.js_async(script, *args)
        if out is None:
            raise RuntimeError("page script gave nothing back")
        if "err" in out:
            raise RuntimeError("page script failed: " + out["err"][:400])
        return out["ok"]

    def open(self, path, timeout=20):
        """Opens a book as the menu does; returns the reader state."""
        self.book = path
        self.q.js("ReaderApp.cleanup")
        self.q.test_command("open", path=path)
        last = {}

        def shown_or_failed():
            s = last["state"] = self.js("return W.state()")
            return s["error"] or (s["open"] and not s["loading"] and s["path"] == path)
        try:
            wait_until(shown_or_failed, timeout=timeout, interval=0.1, what="the book")
        except AssertionError:
            raise Verdict(FAIL, f"book not shown within {timeout}s (loading={last['state']['loading']})") from None
        if last["state"]["error"]:
            return last["state"]
        self.settle()
        return self.js("return W.state()")

    def settle(self, ms=150):
        self.js(f"await W.settle({int(ms)})")

    def state(self):
        return self.js("return W.state()")

    def frames(self):
        return self.js("return W.plainFrames()")

    def where(self):
        return self.js("return W.where()")

    def nav(self, how, arg=None):
        """next / prev / goTo(arg) / goLeft / goRight, then waits."""
        if arg is None:
            self.js(f"await ReaderApp.{how}()")
        else:
            self.js(f"await ReaderApp.{how}(arguments[0])", arg)
        self.settle(250)

    def shot(self, name):
        path = os.path.join(self.shots or self.tmp, name + ".png")
        self.q.page_screenshot(path)
        return Image(path)


def opened(r, book, need_text=None):
    s = r.open(book)
    check(not s["error"], f"open failed: {s['error']}")
    check(s["open"], "no book shown")
    if need_text:
        vis = r.js("return ReaderApp.visibleText()")
        check(need_text in vis, f"expected text {need_text!r} not visible; visible: {vis[:120]!r}")
    return s


# ---------------------------------------------------------------------------
# Book files (read, never copied): what the book itself declares.

def opf_of(book):
    with zipfile.ZipFile(book) as z:
        container = z.read("META-INF/container.xml").decode("utf-8", "replace")
        path = re.search(r'full-path="([^"]+)"', container).group(1)
        return z.read(path).decode("utf-8", "replace")
