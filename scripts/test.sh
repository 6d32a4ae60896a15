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
# The agent endpoint's port is fixed (47322) and lies in the system's range of ephemeral ports:
# one of the many connections the tests make could be given it by chance just as a test of the
# real program asks for it. Kept out of that range where this may be set (as root).
reserved=/proc/sys/net/ipv4/ip_local_reserved_ports
if [ -w "$reserved" ] && ! grep -qE '(^|,)47322(,|$)' "$reserved"; then
    current=$(cat "$reserved")
    echo "${current:+$current,}47322" > "$reserved" 2>/dev/null || true
fi
# GTK and WebKit keep process-lifetime allocations that LeakSanitizer would report as leaks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
ctest --preset "$preset" -j2

echo "== fuzz (bounded)"
scripts/fuzz.sh "${VELLUMTIDE_FUZZ_SECONDS:-20}"
