#!/usr/bin/env bash
# Runs one of the README's two commands as a newcomer would on a fresh Debian 12 machine: in a
# chroot made from a minimal Debian bookworm (debootstrap, nothing of scripts/packages.d
# installed), from a clone of this repository's committed HEAD inside /root (mode 0700), as
# root. The demo run also checks that the demonstration left nothing in the system's program,
# library, PAM and NSS directories.
#   scripts/fresh-machine.sh [--dir DIR] demo|test
#     --dir DIR   where the roots are kept (default /var/tmp/dcehost-fresh): DIR/base is the
#                 minimal system, made once (debootstrap from the mirror apt uses here); each run copies
#                 it to DIR/<command> afresh, so every run starts from nothing installed
# The log is DIR/<command>.log; the exit status is the command's (or 1 when the demo left
# something behind). Needs root, debootstrap (installed when missing) and the network to
# Debian's package servers. The chroot shares the machine's kernel: /proc, /sys and /dev are
# mounted into it for the run and unmounted after.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=/var/tmp/dcehost-fresh
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    demo|test) break ;;
    *) echo "usage: fresh-machine.sh [--dir DIR] demo|test" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: fresh-machine.sh [--dir DIR] demo|test" >&2; exit 2; }
what=$1
[ "$(id -u)" = 0 ] || { echo "fresh-machine: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
mkdir -p "$dir"
base=$dir/base root=$dir/$what log=$dir/$what.log

if [ ! -x "$base/bin/bash" ]; then
  command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
  rm -rf "$base.new"
  # the Debian mirror this machine's apt is set up with (deb822 sources, or sources.list)
  mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v -- -security | head -1 || true)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$mirror" ] || { echo "fresh-machine: apt names no Debian mirror here" >&2; exit 1; }
  debootstrap --variant=minbase bookworm "$base.new" "$mirror" >"$dir/debootstrap.log" 2>&1 \
    || { tail -20 "$dir/debootstrap.log"; exit 1; }
  mv "$base.new" "$base"
fi

unmount() {
  # the mounts of this run only, deepest first
  { findmnt -rn -o TARGET | grep -F "$root/" || true; } | sort -r | while read -r m; do umount -l "$m" || true; done
  if mountpoint -q "$root"; then umount -l "$root" || true; fi
}
unmount
rm -rf "$root"
cp -a "$base" "$root"
trap unmount EXIT
# the root is a mount point of its own (the sandbox makes its mounts private from "/")
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# what the installer writes on a new machine (debootstrap writes no /etc/hosts)
[ -e "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
  "$(cat "$root/etc/hostname" 2>/dev/null || hostname)" >"$root/etc/hosts"
# packages installed in the chroot start no services on the machine
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

# the checkout: a directory only its owner may enter, as a home directory is
co=$(mktemp -d "$root/root/co.XXXXXX")
git clone -q --no-hardlinks "$top" "$co/src"
inside=${co#"$root"}/src
echo "fresh-machine: $(git -C "$co/src" rev-parse --short HEAD) in $root:$inside, log $log"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -c "cd $inside && $1"
}
# the system's program, library, PAM and NSS directories, and the fixed places of the suite
listing() {
  in_root 'find /bin /sbin /usr/bin /usr/sbin /lib /usr/lib /usr/lib/*/security /etc/pam.d \
    /etc/nsswitch.conf /etc/security /opt /srv /krb5 -maxdepth 1 -printf "%p %M %s %T@\n" 2>/dev/null | sort'
}

# git is the newcomer's own (the checkout came with it); scripts/check-format.sh lists files with it
in_root 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git' \
  >"$log" 2>&1 || { tail -20 "$log"; exit 1; }

rc=0
if [ "$what" = demo ]; then
  # the packages first, so that the listing before the demonstration holds them
  in_root 'bash scripts/install-deps.sh' >>"$log" 2>&1 || rc=$?
  if [ $rc -eq 0 ]; then
    listing >"$dir/before.txt"
    in_root 'bash scripts/demo.sh' >>"$log" 2>&1 || rc=$?
    listing >"$dir/after.txt"
    if ! diff "$dir/before.txt" "$dir/after.txt" >"$dir/left.txt"; then
      echo "fresh-machine: the demonstration changed the system's directories:"
      cat "$dir/left.txt"
      [ $rc -ne 0 ] || rc=1
    else
      echo "fresh-machine: the system's directories are as before the demonstration"
    fi
  fi
  grep -E '^=== ' "$log" | tail -3 || true
else
  in_root 'bash scripts/test.sh' >>"$log" 2>&1 || rc=$?
  grep -E '^total: |^=== time ' "$log" || true
  # skips are listed by ctest as "(Skipped)" (tests labelled no-asan do not run under ASan)
  grep -hE '\(Skipped\)' "$co/src/build/"ctest-*.log 2>/dev/null | sed 's/^/skipped: /' || true
fi
echo "fresh-machine: $what exit status $rc (log $log)"
exit $rc
