#!/usr/bin/env bash
# Runs a command on a virtual screen of two monitors side by side, with a session bus of its own.
#
# Xvfb has a single RandR output, and GDK makes one monitor per output (a RandR 1.5 monitor made
# with `xrandr --setmonitor` but no output of its own is not one), so this uses the X.Org server
# with the dummy video driver, whose outputs DUMMY0..DUMMY15 can each be switched on. The layout:
#   DUMMY0  1920x1080 at (0, 0), primary
#   DUMMY1  1280x1024 at (1920, 56)
# Input devices are not taken from the machine (only XTEST's, which xdotool drives), and the
# server neither switches nor keeps a virtual terminal. Needs xserver-xorg-core and
# xserver-xorg-video-dummy; Xorg accepts a -config of an absolute path only when run as root, so
# without root the test is skipped (exit code 77).
set -euo pipefail
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1

xorg=/usr/lib/xorg/Xorg
if [[ ! -x $xorg || ! -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]]; then
    echo "with-two-monitors.sh: needs xserver-xorg-core and xserver-xorg-video-dummy" >&2
    exit 77
fi
if [[ $(id -u) != 0 ]]; then
    echo "with-two-monitors.sh: Xorg takes a configuration file of our own only from root" >&2
    exit 77
fi

scratch=$(mktemp -d /tmp/vt-two-monitors.XXXXXX)
server=
cleanup() {
    if [[ -n $server ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

cat >"$scratch/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3200 1080
  EndSubSection
EndSection
CONF

# The server writes its display number to the pipe once it accepts clients; if it fails, the
# pipe closes without one. Either ends the read, which the deadline bounds.
mkfifo "$scratch/display"
"$xorg" -displayfd 3 -config "$scratch/xorg.conf" -logfile "$scratch/xorg.log" \
    -noreset -nolisten tcp -novtswitch -sharevts 3>"$scratch/display" </dev/null \
    >"$scratch/xorg.out" 2>&1 &
server=$!
exec 4<"$scratch/display"
number=""
read -r -t 30 -u 4 number || true
exec 4<&-
if [[ -z $number ]]; then
    echo "with-two-monitors.sh: the X server did not start" >&2
    cat "$scratch/xorg.out" "$scratch/xorg.log" >&2 || true
    exit 1
fi
export DISPLAY=":$number"

xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary
xrandr --addmode DUMMY1 1280x1024
xrandr --output DUMMY1 --mode 1280x1024 --pos 1920x56

dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$@"
