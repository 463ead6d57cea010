#!/usr/bin/env bash
# Backup and restore of a tree of many files: cellsave against GNU tar in the same run,
# with cat as the floor. Needs root (the tree sits at /opt/dcelocal/var/audit inside
# tests/backup/fixed_root.sh, bound from a directory on disk).
#   bench/backup/run.sh [size-MiB (2048)] [files (20000)]
# Prints seconds (the mean of two rounds, the pair in either order) and peak memory of
# each step and the ratios cellsave / tar.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
size_mb=${1:-2048}
files=${2:-20000}
cellsave=${CELLSAVE:-$top/build/plain/bin/cellsave}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/cellsave-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/opt/dcelocal/var/audit"

# files of 1 byte to about twice the mean size, 100 to a directory
python3 - "$work/opt/dcelocal/var/audit" "$size_mb" "$files" <<'PY'
import os, random, sys
root, size_mb, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(14)
mean = size_mb * 1024 * 1024 // files
chunk = os.urandom(4 * mean + 4096)
for i in range(files):
    d = os.path.join(root, "d%04d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(d, exist_ok=True)
    n = random.randint(1, 2 * mean)
    with open(os.path.join(d, "f%06d" % i), "wb") as f:
        f.write(chunk[i % 4096:i % 4096 + n])
PY
sync

cat > "$work/steps.sh" <<'STEPS'
set -euo pipefail
cellsave=$1 work=$2
t() {  # name, command...: seconds and peak kB of one step
  local name=$1; shift
  sync  # no step pays for the writeback of the one before
  /usr/bin/time -f "$name %e %M" -o "$work/time.$name" "$@"
  cat "$work/time.$name"
}
tree=opt/dcelocal/var/audit
t floor-read sh -c "find /$tree -type f -exec cat {} + > $work/cat.out"
# each pair twice, the second time in the other order, so that neither profits from going first
for round in 1 2; do
  rm -rf "$work"/{gnu.tar,cellsave.tar,r-tar,r-cellsave}
  mkdir -p "$work/r-tar" "$work/r-cellsave"
  if [ $round = 1 ]; then first=tar second=cellsave; else first=cellsave second=tar; fi
  for who in $first $second; do
    case $who in
      tar) t tar-backup sh -c "tar cf - -C / $tree > $work/gnu.tar" ;;
      cellsave) t cellsave-backup sh -c "$cellsave dumpmisc -stdout > $work/cellsave.tar" ;;
    esac
  done
  for who in $first $second; do
    case $who in
      tar) t tar-restore tar xpf "$work/gnu.tar" -C "$work/r-tar" ;;
      cellsave) t cellsave-restore "$cellsave" restoremisc -sourcefile "$work/cellsave.tar" -destdir "$work/r-cellsave" ;;
    esac
  done
done
t floor-write sh -c "cat $work/cellsave.tar > $work/copy.tar"
diff -r "/$tree" "$work/r-cellsave/$tree" > /dev/null && echo "restored tree equal"
STEPS
bash "$top/tests/backup/fixed_root.sh" --opt "$work/opt" -- bash "$work/steps.sh" "$cellsave" "$work" | tee "$work/results"

awk -v size="$size_mb" -v files="$files" '
  { sec[$1] += $2; n[$1]++; if ($3 > kb[$1]) kb[$1] = $3 }
  END {
    printf "tree: %d MiB in %d files\n", size, files
    printf "%-18s %8s %10s\n", "step", "seconds", "peak kB"
    for (s in sec) { sec[s] /= n[s]; printf "%-18s %8.2f %10d\n", s, sec[s], kb[s] }
    printf "backup  cellsave/tar = %.2f   (cat floor/tar = %.2f)\n", sec["cellsave-backup"] / sec["tar-backup"], sec["floor-read"] / sec["tar-backup"]
    printf "restore cellsave/tar = %.2f   (cat floor/tar = %.2f)\n", sec["cellsave-restore"] / sec["tar-restore"], sec["floor-write"] / sec["tar-restore"]
  }' <(grep -v equal "$work/results")
