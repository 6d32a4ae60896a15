"""One control_keys of 100 characters, through the headless harness, typed into a real GTK entry
on a virtual screen; beside it, in the same run and into the same entry, xdotool typing the same
text (`xdotool type --delay 0`).

For each of them: the median time until the request is answered (for xdotool: until it exits)
and the median time until the entry holds the whole text (Return pressed after the text, the
entry reports it), and how many rounds delivered the text exactly. xdotool's rounds run first:
both lend the keyboard's few empty keycodes, and xdotool fails outright when it finds none free.
Prints medians and their ratios; asserts nothing.

usage: tests/e2e/with-display.sh /usr/bin/python3 bench/control_keys.py <vellumtide-harness>
           [--runs N]"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")
sys.path.insert(0, os.path.join(TESTS, "support"))
sys.path.insert(0, os.path.join(TESTS, "control", "harness"))
from harness_driver import Harness  # noqa: E402
from test_input import Lines  # noqa: E402

# 100 characters, 57 different ones: letters, digits, punctuation, accented letters, an emoji.
TEXT = ("The quick brown fox jumps over the lazy dog, 0123456789! "
        "Ünïcödé ßäöü éèê ñ ¿? €5 — ok 😀 done. Bye!!")


def rounds(count, type_text, press_return, entry, what):
    answered, delivered, exact = [], [], 0
    for run in range(count + 1):  # the first round warms up
        start = time.perf_counter()
        type_text()
        typed = time.perf_counter()
        press_return()
        line = entry.take(what)
        done = time.perf_counter()
        if run:
            answered.append(typed - start)
            delivered.append(done - start)
            exact += line == {"text": TEXT}
    return answered, delivered, exact


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness")
    parser.add_argument("--runs", type=int, default=15)
    options = parser.parse_args()
    assert len(TEXT) == 100, len(TEXT)

    entry = Lines(sys.executable, os.path.join(TESTS, "control", "harness", "input_entry.py"))
    harness = Harness(options.harness)

    def xdotool(*argv):
        subprocess.run(["xdotool", *argv], check=True, timeout=60)

    def call(keys):
        assert harness.call("control_keys", {"keys": keys}) == {"ok": None}

    try:
        assert entry.take("the entry's focus") == {"ready": True}
        peer = rounds(options.runs, lambda: xdotool("type", "--delay", "0", TEXT),
                      lambda: xdotool("key", "Return"), entry, "xdotool's text")
        ours = rounds(options.runs, lambda: call({"text": TEXT}), lambda: call({"key": "enter"}),
                      entry, "our text")
    finally:
        entry.close()
        harness.close()

    def ms(samples):
        return statistics.median(samples) * 1000

    print(f"control_keys, 100 characters, {options.runs} rounds each (medians)")
    print(f"  answered:       ours {ms(ours[0]):8.2f} ms   xdotool {ms(peer[0]):8.2f} ms"
          f"   ratio {ms(ours[0]) / ms(peer[0]):.2f}")
    print(f"  text in entry:  ours {ms(ours[1]):8.2f} ms   xdotool {ms(peer[1]):8.2f} ms"
          f"   ratio {ms(ours[1]) / ms(peer[1]):.2f}")
    print(f"  exact texts:    ours {ours[2]}/{options.runs}   xdotool {peer[2]}/{options.runs}")


if __name__ == "__main__":
    main()
