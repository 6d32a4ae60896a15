"""control_frame, control_pointer, control_keys and control_info through the headless harness on
a GNOME Wayland desktop (a headless mutter with PipeWire), seen by a real GTK program and by
Mutter's own screen cast.

    gnome_desktop.sh -- /usr/bin/python3 test_wayland_gnome.py HARNESS
    gnome_desktop.sh --monitor 1280x800 --monitor 1024x768 -- \
        /usr/bin/python3 test_wayland_gnome.py HARNESS two-monitors

runs inside tests/wayland/gnome-testbed.sh (a private session bus; one 1280 × 800 monitor, or
two side by side)."""

import base64
import itertools
import json
import os
import queue
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import PATIENCE, Harness  # noqa: E402

HARNESS = None
WIDTH, HEIGHT = 1280, 800
CLOSED = "The desktop ended the remote-control session. Allow remote control again to go on."
# A faithful picture of the same screen gives 35 dB and more at quality 95; an unrelated one
# under 15.
PSNR_BOUND = 30.0
TEXT = "héllo Ωμέγα 東京 🙂 ÀÉÎõü ß 123 ~!@#$%^&*()_+{}|:\"<>? עברית Привет"
SC = "org.gnome.Mutter.ScreenCast"


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          timeout=PATIENCE).stdout


def psnr(a, b):
    done = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True,
                          text=True, timeout=PATIENCE)
    text = done.stderr.split()[0]
    return float("inf") if text == "inf" else float(text)


def monitors():
    """(connector, x, y) of each logical monitor, from Mutter's display configuration."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    state = bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                          "org.gnome.Mutter.DisplayConfig", "GetCurrentState", None, None, 0,
                          PATIENCE * 1000, None).unpack()
    return [(logical[5][0][0], logical[0], logical[1]) for logical in state[2]]


def mutter_screenshot(path, connector="Meta-0"):
    """One picture of a monitor through a screen cast of the test's own (Mutter's picture,
    through GStreamer's PipeWire source), as a PNG."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(obj, iface, method, args=None):
        return bus.call_sync(SC, obj, iface, method, args, None, 0, PATIENCE * 1000,
                             None).unpack()

    session = call("/org/gnome/Mutter/ScreenCast", SC, "CreateSession",
                   GLib.Variant("(a{sv})", ({},)))[0]
    stream = call(session, SC + ".Session", "RecordMonitor",
                  GLib.Variant("(sa{sv})", (connector, {"cursor-mode": GLib.Variant("u", 0)})))[0]
    node = []
    bus.signal_subscribe(SC, SC + ".Stream", "PipeWireStreamAdded", stream, None, 0,
                         lambda *a: node.append(a[5].unpack()[0]))
    call(session, SC + ".Session", "Start")
    deadline = time.monotonic() + PATIENCE
    while not node:
        if time.monotonic() > deadline:
            raise AssertionError("no PipeWire node from Mutter's screen cast")
        GLib.MainContext.default().iteration(True)
    try:
        run("gst-launch-1.0", "-q", "pipewiresrc", f"path={node[0]}", "num-buffers=1", "!",
            "videoconvert", "!", "pngenc", "!", "filesink", f"location={path}")
    finally:
        call(session, SC + ".Session", "Stop")


class Probe:
    """The GTK probe program; `take` waits, with a deadline, for its next line of a kind."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "wayland_probe.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.kept = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for text in self.proc.stdout:
            self.lines.put(json.loads(text))
        self.lines.put(None)

    def take(self, key, timeout=PATIENCE):
        """The first line not yet taken that has `key`; lines of other kinds stay for later."""
        for i, line in enumerate(self.kept):
            if key in line:
                return self.kept.pop(i)
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(deadline - time.monotonic(), 0.01))
            except queue.Empty:
                raise AssertionError(f"the probe said no {key!r} within {timeout} s") from None
            if line is None:
                raise AssertionError(f"the probe ended before saying {key!r}")
            if key in line:
                return line
            self.kept.append(line)

    def show(self, path):
        self.proc.stdin.write(f"show {path}\n")
        self.proc.stdin.flush()
        self.take("shown")

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=PATIENCE)


class Desktop:
    """The probe, the harness and the helpers both desktops' tests share."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.pictures = []
        for seed in (1, 2):
            path = os.path.join(cls.scratch.name, f"plasma{seed}.png")
            run("convert", "-size", f"{WIDTH}x{HEIGHT}", "-seed", str(seed), "plasma:", path)
            cls.pictures.append(path)
        cls.probe = Probe()
        cls.probe.take("mapped")
        cls.harness = Harness(HARNESS)

    @classmethod
    def tearDownClass(cls):
        cls.harness.close()
        cls.probe.close()
        cls.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.scratch.name, name)

    def frame(self, max_width=WIDTH, quality=0.95, force=False):
        answer = self.harness.call("control_frame",
                                   {"maxWidth": max_width, "quality": quality, "force": force})
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def save(self, answer, name):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(base64.b64decode(answer["data"], validate=True))
        return path

    def until_frame_differs(self):
        """control_frame until it answers a new picture (the desktop shows a change only once
        the program's drawing has reached the screen)."""
        deadline = time.monotonic() + PATIENCE
        while True:
            answer = self.frame()
            if not answer["same"]:
                return answer
            if time.monotonic() > deadline:
                raise AssertionError("control_frame never saw the change")

    def pointer(self, **event):
        self.assertEqual(self.harness.call("control_pointer", {"event": event}), {"ok": None})

    def keys(self, **keys):
        self.assertEqual(self.harness.call("control_keys", {"keys": keys}), {"ok": None})

    def until_the_probe_sees_the_pointer(self):
        """Moves the pointer until the probe reports it. A desktop without input devices of its
        own (this headless one) gains a pointer and a keyboard with the session's first events,
        and a program receives pointer events only once it has taken up the new pointer."""
        deadline = time.monotonic() + PATIENCE
        for step in itertools.count():
            self.pointer(action="move", x=0.25 + step % 2 / 100, y=0.5)
            try:
                return self.probe.take("motion", timeout=1)
            except AssertionError:
                if time.monotonic() > deadline:
                    raise


class GnomeDesktop(Desktop, unittest.TestCase):
    """One monitor. In order: each test leaves the desktop as the next expects it (the last
    ends Mutter)."""

    def test_1_info_answers_what_the_session_offers(self):
        info = self.harness.call("control_info")["ok"]
        self.assertEqual((info["frame"], info["input"]), (True, True))

    def test_2_frames_are_mutters_picture_and_same_on_a_still_screen(self):
        self.probe.show(self.pictures[0])
        self.until_frame_differs()
        # The first change seen may be the desktop still drawing the probe's window: once it
        # has settled, our picture is Mutter's own.
        reference = self.path("mutter.png")
        deadline = time.monotonic() + PATIENCE
        while True:
            forced = self.frame(force=True)
            self.assertEqual((forced["width"], forced["height"], forced["same"]),
                             (WIDTH, HEIGHT, False))
            ours = self.save(forced, "ours.jpg")
            mutter_screenshot(reference)
            if psnr(ours, reference) > PSNR_BOUND:
                break
            self.assertLess(time.monotonic(), deadline, "our picture never became Mutter's")
        # Nothing changes on the screen now: every call says so, without a picture.
        same = {"data": "", "width": WIDTH, "height": HEIGHT, "same": True}
        self.assertEqual(self.frame(), same)
        self.assertEqual(self.frame(), same)
        # Another picture on the screen is seen, and it is not the first one.
        self.probe.show(self.pictures[1])
        changed = self.save(self.until_frame_differs(), "changed.jpg")
        self.assertLess(psnr(changed, ours), PSNR_BOUND - 10)
        self.assertEqual(self.frame(), same)

    def test_3_frame_sizes(self):
        for max_width, size in [(0, (160, 100)), (100, (160, 100)), (640, (640, 400)),
                                (4000, (WIDTH, HEIGHT))]:
            with self.subTest(maxWidth=max_width):
                answer = self.frame(max_width, 0.5, force=True)
                self.assertEqual((answer["width"], answer["height"], answer["same"]),
                                 (*size, False))
                jpeg = self.save(answer, "size.jpg")
                self.assertEqual(run("identify", "-format", "%w %h", jpeg), "%d %d" % size)

    def test_4_pointer_lands_where_asked(self):
        self.until_the_probe_sees_the_pointer()
        for x, y, button, number in [(0.25, 0.5, None, 1), (0.75, 0.9, "right", 3),
                                     (0.5, 0.25, "middle", 2)]:
            with self.subTest(x=x, y=y, button=button):
                event = {"action": "click", "x": x, "y": y}
                if button:
                    event["button"] = button
                self.pointer(**event)
                line = self.probe.take("button")
                self.assertEqual(line["button"], number)
                self.assertLessEqual(abs(line["x"] - round(x * (WIDTH - 1))), 1)
                self.assertLessEqual(abs(line["y"] - round(y * (HEIGHT - 1))), 1)
        for dy, direction in [(1, "down"), (-1, "up")]:
            with self.subTest(dy=dy):
                self.pointer(action="scroll", x=0.5, y=0.5, dy=dy)
                self.assertEqual(self.probe.take("scroll")["scroll"], direction)

    def test_5_keys_type_every_character_into_the_focused_entry(self):
        # The window has the keyboard (its focus, and so the entry's, comes with the keyboard
        # the session brought), and a click on the entry keeps it there.
        self.probe.take("focus")
        self.pointer(action="click", x=0.5, y=10 / HEIGHT)
        self.keys(text=TEXT, key="enter")
        self.assertEqual(self.probe.take("text")["text"], TEXT)
        # A chord: Ctrl+A selects what was typed, and the next text replaces it.
        self.keys(text="to be replaced")
        self.keys(key="a", mods=["ctrl"])
        self.keys(text="Ωk line", key="enter")
        self.assertEqual(self.probe.take("text")["text"], "Ωk line")

    def test_9_a_closed_session_says_so(self):
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        pid = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                            GLib.Variant("(s)", ("org.gnome.Mutter.RemoteDesktop",)), None, 0,
                            PATIENCE * 1000, None).unpack()[0]
        ending = os.pidfd_open(pid)
        try:
            os.kill(pid, signal.SIGKILL)
            # The descriptor turns readable once the process has ended.
            ended, _, _ = select.select([ending], [], [], PATIENCE)
            self.assertTrue(ended, "mutter did not end")
        finally:
            os.close(ending)
        answer = self.harness.call("control_keys", {"keys": {"text": "x"}})
        self.assertEqual(answer, {"err": CLOSED})
        answer = self.harness.call("control_frame",
                                   {"maxWidth": 640, "quality": 0.5, "force": True})
        self.assertEqual(answer, {"err": CLOSED})
        answer = self.harness.call("control_pointer",
                                   {"event": {"action": "move", "x": 0.5, "y": 0.5}})
        self.assertEqual(answer, {"err": CLOSED})
        info = self.harness.call("control_info")["ok"]
        self.assertEqual((info["frame"], info["input"]), (False, False))


class TwoMonitors(Desktop, unittest.TestCase):
    """1280 × 800 and 1024 × 768 side by side: one desktop of 2304 × 800."""

    def test_the_picture_is_the_whole_desktop(self):
        self.probe.show(self.pictures[0])
        self.until_frame_differs()
        layout = monitors()
        self.assertEqual(sorted((x, y) for _, x, y in layout), [(0, 0), (1280, 0)])

        def parts_match():
            """Whether each monitor's part of one whole picture is Mutter's picture of it."""
            whole = self.save(self.frame(4000, 0.95, force=True), "whole.jpg")
            self.assertEqual(run("identify", "-format", "%w %h", whole), "2304 800")
            found = {}
            for connector, x, y in layout:
                reference = self.path(f"{connector}.png")
                mutter_screenshot(reference, connector)
                size = run("identify", "-format", "%wx%h", reference)
                part = self.path(f"part-{connector}.png")
                run("convert", whole, "-crop", f"{size}+{x}+{y}", "+repage", part)
                found[connector] = psnr(part, reference)
            return found

        # The first change seen may be the desktop still drawing the probe's window: once it
        # has settled, each part is Mutter's own picture.
        deadline = time.monotonic() + PATIENCE
        while min((found := parts_match()).values()) <= PSNR_BOUND:
            self.assertLess(time.monotonic(), deadline, f"the parts never matched: {found}")
        self.assertEqual(self.frame(), {"data": "", "width": 2304, "height": 800, "same": True})

    def test_the_pointer_spans_both_monitors(self):
        self.until_the_probe_sees_the_pointer()
        # The probe fills the first monitor: a point on it, as a fraction of the whole desktop.
        self.pointer(action="click", x=320 / 2303, y=400 / 799)
        line = self.probe.take("button")
        self.assertEqual((line["button"], line["x"], line["y"]), (1, 320, 400))


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    two = len(sys.argv) > 1 and sys.argv.pop(1) == "two-monitors"
    WIDTH, HEIGHT = (2304, 800) if two else (1280, 800)
    cases = TwoMonitors if two else GnomeDesktop
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(cases)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
