#!/usr/bin/env bash
# Runs a command as an unprivileged user (uid 1000 in a user namespace of its own) that sees the
# whole machine. Test machines often run everything as root, and as root bubblewrap gives the
# sandboxed web processes no user namespace of their own; as a normal user it does.
set -euo pipefail
exec bwrap --unshare-user --uid 1000 --gid 1000 --die-with-parent --dev-bind / / -- "$@"
