#!/usr/bin/env bash
# Runs a command with ROOT as its whole file system, as a system booted from it would see it:
# ROOT becomes "/" by pivot_root (not chroot, inside which user namespaces, and so bubblewrap,
# are refused), with a fresh /proc, the host's /dev and /sys, empty /tmp and /run, the host's X
# sockets, and apt's cache in CACHE (kept across runs). Run it in new mount and PID namespaces:
#
#   unshare --mount --pid --fork --kill-child enter_root.sh ROOT CACHE COMMAND...
#
# Every mount ends with the namespaces; nothing outside ROOT changes.
set -euo pipefail
root=$1 cache=$2
shift 2

mount --make-rprivate /
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mkdir -p "$root/tmp/.X11-unix" "$root/var/cache/apt/archives"
[[ -d /tmp/.X11-unix ]] && mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
mount --bind "$cache" "$root/var/cache/apt/archives"

cd "$root"
mkdir -p .host
pivot_root . .host
cd /
umount -l /.host
rmdir /.host
exec "$@"
