"""control_pointer and control_keys through the headless harness on a virtual screen, observed by
real X clients: xdotool for the pointer's position, a RECORD client for every button and key
event in order, and a GTK entry for typed text under two keyboard layouts.

Run under tests/e2e/with-display.sh (a 1920 x 1080 screen)."""

import json
import os
import queue
import select
import subprocess
import sys
import threading
import time
import unittest

from Xlib import XK

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import PATIENCE, Harness  # noqa: E402

HARNESS = None
REFUSED = "This desktop didn’t take the input (it refuses input from other programs)."
NOT_POINTER = "That isn’t something the pointer does."
NOT_KEY = "That key isn’t one Vellumtide presses."
# The key the test presses itself (with xdotool) after each request: every event recorded
# before it belongs to that request.
FENCE = "Pause"


class Lines:
    """A child process writing JSON lines, read on a thread of its own; every take has a
    deadline."""

    def __init__(self, *argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
        self.queue = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for text in self.proc.stdout:
            self.queue.put(json.loads(text))
        self.queue.put(None)

    def take(self, what, timeout=PATIENCE):
        try:
            line = self.queue.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no {what} within {timeout} s") from None
        if line is None:
            raise AssertionError(f"the program ended before {what}")
        return line

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.reader.join(timeout=PATIENCE)
        self.proc.stdout.close()


def keysym(name):
    return XK.string_to_keysym(name)


def pointer_location():
    out = subprocess.run(["xdotool", "getmouselocation"], check=True, capture_output=True,
                         text=True, timeout=PATIENCE).stdout
    fields = dict(part.split(":") for part in out.split())
    return int(fields["x"]), int(fields["y"])


class Session:
    """A harness, a recorder and the fence: `events()` answers what the recorder saw up to the
    fence, as short tuples."""

    def __init__(self):
        self.recorder = Lines(sys.executable, os.path.join(HERE, "input_recorder.py"))
        self.assert_line(self.recorder.take("the recorder's start"), {"ready": True})
        self.harness = Harness(HARNESS)

    @staticmethod
    def assert_line(line, expected):
        if line != expected:
            raise AssertionError(f"{line} instead of {expected}")

    def events(self):
        subprocess.run(["xdotool", "key", FENCE], check=True, timeout=PATIENCE)
        seen = []
        fence = keysym(FENCE)
        while True:
            line = self.recorder.take(f"the fence after {seen}")
            if line["type"] == "key_press" and line["keysym"] == fence:
                self.assert_line(self.recorder.take("the fence's release")["type"], "key_release")
                return seen
            if "button" in line:
                seen.append((line["type"], line["button"], line["x"], line["y"]))
            else:
                seen.append((line["type"], line["keysym"]))

    def close(self):
        self.recorder.close()
        if self.harness.proc.poll() is None:
            self.harness.close()


def press(name):
    return [("key_press", keysym(name)), ("key_release", keysym(name))]


def chord(mods, name):
    return ([("key_press", keysym(m)) for m in mods] + press(name) +
            [("key_release", keysym(m)) for m in reversed(mods)])


def click(button, x, y, times=1):
    return [("button_press", button, x, y), ("button_release", button, x, y)] * times


class Pointer(unittest.TestCase):
    # (event, answer, pointer position afterwards, button events in order)
    ROWS = [
        ({"action": "move", "x": 1.5, "y": -0.2}, None, (1919, 0), []),
        ({"action": "move", "x": 0.5, "y": 0.5}, None, (960, 540), []),
        ({"action": "move", "x": 0, "y": 0}, None, (0, 0), []),
        ({"action": "move", "x": 1, "y": 1}, None, (1919, 1079), []),
        ({"action": "click", "x": 0.25, "y": 0.75, "button": "right"}, None, (480, 809),
         click(3, 480, 809)),
        ({"action": "click", "x": 0.1, "y": 0.9, "button": "Right"}, None, (192, 971),
         click(1, 192, 971)),
        ({"action": "double", "x": 0.5, "y": 0.5, "button": "middle"}, None, (960, 540),
         click(2, 960, 540, times=2)),
        ({"action": "down", "x": 0, "y": 0}, None, (0, 0), [("button_press", 1, 0, 0)]),
        ({"action": "up", "x": 1, "y": 1}, None, (1919, 1079),
         [("button_release", 1, 1919, 1079)]),
        # Wheel: whole clicks, the rest of a notch carried to the next turn of its axis.
        ({"action": "scroll", "x": 0.5, "y": 0.5, "dy": 1}, None, (960, 540),
         click(5, 960, 540)),
        ({"action": "scroll", "x": 0.5, "y": 0.5, "dy": 0.5}, None, (960, 540), []),
        ({"action": "scroll", "x": 0.5, "y": 0.5, "dy": 0.5}, None, (960, 540),
         click(5, 960, 540)),
        ({"action": "scroll", "x": 0.5, "y": 0.5, "dy": -1.5}, None, (960, 540),
         click(4, 960, 540)),
        ({"action": "scroll", "x": 0.5, "y": 0.5, "dy": -0.5}, None, (960, 540),
         click(4, 960, 540)),
        ({"action": "scroll", "x": 0.5, "y": 0.5, "dx": 2, "dy": 0.25}, None, (960, 540),
         click(7, 960, 540, times=2)),
        ({"action": "scroll", "x": 0.5, "y": 0.5, "dx": -1.25, "dy": 0.75}, None, (960, 540),
         click(5, 960, 540) + click(6, 960, 540)),
        ({"action": "scroll", "x": 0, "y": 0}, None, (0, 0), []),
        # Refused, with nothing sent: the pointer stays where it was.
        ({"action": "jump", "x": 1, "y": 1}, NOT_POINTER, (0, 0), []),
        ({"action": "move", "y": 1}, "invalid args `event` for command `control_pointer`: "
         "missing field `x`", (0, 0), []),
    ]

    def test_positions_buttons_and_wheel_clicks_in_order(self):
        session = Session()
        try:
            for event, answer, where, expected in self.ROWS:
                with self.subTest(event=event):
                    got = session.harness.call("control_pointer", {"event": event})
                    self.assertEqual(got, {"err": answer} if answer else {"ok": None})
                    self.assertEqual(pointer_location(), where)
                    self.assertEqual(session.events(), expected)
        finally:
            session.close()


class Keys(unittest.TestCase):
    ROWS = [
        ({"key": "c", "mods": ["ctrl"]}, None, chord(["Control_L"], "c")),
        ({"key": "v", "mods": ["ctrl", "super"]}, None, chord(["Control_L"], "v")),
        ({"key": "enter", "mods": ["shift", "alt", "meta"]}, None,
         chord(["Shift_L", "Alt_L", "Super_L"], "Return")),
        ({"key": "F5"}, NOT_KEY, []),
        ({"key": "f5"}, None, press("F5")),
        ({"key": "f13"}, NOT_KEY, []),
        ({"text": "ab", "key": "F5"}, NOT_KEY, []),
        ({}, None, []),
        ({"mods": ["ctrl"]}, None, []),
    ] + [({"key": name}, None, press(sym)) for name, sym in [
        ("backspace", "BackSpace"), ("tab", "Tab"), ("escape", "Escape"), ("space", "space"),
        ("pageup", "Prior"), ("pagedown", "Next"), ("end", "End"), ("home", "Home"),
        ("left", "Left"), ("up", "Up"), ("right", "Right"), ("down", "Down"),
        ("printscreen", "Print"), ("delete", "Delete"), ("f1", "F1"), ("f+012", "F12"),
        ("shift", "Shift_L"), ("ctrl", "Control_L"), ("alt", "Alt_L"), ("meta", "Super_L"),
        ("z", "z")]]

    def test_chords_names_and_refusals(self):
        session = Session()
        try:
            for keys, answer, expected in self.ROWS:
                with self.subTest(keys=keys):
                    got = session.harness.call("control_keys", {"keys": keys})
                    self.assertEqual(got, {"err": answer} if answer else {"ok": None})
                    self.assertEqual(session.events(), expected)
        finally:
            session.close()


def set_layout(layout):
    subprocess.run(["setxkbmap", layout], check=True, timeout=PATIENCE)


class Text(unittest.TestCase):
    TEXT = "zyé😀 Ünïcödé ß€ 日本"
    # More different characters than the keyboard has spare keycodes (19 on this screen's
    # keyboard), so keycodes are lent more than once within one request.
    LONG = ("The quick brown fox jumps over the lazy dog, 0123456789! "
            "ÀÉÎÕÜ àéîõü ßæøå ¿¡ €£¥ — “quoted” 😀🎉 日本語")

    def test_text_arrives_exactly_in_a_gtk_entry_under_two_layouts(self):
        try:
            for layout in ["us", "de"]:
                with self.subTest(layout=layout):
                    set_layout(layout)
                    entry = Lines(sys.executable, os.path.join(HERE, "input_entry.py"))
                    harness = Harness(HARNESS)
                    try:
                        self.assertEqual(entry.take("the entry's focus"), {"ready": True})
                        # First, while the entry still sets itself up for its first text.
                        self.assertEqual(harness.call("control_keys", {"keys": {
                            "text": self.LONG, "key": "enter"}}), {"ok": None})
                        self.assertEqual(entry.take("the long text"), {"text": self.LONG})
                        self.assertEqual(harness.call("control_keys", {"keys": {
                            "text": self.TEXT, "key": "enter"}}), {"ok": None})
                        self.assertEqual(entry.take("the typed text"), {"text": self.TEXT})
                        # A second request reuses what the first borrowed.
                        self.assertEqual(harness.call("control_keys", {"keys": {
                            "text": "é😀a"}}), {"ok": None})
                        self.assertEqual(harness.call("control_keys", {"keys": {
                            "key": "enter"}}), {"ok": None})
                        self.assertEqual(entry.take("the typed text"), {"text": "é😀a"})
                    finally:
                        entry.close()
                        self.assertEqual(harness.close(), 0)
        finally:
            set_layout("us")


def without_input(env_display):
    """A harness whose $DISPLAY is `env_display` (None: unset)."""
    saved = os.environ.get("DISPLAY")
    try:
        if env_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = env_display
        return Harness(HARNESS)
    finally:
        if saved is not None:
            os.environ["DISPLAY"] = saved


class Refusals(unittest.TestCase):
    CALLS = [
        ("control_pointer", {"event": {"action": "move", "x": 0, "y": 0}}, {"err": REFUSED}),
        ("control_keys", {"keys": {"key": "a"}}, {"err": REFUSED}),
        ("control_keys", {"keys": {"text": "a"}}, {"err": REFUSED}),
        # Nothing to send: nothing to refuse.
        ("control_keys", {"keys": {"mods": ["ctrl"]}}, {"ok": None}),
    ]

    def check(self, harness):
        try:
            for cmd, args, answer in self.CALLS:
                with self.subTest(cmd=cmd, args=args):
                    self.assertEqual(harness.call(cmd, args), answer)
        finally:
            self.assertEqual(harness.close(), 0)

    def test_no_display(self):
        self.check(without_input(None))

    def test_a_display_without_xtest(self):
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                                   "-extension", "XTEST", "-screen", "0", "320x200x24"],
                                  pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        try:
            number = b""
            deadline = time.monotonic() + PATIENCE
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read], [], [], left)[0]:
                    raise AssertionError("the second X server gave no display number in time")
                chunk = os.read(read, 16)
                if not chunk:
                    raise AssertionError("the second X server ended before it was ready")
                number += chunk
            self.check(without_input(":" + number.decode().strip()))
        finally:
            os.close(read)
            server.kill()
            server.wait()


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main()
