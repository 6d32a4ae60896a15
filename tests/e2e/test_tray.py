"""The tray icon of the real program as a tray host drives it over the session bus: it registers
with the StatusNotifierWatcher, a left click (Activate) reveals the main window, and the exported
menu's items open, toggle start at sign-in and quit."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import glob

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PROGRAM = None
REPORT_DIR = None
# A deadline that only a real hang reaches, even with the sanitizer build on a loaded machine
# (several launches of the program in one test on 2 busy cores).
PATIENCE = 60
CALL_TIMEOUT_MS = PATIENCE * 1000

WATCHER = "org.kde.StatusNotifierWatcher"
# A panel with only the status tray on it, across the top of the screen.
PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""
# The teal of the icon's front wave, and where the panel of PANEL_XML sits.
ICON_TEAL = "#2dd4bf"
PANEL = "1920x32+0+0"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_until(check, timeout=PATIENCE, recheck_ms=None):
    """Runs the main context until check() holds or the deadline passes. Every bus message (the
    program's registration, menu updates, name owners: see watch_bus) wakes it to check again.
    A check that no message announces (what a screenshot shows) names `recheck_ms` instead."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while True:
        pump()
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


def watch_bus(bus):
    """Subscribes to every signal on the bus, so that any of them wakes wait_until."""
    return bus.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE,
                                lambda *args: None)


def visible_windows(name):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                          capture_output=True, text=True)
    return done.stdout.split()


def window_shown(name, timeout=PATIENCE):
    """Waits until a visible window has `name`: xdotool waits for it itself (--sync); the
    subprocess deadline bounds the wait."""
    try:
        return subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", name],
                              capture_output=True, timeout=timeout).returncode == 0
    except subprocess.TimeoutExpired:
        return False


class Watcher:
    """A StatusNotifierWatcher that records who registered which item."""

    def __init__(self, bus):
        self.bus = bus
        self.items = []  # (sender, service)
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.registration = bus.register_object("/StatusNotifierWatcher", node.interfaces[0],
                                                self.on_call, self.on_property, None)
        owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "RequestName",
                              GLib.Variant("(su)", (WATCHER, 4)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        assert owned.unpack() == (1,), owned

    def leave(self):
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", GLib.Variant("(s)", (WATCHER,)), None,
                           Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        self.bus.unregister_object(self.registration)

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def on_property(self, bus, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [service for _, service in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)


class Tray(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vt-tray-")
        self.env = dict(os.environ)
        for var, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_DATA_HOME", "data")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, mode=0o700)
            self.env[var] = path
        self.entry = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart",
                                  "app.tembrix.vellumtide.desktop")
        # Each test has a connection of its own, so a watcher's name ends with its test.
        self.bus = Gio.DBusConnection.new_for_address_sync(
            Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        watch_bus(self.bus)
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.bus.close_sync(None)
        shutil.rmtree(self.home, ignore_errors=True)

    def launch(self, *args, program=None):
        log = open(os.path.join(self.home, "program.log"), "ab")
        self.addCleanup(log.close)
        p = subprocess.Popen([program or PROGRAM, *args], env=self.env, stdout=log, stderr=log)
        self.processes.append(p)
        return p

    def registered_item(self, watcher):
        self.assertTrue(wait_until(lambda: watcher.items), "the item never registered")
        self.assertEqual(len(watcher.items), 1, watcher.items)
        sender, service = watcher.items[0]
        self.assertEqual(service, sender, "the item registers under its own bus name")
        return sender

    def call(self, name, path, interface, method, args, reply_type):
        return self.bus.call_sync(name, path, interface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None).unpack()

    def menu(self, item):
        """The exported menu as (id, label or type, toggle-state) rows. The menu library exports
        its object once it has the bus, which may be a moment after the item registers (a host
        asks for the menu when it shows it): wait for it, with the deadline."""
        layout = []

        def exported():
            try:
                layout.append(self.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))"))
                return True
            except GLib.Error as e:
                if "UnknownMethod" not in str(e) and "UnknownObject" not in str(e):
                    raise
                return False
        self.assertTrue(wait_until(exported, recheck_ms=50), "the menu was never exported")
        _, (_, _, children) = layout[0]
        return [(i, props.get("label", props.get("type")), props.get("toggle-state"))
                for i, props, _ in children]

    def click(self, item, label):
        ids = [i for i, text, _ in self.menu(item) if text == label]
        self.assertEqual(len(ids), 1, label)
        self.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)), None)

    def mark(self, item):
        return [state for _, text, state in self.menu(item) if text == "Start with the computer"]

    def test_the_item_registers_and_a_left_click_reveals_the_hidden_window(self):
        watcher = Watcher(self.bus)
        self.launch("--background")
        item = self.registered_item(watcher)
        props = self.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                          "GetAll", GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)),
                          "(a{sv})")[0]
        for key, value in (("Category", "ApplicationStatus"), ("Id", "app.tembrix.vellumtide"),
                           ("Title", "Vellumtide"), ("Status", "Active"),
                           ("ItemIsMenu", False), ("Menu", "/MenuBar")):
            self.assertEqual(props[key], value, key)
        sizes = [(w, h, len(data)) for w, h, data in props["IconPixmap"]]
        self.assertIn((32, 32, 32 * 32 * 4), sizes)
        self.assertEqual(visible_windows("^Vellumtide$"), [])

        self.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                  GLib.Variant("(ii)", (10, 10)), None)
        self.assertTrue(window_shown("^Vellumtide$"),
                        "Activate did not reveal the main window")

    def test_the_icon_is_the_programs_svg_or_the_stand_in_without_an_svg_loader(self):
        no_loaders = os.path.join(self.home, "no-loaders.cache")
        open(no_loaders, "w").close()
        cache = os.path.join(self.home, "cache")
        empty_cache = os.path.join(self.home, "empty-cache")
        ink = (255, 0x11, 0x13, 0x1a)  # the rounded square's ink
        # (case, extra environment, colour (ARGB) a little below the top edge's middle), in this
        # order: the first launch keeps what the loader drew in its cache, the next finds it there.
        cases = [
            ("the SVG", {"XDG_CACHE_HOME": cache}, ink),
            ("the SVG as drawn before, without a loader",
             {"XDG_CACHE_HOME": cache, "GDK_PIXBUF_MODULE_FILE": no_loaders}, ink),
            ("no SVG loader and nothing drawn before",
             {"XDG_CACHE_HOME": empty_cache, "GDK_PIXBUF_MODULE_FILE": no_loaders},
             (255, 0x1f, 0x7a, 0x8c)),  # the stand-in's teal disc
        ]
        for name, extra, colour in cases:
            with self.subTest(name):
                watcher = Watcher(self.bus)
                env = self.env
                self.env = dict(env, **extra)
                try:
                    p = self.launch("--background")
                finally:
                    self.env = env
                item = self.registered_item(watcher)
                pixmaps = self.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                    "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierItem",
                                                                 "IconPixmap")), "(v)")[0]
                size = 32
                data = [bytes(d) for w, h, d in pixmaps if (w, h) == (size, size)][0]

                def argb(x, y):
                    return tuple(data[(y * size + x) * 4:(y * size + x) * 4 + 4])
                self.assertEqual(argb(0, 0)[0], 0, "the corner is transparent")
                self.assertEqual(argb(size // 2, 4), colour)

                p.terminate()
                self.assertEqual(p.wait(timeout=PATIENCE), 0)
                self.assertTrue(wait_until(lambda: not self.has_owner(item)))
                watcher.leave()

    def test_the_menu_and_its_open_item(self):
        watcher = Watcher(self.bus)
        self.launch("--background")
        item = self.registered_item(watcher)
        # The item ids are the menu library's own.
        self.assertEqual([row[1:] for row in self.menu(item)],
                         [("Open Vellumtide", None), ("Start with the computer", 0),
                          ("separator", None), ("Quit Vellumtide", None)])
        self.click(item, "Open Vellumtide")
        self.assertTrue(window_shown("^Vellumtide$"),
                        "\"Open Vellumtide\" did not reveal the main window")

    def test_start_with_the_computer_twice_returns_to_where_it_began(self):
        program = os.path.realpath(PROGRAM)
        ours = ("[Desktop Entry]\nType=Application\nName=Vellumtide\n"
                f"Exec=\"{program}\" --background\nTerminal=false\n"
                "X-GNOME-Autostart-enabled=true\n")
        # (entry before, check mark shown, entry after one click, mark after one click)
        cases = [
            (None, 0, ours, 1),
            (ours, 1, None, 0),
            ("[Desktop Entry]\nExec=old\n", 1, None, 0),
            ("[Desktop Entry]\nExec=old\nHidden=true\n", 0, ours, 1),
        ]
        for before, mark, toggled, toggled_mark in cases:
            with self.subTest(before=before):
                if before is None:
                    if os.path.exists(self.entry):
                        os.remove(self.entry)
                else:
                    os.makedirs(os.path.dirname(self.entry), exist_ok=True)
                    with open(self.entry, "w") as f:
                        f.write(before)
                watcher = Watcher(self.bus)
                p = self.launch("--background")
                item = self.registered_item(watcher)
                self.assertEqual(self.mark(item), [mark])

                self.click(item, "Start with the computer")
                self.assertTrue(wait_until(lambda: self.mark(item) == [toggled_mark]))
                self.assertEqual(self.read_entry(), toggled)

                self.click(item, "Start with the computer")
                self.assertTrue(wait_until(lambda: self.mark(item) == [mark]))
                self.assertEqual(self.read_entry(), None if before is None else
                                 (ours if mark else None))

                p.terminate()
                self.assertEqual(p.wait(timeout=PATIENCE), 0)
                # The next launch must not find this one still holding its names on the bus
                # (it would hand over to it and end).
                self.assertTrue(wait_until(lambda: not self.has_owner(item)))
                watcher.leave()

    def read_entry(self):
        if not os.path.exists(self.entry):
            return None
        with open(self.entry) as f:
            return f.read()

    def test_quit_ends_the_program_with_code_0(self):
        watcher = Watcher(self.bus)
        p = self.launch()
        item = self.registered_item(watcher)
        try:
            self.click(item, "Quit Vellumtide")
        except GLib.Error:
            pass  # the program may end before its answer leaves
        self.assertEqual(p.wait(timeout=PATIENCE), 0)

    def test_a_watcher_that_appears_later_gets_the_item(self):
        self.launch()
        self.assertTrue(window_shown("^Vellumtide$"),
                        "the main window never appeared")
        watcher = Watcher(self.bus)
        item = self.registered_item(watcher)
        self.assertEqual(self.mark(item), [0])

        # The tray host restarts: the item registers with the new watcher.
        watcher.leave()
        again = Watcher(self.bus)
        self.assertEqual(self.registered_item(again), item)

    def embedded_icons(self, tray_window):
        """The windows of our program embedded in the tray's window and shown there."""
        icons = []
        tree = subprocess.run(["xwininfo", "-children", "-id", tray_window],
                              capture_output=True, text=True).stdout
        for line in tree.splitlines():
            words = line.split()
            if not words or not words[0].startswith("0x"):
                continue
            window = words[0]
            state = subprocess.run(["xwininfo", "-id", window], capture_output=True,
                                   text=True).stdout
            pid = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], capture_output=True,
                                 text=True).stdout
            if "IsViewable" in state and pid.split("=")[-1].strip() == str(self.program.pid):
                icons.append(window)
        return icons

    def test_without_a_watcher_an_xembed_tray_shows_the_icon_until_a_watcher_appears(self):
        # A tray that knows only XEmbed, and no StatusNotifierWatcher on the bus.
        self.launch("--non-wmaker", program="wmsystemtray")
        try:
            tray = subprocess.run(["xdotool", "search", "--sync", "--classname", "wmsystemtray0"],
                                  capture_output=True, text=True, timeout=PATIENCE).stdout.split()
        except subprocess.TimeoutExpired:
            tray = []
        self.assertEqual(len(tray), 1, "the XEmbed tray never showed its window")
        self.assertFalse(self.has_owner(WATCHER))

        self.program = self.launch("--background")
        self.assertTrue(wait_until(lambda: self.embedded_icons(tray[0]), recheck_ms=100),
                        "the icon was never embedded in the tray")
        icons = self.embedded_icons(tray[0])
        self.assertEqual(len(icons), 1, icons)
        shot = os.path.join(REPORT_DIR, "tray-in-xembed-tray.png")
        self.assertTrue(wait_until(lambda: self.teal_pixels(shot, "64x64+0+0") > 20,
                                   recheck_ms=100),
                        "the tray shows no teal of the icon (see tray-in-xembed-tray.png)")
        # The icon's own window bears the program's name too.
        def main_windows():
            return [w for w in visible_windows("^Vellumtide$")
                    if int(w) not in [int(icon, 16) for icon in icons]]
        self.assertEqual(main_windows(), [])

        subprocess.run(["xdotool", "mousemove", "--window", icons[0], "4", "4", "click", "1"],
                       check=True)
        self.assertTrue(wait_until(main_windows, recheck_ms=100),
                        "a left click on the XEmbed icon did not reveal the main window")

        # A watcher appears: the item registers with it and the XEmbed icon leaves the tray.
        watcher = Watcher(self.bus)
        self.registered_item(watcher)
        self.assertTrue(wait_until(lambda: not self.embedded_icons(tray[0]), recheck_ms=100),
                        "the XEmbed icon stayed in the tray beside the registered item")

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def teal_pixels(self, shot, area):
        """How many pixels of the icon's teal the screen shows in `area` (WxH+X+Y)."""
        subprocess.run(["import", "-window", "root", shot], check=True)
        return float(subprocess.run(
            ["convert", shot, "-crop", area, "+repage", "-fuzz", "8%",
             "-fill", "black", "+opaque", ICON_TEAL, "-fill", "white", "-opaque", ICON_TEAL,
             "-format", "%[fx:mean*w*h]", "info:"],
            capture_output=True, text=True, check=True).stdout)

    def test_the_icon_shows_in_xfce_panels_status_tray(self):
        channel = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "xfconf",
                               "xfce-perchannel-xml")
        os.makedirs(channel)
        with open(os.path.join(channel, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_XML)
        xfconfd = glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd")
        self.assertTrue(xfconfd, "xfconfd is not installed")
        self.launch(program=xfconfd[0])
        self.launch(program="xfce4-panel")
        self.assertTrue(wait_until(lambda: self.has_owner(WATCHER)),
                        "the panel's status tray never took the watcher's name")
        self.assertEqual(self.teal_pixels(os.path.join(self.home, "before.png"), PANEL), 0)

        self.launch("--background")
        shot = os.path.join(REPORT_DIR, "tray-in-xfce-panel.png")
        self.assertTrue(wait_until(lambda: self.teal_pixels(shot, PANEL) > 20,
                                   recheck_ms=100),
                        "the icon never showed in the panel (see tray-in-xfce-panel.png)")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    REPORT_DIR = sys.argv.pop(1)
    os.makedirs(REPORT_DIR, exist_ok=True)
    unittest.main(verbosity=2)
