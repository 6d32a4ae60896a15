#!/bin/bash
# Headless sway (wlroots 0.15) Wayland test-bed. sway refuses to run as root, so as root:
#   id wltest >/dev/null 2>&1 || useradd -M -d /tmp -U -s /bin/bash wltest
#   setpriv --reuid=wltest --regid=wltest --init-groups dbus-run-session -- bash tests/wayland/sway-testbed.sh tests/wayland/sway.conf -- TEST-COMMAND...
set -u
CONF=$1; shift; [ "$1" = "--" ] && shift
export XDG_RUNTIME_DIR=$(mktemp -d /tmp/wl-sway.XXXXXX); chmod 700 "$XDG_RUNTIME_DIR"; export HOME=$XDG_RUNTIME_DIR
export NO_AT_BRIDGE=1 GTK_A11Y=none XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland GDK_BACKEND=wayland
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1
export SWAYSOCK=$XDG_RUNTIME_DIR/sway.sock
dbus-update-activation-environment HOME XDG_RUNTIME_DIR NO_AT_BRIDGE GTK_A11Y XDG_CURRENT_DESKTOP XDG_SESSION_TYPE GDK_BACKEND SWAYSOCK
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; fusermount3 -u -z "$XDG_RUNTIME_DIR/doc" 2>/dev/null; rm -rf "$XDG_RUNTIME_DIR"; }
trap cleanup EXIT
pipewire 2>/dev/null & PIDS+=($!)
for i in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
wireplumber 2>/dev/null & PIDS+=($!)
t0=$(date +%s%N)
sway -c "$CONF" 2>"$XDG_RUNTIME_DIR/sway.log" & PIDS+=($!)
for i in $(seq 200); do swaymsg -t get_outputs >/dev/null 2>&1 && break; sleep 0.05; done
export WAYLAND_DISPLAY=$(basename $(ls "$XDG_RUNTIME_DIR"/wayland-* | grep -v lock | head -1))
echo "testbed: sway up after $(( ($(date +%s%N) - t0) / 1000000 )) ms on $WAYLAND_DISPLAY" >&2
"$@"
