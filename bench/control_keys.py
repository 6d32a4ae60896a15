"""One control_keys of 100 characters, through the headless harness, typed into a real GTK entry
on a virtual screen; beside it, in the same run, xdotool typing the same text into the same
entry (`xdotool type --delay 0`).

For each of them: the median time until the request is answered (our side only: for xdotool,
until it exits) and the median time until the entry holds the whole text (Return pressed after
the text, the entry reports it). Prints medians and their ratios; asserts nothing.

usage: tests/e2e/with-display.sh /usr/bin/python3 bench/control_keys.py <vellumtide-harness> [--runs N]"""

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

# 100 characters: letters, digits, punctuation, accented letters and one emoji.
TEXT = ("The quick brown fox jumps over the lazy dog, 0123456789! "
        "Ünïcödé ßäöü éèê ñ ¿? €5 — ok 😀 done. Bye!!")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness")
    parser.add_argument("--runs", type=int, default=15)
    options = parser.parse_args()
    assert len(TEXT) == 100, len(TEXT)

    entry = Lines(sys.executable, os.path.join(TESTS, "control", "harness", "gtk_entry.py"))
    harness = Harness(options.harness)
    try:
        assert entry.take("the entry's focus") == {"ready": True}
        ours_answer, ours_text, peer_answer, peer_text = [], [], [], []
        for run in range(options.runs + 1):  # the first round warms up
            start = time.perf_counter()
            assert harness.call("control_keys", {"keys": {"text": TEXT}}) == {"ok": None}
            answered = time.perf_counter()
            assert harness.call("control_keys", {"keys": {"key": "enter"}}) == {"ok": None}
            assert entry.take("our text") == {"text": TEXT}
            done = time.perf_counter()
            if run:
                ours_answer.append(answered - start)
                ours_text.append(done - start)

            start = time.perf_counter()
            subprocess.run(["xdotool", "type", "--delay", "0", TEXT], check=True, timeout=60)
            answered = time.perf_counter()
            subprocess.run(["xdotool", "key", "Return"], check=True, timeout=60)
            peer = entry.take("xdotool's text")
            done = time.perf_counter()
            if run:
                peer_answer.append(answered - start)
                peer_text.append(done - start)
                if peer != {"text": TEXT}:
                    print(f"note: xdotool's text arrived as {peer['text']!r}")
    finally:
        entry.close()
        harness.close()

    def ms(samples):
        return statistics.median(samples) * 1000

    print(f"control_keys, 100 characters, {options.runs} runs (medians)")
    print(f"  answered:        ours {ms(ours_answer):8.2f} ms   xdotool {ms(peer_answer):8.2f} ms"
          f"   ratio {ms(ours_answer) / ms(peer_answer):.2f}")
    print(f"  text in entry:   ours {ms(ours_text):8.2f} ms   xdotool {ms(peer_text):8.2f} ms"
          f"   ratio {ms(ours_text) / ms(peer_text):.2f}")


if __name__ == "__main__":
    main()
