# SPDX-License-Identifier: MIT
"""A tiny W3C WebDriver client and the WebKitWebDriver that serves it: just
what the tests need to run scripts in a page and take its picture."""
import base64
import json
import socket
import subprocess
import urllib.error
import urllib.request

from .waiting import wait_until


class WebDriverError(RuntimeError):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _request(url, method, body=None, timeout=120):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            payload = json.loads(response.read() or b"{}")
    except urllib.error.HTTPError as error:
        text = error.read()
        try:
            detail = json.dumps(json.loads(text or b"{}").get("value"))
        except ValueError:
            detail = repr(text[:500])
        raise WebDriverError(f"WebDriver {method} {url}: {detail[:2000]}") from None
    return payload.get("value")


# The driver's own limit on a script (30 s unless told) would end a long one
# on a busy machine whatever the test asked: each call says how long it may
# wait (its `timeout`), and the session lets it.
SCRIPT_CEILING_S = 900


class Session:
    """One browsing session: the page's scripts, navigation, screenshots."""

    def __init__(self, base, capabilities):
        self.base = base
        self.id = _request(base + "/session", "POST", {"capabilities": capabilities})["sessionId"]

    def cmd(self, method, path, body=None, timeout=120):
        return _request(f"{self.base}/session/{self.id}{path}", method, body, timeout)

    def navigate(self, url):
        self.cmd("POST", "/url", {"url": url})

    def execute(self, script, *args, timeout=120):
        """Runs `script` as a function body in the page; a promise it returns
        is waited for."""
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)}, timeout)

    def execute_async(self, script, *args, timeout=120):
        """Runs `script` with a callback as its last argument; returns what
        the callback was given."""
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.cmd("GET", "/screenshot")))

    def set_window(self, width, height):
        try:
            self.cmd("POST", "/window/rect", {"width": width, "height": height})
        except WebDriverError:
            pass  # a browser without window management keeps its size

    def close(self):
        try:
            _request(f"{self.base}/session/{self.id}", "DELETE", timeout=30)
        except Exception:
            pass  # the browser may already be gone; the driver ends it anyway


class WebKitWebDriver:
    """A WebKitWebDriver process on a free loopback port. The browser it
    starts inherits its output, so `log` also receives the browser's."""

    def __init__(self, env, log=subprocess.DEVNULL, cwd=None, executable="WebKitWebDriver"):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.process = subprocess.Popen([executable, f"--port={self.port}"], env=env, stdout=log, stderr=log,
                                        cwd=cwd)
        wait_until(self._up, timeout=30, what="WebKitWebDriver")

    def _up(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"WebKitWebDriver exited with status {self.process.returncode}")
        try:
            urllib.request.urlopen(self.base + "/status", timeout=1).read()
            return True
        except Exception:  # not listening yet, or not answering yet
            return False

    def start_session(self, binary, args=()):
        """A session on the WebKitGTK browser `binary` started with `args`."""
        return Session(self.base, {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)},
            "timeouts": {"script": SCRIPT_CEILING_S * 1000}}})

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
