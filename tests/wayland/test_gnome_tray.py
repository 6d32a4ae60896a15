"""The tray icon of the real program on a headless GNOME Wayland session, shown by gnome-shell's
AppIndicator extension: the extension's StatusNotifierWatcher takes the item and puts its icon in
the top bar (seen in a picture of the screen through Mutter's screen-cast API), and the exported
menu's items work over dbusmenu as the extension calls them.

Run inside tests/wayland/with-gnome-shell.sh, with Debian's python (GIO's bindings)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PROGRAM = None
REPORT_DIR = None
# Only a real hang reaches it, with the sanitizer build on 2 busy cores.
PATIENCE = 60
CALL_TIMEOUT_MS = PATIENCE * 1000

WATCHER = "org.kde.StatusNotifierWatcher"
EXTENSION = "ubuntu-appindicators@ubuntu.com"
SC = "org.gnome.Mutter.ScreenCast"
# The teal of the icon's front wave, and the top bar of the 1280x800 virtual monitor.
ICON_TEAL = "#2dd4bf"
TOP_BAR = "1280x32+0+0"


def wait_until(check, timeout=PATIENCE, recheck_ms=None):
    """Runs the main context until check() holds or the deadline passes; every bus signal wakes
    it (see Tray.setUp). A check that no signal announces names `recheck_ms`."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while True:
        while context.iteration(False):
            pass
        if check():
            return True
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        wake_ms = int(left * 1000) + 1
        if recheck_ms is not None:
            wake_ms = min(wake_ms, recheck_ms)
        woken = []
        timer = GLib.timeout_add(wake_ms, lambda: woken.append(True) and False)
        context.iteration(True)
        if not woken:
            GLib.source_remove(timer)


class Tray(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vt-gnome-tray-")
        self.env = dict(os.environ)
        for var, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, mode=0o700)
            self.env[var] = path
        self.entry = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart",
                                  "app.tembrix.vellumtide.desktop")
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.subscription = self.bus.signal_subscribe(
            None, None, None, None, None, Gio.DBusSignalFlags.NONE, lambda *args: None)
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.bus.signal_unsubscribe(self.subscription)
        shutil.rmtree(self.home, ignore_errors=True)

    def call(self, name, path, interface, method, args, reply_type):
        return self.bus.call_sync(name, path, interface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def pid_of(self, name):
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                             GLib.Variant("(s)", (name,)), "(u)")[0]
        except GLib.Error:
            return None

    def registered(self):
        return self.call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")),
                         "(v)")[0]

    def our_item(self, pid):
        """The watcher's id of the item of process `pid`, or None."""
        for item in self.registered():
            name = re.match(r"^:[0-9.]+", item)
            if name and self.pid_of(name.group(0)) == pid:
                return item
        return None

    def teal_pixels(self, shot, area):
        """How many pixels of the icon's teal a picture of the screen shows in `area`."""
        session = self.call(SC, "/org/gnome/Mutter/ScreenCast", SC, "CreateSession",
                            GLib.Variant("(a{sv})", ({},)), "(o)")[0]
        stream = self.call(SC, session, SC + ".Session", "RecordMonitor",
                           GLib.Variant("(sa{sv})", ("Meta-0", {})), "(o)")[0]
        node = []
        sub = self.bus.signal_subscribe(SC, SC + ".Stream", "PipeWireStreamAdded", stream, None,
                                        Gio.DBusSignalFlags.NONE,
                                        lambda *a: node.append(a[5].unpack()[0]))
        try:
            self.call(SC, session, SC + ".Session", "Start", None, None)
            self.assertTrue(wait_until(lambda: node), "the screen cast never gave a stream")
            subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", f"path={node[0]}",
                            "num-buffers=1", "!", "videoconvert", "!", "pngenc", "!", "filesink",
                            f"location={shot}"], check=True, timeout=PATIENCE)
        finally:
            self.bus.signal_unsubscribe(sub)
            self.call(SC, session, SC + ".Session", "Stop", None, None)
        return float(subprocess.run(
            ["convert", shot, "-crop", area, "+repage", "-fuzz", "8%",
             "-fill", "black", "+opaque", ICON_TEAL, "-fill", "white", "-opaque", ICON_TEAL,
             "-format", "%[fx:mean*w*h]", "info:"],
            capture_output=True, text=True, check=True).stdout)

    def menu(self, item):
        _, (_, _, children) = self.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(i, props.get("label", props.get("type")), props.get("toggle-state"))
                for i, props, _ in children]

    def click(self, item, label):
        ids = [i for i, text, _ in self.menu(item) if text == label]
        self.assertEqual(len(ids), 1, label)
        self.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)), None)

    def mark(self, item):
        return [state for _, text, state in self.menu(item) if text == "Start with the computer"]

    def test_the_extension_shows_the_icon_and_the_menu_works(self):
        subprocess.run(["gsettings", "set", "org.gnome.shell", "enabled-extensions",
                        f"['{EXTENSION}']"], check=True)
        self.assertTrue(wait_until(lambda: self.has_owner(WATCHER)),
                        "the AppIndicator extension never took the watcher's name")
        before = os.path.join(REPORT_DIR, "gnome-top-bar-before.png")
        self.assertEqual(self.teal_pixels(before, TOP_BAR), 0)

        log = open(os.path.join(self.home, "program.log"), "ab")
        self.addCleanup(log.close)
        program = subprocess.Popen([PROGRAM, "--background"], env=self.env, stdout=log,
                                   stderr=log)
        self.processes.append(program)
        found = []
        self.assertTrue(wait_until(lambda: found.append(self.our_item(program.pid)) or found[-1]),
                        "the extension never registered the item")
        item_id = found[-1]
        item = re.match(r"^:[0-9.]+", item_id).group(0)

        shot = os.path.join(REPORT_DIR, "gnome-top-bar-tray.png")
        self.assertTrue(wait_until(lambda: self.teal_pixels(shot, TOP_BAR) > 5, recheck_ms=200),
                        "the icon never showed in the top bar (see gnome-top-bar-tray.png)")

        self.assertEqual([row[1:] for row in self.menu(item)],
                         [("Open Vellumtide", None), ("Start with the computer", 0),
                          ("separator", None), ("Quit Vellumtide", None)])
        self.click(item, "Start with the computer")
        self.assertTrue(wait_until(lambda: self.mark(item) == [1], recheck_ms=100))
        self.assertTrue(os.path.exists(self.entry))
        self.click(item, "Start with the computer")
        self.assertTrue(wait_until(lambda: self.mark(item) == [0], recheck_ms=100))
        self.assertFalse(os.path.exists(self.entry))

        try:
            self.click(item, "Quit Vellumtide")
        except GLib.Error:
            pass  # the program may end before its answer leaves
        self.assertEqual(program.wait(timeout=PATIENCE), 0)
        # The extension lets the item go with the program.
        self.assertTrue(wait_until(lambda: item_id not in self.registered()))


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    REPORT_DIR = sys.argv.pop(1)
    os.makedirs(REPORT_DIR, exist_ok=True)
    unittest.main(verbosity=2)
