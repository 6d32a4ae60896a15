"""1,000 home_http GETs to a device on the test's own home network (the two-namespace lab of
tests/home/test_home.py) against curl's command line making the same requests from the same
namespace: one curl process per request, and one curl process given all 1,000 addresses.
Reports the median of each over the rounds and the ratios; asserts nothing.

Usage: python3 bench/home_http.py build/release/vellumtide-harness [--requests 1000]
       [--rounds 5]. Needs root (namespaces) and curl."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "home"))
import test_home  # noqa: E402

URL = f"http://{test_home.DEVICE}/text"


def ours(harness, count):
    started = time.perf_counter()
    for _ in range(count):
        answer = harness.call("home_http", {"request": {"url": URL, "method": "GET"}})
        assert answer["ok"]["status"] == 200, answer
    return time.perf_counter() - started


def curl_each(ns, count):
    script = f'i=0; while [ $i -lt {count} ]; do curl -sf --noproxy "*" -o /dev/null {URL} ' \
             f'|| exit 1; i=$((i+1)); done'
    started = time.perf_counter()
    subprocess.run(["ip", "netns", "exec", ns, "sh", "-c", script], check=True)
    return time.perf_counter() - started


def curl_once(ns, count, config):
    started = time.perf_counter()
    subprocess.run(["ip", "netns", "exec", ns, "curl", "-sf", "--noproxy", "*", "-K", config],
                   check=True)
    return time.perf_counter() - started


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness")
    parser.add_argument("--requests", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--no-curl-per-request", action="store_true",
                        help="leave out the slowest peer (a curl process per request)")
    args = parser.parse_args()
    test_home.HARNESS = args.harness
    with test_home.Lab() as lab, tempfile.NamedTemporaryFile("w", suffix=".curl") as config:
        for _ in range(args.requests):
            config.write(f'url = "{URL}"\noutput = "/dev/null"\n')
        config.flush()
        load = [load_average()]
        with lab.harness() as harness:
            ours(harness, 20)  # libcurl loaded, the device's threads warm
            times = {"home_http": [], "curl per request": [], "curl, one process": []}
            for _ in range(args.rounds):
                times["home_http"].append(ours(harness, args.requests))
                if not args.no_curl_per_request:
                    times["curl per request"].append(curl_each(lab.computer, args.requests))
                times["curl, one process"].append(curl_once(lab.computer, args.requests,
                                                            config.name))
            harness.close()
        load.append(load_average())
    medians = {name: statistics.median(t) for name, t in times.items() if t}
    print(f"{args.requests} GETs, median of {args.rounds} rounds, load average {load[0]} before, "
          f"{load[1]} after")
    for name, median in medians.items():
        print(f"  {name:18} {median:7.3f} s   {median / args.requests * 1e3:6.3f} ms each   "
              f"home_http / this = {medians['home_http'] / median:5.2f}")
    rounds = [h / c for h, c in zip(times["home_http"], times["curl, one process"])]
    print("  each round's home_http / one curl: " + " ".join(f"{r:.2f}" for r in rounds))


if __name__ == "__main__":
    main()
