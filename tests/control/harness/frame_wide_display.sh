#!/usr/bin/env bash
# Runs a command on a virtual screen of 3840 × 1080 that RandR describes as two 1920 × 1080
# monitors side by side, as a desktop of two monitors looks to a program taking its picture.
set -euo pipefail
VT_SCREEN=3840x1080x24 exec "$(dirname "$0")/../../e2e/with-display.sh" bash -c '
    set -euo pipefail
    xrandr --setmonitor left 1920/508x1080/286+0+0 screen >/dev/null
    xrandr --setmonitor right 1920/508x1080/286+1920+0 none >/dev/null
    test "$(xrandr --listmonitors | head -1)" = "Monitors: 2"
    exec "$@"' frame_wide_display "$@"
