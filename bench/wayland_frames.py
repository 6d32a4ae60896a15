"""control_frame and control_keys on a GNOME Wayland desktop (headless mutter, PipeWire), against
GStreamer's PipeWire source on the same kind of stream, in one run.

    tests/control/harness/gnome_desktop.sh -- /usr/bin/python3 bench/wayland_frames.py \\
        build/release/vellumtide-harness [--rounds 3] [--seconds 5]

Each round, while a GTK program (tests/control/harness/wayland_probe.py) repaints the whole
1280 × 800 monitor at every frame of the desktop:
  ours:  control_frame through the harness, one caller's calls back to back for --seconds, 1280
         wide at quality 0.5 (the monitor's own width: no scaling); the median time of a call
         that answered a picture, and pictures per second (a call between two pictures of the
         desktop answers "same" at once, so the rate is the desktop's, as far as we keep up);
  gst:   gst-launch-1.0 pipewiresrc path=NODE ! videoconvert ! jpegenc quality=50 ! fakesink on a
         screen cast of the same monitor (Mutter's ScreenCast, pointer hidden, as ours), frames
         per second in steady state: a long run less a short one, over the difference of their
         times, so start-up does not count (--seconds × its first rate buffers).
Then, on a still screen, the median time of the "same" answer; and typing: control_keys of a
text (ASCII, then mixed scripts) into the program's entry through the harness, until the call
answers and until the entry reports the whole text. Prints medians over the rounds."""

import argparse
import json
import os
import queue
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "..", "tests", "control", "harness", "wayland_probe.py")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from harness_driver import Harness  # noqa: E402

WIDTH, HEIGHT = 1280, 800
DEADLINE = 300
SC = "org.gnome.Mutter.ScreenCast"
ASCII = "The quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()_+ " * 4
MIXED = "héllo Ωμέγα 東京 🙂 Привет עברית ÀÉÎõü ß " * 4


class Probe:
    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", PROBE], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for text in self.proc.stdout:
            self.lines.put(json.loads(text))

    def take(self, key):
        while True:
            line = self.lines.get(timeout=DEADLINE)
            if key in line:
                return line

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()


class ScreenCast:
    """A screen cast of the monitor of our own, for GStreamer."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.session = self.call("/org/gnome/Mutter/ScreenCast", SC, "CreateSession",
                                 GLib.Variant("(a{sv})", ({},)))[0]
        stream = self.call(self.session, SC + ".Session", "RecordMonitor",
                           GLib.Variant("(sa{sv})",
                                        ("Meta-0", {"cursor-mode": GLib.Variant("u", 0)})))[0]
        node = []
        self.bus.signal_subscribe(SC, SC + ".Stream", "PipeWireStreamAdded", stream, None, 0,
                                  lambda *a: node.append(a[5].unpack()[0]))
        self.call(self.session, SC + ".Session", "Start")
        deadline = time.monotonic() + DEADLINE
        while not node and time.monotonic() < deadline:
            GLib.MainContext.default().iteration(True)
        self.node = node[0]

    def call(self, obj, iface, method, args=None):
        return self.bus.call_sync(SC, obj, iface, method, args, None, 0, DEADLINE * 1000,
                                  None).unpack()

    def close(self):
        self.call(self.session, SC + ".Session", "Stop")


def gst(node, buffers):
    start = time.monotonic()
    subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", f"path={node}",
                    f"num-buffers={buffers}", "!", "videoconvert", "!", "jpegenc", "quality=50",
                    "!", "fakesink"], check=True, timeout=DEADLINE)
    return time.monotonic() - start


def ours(harness, seconds):
    """(median ms of a call answering a picture, pictures per second, median ms of "same")."""
    pictures, sames = [], []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        answer = harness.call("control_frame", {"maxWidth": 1280, "quality": 0.5,
                                                "force": False})
        took = (time.monotonic() - start) * 1000
        if "ok" not in answer:
            raise SystemExit(f"control_frame failed: {answer}")
        (sames if answer["ok"]["same"] else pictures).append(took)
    median = lambda v: statistics.median(v) if v else 0.0  # noqa: E731
    return median(pictures), len(pictures) / seconds, median(sames)


def typing(harness, probe, text):
    start = time.monotonic()
    answer = harness.call("control_keys", {"keys": {"text": text, "key": "enter"}})
    answered = time.monotonic() - start
    line = probe.take("text")
    arrived = time.monotonic() - start
    if "ok" not in answer:
        raise SystemExit(f"control_keys failed: {answer}")
    return answered, arrived, line["text"] == text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5)
    args = parser.parse_args()

    scratch = tempfile.TemporaryDirectory()
    picture = os.path.join(scratch.name, "plasma.png")
    subprocess.run(["convert", "-size", f"{WIDTH}x{HEIGHT}", "-seed", "11", "plasma:", picture],
                   check=True, timeout=DEADLINE)
    probe = Probe()
    probe.take("mapped")
    probe.send(f"animate {picture}")
    probe.take("shown")
    cast = ScreenCast()

    rows = {"picture_ms": [], "ours_fps": [], "gst_fps": [], "same_ms": []}
    harness = Harness(args.harness)
    harness.call("control_frame", {"maxWidth": 1280, "quality": 0.5, "force": True})
    for _ in range(args.rounds):
        picture_ms, fps, _ = ours(harness, args.seconds)
        rows["picture_ms"].append(picture_ms)
        rows["ours_fps"].append(fps)
        short = gst(cast.node, 10)
        buffers = max(int(args.seconds * 10 / short), 20)
        long = gst(cast.node, 10 + buffers)
        rows["gst_fps"].append(buffers / (long - short))
        print(json.dumps(rows), flush=True)
    cast.close()

    # A still screen: the program shows its picture without moving it.
    probe.send(f"show {picture}")
    probe.take("shown")
    harness.call("control_frame", {"maxWidth": 1280, "quality": 0.5, "force": True})
    for _ in range(args.rounds):
        rows["same_ms"].append(ours(harness, 1)[2])

    typed = {"ascii": [], "mixed": []}
    harness.close()
    # Typing through a harness of its own: its new session brings a new keyboard, which gives
    # the window the keyboard focus (the probe says so) before the text is sent.
    with Harness(args.harness) as harness:
        harness.call("control_pointer", {"event": {"action": "click", "x": 0.5,
                                                   "y": 10 / HEIGHT}})
        probe.take("focus")
        for _ in range(args.rounds):
            typed["ascii"].append(typing(harness, probe, ASCII))
            typed["mixed"].append(typing(harness, probe, MIXED))
        harness.close()
    probe.proc.stdin.close()
    probe.proc.wait(timeout=DEADLINE)

    med = {k: statistics.median(v) for k, v in rows.items()}
    print(json.dumps({"rounds": rows, "median": med,
                      "fps_ratio": med["ours_fps"] / med["gst_fps"]}))
    for name, text in (("ascii", ASCII), ("mixed", MIXED)):
        answered = statistics.median(t[0] for t in typed[name])
        arrived = statistics.median(t[1] for t in typed[name])
        exact = sum(t[2] for t in typed[name])
        print(json.dumps({"typing": name, "characters": len(text),
                          "answered_ms": round(answered * 1000, 1),
                          "in_entry_ms": round(arrived * 1000, 1),
                          "characters_per_second": round(len(text) / arrived),
                          "exact": f"{exact}/{len(typed[name])}"}, ensure_ascii=False))


if __name__ == "__main__":
    main()
