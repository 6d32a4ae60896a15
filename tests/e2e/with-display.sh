#!/usr/bin/env bash
# Runs a command on a virtual screen of its own, so tests never touch a real desktop.
set -euo pipefail
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
