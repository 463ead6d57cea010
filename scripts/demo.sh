#!/usr/bin/env bash
# Installs what is missing, builds, creates a single-host stand-in installation in a
# temporary DCELOCAL and runs the suite's main jobs against it: every demo.d/*.sh in
# name order. Each piece gets DCELOCAL, DCEHOST_TOP (the source tree), DCEHOST_BUILD
# (the build tree: programs in bin/, libraries in lib/) and PATH with the stand-in
# host commands first. Set KEEP=1 to keep the installation afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
bash scripts/build.sh plain
export DCEHOST_TOP="$top"
export DCEHOST_BUILD="$top/build/plain"
export DCELOCAL=$(mktemp -d /tmp/dcelocal.XXXXXX)
export PATH="$top/platform/bin:$DCEHOST_BUILD/bin:$PATH"
cleanup() {
  # every piece stops what it started; this only clears the tree
  if [ "${KEEP:-0}" = 1 ]; then echo "installation kept in $DCELOCAL"; else rm -rf "$DCELOCAL"; fi
}
trap cleanup EXIT
echo "stand-in installation: DCELOCAL=$DCELOCAL"
for piece in "$top"/demo.d/*.sh; do
  echo
  echo "=== $(basename "$piece" .sh)"
  bash "$piece"
done
echo
echo "=== all main jobs ran"
