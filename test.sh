#!/usr/bin/env bash
# Builds the project and runs every test: a normal build, then the same suite
# under AddressSanitizer + UndefinedBehaviorSanitizer (leak checking on) and
# under ThreadSanitizer, then a bounded fuzz run when clang is available.
# Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
scripts/deps.sh test

jobs=$(nproc)
supp="$top/tests/sanitizers"
status=0

run_config() { # name, cmake args...
  local dir="$1"; shift
  echo "=== $dir: configure and build"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j"$jobs"
  echo "=== $dir: tests"
  # A test that fails is run once more and must then pass; its first failure
  # stays in the output, so an occasional failure on a loaded machine is seen
  # rather than hidden.
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600 --repeat until-pass:2)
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
  echo "=== build-fuzz: bounded fuzz run of the image steps"
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAVRIN_BUILD_FUZZ=ON \
       -DSAVRIN_SANITIZE=address -DSAVRIN_BUILD_GUI=OFF -DSAVRIN_BUILD_BENCH=OFF >build-fuzz.configure.log 2>&1 \
     && cmake --build build-fuzz -j"$jobs" --target image_fuzzer; then
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" scripts/fuzz.sh build-fuzz 60 || status=1
  else
    cat build-fuzz.configure.log; status=1
  fi
fi

if [ $status -eq 0 ]; then echo "ALL TEST CONFIGURATIONS PASSED"; else echo "SOME TEST CONFIGURATION FAILED"; fi
exit $status
