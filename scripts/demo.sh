#!/usr/bin/env bash
# Installs what is missing, builds, installs the suite and the stand-in platform into a
# temporary DCELOCAL (the same rules as `cmake --install`) and runs the suite's main jobs
# against that installation: every demo.d/*.sh in name order. Each piece gets DCELOCAL,
# DCEHOST_TOP (the source tree), DCEHOST_BUILD (the build tree, for test-only programs)
# and PATH with the installed programs first. Set KEEP=1 to keep the installation.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
bash scripts/build.sh plain
export DCEHOST_TOP="$top"
export DCEHOST_BUILD="$top/build/plain"
export DCELOCAL=$(mktemp -d /tmp/dcelocal.XXXXXX)
chmod 755 "$DCELOCAL"
cmake --install "$DCEHOST_BUILD" --prefix "$DCELOCAL" >/dev/null
# installed programs first; the internal loading programs of the tests stay in the build tree
export PATH="$DCELOCAL/bin:$DCEHOST_BUILD/bin:$PATH"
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
