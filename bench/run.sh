#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks on a virtual screen, printing the figures.
#   bench/run.sh [bridge_bench flags...]   e.g. --repetitions=15 --benchmark_format=json
# Benchmarks report; they never fail on a missed goal. Machines are shared and noisy: read the
# medians and ratios, and the load average printed beside them.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cmake --preset release
cmake --build --preset release --target vellumtide bench_peer_webview
have_bridge_bench=0
if cmake --build --preset release --target help | grep -q '^bridge_bench:'; then
    cmake --build --preset release --target bridge_bench
    have_bridge_bench=1
fi


echo
echo "== bridge_bench: the command bridge, from inside the real page =="
if [[ $have_bridge_bench == 1 ]]; then
    # (the private bus cannot raise its file limit here, and says so: that line is dropped)
    tests/e2e/with-display.sh build/release/bench/bridge_bench "$@" 2>&1 |
        grep -v 'Failed to set fd limit'
else
    echo "bridge_bench was not built: Google Benchmark (libbenchmark-dev) is not installed"
fi

echo
echo "== startup.py: cold start to the visible console, idle memory of the process tree =="
python3 bench/startup.py build/release/vellumtide --peer build/release/bench/bench_peer_webview
