#!/usr/bin/env python3
"""Quick-add shortcut press to the visible box: xdotool's key press until the box is mapped.

Runs the real program on a virtual screen of its own (an Xvfb this script starts and stops, with
a private session bus beside it, as startup.py does), with a fresh profile. The host registers
no shortcut by itself; the console page sets the one it keeps (on a fresh profile its default,
Ctrl+Alt+Space) as soon as it loads, as the web app does at every start. Then:

  warm-up   the shortcut is pressed (again, every half second, until the console has set it)
            until the window named exactly "Vellumtide quick add" is visible; its window id is
            taken and `xev -id <id> -event structure` watches it from then on; a second press
            closes it.
  timed     PRESSES times: `xdotool key` of the shortcut, and the time from spawning xdotool
            until xev reports the box's MapNotify; then a press closes it (waited for through
            xev's UnmapNotify, untimed). Beside each press, how long the `xdotool key` process
            itself took (spawn to exit, waited for after the box is mapped): how much of the
            figure is the tool's own start-up and key events rather than ours.

Reports the medians; machines are shared and noisy, so single presses are shown but are not the
verdict. Every wait has a deadline.

Usage: shortcut.py PROGRAM [--presses 20] [--keys ctrl+alt+space] [--timeout 20] [--json FILE]
                           [--verbose]
Needs: Xvfb, xdotool, xev (x11-utils), stdbuf (coreutils), dbus-daemon. Python 3 standard
library only.
"""

import argparse
import json
import os
import selectors
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402  (the virtual screen, the session bus, ending a process tree)

MAIN_WINDOW = "^Vellumtide$"
BOX_WINDOW = "^Vellumtide quick add$"


def find_window(env, name, only_visible):
    command = ["xdotool", "search"] + (["--onlyvisible"] if only_visible else []) + \
        ["--name", name]
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    ids = done.stdout.split()
    return ids[0] if ids else None


def wait_for(predicate, timeout, poll=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(poll)
    return None


def press(env, keys):
    """Runs `xdotool key`; answers how long the process took, spawn to exit."""
    started = time.monotonic()
    subprocess.run(["xdotool", "key", keys], env=env, check=True)
    return time.monotonic() - started


class Watcher:
    """xev on one window's structure events, read line by line with deadlines."""

    def __init__(self, env, window):
        self.process = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-id", window, "-event", "structure"], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b""

    def wait(self, event, timeout):
        """Answers the monotonic time at which a line starting with `event` was read, or None."""
        seen = self.wait_any((event,), timeout)
        return seen[1] if seen else None

    def wait_any(self, events, timeout):
        """Answers (event, monotonic time) of the first line starting with one of `events`, or
        None by the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            line, newline, rest = self.pending.partition(b"\n")
            if newline:
                self.pending = rest
                for event in events:
                    if line.startswith(event.encode()):
                        return event, time.monotonic()
                continue
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                return None
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.pending += chunk

    def drain(self):
        """Forgets what has been read so far (events of earlier presses); answers the names of
        the events it forgot."""
        while self.selector.select(0):
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                break
            self.pending += chunk
        names = [line.split()[0].decode() for line in self.pending.split(b"\n")
                 if line and not line[:1].isspace()]
        self.pending = b""
        return names

    def close(self):
        startup.stop(self.process)


def synchronise(env, watcher, args):
    """Presses until xev reports the box's map or unmap (xev watches only once it has started,
    which it does not announce), and leaves the box closed. Answers whether it got there."""
    deadline = time.monotonic() + args.timeout
    while time.monotonic() < deadline:
        press(env, args.keys)
        seen = watcher.wait_any(("MapNotify", "UnmapNotify"), 1.0)
        if seen and seen[0] == "UnmapNotify":
            return True
        if seen:
            press(env, args.keys)
            return watcher.wait("UnmapNotify", args.timeout) is not None
    return False


def run(program, env, home, args):
    for var, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_DATA_HOME", "data")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700)
        env[var] = path
    log_path = os.path.join(home, "program.log")
    watcher = None
    with open(log_path, "wb") as log:
        host = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        try:
            if not wait_for(lambda: find_window(env, MAIN_WINDOW, True), args.timeout):
                return None, "the console never showed"

            # Warm-up: the console sets the shortcut once its page has loaded.
            def opened():
                press(env, args.keys)
                return wait_for(lambda: find_window(env, BOX_WINDOW, True), 0.5)
            box = wait_for(opened, args.timeout, poll=0)
            if not box:
                return None, f"{args.keys} never opened the box"
            watcher = Watcher(env, box)
            if not synchronise(env, watcher, args):
                return None, "xev never saw the box open or close"

            presses = []
            for i in range(args.presses):
                stale = watcher.drain()
                if args.verbose and stale:
                    print(f"  (before press {i + 1}: {' '.join(stale)})")
                # Not waited for: the box may be mapped before xdotool has ended.
                started = time.monotonic()
                tool = subprocess.Popen(["xdotool", "key", args.keys], env=env)
                mapped = watcher.wait("MapNotify", args.timeout)
                tool.wait(timeout=args.timeout)
                tool_s = time.monotonic() - started if tool.returncode == 0 else None
                if mapped is None or tool_s is None:
                    return None, f"press {i + 1} did not open the box"
                presses.append({"map_s": mapped - started, "xdotool_s": tool_s})
                if args.verbose:
                    print(f"  press {i + 1:2d}: mapped after {presses[-1]['map_s'] * 1000:6.1f} ms"
                          f"   (xdotool itself {tool_s * 1000:5.1f} ms)", flush=True)
                press(env, args.keys)
                if watcher.wait("UnmapNotify", args.timeout) is None:
                    return None, f"the press after press {i + 1} did not close the box"
            return presses, None
        finally:
            if watcher:
                watcher.close()
            startup.end_tree(host, startup.tree(host.pid))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--presses", type=int, default=20)
    parser.add_argument("--keys", default="ctrl+alt+space",
                        help="the shortcut as xdotool names it (the console's default)")
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--json", help="also write every press's figures to this file")
    parser.add_argument("--verbose", action="store_true", help="show every press")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    for tool in ("Xvfb", "xdotool", "xev", "stdbuf", "dbus-daemon"):
        if not shutil.which(tool):
            sys.exit(f"shortcut.py: {tool} is needed")

    scratch = tempfile.mkdtemp(prefix="vt-shortcut-")
    xvfb, display = startup.start_xvfb()
    bus, bus_address = startup.start_session_bus()
    try:
        env = dict(os.environ)
        env.update({
            "DISPLAY": display,
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "XDG_CACHE_HOME": os.path.join(scratch, "cache"),
            "DBUS_SESSION_BUS_ADDRESS": bus_address,
        })
        env.pop("WAYLAND_DISPLAY", None)
        print(f"shortcut.py: {program} on Xvfb {display}, {args.presses} presses of "
              f"{args.keys}; load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs",
              flush=True)
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        presses, failure = run(program, env, home, args)
        if failure:
            with open(os.path.join(home, "program.log"), "rb") as f:
                sys.stderr.write(f.read()[-2000:].decode(errors="replace"))
            sys.exit(f"shortcut.py: {failure}")
    finally:
        startup.stop(bus)
        startup.stop(xvfb)
        shutil.rmtree(scratch, ignore_errors=True)

    map_ms = statistics.median(p["map_s"] for p in presses) * 1000
    tool_ms = statistics.median(p["xdotool_s"] for p in presses) * 1000
    print(f"\n== shortcut.py summary: medians of {len(presses)} presses "
          f"(load average now {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs) ==")
    fastest = min(p["map_s"] for p in presses) * 1000
    slowest = max(p["map_s"] for p in presses) * 1000
    print(f"  press to the box mapped : {map_ms:6.1f} ms   (fastest {fastest:.1f}, "
          f"slowest {slowest:.1f})")
    print(f"  xdotool key, spawn to exit: {tool_ms:6.1f} ms   (the tool's own start-up is part of "
          f"the figure above)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"map_ms_median": map_ms, "xdotool_ms_median": tool_ms,
                       "presses": presses}, f, indent=2)


if __name__ == "__main__":
    main()
