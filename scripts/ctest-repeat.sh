#!/usr/bin/env bash
# Runs the whole test suite of a build again and again, to catch tests that fail only now
# and then (timing, scheduling). Stops at nothing: every run is logged, and the summary
# names each test that failed and how often.
#   scripts/ctest-repeat.sh [-n RUNS] [-b BUILD_DIR] [-l LOG] [ctest args...]
#     -n RUNS       how many full runs (default 20)
#     -b BUILD_DIR  the build to test (default build/plain)
#     -l LOG        the log of all runs (default BUILD_DIR/ctest-repeat.log)
#   The ctest arguments default to -j "$(nproc)" --timeout 300.
# Exit status 0 when every run passed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=20 build="$top/build/plain" log=""
while getopts "n:b:l:" o; do
  case "$o" in
    n) runs=$OPTARG ;;
    b) build=$OPTARG ;;
    l) log=$OPTARG ;;
    *) sed -n '2,11p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- -j "$(nproc)" --timeout 300
[ -n "$log" ] || log="$build/ctest-repeat.log"
: >"$log"
failures="$build/ctest-repeat.failures"
: >"$failures"
bad=0
for i in $(seq 1 "$runs"); do
  started=$(date +%s)
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  out=$(ctest --test-dir "$build" --output-on-failure "$@" 2>&1)
  rc=$?
  {
    echo "===== run $i of $runs, started $(date -d "@$started" '+%F %T'), load average $load"
    echo "$out"
  } >>"$log"
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of' <<<"$out" | tail -1)
  echo "run $i: rc $rc, $(( $(date +%s) - started ))s, load $load: ${summary:-no summary}"
  if [ $rc -ne 0 ]; then
    bad=$((bad + 1))
    # "  123 - Suite.Name (Failed)" lines after "The following tests FAILED:"
    sed -n '/The following tests FAILED:/,$p' <<<"$out" | grep -E '^\s+[0-9]+ - ' \
      | sed -E 's/^\s+[0-9]+ - //' >>"$failures"
  fi
done
echo "ctest-repeat: $((runs - bad)) of $runs runs passed; log $log"
if [ -s "$failures" ]; then
  echo "failed tests (times):"
  sort "$failures" | uniq -c | sort -rn
fi
[ $bad -eq 0 ]
