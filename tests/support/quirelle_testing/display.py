# SPDX-License-Identifier: MIT
"""A private X server for one test or script, and pictures of its screen."""
import os
import subprocess


class Xvfb:
    """An Xvfb of its own. -displayfd lets the server pick a free display
    number and report it once it accepts clients, so nothing guesses a
    number or polls for the socket."""

    def __init__(self, width=1280, height=900):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number.isdigit():
            self.process.kill()
            self.process.wait()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _env(display, env):
    return dict(env or os.environ, DISPLAY=display)


def screenshot(display, path, window="root", env=None):
    """A PNG of the whole screen (or of one window) at `path`."""
    subprocess.run(["import", "-display", display, "-window", window, path], env=_env(display, env), check=True)


def screen_rgb(display, window="root", env=None):
    """The screen (or one window) as raw 8-bit RGB bytes, for comparing
    pictures without decoding them; b"" while the window cannot be read."""
    result = subprocess.run(["import", "-display", display, "-window", window, "-depth", "8", "rgb:-"],
                            env=_env(display, env), capture_output=True)
    return result.stdout if result.returncode == 0 else b""

