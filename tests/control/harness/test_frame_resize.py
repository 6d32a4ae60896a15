"""control_frame while the desktop changes size between calls (RandR on the virtual screen):
each picture has the desktop's size at its call, and `same` answers the size of now.

    test_frame_resize.py HARNESS

runs under tests/e2e/with-display.sh (a 1920 × 1080 screen)."""

import base64
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import Harness, poll_until  # noqa: E402

HARNESS = None
DEADLINE = 60


def screen_size():
    out = subprocess.run(["xdpyinfo"], check=True, capture_output=True, text=True,
                         timeout=DEADLINE).stdout
    line = next(l for l in out.splitlines() if "dimensions:" in l)
    width, height = line.split()[1].split("x")
    return int(width), int(height)


def resize(width, height):
    """Sets the screen's size and waits until the server reports it. Shrinking below the
    output's mode needs the output off; xrandr then reports an error about the output although
    the screen has its new size, which is what counts."""
    if (width, height) == (1920, 1080):
        command = ["xrandr", "--fb", "1920x1080", "--output", "screen", "--mode", "1920x1080"]
    else:
        subprocess.run(["xrandr", "--output", "screen", "--off"], capture_output=True,
                       timeout=DEADLINE)
        command = ["xrandr", "--fb", f"{width}x{height}"]
    subprocess.run(command, capture_output=True, timeout=DEADLINE)
    poll_until(lambda: screen_size() == (width, height), f"screen of {width}x{height}",
               timeout=DEADLINE)


def frame(harness, force):
    answer = harness.call("control_frame", {"maxWidth": 4000, "quality": 0.5, "force": force})
    if "ok" not in answer:
        raise AssertionError(f"control_frame failed: {answer}")
    return answer["ok"]


def jpeg_size(data):
    i = 2
    while data[i] == 0xFF and data[i + 1] != 0xDA:
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return (int.from_bytes(data[i + 7:i + 9], "big"),
                    int.from_bytes(data[i + 5:i + 7], "big"))
        i += 2 + length
    raise AssertionError("no frame header in the JPEG")


class Resize(unittest.TestCase):
    def test_each_picture_has_the_size_of_its_call(self):
        harness = Harness(HARNESS)
        try:
            for size in [(1920, 1080), (1600, 900), (1600, 900), (800, 1000), (1920, 1080)]:
                with self.subTest(size=size):
                    resize(*size)
                    # Twice: the first call after a change meets the size it remembers, the
                    # second the size it has just seen.
                    for _ in range(2):
                        answer = frame(harness, force=True)
                        self.assertEqual((answer["width"], answer["height"]), size)
                        self.assertEqual(jpeg_size(base64.b64decode(answer["data"])), size)
                    self.assertEqual(frame(harness, force=False),
                                     {"data": "", "width": size[0], "height": size[1],
                                      "same": True})
        finally:
            resize(1920, 1080)
            self.assertEqual(harness.close(), 0)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main()
