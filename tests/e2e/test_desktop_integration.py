"""The real program on a fresh user: it adds its desktop entry and icon under XDG_DATA_HOME,
becomes the handler of vellumtide: links when none is set, and keeps a handler the user chose.
A copy from a system package adds nothing there: the package's entry serves.
An entry it wrote is brought up to date only by the copy installed for the user; an entry the
user edited stays. GIO's own command line tool reads the result back."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
ICON = None
PATIENCE = 30
ENTRY = "app.tembrix.vellumtide.desktop"


def window_shown(name, timeout):
    """Waits until a visible window has `name`: xdotool waits for it itself (--sync); the
    subprocess deadline bounds the wait."""
    try:
        return subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", name],
                              capture_output=True, timeout=timeout).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def expected_entry(program):
    return ("[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vellumtide\n"
            "Comment=Your notes, folders and local models in one place\n"
            f"Exec=\"{program}\" %u\n"
            "Icon=app.tembrix.vellumtide\n"
            "Terminal=false\n"
            "Categories=Office;Utility;\n"
            "MimeType=x-scheme-handler/vellumtide;\n"
            "StartupWMClass=Vellumtide\n")


class DesktopIntegration(unittest.TestCase):
    def fresh_user(self):
        # Beside the program, so that the installed copy can be a hard link to it.
        self.home = tempfile.mkdtemp(prefix="vt-desktop-", dir=os.path.dirname(PROGRAM))
        self.env = dict(os.environ)
        for var, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_DATA_HOME", "data")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, mode=0o700)
            self.env[var] = path
        self.data = self.env["XDG_DATA_HOME"]
        self.entry = os.path.join(self.data, "applications", ENTRY)
        self.icon = os.path.join(self.data, "icons", "hicolor", "scalable", "apps",
                                 "app.tembrix.vellumtide.svg")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def start_until_shown(self, path):
        """Starts the program and waits for its window, which comes after the integration."""
        log = open(os.path.join(self.home, "program.log"), "ab")
        self.addCleanup(log.close)
        program = subprocess.Popen([path], env=self.env, stdout=log, stderr=log)
        self.addCleanup(program.wait)
        self.addCleanup(program.kill)
        shown = window_shown("^Vellumtide$", PATIENCE)
        self.assertTrue(shown, "the main window never appeared")

    def scheme_handler(self):
        out = subprocess.run(["gio", "mime", "x-scheme-handler/vellumtide"], env=self.env,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("Default application"):
                return line.split(": ", 1)[1]
        return None

    def install(self):
        """Installs the program for this user as the bundle's install does (a version folder
        and "current"), hard-linked so that its own file lies in the version folder; answers the
        path a launcher starts."""
        root = os.path.join(self.data, "app.tembrix.vellumtide", "app")
        os.makedirs(os.path.join(root, "1.6.0"))
        os.link(PROGRAM, os.path.join(root, "1.6.0", "vellumtide"))
        os.symlink("1.6.0", os.path.join(root, "current"))
        return os.path.join(os.path.realpath(root), "current", "vellumtide")

    def test_desktop_integration(self):
        # Another copy of the program, which an entry written before names.
        elsewhere = tempfile.mkdtemp(prefix="vt-other-copy-", dir=os.path.dirname(PROGRAM))
        other = os.path.join(elsewhere, "vellumtide")
        os.link(PROGRAM, other)
        try:
            self.cases(other)
        finally:
            shutil.rmtree(elsewhere, ignore_errors=True)

    def test_a_copy_from_a_system_package_leaves_the_users_folders_alone(self):
        """The package's entry in a system data folder serves: the program writes no entry,
        icon or handler choice of its own."""
        self.fresh_user()
        system = os.path.join(self.home, "system")
        lib = os.path.join(system, "usr", "lib", "vellumtide")
        os.makedirs(os.path.join(lib, "webext"))
        os.link(PROGRAM, os.path.join(lib, "vellumtide"))
        bridge = os.path.join("webext", "libvellumtide-bridge.so")
        os.link(os.path.join(os.path.dirname(PROGRAM), bridge), os.path.join(lib, bridge))
        data = os.path.dirname(os.path.dirname(ICON))
        shutil.copy(os.path.join(data, "deb", "system-package"), lib)
        share = os.path.join(system, "usr", "share")
        write(os.path.join(share, "applications", ENTRY),
              read(os.path.join(data, "bundle", ENTRY)).decode())
        # What the package's triggers and launcher give: GIO finds an entry of a system folder
        # for a link scheme through its mimeinfo.cache, and only when its Exec is on the PATH.
        subprocess.run(["update-desktop-database", os.path.join(share, "applications")],
                       check=True)
        os.makedirs(os.path.join(system, "usr", "bin"))
        os.symlink("../lib/vellumtide/vellumtide", os.path.join(system, "usr", "bin", "vellumtide"))
        self.env["PATH"] = os.path.join(system, "usr", "bin") + ":" + self.env["PATH"]
        self.env["XDG_DATA_DIRS"] = share + ":" + self.env.get("XDG_DATA_DIRS",
                                                               "/usr/local/share:/usr/share")
        self.start_until_shown(os.path.join(lib, "vellumtide"))
        self.assertEqual(self.scheme_handler(), ENTRY)
        self.assertFalse(os.path.exists(os.path.join(self.data, "applications")))
        self.assertFalse(os.path.exists(os.path.join(self.data, "icons")))
        self.assertFalse(os.path.exists(os.path.join(self.env["XDG_CONFIG_HOME"],
                                                     "mimeapps.list")))

    def cases(self, other):
        user_handler = ("[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\n"
                        "MimeType=x-scheme-handler/vellumtide;\n")
        old = expected_entry(other)
        # What docs/shortcuts.md suggests for Wayland sessions.
        edited = old.replace(f'Exec="{other}"', f'Exec=env GDK_BACKEND=x11 "{other}"')
        ours_chosen = ("# The user's own notes stay.\n[Default Applications]\n"
                       "x-scheme-handler/vellumtide=app.tembrix.vellumtide.desktop\n")
        others_chosen = "[Default Applications]\nx-scheme-handler/vellumtide=other.desktop\n"
        entry = "data/applications/" + ENTRY
        icon = "data/icons/hicolor/scalable/apps/app.tembrix.vellumtide.svg"
        build = os.path.realpath(PROGRAM)
        cases = [
            # name, files before the start, whether the installed copy starts, the entry after
            # it (None: the build copy's, "installed": the installed copy's), the scheme's
            # handler after it
            ("fresh user", {}, False, None, ENTRY),
            ("our entry for another copy, started from a build folder",
             {entry: old, icon: "<svg/>"}, False, old, ENTRY),
            ("our entry for another copy, started from the installed copy",
             {entry: old}, True, "installed", ENTRY),
            ("an entry the user edited, started from a build folder", {entry: edited}, False,
             edited, ENTRY),
            ("an entry the user edited, started from the installed copy", {entry: edited}, True,
             edited, ENTRY),
            ("the user's own handler", {
                "data/applications/other.desktop": user_handler,
                "config/mimeapps.list": others_chosen,
            }, False, None, "other.desktop"),
            ("the user's own handler, our entry there already", {
                entry: expected_entry(build),
                "data/applications/other.desktop": user_handler,
                "config/mimeapps.list": others_chosen,
            }, False, None, "other.desktop"),
            ("our handler chosen already", {
                entry: expected_entry(build),
                "config/mimeapps.list": ours_chosen,
            }, False, None, ENTRY),
        ]
        for name, files, installed, after, handler in cases:
            with self.subTest(name):
                try:
                    self.one_case(files, installed, after, handler)
                finally:
                    self.doCleanups()

    def one_case(self, files, installed, after, handler):
        """Starts the program on a fresh user holding `files` and checks what it left."""
        self.fresh_user()
        for relative, text in files.items():
            write(os.path.join(self.home, relative), text)
        mimeapps = os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list")
        chosen = read(mimeapps) if os.path.exists(mimeapps) else None
        program = self.install() if installed else PROGRAM
        self.start_until_shown(program)
        if after is None:
            after = expected_entry(os.path.realpath(PROGRAM))
        elif after == "installed":
            after = expected_entry(program)
        self.assertEqual(read(self.entry).decode(), after)
        self.assertEqual(read(self.icon), read(ICON))
        self.assertEqual(self.scheme_handler(), handler)
        if chosen is not None:
            # A handler chosen before is not chosen again: the file stays as it was.
            self.assertEqual(read(mimeapps), chosen)
        # The window carries the program's icon for window managers and task bars.
        window = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Vellumtide$"],
            capture_output=True, text=True).stdout.split()[0]
        sizes = re.findall(r"Icon \((\d+) x (\d+)\)", subprocess.run(
            ["xprop", "-len", "16777216", "-id", window, "_NET_WM_ICON"], capture_output=True, text=True,
            errors="replace").stdout)
        self.assertEqual([int(w) for w, h in sizes if w == h],
                         [16, 32, 48, 64, 128, 256])


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    ICON = sys.argv.pop(1)
    unittest.main(verbosity=2)
