"""control_info, control_keys and control_pointer through the headless harness on a headless sway:
the virtual-keyboard and virtual-pointer protocols reach a real GTK client (an entry filling the
only output), and the end of the compositor gives a clear text.

Run under tests/wayland/as-wltest.sh tests/wayland/sway.conf (one 1280 x 800 output)."""

import json
import os
import queue
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from harness_driver import PATIENCE, Harness  # noqa: E402

HARNESS = None
LOST = "The connection to the display was lost:"
PORTAL_REFUSED = "The desktop’s portal refused remote control:"
REFUSED = "This desktop didn’t take the input (it refuses input from other programs)."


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
            raise AssertionError(f"the client ended before {what}")
        return line

    def take_key(self, key, what):
        """The next line that has `key`, skipping the others."""
        while True:
            line = self.take(what)
            if key in line:
                return line

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.reader.join(timeout=PATIENCE)
        self.proc.stdout.close()


def offers(portal):
    answer = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
         "--object-path", "/org/freedesktop/portal/desktop", "--method",
         "org.freedesktop.DBus.Properties.Get", f"org.freedesktop.portal.{portal}", "version"],
        capture_output=True, text=True, timeout=PATIENCE, check=False)
    return answer.returncode == 0 and "uint32 0>" not in answer.stdout


def ok(harness, cmd, args=None):
    answer = harness.call(cmd, args)
    if "ok" not in answer:
        raise AssertionError(f"{cmd} {args} failed: {answer}")
    return answer["ok"]


class SwayInput(unittest.TestCase):
    def test_keys_pointer_and_the_end(self):
        harness = Harness(HARNESS)
        client = None
        try:
            # Asking makes the program's virtual keyboard and pointer. The headless compositor
            # has no keyboard of its own: a client started before the first keyboard existed
            # would still be binding it when the first keys came.
            # Pictures on wlroots come only through the ScreenCast portal: `frame` says whether
            # the desktop offers it, without asking anyone. (Asked first here, so the portal has
            # started, as it has on a desktop that runs it.)
            screen_cast = offers("ScreenCast")
            info = ok(harness, "control_info")
            self.assertTrue(info["input"], info)
            self.assertEqual(info["frame"], screen_cast, info)
            client = Lines("/usr/bin/python3", os.path.join(HERE, "entry_client.py"))
            client.take_key("ready", "the entry's focus")

            # Text of several scripts, then Return; the keymap is ours whatever the layout.
            cases = [
                ({"text": "Grüße, мир, 世界 😀 ½"}, "Grüße, мир, 世界 😀 ½"),
                # A chord: Ctrl+A selects what was typed, the next text replaces it.
                ({"text": "abc"}, None),
                ({"key": "a", "mods": ["ctrl"]}, None),
                ({"text": "Zz"}, "Zz"),
                # Shift with a letter key gives the capital, as on a real keyboard.
                ({"key": "q", "mods": ["shift"]}, "Q"),
                # Many distinct characters: more than one keymap's worth.
                ({"text": "".join(chr(0x4E00 + i) for i in range(600))},
                 "".join(chr(0x4E00 + i) for i in range(600))),
            ]
            for keys, expected in cases:
                with self.subTest(keys=str(keys)[:60]):
                    ok(harness, "control_keys", {"keys": keys})
                    if expected is not None:
                        ok(harness, "control_keys", {"keys": {"key": "enter"}})
                        self.assertEqual(client.take_key("text", "the typed text")["text"],
                                         expected)

            # The pointer: a click in the middle of the output, a wheel notch down and one up, a
            # right click near the top-left corner.
            ok(harness, "control_pointer", {"event": {"action": "click", "x": 0.5, "y": 0.5}})
            press = client.take_key("button", "the click")
            self.assertEqual(press["button"], 1)
            # The middle of the output, in the entry (which fills it but for its few pixels of
            # frame).
            self.assertLessEqual(abs(press["x"] - 640), 16, press)
            self.assertLessEqual(abs(press["y"] - 400), 16, press)
            ok(harness, "control_pointer",
               {"event": {"action": "scroll", "x": 0.5, "y": 0.5, "dy": 1}})
            self.assertEqual(client.take_key("scroll", "the wheel")["scroll"], "down")
            ok(harness, "control_pointer",
               {"event": {"action": "scroll", "x": 0.5, "y": 0.5, "dy": -1}})
            self.assertEqual(client.take_key("scroll", "the wheel")["scroll"], "up")
            # Last: the entry opens its context menu on it.
            ok(harness, "control_pointer",
               {"event": {"action": "click", "x": 0.25, "y": 0.25, "button": "right"}})
            press = client.take_key("button", "the right click")
            self.assertEqual(press["button"], 3)

            # The compositor ends: the next request says so, and so does every later one.
            subprocess.run(["swaymsg", "exit"], check=False, capture_output=True,
                           timeout=PATIENCE)
            client.proc.wait(timeout=PATIENCE)  # its display went with the compositor
            # Without the virtual devices the portal's route is tried where the portal offers
            # it (here GNOME's backend, installed beside), and its refusal is the answer.
            for _ in range(2):
                failure = harness.call("control_keys", {"keys": {"text": "ab"}}).get("err", "")
                self.assertTrue(failure.startswith((LOST, PORTAL_REFUSED)) or failure == REFUSED,
                                failure)
            self.assertEqual(ok(harness, "control_info")["input"], offers("RemoteDesktop"))
        finally:
            if client:
                client.close()
            harness.close()


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main()
