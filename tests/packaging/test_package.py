# SPDX-License-Identifier: MIT
"""The Debian package, built the way a user builds it, checked as installed.

The package must come from a build without the automation hooks, so this test
configures and builds its own tree (QUIRELLE_PACKAGE_BUILD_DIR) rather than
packaging the test build it is registered in. It then looks at the package
from the outside only: its control fields, its files, the desktop entry and
the AppStream data, the manual page, an install and removal with dpkg into a
throwaway root, and the program started through its bin/ link under Xvfb.

The shipped program prints nothing, so "the page was served and the book
arrived" is judged from the screen: the book made here shows one large image
in a colour the reader's own interface never uses; the image can only be
drawn once the reader page has loaded from the program folder, asked for the
book, and unpacked it.
"""
import glob
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from quirelle_testing import books, epub  # noqa: E402
from quirelle_testing.display import Xvfb, screen_rgb  # noqa: E402
from quirelle_testing.png import png_size  # noqa: E402
from quirelle_testing.waiting import wait_until  # noqa: E402

SOURCE_DIR = os.environ.get("QUIRELLE_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..")))
BUILD_DIR = os.environ.get("QUIRELLE_PACKAGE_BUILD_DIR", os.path.join(SOURCE_DIR, "build-package"))
APP_ID = "io.github.quirelle.Quirelle"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
# Pure magenta: no theme of the reader draws it, and it survives scaling.
MARK_RGB = (255, 0, 255)
MARK_SIZE = (360, 240)


def run(*args, **kwargs):
    kwargs.setdefault("check", True)
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(list(args), **kwargs)


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*quirelle\s+VERSION\s+([0-9.]+)", f.read())
    return match.group(1)


def desktop_entry(path):
    fields = {}
    with open(path, encoding="utf-8") as f:
        group = None
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, _, value = line.partition("=")
                fields[key.strip()] = value.strip()
    return fields


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        jobs = os.environ.get("QUIRELLE_PACKAGE_JOBS", "2")
        # Configured from scratch each time: a cache left by an earlier test
        # build must not carry the automation switch into the package.
        cache = os.path.join(BUILD_DIR, "CMakeCache.txt")
        if os.path.exists(cache):
            os.remove(cache)
        run("cmake", "-S", SOURCE_DIR, "-B", BUILD_DIR, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            "-DQUIRELLE_TEST_BUILD=OFF", "-DQUIRELLE_SANITIZE=OFF", "-DQUIRELLE_BUILD_TESTS=OFF",
            "-DQUIRELLE_BUILD_PAGE=ON")
        run("cmake", "--build", BUILD_DIR, f"-j{jobs}")
        for old in glob.glob(os.path.join(BUILD_DIR, "quirelle_*.deb")):
            os.remove(old)
        run("cpack", "-G", "DEB", cwd=BUILD_DIR)
        debs = glob.glob(os.path.join(BUILD_DIR, "quirelle_*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one package, found {debs}")
        cls.deb = debs[0]
        cls.version = project_version()
        cls.work = tempfile.mkdtemp(prefix="quirelle-package-")
        cls.root = os.path.join(cls.work, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)
        listing = run("dpkg-deb", "-c", cls.deb, text=True).stdout.splitlines()
        # "drwxr-xr-x root/root 0 date time ./usr/bin/quirelle -> target"
        cls.entries = {}
        for line in listing:
            parts = line.split(None, 5)
            name = parts[5].split(" -> ")[0]
            cls.entries[os.path.normpath(name.lstrip("."))] = (parts[0], parts[1])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name, text=True).stdout.strip()

    def under_root(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    # -- control data -------------------------------------------------------
    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "quirelle")
        self.assertEqual(self.field("Version"), self.version)
        arch = run("dpkg", "--print-architecture", text=True).stdout.strip()
        self.assertEqual(self.field("Architecture"), arch)
        self.assertEqual(os.path.basename(self.deb), f"quirelle_{self.version}_{arch}.deb")
        depends = {d.strip().split()[0] for d in re.split(r"[,|]", self.field("Depends"))}
        self.assertLessEqual({"libgtk-3-0", "libwebkit2gtk-4.1-0"}, depends)
        self.assertIn("fonts-noto-cjk", self.field("Recommends"))
        self.assertRegex(self.field("Maintainer"), r".+ <[^@\s]+@[^@\s]+>")
        self.assertTrue(self.field("Section"))
        self.assertTrue(self.field("Description").splitlines()[0].strip())

    def test_dependencies_exist_in_the_archive(self):
        # A misspelt or wrong-release dependency makes apt refuse the package.
        depends = [d.strip().split()[0] for d in re.split(r"[,|]", self.field("Depends"))]
        depends += [r.strip().split()[0] for r in self.field("Recommends").split(",")]
        for name in depends:
            policy = run("apt-cache", "policy", name, text=True).stdout
            self.assertRegex(policy, r"Candidate: (?!\(none\))\S+", f"{name} is not known to apt")

    def test_no_maintainer_scripts(self):
        # Icon, desktop, MIME and manual caches are refreshed by dpkg triggers
        # of the packages that own them; scripts of ours would only duplicate
        # them and could fail on removal.
        control = os.path.join(self.work, "control")
        run("dpkg-deb", "-e", self.deb, control)
        self.assertEqual(sorted(os.listdir(control)), ["control", "md5sums"])

    # -- files --------------------------------------------------------------
    def test_every_file_under_usr_and_owned_by_root(self):
        allowed = ("/usr/bin/", "/usr/lib/quirelle/", "/usr/share/applications/", "/usr/share/metainfo/",
                   "/usr/share/icons/hicolor/", "/usr/share/man/man1/", "/usr/share/doc/quirelle/")
        for path, (mode, owner) in self.entries.items():
            self.assertEqual(owner, "root/root", path)
            if mode.startswith("d"):
                continue
            self.assertTrue(path.startswith(allowed), f"{path} is outside the expected folders")

    def test_bin_link_points_at_the_program_folder(self):
        link = self.under_root("/usr/bin/quirelle")
        self.assertTrue(os.path.islink(link))
        # Relative, so that the package works under any root.
        self.assertEqual(os.readlink(link), "../lib/quirelle/quirelle")
        target = os.path.realpath(link)
        self.assertEqual(target, os.path.realpath(self.under_root("/usr/lib/quirelle/quirelle")))
        self.assertTrue(os.access(target, os.X_OK))
        with open(target, "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")

    def test_program_folder_holds_the_whole_built_page(self):
        program = os.path.join(BUILD_DIR, "program")
        installed = self.under_root("/usr/lib/quirelle")
        built = set()
        for folder, _, names in os.walk(program):
            for name in names:
                built.add(os.path.relpath(os.path.join(folder, name), program))
        shipped = set()
        for folder, _, names in os.walk(installed):
            for name in names:
                shipped.add(os.path.relpath(os.path.join(folder, name), installed))
        self.assertEqual(shipped, built)
        self.assertIn("index.html", shipped)
        for name in built - {"quirelle"}:
            with open(os.path.join(program, name), "rb") as a, open(os.path.join(installed, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_program_is_stripped_and_has_no_automation_hooks(self):
        executable = self.under_root("/usr/lib/quirelle/quirelle")
        described = run("file", "-L", executable, text=True).stdout
        self.assertIn("ELF", described)
        self.assertIn(", stripped", described)
        with open(executable, "rb") as f:
            data = f.read()
        # Strings that exist only in the test build's trace and WebDriver code.
        self.assertNotIn(b"quirelle-trace", data)
        self.assertNotIn(b"--automation", data)

    def test_manual_page_renders(self):
        page = self.under_root("/usr/share/man/man1/quirelle.1.gz")
        with gzip.open(page) as f:
            self.assertTrue(f.read().startswith(b".\\\""))
        env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
        shown = run("man", "--warnings", "-l", page, env=env, text=True)
        self.assertEqual(shown.stderr.strip(), "", "groff warned about the page")
        text = re.sub(r".\x08", "", shown.stdout)
        self.assertIn(f"Quirelle {self.version}", text)
        for entry in ("操作", "リセット", "開く", "book.epub", "F11", "Ctrl+P", "F12"):
            self.assertIn(entry, text)

    def test_copyright_carries_the_bundled_licences(self):
        with open(self.under_root("/usr/share/doc/quirelle/copyright"), encoding="utf-8") as f:
            text = f.read()
        self.assertNotRegex(text, r"@[A-Z0-9_]+@", "a placeholder was left unfilled")
        self.assertIn("License: BSD-3-Clause\n Redistribution and use", text)
        for module in ("foliate-js", "@zip.js/zip.js"):
            with open(os.path.join(SOURCE_DIR, "page", "node_modules", module, "LICENSE"), encoding="utf-8") as f:
                holder = re.search(r"^Copyright (?:\([cC]\) )?(.*)$", f.read(), re.M).group(1)
            self.assertIn(holder, text)

    # -- desktop integration ------------------------------------------------
    def test_desktop_entry_validates_and_points_at_installed_files(self):
        path = self.under_root(f"/usr/share/applications/{APP_ID}.desktop")
        result = run("desktop-file-validate", path, check=False, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.strip(), "", "desktop-file-validate printed hints")
        entry = desktop_entry(path)
        self.assertEqual(entry["Name"], "Quirelle")
        # The name is the application's in every language; what it is goes
        # in GenericName and Comment.
        self.assertEqual(entry.get("Name[ja]"), "Quirelle")
        self.assertTrue(entry.get("GenericName[ja]"))
        self.assertTrue(entry.get("Comment[ja]"))
        self.assertEqual(entry["Terminal"], "false")
        self.assertLessEqual({"Office", "Viewer"}, set(filter(None, entry["Categories"].split(";"))))
        self.assertIn("application/epub+zip", entry["MimeType"].split(";"))
        # A launcher runs Exec through PATH; the book must be the first argument.
        command, *arguments = entry["Exec"].split()
        self.assertEqual(arguments, ["%f"])
        self.assertTrue(os.path.lexists(self.under_root(f"/usr/bin/{command}")))
        icon = entry["Icon"]
        self.assertTrue(os.path.isfile(self.under_root(f"/usr/share/icons/hicolor/scalable/apps/{icon}.svg")))
        for size in ICON_SIZES:
            png = self.under_root(f"/usr/share/icons/hicolor/{size}x{size}/apps/{icon}.png")
            self.assertEqual(png_size(png), (size, size), png)

    def test_appstream_metadata_validates_and_matches_the_package(self):
        path = self.under_root(f"/usr/share/metainfo/{APP_ID}.metainfo.xml")
        result = run("appstreamcli", "validate", "--no-net", "--no-color", path, check=False, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Warnings and infos are faults here too; only pedantic remarks pass.
        self.assertNotRegex(result.stdout, r"^[EWI]: ", result.stdout)
        import xml.etree.ElementTree as ET
        component = ET.parse(path).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        launchable = component.find("launchable[@type='desktop-id']").text
        self.assertTrue(os.path.isfile(self.under_root(f"/usr/share/applications/{launchable}")))
        self.assertEqual(component.find("releases/release").get("version"), self.version)
        binary = component.findtext("provides/binary")
        self.assertTrue(os.path.lexists(self.under_root(f"/usr/bin/{binary}")))
        self.assertEqual(component.findtext("icon[@type='stock']"),
                         desktop_entry(self.under_root(f"/usr/share/applications/{launchable}"))["Icon"])

    # -- dpkg ---------------------------------------------------------------
    def test_dpkg_installs_and_removes_without_leftovers(self):
        # A root with its own dpkg database: the real install and removal code
        # runs, and this machine's /usr is never touched. The libraries the
        # package depends on are not in that database, hence --force-depends.
        root = os.path.join(self.work, "dpkg-root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for sub in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, sub))
        open(os.path.join(admin, "status"), "w").close()
        dpkg = ["dpkg", f"--root={root}", "--force-depends", "--force-not-root", "--force-script-chrootless"]
        run(*dpkg, "-i", self.deb)
        status = run("dpkg-query", f"--admindir={admin}", "-W", "-f=${Status} ${Version}", "quirelle",
                     text=True).stdout
        self.assertEqual(status, f"install ok installed {self.version}")
        listed = run("dpkg-query", f"--admindir={admin}", "-L", "quirelle", text=True).stdout.split()
        for path in listed:
            self.assertTrue(os.path.lexists(os.path.join(root, path.lstrip("/"))), path)
        self.assertIn("/usr/bin/quirelle", listed)
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/bin/quirelle")))

        run(*dpkg, "--purge", "quirelle")
        left = []
        for folder, dirs, names in os.walk(root):
            if os.path.abspath(folder).startswith(os.path.abspath(admin)):
                continue
            left += [os.path.join(folder, n) for n in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists(os.path.join(root, "usr", "lib", "quirelle")))
        self.assertEqual([n for n in os.listdir(os.path.join(admin, "info")) if n.startswith("quirelle.")], [])

    # -- the installed program ----------------------------------------------
    def test_program_started_through_bin_link_shows_the_book(self):
        # A one-chapter book whose chapter is a single magenta image.
        book = epub.save(os.path.join(self.work, "mark.epub"), books.marked_image(MARK_SIZE, MARK_RGB)[0])
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        xvfb = Xvfb()
        display = xvfb.display
        env = dict(os.environ, DISPLAY=display, GTK_A11Y="none", NO_AT_BRIDGE="1", HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        log_path = os.path.join(self.work, "program.log")
        program = None
        try:
            with open(log_path, "wb") as log:
                # Its own session, so that it and the engine's helper processes
                # can be ended together by group id.
                program = subprocess.Popen([self.under_root("/usr/bin/quirelle"), book], env=env, cwd=home,
                                           stdout=log, stderr=log, start_new_session=True)
            want = MARK_SIZE[0] * MARK_SIZE[1] // 2
            marked = 0

            def shown_or_ended():
                nonlocal marked
                if program.poll() is not None:
                    return True
                marked = count_pixels(screen_rgb(display, env=env), MARK_RGB)
                return marked >= want
            try:
                wait_until(shown_or_ended, timeout=120, interval=0.5, what="the book's image on the screen")
            except AssertionError:
                pass  # the checks below say what was seen
            with open(log_path, "rb") as f:
                output = f.read().decode("utf-8", "replace")
            self.assertIsNone(program.poll(), f"the program ended early:\n{output}")
            self.assertGreaterEqual(marked, want, f"the book's image never appeared on screen:\n{output}")
            windows = run("xdotool", "search", "--onlyvisible", "--name", "^Quirelle$", env=env,
                          check=False, text=True).stdout.split()
            self.assertEqual(len(windows), 1, "one window named Quirelle")
            # GTK sets the window's icon from the icon theme; without the
            # icon beside the program it stays unset.
            icon = run("xprop", "-id", windows[0], "_NET_WM_ICON", env=env, text=True).stdout
            self.assertNotIn("not found", icon)
            keep = os.path.join(BUILD_DIR, "packaged-program.png")
            run("import", "-display", display, "-window", "root", keep, env=env, check=False)
            # The shipped program is silent unless something went wrong.
            self.assertNotIn("quirelle:", output)
        finally:
            if program is not None:
                with_ignored(lambda: os.killpg(program.pid, signal.SIGTERM))
                try:
                    program.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    with_ignored(lambda: os.killpg(program.pid, signal.SIGKILL))
                    program.wait()
                # Helper processes outlive the main one by a moment.
                with_ignored(lambda: os.killpg(program.pid, signal.SIGKILL))
            xvfb.close()


def with_ignored(action):
    try:
        action()
    except ProcessLookupError:
        pass


def count_pixels(data, rgb):
    """Pixels of exactly `rgb` in raw 8-bit RGB. The book's image is one flat
    colour, so its inside is drawn exact."""
    return sum(1 for m in re.finditer(re.escape(bytes(rgb)), data) if m.start() % 3 == 0)


if __name__ == "__main__":
    unittest.main()
