#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# into build/fuzz (the targets named, or all of them, and the libraries they link) and
# runs each: first a replay of its seeds, then fuzzing for the given time with a working
# corpus of its own, kept between runs. A target that fails on a seed, crashes, leaks,
# hangs or outgrows its memory limit fails the script; the end of its log is printed and
# the input that did it (crash-*, leak-*, timeout-*, oom-*) is left in
# build/fuzz/found/<target>.
#   scripts/fuzz.sh [seconds per target] [target...]
# Seconds 0 replays the seeds only. An hour for every target: scripts/fuzz.sh 3600
# Environment:
#   FUZZ_JOBS        targets run at once (default: the number of CPUs)
#   FUZZ_CORPUS      directory of the working corpora (default: build/fuzz/corpus)
#   FUZZ_RSS_MB      memory limit of one target, MiB (default: 2048)
#   FUZZ_TIMEOUT     seconds one input may take (default: 60)
#   FUZZ_BUILD=0     run the targets already built
#   FUZZ_DIR         the build directory (default: build/fuzz): with FUZZ_BUILD=0, a copy of
#                    one, so that long runs go on while the tree is rebuilt
#   FUZZ_CMAKE_ARGS  more options for the build's configuration
#   FUZZ_REPLAY=0    no separate replay of the seeds before fuzzing (the fuzzing run still
#                    starts by running every seed, as part of its corpus): for a build whose
#                    tests have just replayed them
#   FUZZ_SEED        the seed of every target's mutations (default: a new one each run); with
#                    the same seed, runs of equal length try the same inputs
# Last, one line per target: its executions, coverage (cov: edges, ft: features) and
# corpus size, then "fuzz: N clean, M failed".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
shift || true
dir=${FUZZ_DIR:-$top/build/fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}
corpora=${FUZZ_CORPUS:-$dir/corpus}
rss=${FUZZ_RSS_MB:-2048}
timeout=${FUZZ_TIMEOUT:-60}
if [ "${FUZZ_BUILD:-1}" != 0 ]; then
  # shellcheck disable=SC2086 # FUZZ_CMAKE_ARGS holds several options
  CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDCEHOST_SANITIZE=address -DDCEHOST_FUZZ=ON -DDCEHOST_WERROR=OFF ${FUZZ_CMAKE_ARGS:-} >/dev/null
fi
# the targets asked for must exist (the configuration lists them)
for name in "$@"; do
  if ! awk -v n="$name" '$1 == n { found = 1 } END { exit !found }' "$dir/fuzz/targets.txt"; then
    echo "fuzz: no fuzz target $name (see $dir/fuzz/targets.txt)" >&2
    exit 2
  fi
done
if [ "${FUZZ_BUILD:-1}" != 0 ]; then
  # only the targets asked for, or all of them
  if [ $# -gt 0 ]; then
    cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target "$@"
  else
    cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target fuzz_all
  fi
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
results="$dir/results"
rm -rf "$results"
mkdir -p "$results" "$corpora"
found="$dir/found"

# One target: seeds, then fuzzing. Writes results/<name>: "ok <summary>" or "FAILED <why>".
run_target() {  # name seeds
  local name=$1 seeds=$2
  local log="$dir/$name.log" out="$results/$name"
  # what a target prints itself is dropped (libFuzzer and the sanitizers report on a copy
  # of standard error, so a target that silences its own output cannot silence them); no
  # target reads this script's input
  local common=(-rss_limit_mb="$rss" -timeout="$timeout" -close_fd_mask=3 ${FUZZ_SEED:+-seed="$FUZZ_SEED"})
  mkdir -p "$found/$name"
  if [ -n "$seeds" ] && { [ "${FUZZ_REPLAY:-1}" != 0 ] || [ "$secs" -eq 0 ]; } &&
    ! "$dir/fuzz/$name" "${common[@]}" -artifact_prefix="$found/$name/" -runs=0 "$seeds" \
    </dev/null >"$dir/$name.replay.log" 2>&1; then
    echo "FAILED on its seeds (log: $dir/$name.replay.log)" >"$out"
    return
  fi
  if [ "$secs" -eq 0 ]; then
    echo "ok seeds replayed" >"$out"
    return
  fi
  mkdir -p "$corpora/$name"
  # in a private directory: targets that write files keep them there
  local work rc=0
  work=$(mktemp -d)
  (cd "$work" && "$dir/fuzz/$name" "${common[@]}" -max_total_time="$secs" -print_final_stats=1 \
    -artifact_prefix="$found/$name/" "$corpora/$name" ${seeds:+"$seeds"}) </dev/null >"$log" 2>&1 || rc=$?
  rm -rf "$work"
  if [ $rc -eq 0 ]; then
    local execs line cov ft corp
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    line=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED).*cov: ' "$log" | tail -1 || true)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$line")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$line")
    corp=$(sed -nE 's/.* corp: ([0-9]+\/[0-9]+[a-zA-Z]*).*/\1/p' <<<"$line")
    echo "ok ${execs:-?} executions, cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?} (inputs/size)" >"$out"
  else
    echo "FAILED while fuzzing (log: $log; input left in $found/$name)" >"$out"
  fi
}

names=()
while read -r name seeds; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" "$seeds" &
done <"$dir/fuzz/targets.txt"
wait

clean=0 failed=0
for name in "${names[@]}"; do
  result=$(cat "$results/$name" 2>/dev/null || echo "FAILED (no result)")
  echo "$name: ${result#ok }"
  if [ "${result%% *}" = ok ]; then
    clean=$((clean + 1))
  else
    failed=$((failed + 1))
    log="$dir/$name.log"
    [[ $result == *"its seeds"* ]] && log="$dir/$name.replay.log"
    [ -f "$log" ] && tail -40 "$log"
  fi
done
echo "fuzz: $clean clean, $failed failed"
[ "$failed" -eq 0 ]
