#!/usr/bin/env bash
# Builds every fuzz target with Clang and runs each for a bounded time (seconds, default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
# Clang 19 reads libstdc++'s std::expected, which the page-call target needs; older ones do not.
compiler=clang++
command -v clang++-19 >/dev/null && compiler=clang++-19
cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz
for target in build/fuzz/vt_fuzz_*; do
  [ -x "$target" ] || continue
  echo "== fuzz $(basename "$target") for ${seconds}s"
  name=$(basename "$target")
  mkdir -p "build/fuzz/corpus/$name"
  seeds=()
  [ -d "fuzz/${name#vt_fuzz_}_corpus" ] && seeds=("fuzz/${name#vt_fuzz_}_corpus")
  "$target" -max_total_time="$seconds" -max_len=20000 "build/fuzz/corpus/$name" "${seeds[@]}" 2>&1 | tail -n 2
done
