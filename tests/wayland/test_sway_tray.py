"""The real program's tray icon in swaybar: the item registers with swaybar's
StatusNotifierWatcher, its icon is drawn in the bar, and its menu, called as the bar calls it
(dbusmenu), opens the main window and quits the program.

Run under tests/wayland/as-wltest.sh tests/wayland/sway-tray.conf."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PROGRAM = None
# A deadline that only a real hang reaches, with the sanitizer build on a loaded machine.
PATIENCE = 60

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness_driver import poll_until  # noqa: E402
CALL_TIMEOUT_MS = PATIENCE * 1000
WATCHER = "org.kde.StatusNotifierWatcher"
# The teal of the icon's front wave.
ICON_TEAL = (0x2D, 0xD4, 0xBF)


def wait_until(check, what, timeout=PATIENCE, every=0.05):
    """Polls check() until it answers something true or the deadline passes."""
    return poll_until(check, what, timeout=timeout, every=every)


def views(node):
    """Every window sway manages, with its name and whether it is visible."""
    found = []
    if node.get("type") in ("con", "floating_con") and node.get("pid"):
        found.append((node.get("name"), node.get("visible")))
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found.extend(views(child))
    return found


def tree_views():
    done = subprocess.run(["swaymsg", "-t", "get_tree"], capture_output=True, text=True,
                          timeout=PATIENCE)
    return views(json.loads(done.stdout)) if done.returncode == 0 else []


def teal_in_bar(rows=40):
    """Pixels of the icon's teal in the top `rows` of the output (where the bar is), from the
    compositor's own picture (grim)."""
    data = subprocess.run(["grim", "-t", "ppm", "-"], capture_output=True,
                          timeout=PATIENCE).stdout
    parts = data.split(maxsplit=4)
    if len(parts) < 5 or parts[0] != b"P6":
        return 0
    width, pixels = int(parts[1]), parts[4]
    count = 0
    for i in range(0, min(rows * width * 3, len(pixels) - 2), 3):
        r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
        if abs(r - ICON_TEAL[0]) < 24 and abs(g - ICON_TEAL[1]) < 24 and abs(b - ICON_TEAL[2]) < 24:
            count += 1
    return count


class SwayTray(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vt-sway-tray-")
        self.env = dict(os.environ)
        # The compositor's runtime folder stays: its socket is there.
        for var, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, mode=0o700)
            self.env[var] = path
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        log = open(os.path.join(self.home, "program.log"), "ab")
        self.addCleanup(log.close)
        self.program = subprocess.Popen([PROGRAM, "--background"], env=self.env, stdout=log,
                                        stderr=log)

    def tearDown(self):
        if self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        with open(os.path.join(self.home, "program.log"), errors="replace") as log:
            said = log.read()
        if said:
            print(said[-4000:], file=sys.stderr)
        shutil.rmtree(self.home, ignore_errors=True)

    def call(self, name, path, interface, method, args, reply_type):
        return self.bus.call_sync(name, path, interface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()

    def registered(self):
        try:
            (items,) = self.call(WATCHER, "/StatusNotifierWatcher",
                                 "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")),
                                 "(v)")
        except GLib.Error:
            return []  # swaybar not on the bus yet
        return items

    def menu(self, item):
        def exported():
            try:
                return self.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
            except GLib.Error as e:
                if "UnknownMethod" not in str(e) and "UnknownObject" not in str(e):
                    raise
                return None
        _, (_, _, children) = wait_until(exported, "exported menu")
        return [(i, props.get("label", props.get("type"))) for i, props, _ in children]

    def click(self, item, label):
        ids = [i for i, text in self.menu(item) if text == label]
        self.assertEqual(len(ids), 1, label)
        self.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)), None)

    def test_the_item_shows_in_swaybar_and_its_menu_opens_and_quits(self):
        items = wait_until(self.registered, "item registered with swaybar's watcher")
        self.assertEqual(len(items), 1, items)
        # swaybar's watcher names an item by its bus name, with the object path when the item
        # registered a path.
        item = items[0].split("/", 1)[0]
        (host,) = self.call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                            "Get", GLib.Variant("(ss)", (WATCHER, "IsStatusNotifierHostRegistered")),
                            "(v)")
        self.assertTrue(host)
        # The bar has drawn the icon (a few pixels of its teal at the bar's small size; nothing
        # else in the bar is teal).
        wait_until(lambda: teal_in_bar() >= 5, "icon drawn in the bar", every=0.25)
        self.assertNotIn(("Vellumtide", True), tree_views())

        self.assertEqual([row[1] for row in self.menu(item)],
                         ["Open Vellumtide", "Start with the computer", "separator",
                          "Quit Vellumtide"])
        self.click(item, "Open Vellumtide")
        wait_until(lambda: ("Vellumtide", True) in tree_views(), "main window shown",
                   every=0.25)
        try:
            self.click(item, "Quit Vellumtide")
        except GLib.Error:
            pass  # the program may end before its answer leaves
        self.assertEqual(self.program.wait(timeout=PATIENCE), 0)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
