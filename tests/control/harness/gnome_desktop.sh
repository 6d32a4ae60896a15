#!/bin/bash
# Runs a command on a headless GNOME Wayland desktop of its own (tests/wayland/gnome-testbed.sh on
# a private session bus):  gnome_desktop.sh [TEST-BED OPTIONS] -- COMMAND...
# Exits 77 (skipped) where mutter is not installed.
command -v mutter >/dev/null || { echo "mutter is not installed" >&2; exit 77; }
exec dbus-run-session -- bash "$(dirname "$0")/../../wayland/gnome-testbed.sh" "$@"
