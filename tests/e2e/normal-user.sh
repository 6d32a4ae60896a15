#!/usr/bin/env bash
# Runs a command as a normal user sees this machine: an unprivileged user (uid 1000 in a user
# namespace of its own) and a root without the marker a Docker container leaves. Test machines are
# often containers where everything runs as root; there WebKit declines to sandbox web processes
# (it looks for /.dockerenv), and as root bubblewrap gives them no user namespace of their own.
set -euo pipefail
args=(--unshare-user --uid 1000 --gid 1000 --die-with-parent)
shopt -s dotglob nullglob
for entry in /*; do
  case "$entry" in
    /proc | /dev | /.dockerenv) ;;
    *)
      if [[ -L "$entry" ]]; then
        args+=(--symlink "$(readlink "$entry")" "$entry")
      elif [[ -d "$entry" ]]; then
        args+=(--bind "$entry" "$entry")
      fi
      ;;
  esac
done
args+=(--dev-bind /dev /dev --bind /proc /proc)
exec bwrap "${args[@]}" -- "$@"
