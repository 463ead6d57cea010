#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: plain, then under
# AddressSanitizer+UndefinedBehaviorSanitizer (every test not labelled no-asan), then the
# threaded tests under ThreadSanitizer (tests labelled "threaded"; that stage builds only
# those test programs and what they depend on), then a short run of every fuzz target of
# the address build (scripts/fuzz.sh; CI_FUZZ_SECONDS per target, default 5, with the
# fixed seed CI_FUZZ_SEED).
# Before the builds it checks the layout of the sources against .clang-format: a file that drifts
# fails the run (the builds and tests still run, so the run reports them too).
# Each stage prints its time ("=== time <stage>: <s>s"); scripts/ci-time.sh collects them.
# The plain stage builds with clang into build/ci-plain: build/plain stays the working build
# that scripts/build.sh and scripts/demo.sh make with the default compiler (and that the
# README installs).
# A test that needs a program or peer a package gives fails here where it is missing
# (DCEHOST_REQUIRE_PEERS=1, test_support/host_needs.h), naming it, instead of being skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
export DCEHOST_REQUIRE_PEERS=1
# Tests wait on daemons, sockets and child programs for part of their time: two at a time per
# processor keeps the processors busy (on two cores: the plain tests 151 s -> 127 s, the
# ASan+UBSan tests 555 s -> 503 s)
test_jobs=$(( 2 * $(nproc) ))
status=0
start=$(date +%s)
# CI builds carry line tables only (-g1): enough for backtraces and sanitizer reports; test
# sources carry none, a failing test naming its file and line through GoogleTest. Libraries
# and programs are unity builds (batches of sources per translation unit: the headers are
# parsed once per batch)
ci_flags=(-DDCEHOST_DEBUG_INFO=lines -DDCEHOST_TEST_DEBUG_INFO=none -DDCEHOST_UNITY=ON)
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

stage_start=$start
stage_done() {  # stage name
  local now
  now=$(date +%s)
  echo "=== time $1: $((now - stage_start))s"
  stage_start=$now
}

passed=0
failed=0
skipped=0
# CTest starts the tests it knows to be long first when it has their times from an earlier
# run (Testing/Temporary/CTestCostData.txt); without them it starts tests in the order they
# were added, and the few long ones, added last, run alone at the end of the stage. A stage
# takes the times the stage before it measured: the same tests, in the same proportions.
costs_from() {  # earlier variant, this variant
  local from="build/$1/Testing/Temporary/CTestCostData.txt" to="build/$2/Testing/Temporary"
  [ -f "$from" ] || return 0
  mkdir -p "$to"
  cp "$from" "$to/CTestCostData.txt"
}
run_ctest() {  # build directory under build/, extra ctest args...
  local variant=$1; shift
  local log="build/ctest-$variant.log"
  echo "=== tests: $variant"
  ctest --test-dir "build/$variant" --output-on-failure -j "$test_jobs" --timeout 300 "$@" 2>&1 | tee "$log" \
    || status=1
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  # "NN% tests passed, F tests failed out of T"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$line" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  fi
  # a skip is only for what no package gives (root, the kernel's namespaces); ctest lists them
  local s
  s=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$log" || true)
  skipped=$((skipped + s))
}

echo "=== format"
# scripts/check-format.sh --fix rewrites the files it lists
bash scripts/check-format.sh --summary --fail || { echo "format: files drift from .clang-format"; status=1; }
stage_done format

# The plain build is made with clang (about half of GCC's CPU for this tree), warnings as
# errors; GCC's warnings are checked by the ThreadSanitizer stage's build below. It builds the
# benchmarks too (not run here), so that none of them stops building unseen.
BUILD_DIR="$top/build/ci-plain" bash scripts/build.sh plain "${ci_flags[@]}" "${clang[@]}" -DDCEHOST_BENCH=ON
stage_done plain-build
run_ctest ci-plain
stage_done plain-tests

# The ASan+UBSan build is made with clang and libFuzzer's coverage (-DDCEHOST_FUZZ=ON): the
# fuzz stage runs the fuzz targets of this build instead of compiling the tree once more.
# Warnings are checked by the plain build (-Werror).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bash scripts/build.sh address "${ci_flags[@]}" "${clang[@]}" -DDCEHOST_FUZZ=ON -DDCEHOST_WERROR=OFF
stage_done address-build
costs_from ci-plain address
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest address -LE no-asan
stage_done address-tests

# GCC, warnings as errors: the stage that keeps GCC's warnings in CI
TARGETS=dcehost_threaded_tests bash scripts/build.sh thread "${ci_flags[@]}" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DDCEHOST_WERROR=ON
stage_done thread-build
costs_from address thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest thread -L threaded
stage_done thread-tests

# the fuzz targets of the address build: each fuzzes for a few seconds, starting from its
# seeds (their replay is a test of the address stage, so it is not repeated here); a crash,
# leak or failing seed fails the run. The seed is fixed (CI_FUZZ_SEED) so that a failure
# here is one anyone can repeat; finding new faults is the work of the long runs in
# docs/testing.md
echo "=== fuzz"
FUZZ_BUILD=0 FUZZ_REPLAY=0 FUZZ_DIR="$top/build/address" FUZZ_SEED=${CI_FUZZ_SEED:-1} \
  bash scripts/fuzz.sh "${CI_FUZZ_SECONDS:-5}" 2>&1 | tee build/fuzz.log || status=1
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
line=$(grep -E '^fuzz: [0-9]+ clean, [0-9]+ failed$' build/fuzz.log | tail -1 || true)
if [ -n "$line" ]; then
  passed=$((passed + $(sed -E 's/^fuzz: ([0-9]+) clean.*/\1/' <<<"$line")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")))
fi
stage_done fuzz

echo "=== all variants done in $(( $(date +%s) - start ))s"
[ $status -eq 0 ] || [ $failed -gt 0 ] || failed=1
echo "total: $passed passed, $failed failed, $skipped skipped (counted among the passed; see \"(Skipped)\" in build/ctest-*.log)"
exit $status
