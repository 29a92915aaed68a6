# SPDX-License-Identifier: MIT
"""A reading session leaves nothing on the machine: the real program and the
real reader page, in a home of its own, open a book (through the open
dialog, or named on the command line), turn pages, read aloud (which starts
the engine's media stack and its plugin registry) and quit; the home is then
as it was, file for file and byte for byte, and the program's temporary
folder holds nothing it made.

The program runs inside a session bus of its own whose services see the same
home, as on a desktop: what the toolkit saves through the desktop's settings
service lands in that home too, where the comparison sees it."""
import glob
import hashlib
import itertools
import os
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing import books  # noqa: E402
from quirelle_testing.program import Quirelle, program_with_page  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402
from test_host import choose_menu, write  # noqa: E402

PAGE_TURNS = 3

# Another program's entry in the desktop's list of recently used files.
OTHERS_RECENT_LIST = """<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"
>
  <bookmark href="file:///home/someone/letter.txt" added="2024-01-02T03:04:05.000000Z" \
modified="2024-01-02T03:04:05.000000Z" visited="2024-01-02T03:04:05.000000Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="text/plain"/>
        <bookmark:applications>
          <bookmark:application name="an editor" exec="&apos;editor %u&apos;" \
modified="2024-01-02T03:04:05.000000Z" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
"""


def lived_in(home):
    """A desktop user's home: the standard folders, the file chooser's
    bookmarks, the folder the input method watches, a list of recently used
    files that other programs keep, and the media plugins' registry another
    media program left (this machine's own, when it has one)."""
    for folder in (".cache/gstreamer-1.0", ".config/gtk-3.0", ".config/ibus/bus", ".local/share", ".local/state"):
        os.makedirs(os.path.join(home, folder))
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    for registry in glob.glob(os.path.join(cache, "gstreamer-1.0", "registry.*.bin")):
        shutil.copy(registry, os.path.join(home, ".cache/gstreamer-1.0"))
    write(os.path.join(home, ".config/gtk-3.0/bookmarks"), b"file:///tmp Temporary\n")
    write(os.path.join(home, ".local/share/recently-used.xbel"), OTHERS_RECENT_LIST.encode())


def bare(home):
    """A home nothing has run in yet."""


HOMES = {"lived-in": lived_in, "bare": bare}


def snapshot(root):
    """Every entry under `root`: its kind, and for a file its size and
    content digest, for a link its target."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    what = ("file", info.st_size, hashlib.sha256(f.read()).hexdigest())
            elif stat.S_ISLNK(info.st_mode):
                what = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                what = ("folder",)
            else:
                what = ("other", stat.S_IFMT(info.st_mode))
            entries[os.path.relpath(path, root)] = what
    return entries


def differences(before, after):
    return {path: (before.get(path), after.get(path)) for path in sorted(before.keys() | after.keys())
            if before.get(path) != after.get(path)}


def media_plugins_loaded(home):
    """Whether a process of the run has loaded one of GStreamer's plugins:
    it has then read (and, left alone, written) the plugin registry."""
    for pid in processes_seeing(home):
        try:
            with open(f"/proc/{pid}/maps") as f:
                if "/gstreamer-1.0/libgst" in f.read():
                    return True
        except OSError:
            pass
    return False


def processes_seeing(home):
    """Processes whose environment names `home` (the program, its engine's
    processes and the session bus's services)."""
    marker = f"HOME={home}\0".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class NothingWritten(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="quirelle-written-")
        cls.folder = program_with_page(cls.base)
        cls.book = write(os.path.join(cls.base, "a book.epub"), books.reflowable_epub3()[0])

    def read_a_book(self, q, through_dialog, home):
        q.wait_event("message")
        if through_dialog:
            choose_menu(q, "開く")
            q.wait_event("dialog-shown")
            wait_until(q.dialog_windows, timeout=15, what="the open dialog")
            self.assertEqual(q.choose_in_open_dialog(self.book)[-1], self.book)
        q.wait_event("script-done", timeout=60)
        q.xdotool("mousemove", "400", "400")
        window = q.window_id()
        for turn in range(PAGE_TURNS):
            shown = q.screen_rgb(window)
            q.xdotool("key", "Next")
            wait_until(lambda: q.screen_rgb(window) != shown, timeout=30, what=f"page turn {turn + 1}")
        q.xdotool("key", "ctrl+shift+s")
        wait_until(lambda: media_plugins_loaded(home), timeout=60, what="reading aloud to start the media stack")
        choose_menu(q, "exit")
        self.assertEqual(wait_until(lambda: q.process.poll() is not None and (q.process.returncode,),
                                    timeout=30, what="the program to end"), (0,))

    def test_a_reading_session_leaves_the_home_and_temporary_folder_as_they_were(self):
        for (opened_by, through_dialog), home_kind in itertools.product(
                (("the open dialog", True), ("the command line", False)), HOMES):
            with self.subTest(opened_by=opened_by, home=home_kind):
                run = tempfile.mkdtemp(prefix="run-", dir=self.base)
                home, temporary, runtime = (os.path.join(run, name) for name in ("home", "tmp", "runtime"))
                for folder in (home, temporary, runtime):
                    os.makedirs(folder, mode=0o700)
                HOMES[home_kind](home)
                env = {"HOME": home, "XDG_CONFIG_HOME": f"{home}/.config", "XDG_CACHE_HOME": f"{home}/.cache",
                       "XDG_DATA_HOME": f"{home}/.local/share", "XDG_STATE_HOME": f"{home}/.local/state",
                       "XDG_RUNTIME_DIR": runtime, "TMPDIR": temporary}
                before = snapshot(home)
                with Quirelle(self.folder, args=[] if through_dialog else [self.book], webdriver=False, env=env,
                              launcher=[shutil.which("dbus-run-session"), "--"]) as q:
                    self.read_a_book(q, through_dialog, home)
                # The bus's services may still be finishing what they were
                # asked to write.
                wait_until(lambda: not processes_seeing(home), timeout=30, what="the session's processes to end")
                changed = differences(before, snapshot(home))
                if home_kind == "bare":
                    # The toolkit makes the standard folders it watches;
                    # nothing may be put in them.
                    changed = {path: was for path, was in changed.items() if was != (None, ("folder",))}
                self.assertFalse(changed, "written in the home:\n" + "\n".join(
                    f"  {path}: {was} -> {now}" for path, (was, now) in changed.items()))
                self.assertEqual(os.listdir(temporary), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
