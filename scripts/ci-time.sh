#!/usr/bin/env bash
# Measures how long CI takes: clones the repository's committed HEAD into a temporary
# directory and runs .ci/run there (optionally on some CPUs only), then prints the time of
# each stage and the machine's load average while it ran.
#   scripts/ci-time.sh [--cpus LIST] [--keep] [--log FILE]
#     --cpus 0,1   run under `taskset -c 0,1` (two cores); default: every CPU
#     --keep       keep the clone (and its build/) afterwards
#     --log FILE   the run's full output (default: ci-time-<date>.log in the temporary dir's parent)
# Other builds on the machine slow the run down: the load average is printed beside the times.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cpus="" keep=0 log=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --log) log=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "ci-time: unknown argument $1" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d "${TMPDIR:-/tmp}/dcehost-ci-time.XXXXXX")
[ -n "$log" ] || log="$work.log"
cleanup() {
  [ -z "${sampler:-}" ] || kill "$sampler" 2>/dev/null || true
  [ $keep -eq 1 ] || rm -rf "$work"
}
trap cleanup EXIT

git clone -q --no-hardlinks "$top" "$work/src"
rev=$(git -C "$work/src" rev-parse --short HEAD)
runner=(bash .ci/run)
[ -z "$cpus" ] || runner=(taskset -c "$cpus" bash .ci/run)

# the 1-minute load average every 15 s while the run goes on
loads="$work/loads"
( while :; do cut -d' ' -f1 /proc/loadavg >>"$loads"; sleep 15; done ) &
sampler=$!

ncpu=$(if [ -n "$cpus" ]; then taskset -c "$cpus" nproc; else nproc; fi)
echo "ci-time: $rev in $work/src, cpus ${cpus:-all} ($ncpu for the run), log $log"
start=$(date +%s)
set +e
(cd "$work/src" && "${runner[@]}") >"$log" 2>&1
rc=$?
set -e
total=$(( $(date +%s) - start ))
kill "$sampler" 2>/dev/null || true
sampler=""

load_summary=$(awk '{ s += $1; if ($1 > m) m = $1; if (n == 0 || $1 < l) l = $1; n++ }
  END { if (n) printf "load average %.1f (%.1f to %.1f, %d samples)", s / n, l, m, n }' "$loads")
echo "ci-time: .ci/run exit status $rc, ${total}s ($(( total / 60 )) min $(( total % 60 )) s), $load_summary"
grep -E '^=== time ' "$log" | sed 's/^=== time /  /'
grep -E '^total: ' "$log" | sed 's/^/  /' || true
exit $rc
