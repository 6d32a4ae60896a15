"""control_info's `frame` and `input` against real X servers: Xvfb with and without the XTEST
extension, a display that is not there, and no display at all."""

import os
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness_driver import PATIENCE, Harness  # noqa: E402

HARNESS = None


def start_xvfb(*options):
    """Starts Xvfb on a free display and answers (process, ":N") once it takes connections."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", *options],
                              pass_fds=(write,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write)
    # The number comes with a line break, perhaps in a second write: the pipe stays open until
    # it has come, or Xvfb's write would fail and end it.
    deadline = time.monotonic() + PATIENCE
    text = b""
    try:
        while not text.endswith(b"\n"):
            ready, _, _ = select.select([read], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError(f"Xvfb did not start within {PATIENCE} s")
            more = os.read(read, 32)
            if not more:
                raise AssertionError("Xvfb ended before it took connections")
            text += more
    finally:
        os.close(read)
    return server, ":" + text.decode().strip()


class Info(unittest.TestCase):
    def answer_with(self, display):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/bus")
        env.pop("DISPLAY", None)
        if display is not None:
            env["DISPLAY"] = display
        saved = dict(os.environ)
        os.environ.clear()
        os.environ.update(env)
        try:
            harness = Harness(HARNESS)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        try:
            answer = harness.call("control_info")["ok"]
            self.assertEqual(harness.close(), 0)
        finally:
            harness.__exit__()
        return answer

    def test_frame_and_input_only_where_this_session_can_do_them(self):
        # (the X server's options, or the display named without a server; the answers)
        cases = [
            ([], None, True, True),
            (["-extension", "XTEST"], None, True, False),
            (None, ":99999", False, False),
            (None, None, False, False),
        ]
        for options, display, frame, can_input in cases:
            with self.subTest(options=options, display=display):
                server = None
                if options is not None:
                    server, display = start_xvfb(*options)
                try:
                    answer = self.answer_with(display)
                finally:
                    if server:
                        server.terminate()
                        server.wait(PATIENCE)
                self.assertEqual(list(answer), ["frame", "input", "power", "run", "mac"])
                self.assertEqual((answer["frame"], answer["input"], answer["power"],
                                  answer["run"]), (frame, can_input, False, True))


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
