#!/usr/bin/env bash
# Runs a command on a virtual screen and session bus of its own, so tests never touch a real
# desktop. VT_SCREEN sets the screen (default 1920x1080x24).
#
# The X server chooses its display number itself (-displayfd) and says which once it accepts
# clients: choosing a number from the lock files in /tmp first and starting the server on it
# afterwards races with every other X server starting at the same moment.
set -euo pipefail
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1

scratch=$(mktemp -d /tmp/vt-display.XXXXXX)
server=
cleanup() {
    if [[ -n $server ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The screen never resets when its last client leaves: a test that ends one program and starts
# the next would otherwise meet a server that refuses connections while it resets. The number
# arrives through the pipe once the server accepts clients; if it fails, the pipe closes without
# one. Either ends the read, which the deadline bounds.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 "${VT_SCREEN:-1920x1080x24}" -nolisten tcp -noreset \
    3>"$scratch/display" </dev/null >"$scratch/xvfb.log" 2>&1 &
server=$!
exec 4<"$scratch/display"
number=""
read -r -t 60 -u 4 number || true
exec 4<&-
if [[ -z $number ]]; then
    echo "with-display.sh: the X server did not start" >&2
    cat "$scratch/xvfb.log" >&2 || true
    exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY

# A private session bus with nothing activatable, so no bus service outlives the test.
status=0
dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$@" || status=$?
exit "$status"
