#!/usr/bin/env python3
"""Download of a 1 GiB file over HTTPS on loopback (nginx), in one run and from the same server:
  - download_to_part (writing and SHA-256 included),
  - `curl -o FILE` (writing only),
  - the pipeline `curl -s URL | tee FILE | sha256sum` (the same work as ours with shell tools),
interleaved round by round, first at rest and then under a fixed background load: BUSY busy
loops (`yes > /dev/null`, started before the loaded rounds and stopped after them by this
script). Also the SHA-256 rate alone, to tell whether hashing or the network limits.

usage: bench/engine_download.py BUILD_DIR [ROUNDS] [BUSY] [OTHER_BUILD_DIR]
(release builds; defaults 5, 1). With OTHER_BUILD_DIR, that build's download_to_part runs in
each round too (say, the build before a change), so that both are compared in the same run."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "engine", "peers"))
import https_peer  # noqa: E402

SIZE = 1 << 30


def timed(argv, **kw):
    start = time.monotonic()
    subprocess.run(argv, check=True, **kw)
    return time.monotonic() - start


class Rounds:
    def __init__(self, program, url, ca, tmp, other=None):
        self.program, self.url, self.ca, self.tmp = program, url, ca, tmp
        self.other = other
        self.names = ["ours", "curl", "pipeline"] + (["another"] if other else [])

    def download(self, program):
        out = os.path.join(self.tmp, "ours.part")
        got = json.loads(subprocess.run([program, "download", self.url, out, self.ca],
                                        check=True, capture_output=True).stdout)
        os.remove(out)
        return SIZE / got["seconds"]

    def ours(self):
        return self.download(self.program)

    def another(self):
        return self.download(self.other)

    def curl(self):
        target = os.path.join(self.tmp, "curl.bin")
        seconds = timed(["curl", "-s", "--cacert", self.ca, "-o", target, self.url])
        os.remove(target)
        return SIZE / seconds

    def pipeline(self):
        target = os.path.join(self.tmp, "tee.bin")
        script = f"set -o pipefail; curl -s --cacert '{self.ca}' '{self.url}' | tee '{target}' " \
                 "| sha256sum >/dev/null"
        seconds = timed(["bash", "-c", script])
        os.remove(target)
        return SIZE / seconds

    def run(self, rounds):
        rates = {name: [] for name in self.names}
        for _ in range(rounds):  # interleaved, so all of them see the same machine
            for name in rates:
                rates[name].append(getattr(self, name)())
        medians = {name: statistics.median(values) for name, values in rates.items()}
        # Each round's own ratio, so that a round slowed by other programs counts once.
        medians["rounds"] = [o / c for o, c in zip(rates["ours"], rates["curl"])]
        medians["round_ratio"] = statistics.median(medians["rounds"])
        if self.other:
            medians["another_rounds"] = [o / c for o, c in zip(rates["another"], rates["curl"])]
        return medians


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def report(title, rates, loads):
    ours, curl, pipe = rates["ours"], rates["curl"], rates["pipeline"]
    print(f"== {title} (load average {loads[0]} before, {loads[1]} after) ==")
    print(f"download_to_part (with SHA-256):  median {ours / 1e6:8.1f} MB/s")
    print(f"curl -o:                          median {curl / 1e6:8.1f} MB/s")
    print(f"curl | tee | sha256sum:           median {pipe / 1e6:8.1f} MB/s")
    print(f"ratio to curl -o (goal >= 0.95):  {ours / curl:.3f} of the medians, "
          f"{rates['round_ratio']:.3f} median of the rounds' ratios")
    print(f"ratio to the pipeline:            {ours / pipe:.3f}")
    print("each round's ratio to curl -o:    " + " ".join(f"{r:.2f}" for r in rates["rounds"]))
    if "another" in rates:
        print(f"the other build (with SHA-256):   median {rates['another'] / 1e6:8.1f} MB/s, "
              f"{rates['another'] / curl:.3f} of curl -o; each round's ratio: " +
              " ".join(f"{r:.2f}" for r in rates["another_rounds"]))


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    busy = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    other = sys.argv[4] if len(sys.argv) > 4 else None
    program = os.path.join(build, "bench", "engine_download_bench")
    if other:
        other = os.path.join(other, "bench", "engine_download_bench")
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as tmp:
        peer = https_peer.Peer(os.path.join(tmp, "peer"))
        try:
            path = os.path.join(tmp, "peer", "www", "big.bin")
            with open(path, "wb") as f:
                chunk = os.urandom(1 << 20)
                for _ in range(SIZE >> 20):
                    f.write(chunk)
            bench = Rounds(program, peer.origin + "/big.bin", peer.ca, tmp, other)
            before = load_average()
            rest = bench.run(rounds)
            rest_loads = (before, load_average())
            loops = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(busy)]
            try:
                before = load_average()
                loaded = bench.run(rounds)
                loaded_loads = (before, load_average())
            finally:
                for loop in loops:
                    loop.kill()
                    loop.wait()
            sha = [json.loads(subprocess.run([program, "sha256", "1024"], check=True,
                                             capture_output=True).stdout)
                   for _ in range(rounds)]
            sha_rate = statistics.median(SIZE / s["seconds"] for s in sha)
        finally:
            peer.stop()
    print(f"{rounds} rounds per condition, medians")
    report("at rest", rest, rest_loads)
    report(f"under load: {busy} busy loop(s) of `yes > /dev/null`", loaded, loaded_loads)
    print(f"SHA-256 alone: median {sha_rate / 1e6:8.1f} MB/s")


if __name__ == "__main__":
    main()
