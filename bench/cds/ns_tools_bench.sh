#!/usr/bin/env bash
# ns_tools_bench.sh [build] [rounds] [other-build]: nsfind and nslist -recursive over the
# generated cell of 10,000 entries, beside the clerk enumeration of cds_bench in the same run.
#
# Two references: the clerk enumeration as a program of its own (`cds_bench walk`, timed
# like the tools: a fresh process that starts, reads the store through the clerk once
# and exits), and cds_bench's in-process rate (the enumeration alone, no process start).
# Each program runs `rounds` times (default 5), in turn; the medians are printed with
# the ratios (tool time / reference time), by elapsed time and by the processor time
# (user and system) the program used, which waiting for a processor on a loaded machine
# leaves out.
#
# With other-build (for instance the previous version's build), its three programs run
# too, each right after the same program of build, with each build's own libraries
# (LD_LIBRARY_PATH), and both builds' figures are printed: on a loaded machine the time of
# a program drifts by more than a change makes, and programs timed side by side drift alike.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/plain}
rounds=${2:-5}
other=${3:-}
home=$(mktemp -d /tmp/nsbench.XXXXXX)
trap 'rm -rf "$home"' EXIT
export DCELOCAL=$home
echo "cellname /.../bench" > "$home/dce_cf.db"
"$build/bin/dcecell" nsgenerate 100 99 | "$build/bin/dcecell" create -
inproc=$(LD_LIBRARY_PATH=$build/lib "$build/bench/cds_bench" 3 | awk '/clerk enumeration/ {print $3}')

children_cpu() { # processor seconds of the shell's finished children, as `times` wrote them
  awk 'NR == 2 {
    n = split($0, f, /[ms ]+/); t = 0
    for (i = 1; i + 1 <= n; i += 2) if (f[i] != "") t += f[i] * 60 + f[i + 1]
    print t }' "$1"
}
seconds() { # seconds a command takes, elapsed and processor, its output kept in $home/out
  local t0 t1
  times > "$home/times0" # in this shell: a subshell's `times` would not count the command
  t0=$EPOCHREALTIME
  "$@" > "$home/out" 2>/dev/null || true
  t1=$EPOCHREALTIME
  times > "$home/times1"
  echo "$(echo "$t1 - $t0" | bc -l) $(echo "$(children_cpu "$home/times1") - $(children_cpu "$home/times0")" | bc -l)"
}
median() { # of column $1 (1: elapsed, 2: processor time)
  awk -v c="$1" '{print $c}' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

builds=("$build")
[ -n "$other" ] && builds+=("$other")
for b in 0 1; do : > "$home/walk$b"; : > "$home/find$b"; : > "$home/list$b"; done
found=0
for _ in $(seq "$rounds"); do
  for what in walk find list; do
    for b in "${!builds[@]}"; do
      d=${builds[$b]}
      case $what in
      walk) seconds env LD_LIBRARY_PATH="$d/lib" "$d/bench/cds_bench" walk >> "$home/walk$b" ;;
      find)
        seconds env LD_LIBRARY_PATH="$d/lib" "$d/bin/nsfind" /.: >> "$home/find$b"
        found=$(grep -c . "$home/out" || true)
        ;;
      list) seconds env LD_LIBRARY_PATH="$d/lib" "$d/bin/nslist" -recursive /.: >> "$home/list$b" ;;
      esac
    done
  done
done
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'clerk enumeration in process: %.0f entries/s\n' "$inproc"
for b in "${!builds[@]}"; do
  [ -n "$other" ] && printf '%s:\n' "${builds[$b]}"
  tw=$(median 1 < "$home/walk$b"); tf=$(median 1 < "$home/find$b"); tl=$(median 1 < "$home/list$b")
  cw=$(median 2 < "$home/walk$b"); cf=$(median 2 < "$home/find$b"); cl=$(median 2 < "$home/list$b")
  printf 'clerk enumeration program (cds_bench walk): %.3f s (processor %.3f s)\n' "$tw" "$cw"
  for t in "nsfind /.::$tf:$cf" "nslist -recursive /.::$tl:$cl"; do
    c=${t##*:}; t=${t%:*}; name=${t%:*}; s=${t##*:}
    printf '%s: %d names in %.3f s: %.0f entries/s; ratio to the program %.2f (processor time: %.3f s, %.2f); to the in-process rate %.1f\n' \
      "$name" "$found" "$s" "$(echo "$found / $s" | bc -l)" "$(echo "$s / $tw" | bc -l)" "$c" \
      "$(echo "$c / $cw" | bc -l)" "$(echo "$inproc * $s / $found" | bc -l)"
  done
done
