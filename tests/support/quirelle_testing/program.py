# SPDX-License-Identifier: MIT
"""Drives the test build of the real program under Xvfb.

The program is started by WebKitWebDriver, which takes over the program's own
view, so tests can run scripts in the page and take screenshots; the host's
events come from the trace lines the test build writes on standard error
(`quirelle-trace: @<ms> <event> <detail>`). Real input (menus, keys, drags)
goes through xdotool.

Environment: QUIRELLE_BUILD_DIR, the test build (default: build-test in the
checkout).
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from . import display as _display
from .waiting import wait_until
from .webdriver import WebKitWebDriver

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
TEST_READER = os.path.join(REPO, "tests", "e2e", "test_reader")
BUILD_DIR = os.environ.get("QUIRELLE_BUILD_DIR", os.path.join(REPO, "build-test"))
PROGRAM_DIR = os.path.join(BUILD_DIR, "program")
# The built reader page; a build without one (the sanitizer build) borrows it.
PAGE_DIR = os.environ.get("QUIRELLE_PAGE_DIR", PROGRAM_DIR)
TRACE_PREFIX = "quirelle-trace: "


def with_null_audio(env):
    """`env` with sound going to GStreamer's fakeaudiosink (gst-plugins-bad),
    ranked above every real sink. Tests and CI have no sound card and no
    sound server: the engine's automatic sink would first try PulseAudio,
    JACK, OSS and OpenAL (and could start a PulseAudio daemon where one is
    installed) before falling back to a fake sink of its own. This one keeps
    the clock, so media play in real time and end: what was played shows in
    an <audio> element's played ranges and ended event, and in speech
    synthesis' start and end events. Speech and media alike go through it."""
    env = dict(env)
    ranks = env.get("GST_PLUGIN_FEATURE_RANK")
    env["GST_PLUGIN_FEATURE_RANK"] = "fakeaudiosink:MAX" + (f",{ranks}" if ranks else "")
    return env


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def program_folder(base_dir, name="program", reader=TEST_READER):
    """A program folder: the test build's executable beside a reader page."""
    folder = os.path.join(base_dir, name)
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(os.path.join(PROGRAM_DIR, "quirelle"), folder)
    for extra in ("icons", "voices"):
        if os.path.isdir(os.path.join(PROGRAM_DIR, extra)):
            shutil.copytree(os.path.join(PROGRAM_DIR, extra), os.path.join(folder, extra), dirs_exist_ok=True)
    for entry in os.listdir(reader):
        source = os.path.join(reader, entry)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(folder, entry), dirs_exist_ok=True)
        else:
            shutil.copy2(source, folder)
    return folder


def program_with_page(base_dir, name="program"):
    """A program folder: the build's executable and icons beside the real
    reader page."""
    folder = os.path.join(base_dir, name)
    shutil.copytree(PAGE_DIR, folder, ignore=shutil.ignore_patterns("quirelle"))
    shutil.copy2(os.path.join(PROGRAM_DIR, "quirelle"), folder)
    return folder


def web_processes_of(pid):
    """The engine's web processes started for the program `pid` (through
    the sandbox launcher, so not always its direct children)."""
    table = [line.split(None, 2) for line in
             subprocess.run(["ps", "-eo", "pid=,ppid=,comm="], capture_output=True, text=True).stdout.splitlines()]
    parents = {int(p): int(pp) for p, pp, _ in table}

    def descends(p):
        while p > 1:
            if p == pid:
                return True
            p = parents.get(p, 0)
        return False
    return [int(p) for p, _, comm in table if comm.startswith("WebKitWebProces") and descends(int(p))]


def message_value(detail):
    """The value a page posted, from the detail of a "message" trace line
    ("<source> <JSON>"); None when it was not JSON."""
    _, _, text = detail.partition(" ")
    try:
        return json.loads(text)
    except ValueError:
        return None


def events_of(trace, name):
    """The details of the `name` events in a (event, detail) list."""
    return [detail for event, detail in trace if event == name]


class Quirelle:
    """One run of the program. Use as a context manager."""

    def __init__(self, folder, args=(), display=None, webdriver=True, cwd=None, env=None, launcher=()):
        self.folder = folder
        # Without WebDriver: a command the program is started through
        # (dbus-run-session, say); it ends when the program does.
        self.launcher = list(launcher)
        self.executable = os.path.join(folder, "quirelle")
        self.args = list(args)
        self.own_display = None
        if display is None:
            self.own_display = _display.Xvfb()
            display = self.own_display.display
        self.display = display
        self.env = with_null_audio(dict(os.environ, DISPLAY=display, GTK_A11Y="none", NO_AT_BRIDGE="1"))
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
        self._markers = 0

    # -- lifecycle ---------------------------------------------------------
    def __enter__(self):
        if self.webdriver:
            self.driver = WebKitWebDriver(self.env, log=self.log, cwd=self.cwd)
            self.session = self.driver.start_session(self.executable, self.args)
        else:
            self.process = subprocess.Popen([*self.launcher, self.executable, *self.args], env=self.env,
                                            stdout=self.log, stderr=self.log, cwd=self.cwd)
        return self

    def __exit__(self, kind, *_):
        self.close()
        if kind is not None and kind is not KeyboardInterrupt:
            # What the program and the engine said last: a failure on a
            # machine we cannot log in to is read from this.
            with open(self.log_path, "rb") as f:
                tail = f.read()[-6000:].decode("utf-8", "replace")
            sys.stderr.write(f"--- the program's last output ({self.log_path}) ---\n{tail}\n---\n")

    def close(self):
        if self.session:
            self.session.close()
            self.session = None
        if self.driver:
            self.driver.close()
            self.driver = None
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.kill_program()
        if self.own_display:
            self.own_display.close()
            self.own_display = None
        if not self.log.closed:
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
        # Under WebKitWebDriver the program is the driver's child, not ours:
        # it is found by its own executable's path, which is unique per test.
        subprocess.run(["pkill", "-KILL", "-f", "^" + self.executable], check=False)

    # -- the page ----------------------------------------------------------
    def js(self, script, *args):
        """Runs `script` as a function body in the current page."""
        return self.session.execute(script, *args)

    def js_async(self, script, *args):
        return self.session.execute_async(script, *args)

    def page_screenshot(self, path):
        self.session.screenshot(path)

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
        return events_of(self.trace(), name)

    def wait_event(self, name, count=1, timeout=30):
        return wait_until(lambda: len(self.events(name)) >= count and self.events(name),
                          timeout=timeout, what=f"{count} x {name}")

    def mark(self, timeout=30):
        """Posts a marker message from the page and waits until the host has
        traced it; returns the host's trace before the marker.

        The host traces the page's messages in the order they arrive and
        decides on each one as it does (an "open" line when it starts a
        hand-over), so everything the page posted before the marker, and
        what the host made of it, is in the returned list. Checks that
        something did NOT happen look there instead of sleeping."""
        self._markers += 1
        marker = {"quirelleMarker": self._markers}
        self.js("chrome.webview.postMessage(arguments[0]);", marker)

        def before_marker():
            trace = self.trace()
            for i, (event, detail) in enumerate(trace):
                if event == "message" and message_value(detail) == marker:
                    return (trace[:i],)
            return None
        return wait_until(before_marker, timeout=timeout, what=f"marker {self._markers}")[0]

    # -- the desktop -------------------------------------------------------
    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def screenshot(self, path, window="root"):
        _display.screenshot(self.display, path, window, env=self.env)

    def screen_rgb(self, window="root"):
        return _display.screen_rgb(self.display, window, env=self.env)

    def wait_drawn(self, window, before, timeout=15):
        """Waits until `window` shows something else than the screen showed
        at its place in `before` (a screen_rgb() taken before the window was
        asked for): a window mapped but not yet drawn by its toolkit still
        shows what was beneath it."""
        screen_width = int(self.xdotool("getdisplaygeometry").split()[0])

        def drawn():
            g = self._geometry(window)
            x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            shown = self.screen_rgb(window)
            if len(shown) != w * h * 3 or x < 0 or y < 0 or x + w > screen_width:
                return False
            start = lambda row: ((y + row) * screen_width + x) * 3  # noqa: E731
            under = b"".join(before[start(row):start(row) + w * 3] for row in range(h))
            return shown != under
        wait_until(drawn, timeout=timeout, interval=0.1, what=f"window {window} drawn")

    def visible_windows(self):
        # xdotool exits 1 when nothing matches yet.
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=self.env,
                              capture_output=True, text=True).stdout.split()

    def window_name(self, window):
        result = subprocess.run(["xdotool", "getwindowname", window], env=self.env, capture_output=True, text=True)
        return result.stdout.strip() if result.returncode == 0 else None

    def find_windows(self, title):
        # Its name search ignores case, and GTK's hidden leader window bears
        # the program's name: keep mapped windows with exactly this title.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=self.env,
                               capture_output=True, text=True).stdout.split()
        return [w for w in found if self.window_name(w) == title]

    def window_type(self, window):
        """The window's _NET_WM_WINDOW_TYPE (DIALOG, POPUP_MENU, ...), or ""."""
        out = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], env=self.env,
                             capture_output=True, text=True).stdout
        return out.rsplit("_NET_WM_WINDOW_TYPE_", 1)[1].split(",")[0].strip() if "= _NET" in out else ""

    def dialog_windows(self):
        """The program's mapped dialogs, and a menu while it is open. Told by
        their window type: a dialog's title is the system's (often none),
        and GTK's helper windows, which are always mapped, have no type."""
        return [w for w in self.visible_windows()
                if self.window_type(w) in ("DIALOG", "POPUP_MENU", "DROPDOWN_MENU", "MENU")]

    def window_id(self, title="Quirelle"):
        return wait_until(lambda: self.find_windows(title), timeout=10, what=f"the {title} window")[0]

    def _geometry(self, window):
        return dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", window).split())

    def window_position(self, window):
        """(x, y) of a window's top-left corner on the screen."""
        fields = self._geometry(window)
        return int(fields["X"]), int(fields["Y"])

    def window_size(self, window):
        fields = self._geometry(window)
        return int(fields["WIDTH"]), int(fields["HEIGHT"])

    def pid(self):
        out = subprocess.run(["pgrep", "-f", "^" + self.executable], capture_output=True, text=True).stdout.split()
        return int(out[0]) if out else None

    # -- the open dialog ---------------------------------------------------
    def _confirm_dialog(self, chosen, presses=3):
        # The location field completes typed paths in the background; a
        # Return that lands on a completion only takes it, and one that
        # comes before the dialog has loaded its folder does nothing: press
        # again until the host reports the choice.
        for _ in range(presses):
            self.xdotool("key", "Return")
            try:
                return self.wait_event("dialog-chosen", chosen + 1, timeout=5)
            except AssertionError:
                continue
        return None

    def choose_in_open_dialog(self, path, attempts=3):
        """Types `path` into the shown open dialog's location field and
        confirms it, as a keyboard user does (the pointer must be over the
        dialog: keys go to the window under it). Returns the host's
        dialog-chosen details once the choice is reported."""
        chosen = len(self.events("dialog-chosen"))
        for _ in range(attempts):
            # Ctrl+L shows the location field, or selects all it holds, so
            # a path typed before the dialog took keys is replaced on the
            # next attempt rather than added to.
            self.xdotool("key", "ctrl+l")
            self.xdotool("type", "--delay", "15", path)
            got = self._confirm_dialog(chosen)
            if got:
                return got
        raise AssertionError(f"the open dialog never reported choosing {path}")

    def confirm_open_dialog(self, attempts=5):
        """Confirms what the shown open dialog has selected with Return."""
        got = self._confirm_dialog(len(self.events("dialog-chosen")), presses=attempts)
        if not got:
            raise AssertionError("the open dialog never reported a choice")
        return got
