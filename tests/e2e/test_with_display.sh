#!/usr/bin/env bash
# with-display.sh started several times at the same moment: each run gets a screen of its own
# that takes clients, and leaves neither its X server nor its lock file behind.
#
# Runs inside a mount and network namespace of its own with a private /tmp, so it neither sees
# nor disturbs the X servers of other tests on the machine. Needs root (unshare).
# Usage: test_with_display.sh <with-display.sh>
set -euo pipefail
if [[ ${1-} != --inside ]]; then
    exec unshare -m -n --propagation private "$0" --inside "$@"
fi
wrapper=$2
runs=8
mount -t tmpfs -o mode=1777,size=16m vt-with-display /tmp

pids=()
for ((i = 0; i < runs; i++)); do
    "$wrapper" sh -c 'xdpyinfo >/dev/null && echo "$DISPLAY"' >"/tmp/out.$i" 2>"/tmp/err.$i" &
    pids+=("$!")
done
failed=0
for ((i = 0; i < runs; i++)); do
    if ! wait "${pids[$i]}"; then
        echo "run $i failed:" >&2
        cat "/tmp/err.$i" >&2
        failed=1
    fi
done
displays=$(cat /tmp/out.* | sort -u | wc -l)
if [[ $displays != "$runs" ]]; then
    echo "expected $runs different displays, got:" >&2
    cat /tmp/out.* >&2
    failed=1
fi
# Every server has ended, so no display number stays taken.
leftover=$(find /tmp -maxdepth 1 \( -name '.X*-lock' -o -name 'vt-display.*' \) | wc -l)
if [[ $leftover != 0 ]]; then
    echo "left behind:" >&2
    ls -la /tmp >&2
    failed=1
fi
exit "$failed"
