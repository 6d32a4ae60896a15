#!/usr/bin/env python3
"""Download of a 1 GiB file over HTTPS on loopback (nginx): download_to_part, hashing included,
against `curl -o` of the same file from the same server, in one run. Also the SHA-256 rate
alone, to tell whether hashing or the network limits the download.

usage: bench/engine_download.py BUILD_DIR [ROUNDS]   (use a release build)"""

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


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bench", "engine_download_bench")
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as tmp:
        peer = https_peer.Peer(os.path.join(tmp, "peer"))
        try:
            path = os.path.join(tmp, "peer", "www", "big.bin")
            with open(path, "wb") as f:
                chunk = os.urandom(1 << 20)
                for _ in range(SIZE >> 20):
                    f.write(chunk)
            url = peer.origin + "/big.bin"
            ours, theirs = [], []
            for _ in range(rounds):  # interleaved, so both see the same machine
                out = os.path.join(tmp, "ours.part")
                got = json.loads(subprocess.run([program, "download", url, out, peer.ca],
                                                check=True, capture_output=True).stdout)
                ours.append(SIZE / got["seconds"])
                os.remove(out)
                target = os.path.join(tmp, "curl.bin")
                start = time.monotonic()
                subprocess.run(["curl", "-s", "--cacert", peer.ca, "-o", target, url], check=True)
                theirs.append(SIZE / (time.monotonic() - start))
                os.remove(target)
            sha = [json.loads(subprocess.run([program, "sha256", "1024"], check=True,
                                             capture_output=True).stdout)
                   for _ in range(rounds)]
            sha_rate = statistics.median(SIZE / s["seconds"] for s in sha)
        finally:
            peer.stop()
    mine, curl = statistics.median(ours), statistics.median(theirs)
    print(f"download_to_part (with SHA-256): median {mine / 1e6:8.1f} MB/s over {rounds} rounds")
    print(f"curl -o:                         median {curl / 1e6:8.1f} MB/s")
    print(f"ratio (goal >= 0.95):            {mine / curl:.3f}")
    print(f"SHA-256 alone:                   median {sha_rate / 1e6:8.1f} MB/s")
    # Hashing and writing run on a thread of their own beside the receiving one; where no core
    # is idle, the hash's cost still adds to the transfer's, as in series.
    serial = 1 / (1 / curl + 1 / sha_rate)
    print(f"curl's rate with hashing added in series: {serial / 1e6:8.1f} MB/s")


if __name__ == "__main__":
    main()
