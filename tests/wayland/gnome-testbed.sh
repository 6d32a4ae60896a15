#!/bin/bash
# Headless GNOME (mutter 43) Wayland test-bed. Run as:
#   dbus-run-session -- bash tests/wayland/gnome-testbed.sh [--xwayland] [--shell] [--monitor WxH]... -- TEST-COMMAND...
# (one 1280x800 monitor unless --monitor says otherwise; several are laid out left to right)
# Inside TEST-COMMAND: WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, PIPEWIRE on $XDG_RUNTIME_DIR are set.
set -u
X11=--no-x11; COMP=mutter; MONITORS=()
while [ "$1" != "--" ]; do case "$1" in --xwayland) X11=;; --shell) COMP=gnome-shell;; --monitor) shift; MONITORS+=(--virtual-monitor "$1");; esac; shift; done; shift
[ ${#MONITORS[@]} -gt 0 ] || MONITORS=(--virtual-monitor 1280x800)
MADE=; [ -n "${XDG_RUNTIME_DIR:-}" ] || { XDG_RUNTIME_DIR=$(mktemp -d /tmp/wl-run.XXXXXX); MADE=1; }; export XDG_RUNTIME_DIR; chmod 700 "$XDG_RUNTIME_DIR"
export HOME=${TESTBED_HOME:-$XDG_RUNTIME_DIR/home}; mkdir -p "$HOME"
export NO_AT_BRIDGE=1 GTK_A11Y=none XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-tb GDK_BACKEND=wayland
# D-Bus-activated helpers (dconf-service, portals) must get the same HOME/runtime dir as the tests
dbus-update-activation-environment HOME XDG_RUNTIME_DIR NO_AT_BRIDGE GTK_A11Y XDG_CURRENT_DESKTOP XDG_SESSION_TYPE WAYLAND_DISPLAY GDK_BACKEND
PIDS=()
cleanup() {
  # The compositor first (it spins while its streams outlive pipewire), then the rest; a
  # process that does not end within 10 s is killed.
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null; done
  (sleep 10; kill -KILL "${PIDS[@]}") >/dev/null 2>&1 & local guard=$!
  wait "${PIDS[@]}" 2>/dev/null; kill "$guard" 2>/dev/null
  [ -n "$MADE" ] && { fusermount3 -u -z "$XDG_RUNTIME_DIR/doc" 2>/dev/null; rm -rf "$XDG_RUNTIME_DIR"; }
}
trap cleanup EXIT
# No animations: a window that appears or fills the screen is drawn there at once, rather than
# on its way for a quarter of a second in which a test could take its picture.
gsettings set org.gnome.desktop.interface enable-animations false
pipewire & PIDS+=($!)
for i in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
wireplumber & PIDS+=($!)
t0=$(date +%s%N)
if [ $COMP = gnome-shell ]; then
  # gnome-shell 43 needs a system bus (any) and must not see a stale /run/systemd/seats without logind
  dbus-daemon --config-file="$(dirname "$0")/system-bus.conf" --nofork --address=unix:path=$XDG_RUNTIME_DIR/system_bus_socket & PIDS+=($!)
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system_bus_socket
  unshare -m sh -c "mount -t tmpfs none /run/systemd; exec gnome-shell --headless --wayland $X11 ${MONITORS[*]} --wayland-display wayland-tb" 2>"$XDG_RUNTIME_DIR/compositor.log" & PIDS+=($!)
else
  mutter --headless --wayland $X11 "${MONITORS[@]}" --wayland-display wayland-tb 2>"$XDG_RUNTIME_DIR/compositor.log" & PIDS+=($!)
fi
for i in $(seq 300); do
  gdbus introspect --session --dest org.gnome.Mutter.RemoteDesktop --object-path /org/gnome/Mutter/RemoteDesktop >/dev/null 2>&1 && [ -S "$XDG_RUNTIME_DIR/wayland-tb" ] && break; sleep 0.1
done
if [ $COMP = gnome-shell ]; then  # wait until the shell's JS UI is up too
  for i in $(seq 300); do gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion >/dev/null 2>&1 && break; sleep 0.1; done
fi
echo "testbed: $COMP up after $(( ($(date +%s%N) - t0) / 1000000 )) ms" >&2
if [ -z "$X11" ]; then  # Xwayland: export DISPLAY that mutter chose
  for i in $(seq 100); do d=$(grep -o 'Using public X11 display :[0-9]*' "$XDG_RUNTIME_DIR/compositor.log" | grep -o ':[0-9]*'); [ -n "$d" ] && break; sleep 0.1; done
  export DISPLAY=$d XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -1); echo "testbed: Xwayland DISPLAY=$DISPLAY" >&2
fi
"$@"; rc=$?
exit $rc
