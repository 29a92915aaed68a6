# SPDX-License-Identifier: MIT
"""Drives the test build of the real program under Xvfb.

The program is started by WebKitWebDriver, which takes over the program's own
view, so tests can run scripts in the page and take screenshots; the host's
events come from the trace lines the test build writes on standard error.
Real input (menus, keys) goes through xdotool.
"""
import contextlib
import hashlib
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_READER = os.path.join(HERE, "test_reader")
BUILD_DIR = os.environ.get("QUIRELLE_BUILD_DIR", os.path.join(HERE, "..", "..", "build-test"))
PROGRAM_DIR = os.path.join(BUILD_DIR, "program")
TRACE_PREFIX = "quirelle-trace: "


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class Xvfb:
    """A private X server; -displayfd picks a free display number."""

    def __init__(self, width=1280, height=900):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def program_folder(base_dir, name="program", reader=TEST_READER):
    """A program folder: the test build's executable beside a reader page."""
    folder = os.path.join(base_dir, name)
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(os.path.join(PROGRAM_DIR, "quirelle"), folder)
    if os.path.isdir(os.path.join(PROGRAM_DIR, "icons")):
        shutil.copytree(os.path.join(PROGRAM_DIR, "icons"), os.path.join(folder, "icons"), dirs_exist_ok=True)
    for entry in os.listdir(reader):
        source = os.path.join(reader, entry)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(folder, entry), dirs_exist_ok=True)
        else:
            shutil.copy2(source, folder)
    return folder


class Quirelle:
    """One run of the program. Use as a context manager."""

    def __init__(self, folder, args=(), display=None, webdriver=True, cwd=None, env=None):
        self.folder = folder
        self.executable = os.path.join(folder, "quirelle")
        self.args = list(args)
        self.own_display = None
        if display is None:
            self.own_display = Xvfb()
            display = self.own_display.display
        self.display = display
        self.env = dict(os.environ, DISPLAY=display, GTK_A11Y="none", NO_AT_BRIDGE="1")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.update(env or {})
        # None takes a variable away (accessibility tests drop the quieting ones).
        self.env = {k: v for k, v in self.env.items() if v is not None}
        self.log_path = tempfile.mktemp(prefix="quirelle-", suffix=".log")
        self.log = open(self.log_path, "wb")
        self.webdriver = webdriver
        self.cwd = cwd
        self.session = None
        self.process = None
        self.driver = None

    # -- lifecycle ---------------------------------------------------------
    def __enter__(self):
        if self.webdriver:
            self.port = free_port()
            self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=self.env,
                                           stdout=self.log, stderr=self.log, cwd=self.cwd)
            wait_until(self._driver_up, timeout=10, what="WebKitWebDriver")
            caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
                "binary": self.executable, "args": self.args}}}}
            self.session = self._request("POST", "/session", caps)["sessionId"]
        else:
            self.process = subprocess.Popen([self.executable, *self.args], env=self.env,
                                            stdout=self.log, stderr=self.log, cwd=self.cwd)
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.session:
            with contextlib.suppress(Exception):
                self._request("DELETE", f"/session/{self.session}")
            self.session = None
        for proc in (self.driver, self.process):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        self.kill_program()
        if self.own_display:
            self.own_display.close()
            self.own_display = None
        self.log.close()
        self.check_sanitizers()

    def check_sanitizers(self):
        """A sanitizer build reports into the log; any report fails the test."""
        with open(self.log_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            at = text.find(marker)
            if at >= 0:
                raise AssertionError(f"sanitizer report in {self.log_path}:\n{text[at:at + 4000]}")

    def kill_program(self):
        subprocess.run(["pkill", "-KILL", "-f", "^" + self.executable], check=False)

    def _driver_up(self):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=1)
            return True
        except (OSError, urllib.error.URLError):
            return False

    def _request(self, method, path, body=None, timeout=120):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method, data=data,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"WebDriver {method} {path}: {error.read()[:500]!r}") from None

    # -- the page ----------------------------------------------------------
    def js(self, script, *args):
        """Runs `script` as a function body in the current page."""
        return self._request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def js_async(self, script, *args):
        return self._request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def page_screenshot(self, path):
        import base64
        png = self._request("GET", f"/session/{self.session}/screenshot")
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))

    def test_command(self, command, **fields):
        """Asks the test build's window to act, as a user would through the UI."""
        message = {"quirelleTest": command, **fields}
        self.js("chrome.webview.postMessage(arguments[0]);", message)

    # -- the host ----------------------------------------------------------
    def timed_trace(self):
        """(milliseconds on the program's monotonic clock, event, detail)."""
        with open(self.log_path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
        events = []
        for line in lines:
            if line.startswith(TRACE_PREFIX):
                stamp, _, rest = line[len(TRACE_PREFIX):].partition(" ")
                event, _, detail = rest.partition(" ")
                events.append((float(stamp.lstrip("@")), event, detail))
        return events

    def trace(self):
        return [(event, detail) for _, event, detail in self.timed_trace()]

    def events(self, name):
        return [detail for event, detail in self.trace() if event == name]

    def wait_event(self, name, count=1, timeout=30):
        return wait_until(lambda: len(self.events(name)) >= count and self.events(name),
                          timeout=timeout, what=f"{count} x {name}")

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path], env=self.env, check=True)

    def find_windows(self, title):
        # xdotool exits 1 when nothing matches yet.
        # Its name search ignores case, and GTK's hidden leader window bears
        # the program's name: keep mapped windows with exactly this title.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=self.env,
                               capture_output=True, text=True).stdout.split()
        return [w for w in found if self.xdotool("getwindowname", w).strip() == title]

    def dialog_windows(self):
        """Mapped windows other than the main one (dialogs)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=self.env,
                               capture_output=True, text=True).stdout.split()
        return [w for w in found if self.xdotool("getwindowname", w).strip() != "Quirelle"]

    def window_id(self, title="Quirelle"):
        return wait_until(lambda: self.find_windows(title), timeout=10, what=f"the {title} window")[0]

    def pid(self):
        out = subprocess.run(["pgrep", "-f", "^" + self.executable], capture_output=True, text=True).stdout.split()
        return int(out[0]) if out else None
