#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# into build/fuzz and runs each: first a replay of its seeds, then fuzzing for the given
# time with a working corpus in build/fuzz/corpus/<target> (kept between runs).
#   scripts/fuzz.sh [seconds per target] [target...]
# Seconds 0 replays the seeds only. An hour per target: scripts/fuzz.sh 3600
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
shift || true
dir="$top/build/fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDCEHOST_SANITIZE=address -DDCEHOST_FUZZ=ON -DDCEHOST_WERROR=OFF ${FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target fuzz_all
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
while read -r name seeds; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  echo "=== $name"
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  # a target that no longer reads its own seeds cleanly fails at once
  if [ -n "$seeds" ]; then
    "$dir/fuzz/$name" -runs=0 "$seeds" >"$dir/$name.replay.log" 2>&1 || { status=1; tail -30 "$dir/$name.replay.log"; continue; }
  fi
  if [ "$secs" -gt 0 ]; then
    # work in a private directory: targets that write files keep them there
    work=$(mktemp -d)
    (cd "$work" && "$dir/fuzz/$name" -max_total_time="$secs" -print_final_stats=1 "$corpus" ${seeds:+"$seeds"}) \
      >"$dir/$name.log" 2>&1 || { status=1; tail -40 "$dir/$name.log"; }
    rm -rf "$work"
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$dir/$name.log" | tail -2 || true
  fi
done <"$dir/fuzz/targets.txt"
exit $status
