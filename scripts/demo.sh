#!/usr/bin/env bash
# Installs what is missing, builds, installs the suite and the stand-in platform into a
# temporary DCELOCAL (the same rules as `cmake --install`) and runs the suite's main jobs
# against that installation: every demo.d/*.sh in name order. Each piece gets DCELOCAL,
# DCEHOST_SYSTEM_ROOT (where the install put what goes to the system's own directories: the
# setuid wrapper, the PAM and NSS modules; a piece lays them over the system's paths only
# inside a sandbox), DCEHOST_TOP (the source tree), DCEHOST_BUILD (the build tree, for
# test-only programs), PATH with the installed programs first, and wait_for
# (demo.d/wait.bash). Nothing is written outside the temporary installation and the build
# tree; it is removed at the end. Set KEEP=1 to keep it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
bash scripts/build.sh plain
export DCEHOST_TOP="$top"
export DCEHOST_BUILD="$top/build/plain"
# the whole install is staged under one temporary directory (DESTDIR): the installation
# at its default prefix below it, the system places beside it
stage=$(mktemp -d /tmp/dcelocal.XXXXXX)
cleanup() {
  # every piece stops what it started; this only clears the tree
  if [ "${KEEP:-0}" = 1 ]; then echo "installation kept in $stage"; else rm -rf "$stage"; fi
}
trap cleanup EXIT
DESTDIR="$stage" cmake --install "$DCEHOST_BUILD" >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$DCEHOST_BUILD/CMakeCache.txt")
export DCELOCAL="$stage$prefix"
export DCEHOST_SYSTEM_ROOT="$stage"
# others (the daemons' users) may reach the installation; the system places (a setuid-root
# wrapper among them) stay root's
chmod 755 "$stage"
for d in "$stage"/*; do
  case "$prefix/" in "${d#"$stage"}"/*) ;; *) chmod 700 "$d" ;; esac
done
# installed programs first; the internal loading programs of the tests stay in the build tree
export PATH="$DCELOCAL/bin:$DCEHOST_BUILD/bin:$PATH"
# shellcheck source=../demo.d/wait.bash
. "$top/demo.d/wait.bash"
export -f wait_for
echo "stand-in installation: DCELOCAL=$DCELOCAL"
for piece in "$top"/demo.d/*.sh; do
  echo
  echo "=== $(basename "$piece" .sh)"
  bash "$piece"
done
echo
echo "=== all main jobs ran"
