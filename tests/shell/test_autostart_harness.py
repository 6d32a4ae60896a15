"""The web app's start-at-sign-in commands through the headless harness, against the entry on
disk in a configuration folder of the test's own."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness_driver  # noqa: E402

HARNESS = None
SOURCE_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")


class Autostart(unittest.TestCase):
    def setUp(self):
        self.config = tempfile.mkdtemp(prefix="vt-autostart-")
        self.addCleanup(shutil.rmtree, self.config, True)
        self.saved = os.environ.get("XDG_CONFIG_HOME")
        os.environ["XDG_CONFIG_HOME"] = self.config
        self.entry = os.path.join(self.config, "autostart", "app.tembrix.vellumtide.desktop")

    def tearDown(self):
        if self.saved is None:
            del os.environ["XDG_CONFIG_HOME"]
        else:
            os.environ["XDG_CONFIG_HOME"] = self.saved

    def answers(self, *commands):
        lines = [{"id": i, "cmd": "plugin:autostart|" + c, "window": "main"}
                 for i, c in enumerate(commands)]
        out = harness_driver.run(HARNESS, lines)
        by_id = {line["id"]: line for line in out if line.get("id") is not None}
        return [by_id[i] for i in range(len(commands))]

    def test_enable_is_enabled_disable(self):
        self.assertEqual(self.answers("is_enabled", "enable", "is_enabled"),
                         [{"id": 0, "ok": False}, {"id": 1, "ok": None}, {"id": 2, "ok": True}])
        with open(self.entry) as f:
            self.assertEqual(f.read(),
                             "[Desktop Entry]\nType=Application\nName=Vellumtide\n"
                             f"Exec=\"{os.path.realpath(HARNESS)}\" --background\n"
                             "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
        self.assertEqual(self.answers("disable", "is_enabled", "disable"),
                         [{"id": 0, "ok": None}, {"id": 1, "ok": False}, {"id": 2, "ok": None}])
        self.assertFalse(os.path.exists(self.entry))

    def test_a_copy_from_a_system_package_starts_through_the_packages_launcher(self):
        # The package's file as it ships, and one whose line names no absolute launcher.
        with open(os.path.join(SOURCE_DATA, "deb", "system-package")) as f:
            shipped = f.read()
        cases = [(shipped, "/usr/bin/vellumtide"), ("vellumtide\n", None)]
        for i, (line, launcher) in enumerate(cases):
            with self.subTest(line=line):
                lib = os.path.join(self.config, f"package-{i}", "usr", "lib", "vellumtide")
                os.makedirs(lib)
                program = os.path.join(lib, "vellumtide-harness")
                # A hard link is started by the path it is reached by (a copy where links
                # cannot reach).
                try:
                    os.link(os.path.realpath(HARNESS), program)
                except OSError:
                    shutil.copy2(HARNESS, program)
                with open(os.path.join(lib, "system-package"), "w") as f:
                    f.write(line)
                lines = [{"id": 0, "cmd": "plugin:autostart|enable", "window": "main"}]
                harness_driver.run(program, lines)
                with open(self.entry) as f:
                    self.assertIn(f"\nExec=\"{launcher or program}\" --background\n", f.read())

    def test_a_folder_in_the_entrys_place_is_reported(self):
        os.makedirs(self.entry)
        err = {"err": "Is a directory (os error 21)"}
        self.assertEqual(self.answers("is_enabled", "enable", "disable"),
                         [{"id": i, **err} for i in range(3)])


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
