#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, and runs every
# test: the format check, unit and integration tests, the harness, and the end-to-end tests
# of the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== format check"
scripts/check-format.sh

preset=${VELLUMTIDE_TEST_PRESET:-asan}
echo "== build ($preset)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

echo "== tests"
# GTK and WebKit keep process-lifetime allocations that LeakSanitizer would report as leaks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
ctest --preset "$preset" -j2

echo "== fuzz (bounded)"
scripts/fuzz.sh "${VELLUMTIDE_FUZZ_SECONDS:-20}"
