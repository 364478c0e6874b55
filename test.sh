#!/usr/bin/env bash
# Builds the project and runs every test: a normal build, then the same suite
# under AddressSanitizer + UndefinedBehaviorSanitizer (leak checking on) and
# under ThreadSanitizer, then a bounded fuzz run when clang is available.
# Exits non-zero if anything fails.
#
# SAVRIN_TEST_TIME_SCALE (default 2 here) stretches every wait's ceiling in
# the tests; the sanitizer builds raise it further by themselves.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
scripts/deps.sh test

jobs=$(nproc)
test_jobs=$((jobs + (jobs < 4 ? jobs : 4)))
supp="$top/tests/sanitizers"
status=0
started=$(date +%s)
first_try_failures=()

# Compiler output is reused across the configurations' rebuilds and across
# clones in other folders: paths below the source tree are hashed relative.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$top}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
  [ -n "${HOME:-}" ] || export CCACHE_DIR="${CCACHE_DIR:-$top/.ccache}"
fi
export SAVRIN_TEST_TIME_SCALE="${SAVRIN_TEST_TIME_SCALE:-2}"

run_config() { # name, cmake args...
  local dir="$1"; shift
  local t0; t0=$(date +%s)
  echo "=== $dir: configure and build"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j"$jobs"
  local t1; t1=$(date +%s)
  echo "=== $dir: tests (built in $((t1 - t0)) s)"
  # Many tests wait on the simulated scanner's protocol times rather than
  # compute: a few more at once than there are cores keeps the cores busy
  # (not many more: a sanitizer build's 600 dpi sheets take gigabytes).
  local rc=0
  (cd "$dir" && ctest --output-on-failure -j"$test_jobs" --timeout 900) || rc=$?
  if [ $rc -ne 0 ]; then
    # A test that failed is run once more, alone, and must then pass. Its
    # first failure stays in the output and in the closing summary: the
    # retry lets an occasional failure be seen rather than hidden.
    local failed
    failed=$(cut -d: -f2- "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | tr '\n' ' ')
    first_try_failures+=("$dir: $failed")
    echo "=== $dir: failed at the first try: $failed; running them once more"
    (cd "$dir" && ctest --output-on-failure --rerun-failed --timeout 900) || { echo "=== $dir: tests FAILED"; return 1; }
  fi
  echo "=== $dir: tests passed ($(($(date +%s) - t1)) s)"
}

export QT_QPA_PLATFORM=offscreen

run_config build || status=1

ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  run_config build-asan -DSAVRIN_SANITIZE=address -DSAVRIN_BUILD_BENCH=OFF || status=1

TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
  run_config build-tsan -DSAVRIN_SANITIZE=thread -DSAVRIN_BUILD_BENCH=OFF || status=1

if command -v clang++ >/dev/null; then
  echo "=== build-fuzz: bounded fuzz run of the image steps and the eSCL requests"
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAVRIN_BUILD_FUZZ=ON \
       -DSAVRIN_SANITIZE=address -DSAVRIN_BUILD_GUI=OFF -DSAVRIN_BUILD_BENCH=OFF >build-fuzz.configure.log 2>&1 \
     && cmake --build build-fuzz -j"$jobs" --target image_fuzzer escl_request_fuzzer; then
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" scripts/fuzz.sh build-fuzz 60 || status=1
  else
    cat build-fuzz.configure.log; status=1
  fi
fi

echo "=== $(($(date +%s) - started)) s in all"
if [ ${#first_try_failures[@]} -eq 0 ]; then
  echo "No test failed at its first try."
else
  echo "Failed at the first try:"
  printf '  %s\n' "${first_try_failures[@]}"
fi
if [ $status -eq 0 ]; then echo "ALL TEST CONFIGURATIONS PASSED"; else echo "SOME TEST CONFIGURATION FAILED"; fi
exit $status
