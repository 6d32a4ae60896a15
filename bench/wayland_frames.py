"""control_frame and control_keys on a GNOME Wayland desktop (headless mutter, PipeWire), against
GStreamer's PipeWire source on the same kind of stream, in one run.

    tests/control/harness/gnome_desktop.sh /usr/bin/python3 bench/wayland_frames.py \\
        build/release/bench/control_frame_bench build/release/vellumtide-harness \\
        [--rounds 3] [--calls 200]

Each round, while a GTK program (tests/control/harness/wayland_probe.py) repaints the whole
1280 × 800 monitor at every frame of the desktop:
  ours:  control_frame_bench changing: one caller's calls back to back, 1280 wide at quality 0.5
         (the monitor's own width: no scaling); median time of a call that answered a picture,
         and pictures per second;
  gst:   gst-launch-1.0 pipewiresrc path=NODE ! videoconvert ! jpegenc quality=50 ! fakesink on a
         screen cast of the same monitor (Mutter's ScreenCast, pointer hidden, as ours), frames
         per second in steady state: a long run less a short one, over the difference of their
         times, so start-up does not count.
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


def ours(binary, mode, calls):
    done = subprocess.run([binary, mode, str(calls)], check=True, capture_output=True,
                          text=True, timeout=DEADLINE)
    return json.loads(done.stdout.strip().splitlines()[-1])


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
    parser.add_argument("frame_bench")
    parser.add_argument("harness")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=200)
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
    for _ in range(args.rounds):
        changing = ours(args.frame_bench, "changing", args.calls)
        rows["picture_ms"].append(changing["picture_median_ms"])
        rows["ours_fps"].append(changing["pictures_per_second"])
        short, long = gst(cast.node, 30), gst(cast.node, 30 + args.calls)
        rows["gst_fps"].append(args.calls / (long - short))
    cast.close()

    # A still screen: the program shows its picture without moving it.
    probe.send(f"show {picture}")
    probe.take("shown")
    for _ in range(args.rounds):
        rows["same_ms"].append(ours(args.frame_bench, "still", args.calls)["same_median_ms"])

    typed = {"ascii": [], "mixed": []}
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
