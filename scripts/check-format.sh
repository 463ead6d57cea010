#!/usr/bin/env bash
# Reports C and C++ files whose layout drifts from .clang-format.
#   scripts/check-format.sh [--fail] [--summary] [--fix] [files or directories...]
# Without paths: every tracked *.c, *.cpp, *.h file. Prints one line per drifting file, with
# the number of places clang-format would change, and exits 0 unless --fail is given.
#   --fail     exit 1 when a file drifts (scripts/test.sh, and so CI, passes it)
#   --summary  print the count and the 10 files that drift most, not every file
#   --fix      rewrite the drifting files in place
# Formatting depends on clang-format's version; the reference is Debian bookworm's (14).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
fail=0 summary=0 fix=0
paths=()
for a in "$@"; do
  case "$a" in
    --fail) fail=1 ;;
    --summary) summary=1 ;;
    --fix) fix=1 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) paths+=("$a") ;;
  esac
done
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed (scripts/packages.d/ci.txt lists it)" >&2
  exit $fail
fi
if [ ${#paths[@]} -eq 0 ]; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files -- "${paths[@]}" | grep -E '\.(c|cpp|h)$' || true)
fi
[ ${#files[@]} -gt 0 ] || { echo "check-format: no files"; exit 0; }

# "<places> <file>" for every drifting file, most drift first: clang-format --dry-run warns
# once per place it would change
drift=$(printf '%s\n' "${files[@]}" | xargs -d '\n' clang-format --dry-run --style=file 2>&1 \
  | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | cut -d: -f1 | sort | uniq -c \
  | awk '{print $1, $2}' | sort -k1,1nr -k2 || true)
count=$(grep -c . <<<"$drift" || true)

if [ "$count" -eq 0 ]; then
  echo "check-format: ${#files[@]} files, none drifts from .clang-format"
  exit 0
fi
if [ $summary -eq 1 ]; then
  echo "check-format: $count of ${#files[@]} files drift from .clang-format; most drift (places):"
  head -10 <<<"$drift" | sed 's/^/  /'
  echo "  (scripts/check-format.sh lists them all; --fix rewrites them)"
else
  echo "check-format: $count of ${#files[@]} files drift from .clang-format (places that would change, file):"
  sed 's/^/  /' <<<"$drift"
fi
if [ $fix -eq 1 ]; then
  cut -d' ' -f2- <<<"$drift" | xargs -d '\n' clang-format -i --style=file
  echo "check-format: rewrote $count files"
  exit 0
fi
[ $fail -eq 1 ] && exit 1
exit 0
