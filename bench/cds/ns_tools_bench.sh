#!/usr/bin/env bash
# ns_tools_bench.sh [build-dir]: nsfind and nslist -recursive over the generated cell of
# 10,000 entries, beside the clerk enumeration of cds_bench in the same run; prints
# entries per second of each and their ratios to the clerk's.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/plain}
bin=$build/bin
home=$(mktemp -d /tmp/nsbench.XXXXXX)
trap 'rm -rf "$home"' EXIT
export DCELOCAL=$home
echo "cellname /.../bench" > "$home/dce_cf.db"
"$bin/dcecell" nsgenerate 100 99 | "$bin/dcecell" create -
clerk=$("$build/bench/cds_bench" 3 | awk '/clerk enumeration/ {print $3}')
time_of() { # seconds a command takes, its output thrown away
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > "$home/out" 2>/dev/null || true
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
tf=$(time_of "$bin/nsfind" /.:)
found=$(grep -c . "$home/out")
tl=$(time_of "$bin/nslist" -recursive /.:)
printf 'clerk enumeration: %.0f entries/s\n' "$clerk"
printf 'nsfind /.:: %d names in %.2f s: %.0f entries/s, ratio (clerk / nsfind) %.1f\n' \
  "$found" "$tf" "$(echo "$found / $tf" | bc -l)" "$(echo "$clerk * $tf / $found" | bc -l)"
printf 'nslist -recursive /.:: %.2f s: %.0f entries/s, ratio (clerk / nslist) %.1f\n' \
  "$tl" "$(echo "$found / $tl" | bc -l)" "$(echo "$clerk * $tl / $found" | bc -l)"
