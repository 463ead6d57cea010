#!/usr/bin/env bash
# ns_tools_bench.sh [build-dir] [rounds]: nsfind and nslist -recursive over the generated
# cell of 10,000 entries, beside the clerk enumeration of cds_bench in the same run.
#
# Two references: the clerk enumeration as a program of its own (`cds_bench walk`, timed
# like the tools: a fresh process that starts, reads the store through the clerk once
# and exits), and cds_bench's in-process rate (the enumeration alone, no process start).
# Each program runs `rounds` times (default 5), in turn; the medians are printed with
# the ratios (tool time / reference time).
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/plain}
rounds=${2:-5}
bin=$build/bin
home=$(mktemp -d /tmp/nsbench.XXXXXX)
trap 'rm -rf "$home"' EXIT
export DCELOCAL=$home
echo "cellname /.../bench" > "$home/dce_cf.db"
"$bin/dcecell" nsgenerate 100 99 | "$bin/dcecell" create -
inproc=$("$build/bench/cds_bench" 3 | awk '/clerk enumeration/ {print $3}')

seconds() { # seconds a command takes, its output kept in $home/out
  local t0=$EPOCHREALTIME
  "$@" > "$home/out" 2>/dev/null || true
  echo "$EPOCHREALTIME - $t0" | bc -l
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

: > "$home/walk"; : > "$home/find"; : > "$home/list"
for _ in $(seq "$rounds"); do
  seconds "$build/bench/cds_bench" walk >> "$home/walk"
  seconds "$bin/nsfind" /.: >> "$home/find"
  found=$(grep -c . "$home/out")
  seconds "$bin/nslist" -recursive /.: >> "$home/list"
done
tw=$(median < "$home/walk"); tf=$(median < "$home/find"); tl=$(median < "$home/list")
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'clerk enumeration in process: %.0f entries/s\n' "$inproc"
printf 'clerk enumeration program (cds_bench walk): %.3f s\n' "$tw"
for t in "nsfind /.::$tf" "nslist -recursive /.::$tl"; do
  name=${t%:*}; s=${t##*:}
  printf '%s: %d names in %.3f s: %.0f entries/s; ratio to the program %.2f; to the in-process rate %.1f\n' \
    "$name" "$found" "$s" "$(echo "$found / $s" | bc -l)" "$(echo "$s / $tw" | bc -l)" \
    "$(echo "$inproc * $s / $found" | bc -l)"
done
