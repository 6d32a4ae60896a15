"""Remote control through the desktop's portals, on the headless GNOME test-bed (run inside
tests/wayland/gnome-testbed.sh: mutter, pipewire, wireplumber, and xdg-desktop-portal with its
GNOME backend activated on the private session bus).

The program's side is peers/portal_peer.cpp (make_portal_session). The person at the computer is
this test: it watches the screen through Mutter's own screen-cast service (a stream that sends a
picture whenever something changed) and clicks through Mutter's own remote-desktop service,
neither of which asks anybody. The dialogs are found in those pictures: the header bar's blue
"Share" button is the anchor (the topmost run of the desktop's accent blue), and the other
controls sit at fixed offsets from it (GNOME 43's portal dialogs, measured at 1280x800: the
monitor row 212 px left of and 153 px below it, the "Allow remote interaction" switch 22 px left
and 199 px below, "Cancel" 422 px left). Every click is checked by what it changed in the
picture. Every wait is for an event, with a deadline."""

import json
import os
import queue
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PEER = None
HERE = os.path.dirname(os.path.abspath(__file__))
# Generous for the sanitizer build on a busy 2-core machine; a wait only lasts this long when
# something is wrong.
PATIENCE = 20

sys.path.insert(0, os.path.join(HERE, "..", "support"))
from harness_driver import poll_until  # noqa: E402
REFUSED = ("Remote control was not allowed on this computer. On this desktop the person at the "
           "computer is asked to allow each remote-control session.")
UNANSWERED = "Nobody at this computer answered the request to allow remote control."
NO_PORTAL = ("This desktop offers no screen-sharing portal, so Vellumtide can’t see or control the "
             "screen.")
CLOSED = "The desktop ended the remote-control session. Allow remote control again to go on."

RD, SC = "org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.ScreenCast"
SHARE_TO_MONITOR_ROW = (-212, 153)
SHARE_TO_INTERACTION_SWITCH = (-22, 199)
SHARE_TO_CANCEL = (-422, 0)
BTN_LEFT = 0x110


def deadline_wait(what, check, patience=PATIENCE, every=0.05):
    """Polls `check` until it answers something true, within `patience` seconds."""
    return poll_until(check, what, timeout=patience, every=every)


class Lines:
    """A child's stdout, line by line, read on a thread of its own."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next(self, what, patience=PATIENCE):
        try:
            line = self.lines.get(timeout=patience)
        except queue.Empty:
            raise AssertionError(f"no {what} within {patience} s") from None
        if line is None:
            raise AssertionError(f"the program ended while waiting for {what}")
        return line

    def until(self, what, want, patience=PATIENCE):
        end = time.monotonic() + patience
        while True:
            line = self.next(what, max(0.1, end - time.monotonic()))
            if want(line):
                return line


class Eye:
    """Mutter's own remote-desktop session with a screen-cast of the monitor linked to it: the
    pictures of the screen (raw RGB, one file per change, by gst-launch) and clicks."""

    def __init__(self, folder):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.folder = folder
        self.rd = self._call(RD, "/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession")[0]
        sid = self._call(RD, self.rd, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (RD + ".Session", "SessionId")))[0]
        sc = self._call(SC, "/org/gnome/Mutter/ScreenCast", SC, "CreateSession",
                        GLib.Variant("(a{sv})",
                                     ({"remote-desktop-session-id": GLib.Variant("s", sid)},)))[0]
        state = self._call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                           "org.gnome.Mutter.DisplayConfig", "GetCurrentState")
        connector = state[1][0][0][0]
        # Cursor hidden: moving the pointer changes no picture.
        self.stream = self._call(SC, sc, SC + ".Session", "RecordMonitor",
                                 GLib.Variant("(sa{sv})", (connector,
                                              {"cursor-mode": GLib.Variant("u", 0)})))[0]
        nodes = []
        self.bus.signal_subscribe(SC, SC + ".Stream", "PipeWireStreamAdded", self.stream, None,
                                  0, lambda *a: nodes.append(a[5].unpack()[0]))
        self._call(RD, self.rd, RD + ".Session", "Start")
        context = GLib.MainContext.default()
        deadline_wait("screen-cast stream of Mutter's", lambda: (context.iteration(False), nodes)[1],
                      every=0.01)
        params = self._call(SC, self.stream, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", (SC + ".Stream", "Parameters")))[0]
        self.width, self.height = params.get("size", (1280, 800))
        self.gst = subprocess.Popen(
            ["gst-launch-1.0", "-q", "pipewiresrc", f"path={nodes[0]}", "!", "videoconvert", "!",
             f"video/x-raw,format=RGB,width={self.width},height={self.height}", "!",
             "multifilesink", f"location={folder}/f%06d.rgb"])
        # The first pointer event of a new remote-desktop session only makes its virtual pointer.
        self._notify("NotifyPointerMotionAbsolute", "(sdd)", (self.stream, 1.0, 1.0))

    def close(self):
        self.gst.kill()
        self.gst.wait()
        try:
            self._call(RD, self.rd, RD + ".Session", "Stop")
        except GLib.Error:
            pass

    def _call(self, dest, path, iface, method, args=None):
        return self.bus.call_sync(dest, path, iface, method, args, None, 0, 10000, None).unpack()

    def _notify(self, method, sig, args):
        self._call(RD, self.rd, RD + ".Session", method, GLib.Variant(sig, args))

    def click(self, x, y):
        self._notify("NotifyPointerMotionAbsolute", "(sdd)", (self.stream, float(x), float(y)))
        self._notify("NotifyPointerButton", "(ib)", (BTN_LEFT, True))
        self._notify("NotifyPointerButton", "(ib)", (BTN_LEFT, False))

    def names(self):
        # multifilesink writes under a temporary name and renames the whole picture.
        return sorted(n for n in os.listdir(self.folder) if n.endswith(".rgb"))

    def count(self):
        return len(self.names())

    def pictures_since(self, count):
        """The pictures taken after the first `count`, oldest first."""
        out = []
        for name in self.names()[count:]:
            with open(os.path.join(self.folder, name), "rb") as f:
                out.append(f.read())
        return out

    def save_latest(self, path):
        """The newest picture as a PPM file, to look at when a test failed."""
        picture = self.latest()
        if picture:
            with open(path, "wb") as f:
                f.write(b"P6 %d %d 255\n" % (self.width, self.height) + picture)

    def latest(self):
        pictures = self.pictures_since(max(0, self.count() - 2))
        return pictures[-1] if pictures else None

    def pixel(self, picture, x, y):
        i = (y * self.width + x) * 3
        return picture[i], picture[i + 1], picture[i + 2]

    def share_button(self, picture):
        """(x, y, sensitive) of the dialog's Share button: the topmost run of the accent blue in
        the upper part of the screen (the entry's focus ring is at the bottom), pale while the
        button cannot be pressed. None when there is no dialog."""
        blue = []
        for y in range(0, self.height * 6 // 10, 3):
            row = []
            for x in range(0, self.width, 3):
                r, g, b = self.pixel(picture, x, y)
                if b >= 200 and b - r >= 60:
                    row.append((x, r))
            if row:
                blue.append((y, row))
            if blue and y > blue[0][0] + 45:
                break
        if not blue:
            return None
        top = blue[0][0]
        xs = [x for y, row in blue if y <= top + 45 for x, _ in row]
        reds = [r for y, row in blue if y <= top + 45 for _, r in row]
        ys = [y for y, row in blue if y <= top + 45]
        # A button is a filled box tens of pixels high; a line or a stray pixel is not a dialog.
        if len(xs) < 100 or max(ys) - min(ys) < 15:
            return None
        return ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2,
                sum(reds) / len(reds) < 110)

    def wait_for_dialog(self, since):
        def found():
            for picture in reversed(self.pictures_since(since)):
                button = self.share_button(picture)
                if button:
                    return button
            return None
        return deadline_wait("portal dialog on the screen", found, every=0.1)

    def click_until(self, what, point, changed):
        """Clicks `point` until the picture shows `changed` (a click sent while the dialog is
        still being drawn may land before it takes input), within the patience."""
        end = time.monotonic() + PATIENCE
        while True:
            since = self.count()
            self.click(*point)
            try:
                return deadline_wait(what, lambda: any(changed(p) for p in
                                                       self.pictures_since(since)), patience=3)
            except AssertionError:
                if time.monotonic() > end:
                    raise

    def blue_near(self, picture, x, y, reach=12):
        return any(self.share_like(self.pixel(picture, px, py))
                   for px in range(x - reach, x + reach, 2) for py in range(y - 4, y + 5, 2))

    @staticmethod
    def share_like(rgb):
        r, _, b = rgb
        return b >= 200 and b - r >= 60 and r < 110


def end_service(name):
    """Ends the test-bed's own bus-activated service `name` and waits until it has left the
    bus."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def ask(method, *args):
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", method, GLib.Variant("(s)", args), None, 0,
                             10000, None).unpack()[0]
    os.kill(ask("GetConnectionUnixProcessID", name), 15)
    deadline_wait(f"{name} gone", lambda: not ask("NameHasOwner", name))


def offset(point, by):
    return point[0] + by[0], point[1] + by[1]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


class PortalSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vt-portal-")
        cls.config = os.path.join(cls.work, "config", "app.tembrix.vellumtide")
        frames = os.path.join(cls.work, "frames")
        os.mkdir(frames)
        cls.client = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "peers",
                                                                         "gtk_entry.py")],
                                      stdout=subprocess.PIPE, text=True)
        cls.client_lines = Lines(cls.client)
        cls.client_lines.until("entry window on the screen", lambda l: l == "MAPPED")
        cls.eye = Eye(frames)
        cls.peer = subprocess.Popen([PEER, cls.config], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True, bufsize=1)
        cls.peer_lines = Lines(cls.peer)

    @classmethod
    def tearDownClass(cls):
        cls.peer.stdin.close()
        cls.peer.wait(timeout=PATIENCE)
        cls.eye.close()
        cls.client.kill()
        cls.client.wait()
        shutil.rmtree(cls.work, ignore_errors=True)

    def tearDown(self):
        # What the screen showed last, when a case failed.
        outcome = self._outcome.result
        if outcome.failures or outcome.errors:
            self.eye.save_latest(os.path.join(os.environ.get("VT_TEST_OUTPUT", self.work),
                                              self.id().rsplit(".", 1)[-1] + ".ppm"))

    def ask(self, line, patience=PATIENCE):
        self.peer.stdin.write(line + "\n")
        return json.loads(self.peer_lines.next(f"answer to {line!r}", patience))

    def send(self, line):
        self.peer.stdin.write(line + "\n")

    def answer(self, patience=PATIENCE):
        return json.loads(self.peer_lines.next("the session's answer", patience))

    def token(self):
        path = os.path.join(self.config, "screen-share.token")
        st = os.stat(path)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
        with open(path) as f:
            return f.read().strip()

    def test_0_no_portal(self):
        # A session bus of its own on which nothing can be started.
        bus = subprocess.Popen(["dbus-daemon", "--config-file",
                                os.path.join(HERE, "..", "e2e", "session-bus.conf"),
                                "--print-address=1", "--nofork"], stdout=subprocess.PIPE,
                               text=True)
        try:
            address = Lines(bus).next("private bus address")
            peer = subprocess.Popen([PEER, self.config], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True,
                                    env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address))
            out, _ = peer.communicate("open input 1000\n", timeout=PATIENCE)
            self.assertEqual(json.loads(out), {"failed": NO_PORTAL})
        finally:
            bus.kill()
            bus.wait()
            bus.stdout.close()

    def test_1_screen_asks_once_then_restores(self):
        # A token the portal does not know (the permission store has never seen it): the person
        # is asked, and the token the portal hands back replaces it.
        os.makedirs(self.config, mode=0o700)
        unknown = "0b5c5a54-1b3c-4c8e-9a5e-2b6f0f7c0d11"
        with open(os.path.join(self.config, "screen-share.token"), "w") as f:
            f.write(unknown + "\n")
        since = self.eye.count()
        self.send(f"open screen {PATIENCE * 1000}")
        share = self.eye.wait_for_dialog(since)
        self.assertFalse(share[2], "Share can be pressed before a monitor is chosen")
        self.eye.click_until("monitor chosen in the dialog",
                             offset(share, SHARE_TO_MONITOR_ROW),
                             lambda p: self.eye.blue_near(p, *share[:2]))
        self.eye.click_until("dialog closed", share[:2], lambda p: not self.eye.share_button(p))
        opened = self.answer()
        self.assertTrue(opened.get("opened"), opened)
        self.assertEqual(opened["streams"][0]["width"], self.eye.width)
        self.assertEqual(opened["streams"][0]["height"], self.eye.height)
        self.assertEqual((opened["point"], opened["type"], opened["pipewire"]),
                         (False, False, True))
        first = self.token()
        self.assertNotEqual(first, unknown)

        picture = os.path.join(self.work, "portal.png")
        self.assertEqual(self.ask(f"frame {picture}"), {"frame": 0})
        self.assertEqual(png_size(picture), (self.eye.width, self.eye.height))
        self.assertEqual(self.ask("close"), {"ended": True})

        # Restored from the token: no dialog, nobody clicks.
        since = self.eye.count()
        opened = self.ask(f"open screen {PATIENCE * 1000}")
        self.assertTrue(opened.get("opened"), opened)
        self.assertFalse(any(self.eye.share_button(p) for p in self.eye.pictures_since(since)),
                         "a dialog was shown for a restored session")
        # The portal may hand out a new token for the next time (xdg-desktop-portal 1.16 gives
        # the same one back): whichever it gave is kept.
        self.assertTrue(self.token())
        self.assertEqual(self.ask("close"), {"ended": True})

    def open_input(self, consent_ms=PATIENCE * 1000):
        """A session for pictures and input: the pictures restored from the token of the first
        case without a dialog; pointer and keys not asked for yet."""
        since = self.eye.count()
        opened = self.ask(f"open input {consent_ms}")
        self.assertTrue(opened.get("opened"), opened)
        self.assertEqual((opened["point"], opened["type"]), (True, True))
        self.assertFalse(any(self.eye.share_button(p) for p in self.eye.pictures_since(since)),
                         "a dialog was shown for the restored pictures")
        return opened

    def test_2_input_asks_on_first_use_and_reaches_the_entry(self):
        stream = self.open_input()["streams"][0]
        # The first input asks the person at the computer.
        since = self.eye.count()
        self.send(f"click {stream['width'] // 2} {stream['height'] // 2}")
        share = self.eye.wait_for_dialog(since)
        switch = offset(share, SHARE_TO_INTERACTION_SWITCH)
        self.eye.click_until("remote interaction allowed in the dialog", switch,
                             lambda p: self.eye.blue_near(p, *switch))
        self.eye.click_until("dialog closed", share[:2], lambda p: not self.eye.share_button(p))
        self.assertEqual(self.answer(), {"clicked": True})
        # The click gave the window the keyboard (a headless compositor has none until a
        # remote-desktop session makes one).
        self.client_lines.until("keyboard focus in the entry", lambda l: l == "FOCUS")
        self.assertEqual(self.ask("type portal42"), {"typed": True})
        self.client_lines.until("typed text in the entry", lambda l: l == "TEXT portal42")

        # The desktop ends the session: the portal leaves the bus.
        end_service("org.freedesktop.portal.Desktop")
        deadline_wait("closed session", lambda: self.ask("closed") == {"closed": True},
                      every=0.2)
        self.assertEqual(self.ask("type x"), {"failed": CLOSED})
        self.assertEqual(self.ask("close"), {"ended": True})
        # The GNOME backend still holds Mutter's sessions of the ended ones: when it goes, Mutter
        # stops their streams (the bus starts both anew for the next request).
        end_service("org.freedesktop.impl.portal.desktop.gnome")

    def test_3_refused_dialog(self):
        self.open_input()
        since = self.eye.count()
        self.send("type x")
        share = self.eye.wait_for_dialog(since)
        self.eye.click_until("dialog closed", offset(share, SHARE_TO_CANCEL),
                             lambda p: not self.eye.share_button(p))
        self.assertEqual(self.answer(), {"failed": REFUSED})
        # Input right after a refusal is refused again without asking again.
        since = self.eye.count()
        self.assertEqual(self.ask("type y"), {"failed": REFUSED})
        self.assertFalse(any(self.eye.share_button(p) for p in self.eye.pictures_since(since)))
        self.assertEqual(self.ask("close"), {"ended": True})

    def test_4_unanswered_dialog_is_taken_away(self):
        self.open_input(3000)
        since = self.eye.count()
        self.send("type x")
        self.eye.wait_for_dialog(since)
        self.assertEqual(self.answer(), {"failed": UNANSWERED})
        deadline_wait("dialog taken away",
                      lambda: (p := self.eye.latest()) and not self.eye.share_button(p),
                      every=0.1)
        self.assertEqual(self.ask("close"), {"ended": True})


def main():
    global PEER
    PEER = sys.argv.pop(1)
    for need in ("mutter", "gst-launch-1.0"):
        if not shutil.which(need):
            print(f"{need} is not installed", file=sys.stderr)
            sys.exit(77)
    if not os.path.exists("/usr/libexec/xdg-desktop-portal-gnome"):
        print("xdg-desktop-portal-gnome is not installed", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
