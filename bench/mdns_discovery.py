"""Discovery: time from publishing the advertisement to the instance being resolvable (SRV,
TXT and an IPv4 address in hand) from the phone's side of the test network of
tests/platform/mdns_lab.py, against avahi-publish publishing a service on the same daemon in
the same run (alternating, a fresh phone browser for every round).

    python3 bench/mdns_discovery.py BUILD_DIR/tests/vt_advertise_peer [--runs N] [--json FILE]

Needs root (network namespaces), avahi-daemon, avahi-utils and python3-zeroconf. Goal: under
1.5 s (median) from publish to resolvable."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "platform"))
import mdns_lab  # noqa: E402

TYPE = "_vellumtide._tcp.local."


def resolvable(phone, instance):
    """Clock (ns) at which the phone first resolved `instance` with an address."""
    name = f"{instance}.{TYPE}"
    phone.until(lambda m: m.get("event") == "added" and m["name"] == name)
    while True:
        phone.send({"resolve": name, "timeout": 3000})
        answer = phone.until(lambda m: m.get("resolved") == name or m.get("unresolved") == name)
        if answer.get("ipv4"):
            return answer["clock"]


def ours(lab, program, phone):
    spawned = time.monotonic_ns()
    advert = lab.advertise(program, "Vellumtide 0a1b2c3d", "vellumtide-0a1b2c3d", 4321,
                           [("id", "0a1b2c3d4e5f")])
    published = advert.until(lambda m: m.get("published"))["clock"]
    found = resolvable(phone, "Vellumtide 0a1b2c3d")
    advert.process.stdin.close()
    advert.until(lambda m: m.get("withdrawn"))
    return (found - published) / 1e6, (found - spawned) / 1e6


def peer(lab, phone):
    spawned = time.monotonic_ns()
    process = subprocess.Popen(
        lab.in_computer("avahi-publish", "-s", "Peer 0a1b2c3d", "_vellumtide._tcp", "4321",
                        "id=0a1b2c3d4e5f"),
        env=lab.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    lab.children.append(process)
    found = resolvable(phone, "Peer 0a1b2c3d")
    return (found - spawned) / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--json")
    args = parser.parse_args()

    rows = []
    with mdns_lab.Lab() as lab:
        lab.start_avahi()
        for run in range(args.runs):
            phone = lab.start_phone()
            from_publish, from_spawn = ours(lab, args.program, phone)
            lab.end_children()
            phone = lab.start_phone()
            peer_ms = peer(lab, phone)
            lab.end_children()
            rows.append({"publish_ms": from_publish, "spawn_ms": from_spawn, "peer_ms": peer_ms,
                         "ratio": from_spawn / peer_ms})
            print(f"run {run + 1}: publish→resolvable {from_publish:.0f} ms, spawn→resolvable "
                  f"{from_spawn:.0f} ms; avahi-publish spawn→resolvable {peer_ms:.0f} ms",
                  flush=True)

    def median(key):
        return statistics.median(r[key] for r in rows)

    summary = {k: median(k) for k in ("publish_ms", "spawn_ms", "peer_ms", "ratio")}
    print(f"median of {args.runs}: publish→resolvable {summary['publish_ms']:.0f} ms "
          f"(goal < 1500 ms: {'met' if summary['publish_ms'] < 1500 else 'missed'}); "
          f"spawn→resolvable {summary['spawn_ms']:.0f} ms against avahi-publish "
          f"{summary['peer_ms']:.0f} ms, ratio {summary['ratio']:.2f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": rows, "median": summary}, f, indent=2)


if __name__ == "__main__":
    main()
