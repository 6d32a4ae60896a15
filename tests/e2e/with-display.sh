#!/usr/bin/env bash
# Runs a command on a virtual screen and session bus of its own, so tests never touch a real
# desktop.
set -euo pipefail
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1
# A private session bus with nothing activatable, so no bus service outlives the test. The screen
# never resets when its last client leaves: a test that ends one program and starts the next
# would otherwise meet a server that refuses connections while it resets.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" \
    dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$@"
