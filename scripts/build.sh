#!/usr/bin/env bash
# Configures and builds one variant of the tree.
#   scripts/build.sh [plain|address|thread] [extra cmake -D options...]
# The build goes to build/<variant> (BUILD_DIR names another directory). TARGETS="a b" builds
# only those targets (and what they need) instead of everything; JOBS sets the parallel jobs
# (default: nproc). A directory configured before with another compiler is configured afresh
# with the options given now (it keeps none of its earlier ones).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
variant=${1:-plain}
shift || true
case "$variant" in
  plain) san="" ;;
  address|thread) san=$variant ;;
  *) echo "build.sh: unknown variant $variant" >&2; exit 2 ;;
esac
dir=${BUILD_DIR:-$top/build/$variant}
# The C++ compiler asked for (-DCMAKE_CXX_COMPILER=..., else CXX, else c++) as a resolved path.
wanted_cxx=${CXX:-c++}
for arg in "$@"; do
  case "$arg" in -DCMAKE_CXX_COMPILER=*|-DCMAKE_CXX_COMPILER:*=*) wanted_cxx=${arg#*=} ;; esac
done
wanted_cxx=$(readlink -f "$(command -v "$wanted_cxx" || echo "$wanted_cxx")")
fresh=()
if [ -f "$dir/CMakeCache.txt" ]; then
  cached_cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  # CMake drops its whole cache when the compiler changes, the options of this very command
  # line included (the build type among them): the directory is configured afresh instead,
  # with every option given here
  if [ -n "$cached_cxx" ] && [ "$(readlink -f "$cached_cxx")" != "$wanted_cxx" ]; then
    echo "build.sh: $dir was configured with $cached_cxx; configuring it afresh for $wanted_cxx" >&2
    fresh=(--fresh)
  fi
fi
cmake "${fresh[@]}" -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDCEHOST_SANITIZE="$san" "$@" >/dev/null
targets=()
for t in ${TARGETS:-}; do
  targets+=(--target "$t")
done
cmake --build "$dir" -j "${JOBS:-$(nproc)}" "${targets[@]}"
