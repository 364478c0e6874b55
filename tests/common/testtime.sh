# testtime.sh: the suite's one time scale for the shell tests (source it).
# A test waits for an event (a file, a process, a line in a log) and gives up
# only after a generous ceiling: that ceiling is a base time in seconds times
# the scale, so that a slow or loaded machine, or a sanitizer build, waits
# longer instead of failing. The scale is SAVRIN_TEST_TIME_SCALE (a number,
# e.g. 4 on a slow machine; 1 when unset) times SAVRIN_TEST_SANITIZER_FACTOR
# (set by CMake in the tests' environment: 1, 3 under AddressSanitizer, 6
# under ThreadSanitizer), as testtime.h does for the C++ tests.
#
#   testtime_seconds BASE          the scaled ceiling in whole seconds (>= 1)
#   testtime_wait_for BASE CMD...  runs CMD every 0.1 s until it succeeds
#                                  (status 0) or the ceiling passes (status 1)
#   testtime_wait_pid BASE PID     waits until process PID has ended (0) or the
#                                  ceiling passes (1); PID need not be a child

testtime_number() { # a number from 1 to 1000, else 1
  awk -v v="${1:-1}" 'BEGIN { if (v ~ /^[0-9]+([.][0-9]+)?$/ && v >= 1 && v <= 1000) print v; else print 1 }'
}
TESTTIME_SCALE=$(awk -v a="$(testtime_number "${SAVRIN_TEST_TIME_SCALE:-1}")" \
                     -v b="$(testtime_number "${SAVRIN_TEST_SANITIZER_FACTOR:-1}")" 'BEGIN { print a * b }')

testtime_seconds() {
  awk -v base="$1" -v s="$TESTTIME_SCALE" 'BEGIN { v = base * s; n = int(v); if (n < v) n++; if (n < 1) n = 1; print n }'
}

testtime_wait_for() {
  local base=$1; shift
  local end=$(( ${EPOCHREALTIME/./} + $(testtime_seconds "$base") * 1000000 ))
  while :; do
    "$@" && return 0
    [ "${EPOCHREALTIME/./}" -lt "$end" ] || return 1
    sleep 0.1
  done
}

testtime_gone() { ! kill -0 "$1" 2>/dev/null; }
testtime_wait_pid() { testtime_wait_for "$1" testtime_gone "$2"; }
