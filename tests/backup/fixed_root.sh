#!/usr/bin/env bash
# fixed_root.sh [--opt DIR] [--] command [args...]
#
# Runs the command where /opt/dcelocal, /opt/dce/tcl and /krb5 are its own: in private
# mount and PID namespaces, the command's / is a tmpfs with every top-level directory of
# the host bound in, except /opt and /krb5, which are fresh tmpfs mounts (or, with --opt,
# DIR bound at /opt). /tmp is the host's, so a caller sees the files the command leaves
# there. Nothing mounted here reaches the host. FIXED_ROOT=1 tells the command where it
# runs. Exit status: the command's; 77 when the namespaces cannot be made (not root,
# unshare refused).
set -euo pipefail
opt=""
if [ "${1:-}" = --opt ]; then opt=$2; shift 2; fi
[ "${1:-}" = -- ] && shift
if [ "${FIXED_ROOT_INNER:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "fixed_root.sh: needs root" >&2; exit 77; }
  unshare --mount --pid --fork --propagation private true 2>/dev/null || { echo "fixed_root.sh: unshare refused" >&2; exit 77; }
  export FIXED_ROOT_INNER=1 FIXED_ROOT_OPT="$opt" FIXED_ROOT_CWD="$PWD"
  exec unshare --mount --pid --fork --propagation private "$0" "$@"
fi
new=/mnt
mount -t tmpfs -o mode=0755 fixedroot "$new"
# one cp for the links and one mkdir for the directories: on a loaded machine every
# process started here costs a tenth of a second or more
links=() dirs=()
for entry in /*; do
  case ${entry#/} in proc|sys|dev|mnt|opt|krb5|tmp) continue ;; esac
  if [ -L "$entry" ]; then
    links+=("$entry")
  elif [ -d "$entry" ]; then
    dirs+=("${entry#/}")
  fi
done
[ ${#links[@]} -eq 0 ] || cp -P "${links[@]}" "$new/"
mkdir -p "${dirs[@]/#/$new/}" "$new"/{proc,sys,dev,mnt,tmp,opt,krb5}
for name in "${dirs[@]}"; do
  mount --rbind "/$name" "$new/$name"
done
mount --rbind /dev "$new/dev"
mount --rbind /sys "$new/sys"
mount -t proc proc "$new/proc"
mount --bind /tmp "$new/tmp"
if [ -n "$FIXED_ROOT_OPT" ]; then
  mount --bind "$FIXED_ROOT_OPT" "$new/opt"
else
  mount -t tmpfs -o mode=0755 opt "$new/opt"
fi
mount -t tmpfs -o mode=0755 krb5 "$new/krb5"
mkdir -p "$new/opt/dcelocal" "$new/opt/dce/tcl"
export FIXED_ROOT=1
unset FIXED_ROOT_INNER FIXED_ROOT_OPT
exec chroot "$new" /bin/sh -c 'cd "$FIXED_ROOT_CWD" 2>/dev/null || cd /; unset FIXED_ROOT_CWD; exec "$@"' fixed_root "$@"
