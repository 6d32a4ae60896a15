"""control_frame through the headless harness on a virtual screen: sizes, the change test and
`force`, quality and subsampling read back from the JPEG, likeness to ImageMagick's own capture,
and the pointer that is never in the picture.

    test_frame.py HARNESS WIDTHxHEIGHT

runs under a display of that size (tests/e2e/with-display.sh, or frame_wide_display.sh for two
monitors side by side)."""

import base64
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import Harness  # noqa: E402

HARNESS = None
DESKTOP = None  # (width, height)
# Far below what a faithful picture gives (35-60 dB here), far above an unrelated one (< 12 dB).
PSNR_BOUND = 25.0


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=60).stdout


def psnr(a, b):
    """ImageMagick's PSNR of two pictures of one size (inf for identical ones)."""
    done = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True,
                          text=True, timeout=60)
    text = done.stderr.split()[0]
    return float("inf") if text == "inf" else float(text)


def jpeg_facts(data):
    """(width, height, baseline, quality, subsampling) of a JPEG; quality is ImageMagick's
    estimate from the quantization tables."""
    i, facts = 2, {}
    while data[i] == 0xFF and data[i + 1] != 0xDA:
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            facts["baseline"] = marker == 0xC0
            facts["height"] = int.from_bytes(data[i + 5:i + 7], "big")
            facts["width"] = int.from_bytes(data[i + 7:i + 9], "big")
        i += 2 + length
    with tempfile.NamedTemporaryFile(suffix=".jpg") as f:
        f.write(data)
        f.flush()
        quality, sampling = run("identify", "-format", "%Q %[jpeg:sampling-factor]",
                                f.name).split()
    return facts["width"], facts["height"], facts["baseline"], int(quality), sampling


def frame(harness, max_width=1280, quality=0.5, force=False):
    answer = harness.call("control_frame",
                          {"maxWidth": max_width, "quality": quality, "force": force})
    if "ok" not in answer:
        raise AssertionError(f"control_frame failed: {answer}")
    return answer["ok"]


def same(width, height):
    return {"data": "", "width": width, "height": height, "same": True}


class Frames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.harness = Harness(HARNESS)
        cls.scratch = tempfile.TemporaryDirectory()
        # One busy picture of the desktop's size; each test shows it rolled its own distance.
        cls.plasma = os.path.join(cls.scratch.name, "plasma.png")
        run("convert", "-size", f"{DESKTOP[0]}x{DESKTOP[1]}", "-seed", "1", "plasma:",
            cls.plasma)

    @classmethod
    def tearDownClass(cls):
        assert cls.harness.close() == 0
        cls.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.scratch.name, name)

    def paint(self, seed):
        """Shows a picture of its own on the whole desktop, checked with ImageMagick."""
        picture = self.path(f"painted{seed}.png")
        run("convert", self.plasma, "-roll", f"+{seed * DESKTOP[0] // 7}+{seed * 50}", picture)
        # `display` answers 1 even when it has set the picture; what counts is the screen.
        subprocess.run(["display", "-window", "root", picture], capture_output=True, timeout=60)
        shown = self.path("shown.png")
        run("import", "-window", "root", shown)
        self.assertGreater(psnr(picture, shown), 40)
        return shown

    def test_sizes_of_wanted_widths(self):
        w, h = DESKTOP
        wide = min(w, 2560)
        cases = [(0, (160, 160 * h // w)), (100, (160, 160 * h // w)),
                 (4000, (wide, wide * h // w)), (1280, (1280, 1280 * h // w))]
        for max_width, (width, height) in cases:
            with self.subTest(maxWidth=max_width):
                answer = frame(self.harness, max_width, 0.5, force=True)
                self.assertEqual((answer["width"], answer["height"], answer["same"]),
                                 (width, height, False))
                data = base64.b64decode(answer["data"], validate=True)
                self.assertEqual(jpeg_facts(data)[:2], (width, height))

    def test_a_still_screen_is_same_until_forced_or_changed(self):
        self.paint(1)
        first = frame(self.harness, force=True)
        self.assertFalse(first["same"])
        self.assertEqual(frame(self.harness), same(*DESKTOP))
        self.assertEqual(frame(self.harness), same(*DESKTOP))
        forced = frame(self.harness, force=True)
        self.assertEqual((forced["width"], forced["same"]), (first["width"], False))
        self.assertNotEqual(forced["data"], "")
        # A new picture on the screen is noticed, then still again.
        shown = self.paint(2)
        changed = frame(self.harness)
        self.assertFalse(changed["same"])
        self.assertEqual(frame(self.harness), same(*DESKTOP))
        # The same picture drawn again: drawing the display reports, with nothing new to see.
        self.paint(2)
        self.assertEqual(frame(self.harness), same(*DESKTOP))
        # So is a window of another program drawing over part of it.
        window = self.open_window(shown)
        try:
            self.assertFalse(frame(self.harness)["same"])
            self.assertEqual(frame(self.harness), same(*DESKTOP))
        finally:
            window.kill()
            window.wait()

    def open_window(self, shown):
        """A window of ImageMagick's `display` showing another picture, once it is on the
        screen."""
        picture = self.path("window.png")
        run("convert", "-size", "800x600", "-seed", "42", "plasma:", picture)
        window = subprocess.Popen(["display", "-geometry", "+100+100", picture],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        now = self.path("now.png")
        deadline = time.monotonic() + 60
        while True:
            run("import", "-window", "root", now)
            if psnr(shown, now) < 30:
                return window
            if time.monotonic() > deadline:
                window.kill()
                raise AssertionError("the window did not show within 60 s")

    def test_quality_and_subsampling_read_back(self):
        self.paint(3)
        cases = [(1.0, 95, "1x1,1x1,1x1"), (0.5, 50, "2x2,1x1,1x1"),
                 (0.05, 20, "2x2,1x1,1x1"), (0.9, 90, "1x1,1x1,1x1")]
        for fraction, quality, sampling in cases:
            with self.subTest(quality=fraction):
                answer = frame(self.harness, 640, fraction, force=True)
                data = base64.b64decode(answer["data"], validate=True)
                self.assertEqual(jpeg_facts(data)[2:], (True, quality, sampling))

    def test_the_picture_resembles_the_screen(self):
        shown = self.paint(4)
        for max_width in (4000, 1280, 0):
            with self.subTest(maxWidth=max_width):
                answer = frame(self.harness, max_width, 0.95, force=True)
                ours = self.path("ours.jpg")
                with open(ours, "wb") as f:
                    f.write(base64.b64decode(answer["data"]))
                size = f"{answer['width']}x{answer['height']}!"
                reference = self.path("reference.png")
                run("convert", shown, "-resize", size, reference)
                self.assertGreater(psnr(ours, reference), PSNR_BOUND)
                # A picture of something else is far from it.
                other = self.path("other.png")
                run("convert", shown, "-flip", "-flop", "-resize", size, other)
                self.assertLess(psnr(ours, other), PSNR_BOUND)

    def test_the_pointer_moving_alone_never_changes_the_picture(self):
        self.paint(5)
        w, h = DESKTOP
        frame(self.harness, force=True)
        for x, y in [(0, 0), (w // 2, h // 2), (w - 1, h - 1), (w // 4, 3 * h // 4), (10, 10)]:
            with self.subTest(pointer=(x, y)):
                run("xdotool", "mousemove", "--sync", str(x), str(y))
                self.assertEqual(frame(self.harness), same(*DESKTOP))

    def test_overlapping_calls_all_answer(self):
        self.paint(6)
        ids = [self.harness.send("control_frame",
                                 {"maxWidth": 320 + 10 * i, "quality": 0.5, "force": True})
               for i in range(6)]
        for i, call_id in enumerate(ids):
            answer = self.harness.wait(call_id)["ok"]
            data = base64.b64decode(answer["data"], validate=True)
            self.assertEqual(jpeg_facts(data)[0], 320 + 10 * i)


class NoScreen(unittest.TestCase):
    def test_without_a_display_the_screen_cannot_be_read(self):
        for display in [None, "", ":97", "no colon"]:
            with self.subTest(display=display):
                saved = os.environ.pop("DISPLAY", None)
                if display is not None:
                    os.environ["DISPLAY"] = display
                try:
                    harness = Harness(HARNESS)
                finally:
                    os.environ.pop("DISPLAY", None)
                    if saved is not None:
                        os.environ["DISPLAY"] = saved
                answer = harness.call("control_frame",
                                      {"maxWidth": 640, "quality": 0.5, "force": False})
                self.assertEqual(answer, {"err": "The screen couldn’t be read."})
                self.assertEqual(harness.close(), 0)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    DESKTOP = tuple(int(n) for n in sys.argv.pop(1).split("x"))
    unittest.main()
