#!/bin/bash
# Runs a command inside a headless sway, as the unprivileged user wltest (sway refuses root), on
# a private session bus:
#   tests/wayland/as-wltest.sh SWAY-CONFIG -- COMMAND...
# Creates wltest when missing. Exits 77 (skipped) when sway is not installed, or when wltest
# cannot read the tree.
set -eu
command -v sway >/dev/null || { echo "sway is not installed" >&2; exit 77; }
HERE=$(cd "$(dirname "$0")" && pwd)
CONF=$1; shift; [ "$1" = "--" ] && shift
id wltest >/dev/null 2>&1 || useradd -M -d /tmp -U -s /bin/bash wltest
# The build tree and the sources must be readable by wltest: they are by default, but not in a
# checkout under a folder other users may not enter (such as /root) or made with a umask of 077.
# There the sway tests cannot run at all: they are skipped, saying why.
for f in "$HERE" "$@"; do
  case "$f" in /*) [ -e "$f" ] && ! setpriv --reuid=wltest --regid=wltest --init-groups test -r "$f" &&
    { echo "skipped: the user wltest cannot read $f (sway refuses root)" >&2; exit 77; } ;; esac
done
exec setpriv --reuid=wltest --regid=wltest --init-groups --reset-env \
  env PATH=/usr/sbin:/usr/bin:/sbin:/bin ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  dbus-run-session -- bash "$HERE/sway-testbed.sh" "$CONF" -- "$@"
