#!/usr/bin/env bash
# Configures and builds one variant of the tree.
#   scripts/build.sh [plain|address|thread] [extra cmake -D options...]
# The build goes to build/<variant>. TARGETS="a b" builds only those targets (and what they
# need) instead of everything; JOBS sets the parallel jobs (default: nproc).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
variant=${1:-plain}
shift || true
case "$variant" in
  plain) san="" ;;
  address|thread) san=$variant ;;
  *) echo "build.sh: unknown variant $variant" >&2; exit 2 ;;
esac
dir="$top/build/$variant"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDCEHOST_SANITIZE="$san" "$@" >/dev/null
targets=()
for t in ${TARGETS:-}; do
  targets+=(--target "$t")
done
cmake --build "$dir" -j "${JOBS:-$(nproc)}" "${targets[@]}"
