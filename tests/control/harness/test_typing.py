"""control_keys typing text into a real program (a GTK text view) through the headless harness:
every character arrives exactly, in order, even when the program is busy or the text is long;
otherwise the call fails saying how much was typed, and exactly that much arrived. Also the
size limit, and the X server going away in the middle of typing.

Run under tests/e2e/with-display.sh."""

import os
import queue
import re
import select
import signal
import subprocess
import sys
import threading
import time
import unittest

from Xlib import display as xdisplay

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import PATIENCE, Harness  # noqa: E402
from test_input import Lines  # noqa: E402

HARNESS = None
TOO_LONG = "That text is too long: Vellumtide types at most 10,000 characters at a time."
NOT_READ = re.compile(r"The window in front stopped reading its keyboard: ([0-9,]+) of "
                      r"([0-9,]+) characters were typed\.")
LOST = re.compile(r"The connection to the display was lost: ([0-9,]+) of ([0-9,]+) characters "
                  r"were typed\.")

PASSAGE = (
    "When the phone on the desk lit up, Margaret was halfway through the quarterly report. "
    "She had promised her manager (a patient man, most days) that the numbers would be ready by "
    "Friday; it was now Thursday evening, 7:45 PM, and 3 of the 12 tables still showed errors. "
    "\"Can this wait?\" she asked nobody in particular. It could not. The message read: "
    "'Server room temperature at 31°C - please check the cooling unit!' She sighed, saved the "
    "file as report_v2-final.xlsx, and walked down the hall. Why does everything break at once? "
    "The answer, as usual, was simple: nobody had replaced the filter since March & the fans "
    "were clogged with dust. Twenty minutes later, with the temperature back under 24 degrees, "
    "she returned to her desk, poured a cup of tea, and finished the last table at 9:10.\n")


def english(length):
    """An English text of exactly `length` characters: the passage over and over."""
    return (PASSAGE * (length // len(PASSAGE) + 1))[:length]


def number(text):
    return int(text.replace(",", ""))


class ViewLines(Lines):
    """Lines of the text view program, with its standard input kept open for commands."""

    def __init__(self, env=None):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "input_text_view.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=env)
        self.queue = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def close(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGCONT)
        super().close()


class View:
    """The text view program, once it has the keyboard focus."""

    def __init__(self, env=None):
        self.lines = ViewLines(env)
        assert self.lines.take("the text view's focus") == {"ready": True}

    def tell(self, line):
        self.lines.proc.stdin.write(line + "\n")
        self.lines.proc.stdin.flush()

    def close(self):
        self.lines.close()


class Typing(unittest.TestCase):
    def setUp(self):
        self.view = View()
        self.addCleanup(self.view.close)
        self.harness = Harness(HARNESS)
        self.addCleanup(self.harness.__exit__)

    def typed(self, keys, timeout=PATIENCE):
        return self.harness.call("control_keys", {"keys": keys}, timeout=timeout)

    def text_in_view(self):
        self.assertEqual(self.typed({"key": "escape"}), {"ok": None})
        return self.view.lines.take("the view's text")["text"]

    def test_a_program_busy_for_a_while_still_gets_every_character(self):
        self.view.tell("busy 2.5")
        self.assertEqual(self.view.lines.take("the view's busy spell"), {"busy": True})
        self.assertEqual(self.typed({"text": "hello world"}), {"ok": None})
        self.assertEqual(self.text_in_view(), "hello world")
        self.assertEqual(self.harness.close(), 0)

    def test_long_english_texts_arrive_exactly(self):
        for length in (1500, 2000, 5000):
            with self.subTest(length=length):
                text = english(length)
                started = time.monotonic()
                self.assertEqual(self.typed({"text": text}), {"ok": None})
                got = self.text_in_view()
                print(f"{length} characters typed and read in "
                      f"{time.monotonic() - started:.1f} s", file=sys.stderr)
                self.assertEqual(len(got), length)
                self.assertEqual(got, text)
        self.assertEqual(self.harness.close(), 0)

    def test_a_text_past_the_limit_is_refused_and_nothing_is_typed(self):
        for text in ("a" * 10001, "日" * 10001, "😀" * 20000):
            with self.subTest(length=len(text)):
                self.assertEqual(self.typed({"text": text, "key": "enter"}), {"err": TOO_LONG})
        self.assertEqual(self.text_in_view(), "")
        self.assertEqual(self.harness.close(), 0)

    def test_a_program_that_stops_reading_gets_exactly_what_the_failure_says(self):
        text = english(600)
        os.kill(self.view.lines.proc.pid, signal.SIGSTOP)
        try:
            answer = self.typed({"text": text})
        finally:
            os.kill(self.view.lines.proc.pid, signal.SIGCONT)
        self.assertIn("err", answer)
        match = NOT_READ.fullmatch(answer["err"])
        self.assertIsNotNone(match, answer)
        typed, total = number(match.group(1)), number(match.group(2))
        self.assertEqual(total, 600)
        self.assertGreater(typed, 0)
        self.assertLess(typed, 600)
        self.assertEqual(self.text_in_view(), text[:typed])
        self.assertEqual(self.harness.close(), 0)


def start_own_x_server():
    """An X server of the test's own (so that killing it touches no other test): the process and
    its display name."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-noreset",
                               "-screen", "0", "1024x768x24"],
                              pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    try:
        number_text = b""
        deadline = time.monotonic() + PATIENCE
        while not number_text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read], [], [], left)[0]:
                raise AssertionError("the X server gave no display number in time")
            chunk = os.read(read, 16)
            if not chunk:
                raise AssertionError("the X server ended before it was ready")
            number_text += chunk
    finally:
        os.close(read)
    return server, ":" + number_text.decode().strip()


def wait_until(check, what, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s")
        time.sleep(0.05)


class DisplayLost(unittest.TestCase):
    def test_the_harness_ends_through_its_exit_steps(self):
        server, name = start_own_x_server()
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        env = dict(os.environ, DISPLAY=name)
        view = View(env)
        self.addCleanup(view.close)
        saved = os.environ["DISPLAY"]
        os.environ["DISPLAY"] = name
        try:
            harness = Harness(HARNESS)
        finally:
            os.environ["DISPLAY"] = saved
        self.addCleanup(harness.__exit__)
        # The view reads nothing, so typing waits on it with the keyboard remapped.
        os.kill(view.lines.proc.pid, signal.SIGSTOP)
        text = english(5000)
        call = harness.send("control_keys", {"keys": {"text": text}})
        watcher = xdisplay.Display(name)
        low = watcher.display.info.min_keycode
        count = watcher.display.info.max_keycode - low + 1
        # "W" is not on the keyboard's first level: once a keycode carries it, typing has begun.
        wait_until(lambda: any(row[0] == ord("W")
                               for row in watcher.get_keyboard_mapping(low, count)),
                   "typing")
        watcher.close()
        server.kill()
        answer = harness.wait(call)
        self.assertIn("err", answer)
        self.assertIsNotNone(LOST.fullmatch(answer["err"]), answer)
        # Ended by itself, through its exit steps, within the wait for calls still running.
        self.assertEqual(harness.proc.wait(timeout=PATIENCE), 0)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
