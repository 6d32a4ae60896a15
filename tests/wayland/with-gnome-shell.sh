#!/usr/bin/env bash
# Runs a test inside a headless GNOME Wayland session of its own: a private session bus, and
# gnome-shell with pipewire and a private system bus (gnome-testbed.sh --shell). The session's
# runtime folder and home are made afresh and removed afterwards; nothing of the caller's X
# display or XDG folders reaches the test, so the settings it writes stay in that home.
set -euo pipefail
here=$(dirname "$0")
export WEBKIT_DISABLE_DMABUF_RENDERER=1
exec env -u XDG_RUNTIME_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
    -u DISPLAY -u XAUTHORITY -u TESTBED_HOME \
    dbus-run-session -- bash "$here/gnome-testbed.sh" --shell -- "$@"
