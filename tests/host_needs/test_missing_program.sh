#!/usr/bin/env bash
# Runs one test case with a PATH that holds every program of the host's PATH but one, once as
# CI does (DCEHOST_REQUIRE_PEERS=1: it must fail, naming the program) and once as a developer
# does (it must be skipped, saying why).
#   test_missing_program.sh <test program> <test case> <program>
set -euo pipefail
tests=$1 case=$2 program=$3
work=$(mktemp -d /tmp/host-needs.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v "$program" >/dev/null || fail "$program is not installed here: nothing to take away"
# a PATH of links to every program of the host's PATH but the one
mkdir "$work/bin"
IFS=: read -ra dirs <<<"$PATH"
for d in "${dirs[@]}"; do
  [ -d "$d" ] || continue
  for f in "$d"/*; do
    name=${f##*/}
    [ "$name" != "$program" ] && [ -x "$f" ] && [ ! -e "$work/bin/$name" ] && ln -s "$f" "$work/bin/$name"
  done
done
[ ! -e "$work/bin/$program" ] || fail "$program is still in the PATH"

rc=0
env PATH="$work/bin" DCEHOST_REQUIRE_PEERS=1 "$tests" --gtest_filter="$case" >"$work/ci.out" 2>&1 || rc=$?
[ $rc -ne 0 ] || { cat "$work/ci.out"; fail "$case passed under CI without $program"; }
grep -q "$program is missing" "$work/ci.out" || { cat "$work/ci.out"; fail "the failure does not name $program"; }
grep -q "\[  FAILED  \] $case" "$work/ci.out" || { cat "$work/ci.out"; fail "$case did not fail"; }

rc=0
env PATH="$work/bin" DCEHOST_REQUIRE_PEERS=0 "$tests" --gtest_filter="$case" >"$work/dev.out" 2>&1 || rc=$?
[ $rc -eq 0 ] || { cat "$work/dev.out"; fail "$case failed outside CI without $program"; }
grep -q "\[  SKIPPED \] $case" "$work/dev.out" || { cat "$work/dev.out"; fail "$case was not skipped"; }
grep -q "$program is missing" "$work/dev.out" || { cat "$work/dev.out"; fail "the skip does not name $program"; }

# and with the program, under CI, it passes
env DCEHOST_REQUIRE_PEERS=1 "$tests" --gtest_filter="$case" >"$work/full.out" 2>&1 \
  || { cat "$work/full.out"; fail "$case failed with $program in PATH"; }
echo "host needs: passed"
