"""The real program on a fresh user: it adds its desktop entry and icon under XDG_DATA_HOME,
becomes the handler of vellumtide: links when none is set, and keeps a handler the user chose.
GIO's own command line tool reads the result back."""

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
        self.home = tempfile.mkdtemp(prefix="vt-desktop-")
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

    def start_until_shown(self):
        """Starts the program and waits for its window, which comes after the integration."""
        log = open(os.path.join(self.home, "program.log"), "ab")
        self.addCleanup(log.close)
        program = subprocess.Popen([PROGRAM], env=self.env, stdout=log, stderr=log)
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

    def test_desktop_integration(self):
        user_handler = ("[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\n"
                        "MimeType=x-scheme-handler/vellumtide;\n")
        cases = [
            # name, files present before the start, the scheme's handler after it
            ("fresh user", {}, ENTRY),
            ("stale entry from another place", {
                "data/applications/" + ENTRY: expected_entry("/opt/old/vellumtide"),
                "data/icons/hicolor/scalable/apps/app.tembrix.vellumtide.svg": "<svg/>",
            }, ENTRY),
            ("the user's own handler", {
                "data/applications/other.desktop": user_handler,
                "config/mimeapps.list":
                    "[Default Applications]\nx-scheme-handler/vellumtide=other.desktop\n",
            }, "other.desktop"),
        ]
        for name, files, handler in cases:
            with self.subTest(name):
                self.fresh_user()
                for relative, text in files.items():
                    write(os.path.join(self.home, relative), text)
                self.start_until_shown()
                self.assertEqual(read(self.entry).decode(),
                                 expected_entry(os.path.realpath(PROGRAM)))
                self.assertEqual(read(self.icon), read(ICON))
                self.assertEqual(self.scheme_handler(), handler)
                # The window carries the program's icon for window managers and task bars.
                window = subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--name", "^Vellumtide$"],
                    capture_output=True, text=True).stdout.split()[0]
                sizes = re.findall(r"Icon \((\d+) x (\d+)\)", subprocess.run(
                    ["xprop", "-len", "16777216", "-id", window, "_NET_WM_ICON"], capture_output=True, text=True,
                    errors="replace").stdout)
                self.assertEqual([int(w) for w, h in sizes if w == h],
                                 [16, 32, 48, 64, 128, 256])
                self.doCleanups()


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    ICON = sys.argv.pop(1)
    unittest.main(verbosity=2)
