#!/usr/bin/env python3
"""Cold start to first paint of the console, and idle memory of the whole process tree.

Runs the real program on a virtual screen of its own (an Xvfb this script starts and stops, with
a private session bus beside it), each launch with a fresh profile (XDG_RUNTIME_DIR,
XDG_CONFIG_HOME, XDG_DATA_HOME):

  start time   spawn -> the window named exactly "Vellumtide" is visible, polled every 10 ms
               with `xdotool search --onlyvisible`. The host reveals the main window when its
               first page load finishes, so this is the first paint of the console.
  idle memory  after IDLE seconds, the sum over the host and all its descendants (web process,
               network process, ...) of Pss, Rss and Anonymous from /proc/<pid>/smaps_rollup.

then ends the tree. One untimed launch comes first, so that every timed launch finds the same
warm file cache and the same (shared, scratch) XDG_CACHE_HOME: what a user's daily first start
of the day looks like, not the very first start after installing. Reports medians; machines are
shared and noisy, so single launches are shown but are not the verdict.

With --peer, a bare WebKitGTK host showing the same console (bench/peer_webview.c) is launched
after each launch of the program, under the same conditions, and the program/peer ratios are
taken launch by launch: the part of the figures that any WebKitGTK host pays on this machine
shows in the peer. The goals are these ratios (start at most 1.1x the peer's, idle PSS at most
1.03x): no WebKitGTK host comes near a fixed time or size on these machines, and a ratio taken
in the same minutes does not move with the machine's load or with what else maps the same
libraries. Without --peer the figures are reported without a verdict.

Usage: startup.py PROGRAM [--peer PEER] [--runs 7] [--idle 5] [--timeout 20] [--json FILE]
                          [--verbose]
Needs: Xvfb, xdotool, dbus-daemon, Linux /proc. Python 3 standard library only.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# Program/peer ratios (medians of the per-launch ratios). MB = 10^6 bytes throughout.
START_RATIO_GOAL = 1.1
PSS_RATIO_GOAL = 1.03
POLL_S = 0.010
PROGRAM_WINDOW = "^Vellumtide$"
PEER_WINDOW = "^vt-bench-peer$"


def start_xvfb():
    """Starts a private Xvfb on a free display number; answers (process, ':N')."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        xvfb.kill()
        xvfb.wait()
        sys.exit("startup.py: Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def start_session_bus():
    """Starts a private session bus with nothing activatable (tests/e2e/session-bus.conf): without
    one, every launch would autolaunch a bus, and accessibility services with it, that outlive
    the launch. Answers (process, address)."""
    config = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e",
                          "session-bus.conf")
    read_end, write_end = os.pipe()
    bus = subprocess.Popen(
        ["dbus-daemon", f"--config-file={config}", "--nofork", f"--print-address={write_end}"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        address = pipe.readline().decode().strip()
    if not address:
        bus.kill()
        bus.wait()
        sys.exit("startup.py: dbus-daemon did not start")
    return bus, address


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def visible(env, window_name):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", window_name],
                          env=env, capture_output=True, text=True)
    return bool(done.stdout.split())


def children_of():
    """Maps each pid to its children, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces; the parent follows the state.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    return children


def tree(root):
    children = children_of()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def name_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        if argv0:
            return os.path.basename(argv0)
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory_of(pid):
    """Answers (pss_kib, rss_kib, anon_kib) of one process, or None once it is gone. Pss
    divides each shared page among the processes mapping it, so it drops while other programs
    map the same libraries (another WebKit-based program, say); anonymous memory (heaps, JIT
    code, buffers) does not depend on what else runs."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Rss", "Anonymous"):
                    values[key] = int(rest.split()[0])
    except OSError:
        return None
    return values.get("Pss", 0), values.get("Rss", 0), values.get("Anonymous", 0)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode(errors="replace")
        return stat[stat.rindex(")") + 2] != "Z"
    except OSError:
        return False


def end_tree(host, pids):
    """Ends the launch: its process group (all it started that kept the group) and then every
    process of its tree by id."""
    try:
        os.killpg(host.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    host.wait()
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(alive(p) for p in pids):
        time.sleep(0.05)


def launch(program, window_name, base_env, home, idle, timeout):
    """One launch; answers a dict with the start time and memory, or None if no window came."""
    env = dict(base_env)
    for var, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_DATA_HOME", "data")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700)
        env[var] = path
    log_path = os.path.join(home, "program.log")
    with open(log_path, "wb") as log:
        started = time.monotonic()
        host = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        shown_after = None
        next_poll = started
        while time.monotonic() - started < timeout:
            if visible(env, window_name):
                shown_after = time.monotonic() - started
                break
            if host.poll() is not None:
                break
            next_poll += POLL_S
            time.sleep(max(0.0, next_poll - time.monotonic()))
        result = None
        if shown_after is not None:
            time.sleep(idle)
            pids = tree(host.pid)
            per_process = []
            for pid in pids:
                mem = memory_of(pid)
                if mem:
                    per_process.append({"pid": pid, "name": name_of(pid), "pss_kib": mem[0],
                                        "rss_kib": mem[1], "anon_kib": mem[2]})
            result = {
                "start_s": shown_after,
                "pss_mb": sum(p["pss_kib"] for p in per_process) * 1024 / 1e6,
                "rss_mb": sum(p["rss_kib"] for p in per_process) * 1024 / 1e6,
                "anon_mb": sum(p["anon_kib"] for p in per_process) * 1024 / 1e6,
                "processes": per_process,
            }
        else:
            pids = tree(host.pid)
        end_tree(host, pids)
    if result is None:
        with open(log_path, "rb") as f:
            sys.stderr.write(f.read()[-2000:].decode(errors="replace"))
    return result


def show_launch(label, result, verbose):
    print(f"  {label:>14s}: start {result['start_s'] * 1000:5.0f} ms   "
          f"PSS {result['pss_mb']:6.1f} MB   RSS {result['rss_mb']:6.1f} MB   "
          f"anon {result['anon_mb']:6.1f} MB   ({len(result['processes'])} processes)",
          flush=True)
    if verbose:
        for p in result["processes"]:
            print(f"      {p['pid']:7d} {p['name']:24s} PSS {p['pss_kib'] * 1.024 / 1000:6.1f} MB"
                  f"   RSS {p['rss_kib'] * 1.024 / 1000:6.1f} MB"
                  f"   anon {p['anon_kib'] * 1.024 / 1000:6.1f} MB")


def summarise(title, runs):
    print(f"{title}")
    start = statistics.median(r["start_s"] for r in runs)
    figures = {key: statistics.median(r[key] for r in runs)
               for key in ("pss_mb", "rss_mb", "anon_mb")}
    print(f"  start to visible window : {start * 1000:6.0f} ms")
    print(f"  idle PSS, whole tree    : {figures['pss_mb']:6.1f} MB")
    print(f"  idle RSS, whole tree    : {figures['rss_mb']:6.1f} MB   (shared pages counted in "
          f"every process)")
    print(f"  idle anonymous, tree    : {figures['anon_mb']:6.1f} MB   (heaps, JIT, buffers: "
          f"independent of other programs)")
    for name in sorted({p["name"] for r in runs for p in r["processes"]}):
        def of(key):
            return statistics.median(
                sum(p[key] for p in r["processes"] if p["name"] == name) * 1024 / 1e6
                for r in runs)
        print(f"    {name:22s} PSS {of('pss_kib'):6.1f} MB   RSS {of('rss_kib'):6.1f} MB   "
              f"anon {of('anon_kib'):6.1f} MB")
    return {"start_s": start, **figures}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=float, default=5.0)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--peer", help="a bare WebKitGTK host (build/release/bench/"
                        "bench_peer_webview), launched alternately with the program")
    parser.add_argument("--json", help="also write every launch's figures to this file")
    parser.add_argument("--verbose", action="store_true", help="show every process of a launch")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    subjects = [("program", program, PROGRAM_WINDOW)]
    if args.peer:
        subjects.append(("peer", os.path.abspath(args.peer), PEER_WINDOW))
    for tool in ("Xvfb", "xdotool", "dbus-daemon"):
        if not shutil.which(tool):
            sys.exit(f"startup.py: {tool} is needed")

    scratch = tempfile.mkdtemp(prefix="vt-startup-")
    xvfb, display = start_xvfb()
    bus, bus_address = start_session_bus()
    runs = {name: [] for name, _, _ in subjects}
    try:
        env = dict(os.environ)
        env.update({
            "DISPLAY": display,
            # As the tests run the program on a virtual screen.
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "XDG_CACHE_HOME": os.path.join(scratch, "cache"),
            "DBUS_SESSION_BUS_ADDRESS": bus_address,
        })
        env.pop("WAYLAND_DISPLAY", None)
        print(f"startup.py: {program} on Xvfb {display}, {args.runs} launches "
              f"(+1 untimed first){' alternating with the peer' if args.peer else ''}, "
              f"{args.idle:g} s idle; load average {os.getloadavg()[0]:.2f} on "
              f"{os.cpu_count()} CPUs", flush=True)
        for i in range(args.runs + 1):
            for name, path, window in subjects:
                home = os.path.join(scratch, f"{name}-{i}")
                os.makedirs(home)
                result = launch(path, window, env, home, args.idle, args.timeout)
                if result is None:
                    sys.exit(f"startup.py: {name} launch {i} showed no window named {window} "
                             f"within {args.timeout:g} s")
                show_launch(f"{name} {i}" if i else f"{name} untimed", result, args.verbose)
                if i > 0:
                    runs[name].append(result)
    finally:
        stop(bus)
        stop(xvfb)
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"\n== startup.py summary: medians of {args.runs} launches each "
          f"(load average now {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs) ==")
    program_figures = summarise(f"program {program}", runs["program"])
    verdicts = []
    report = {"program": program_figures, "launches": runs}
    if args.peer:
        peer_figures = summarise("peer: a bare WebKitGTK host showing the same console",
                                 runs["peer"])
        report["peer"] = peer_figures
        # Each program launch against the peer launch right after it, which saw the same load.
        for key, what, goal in (("start_s", "start", START_RATIO_GOAL),
                                ("pss_mb", "idle PSS", PSS_RATIO_GOAL),
                                ("anon_mb", "idle anon", None)):
            ratio = statistics.median(a[key] / b[key] for a, b in zip(runs["program"], runs["peer"])
                                      if b[key] > 0)
            report[f"{key}_ratio_to_peer"] = ratio
            verdict = f"{what} program/peer {ratio:.2f}x"
            if goal is not None:
                verdict += f", goal <= {goal:.2f}x: {'met' if ratio <= goal else 'MISSED'}"
            verdicts.append(verdict)
    else:
        verdicts.append("no verdict without --peer (the goals are ratios to the peer)")
    print("verdict (poll every 10 ms): " + "; ".join(verdicts))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=2)


if __name__ == "__main__":
    main()
