#!/usr/bin/env bash
# Runs tst_dialogfit on a 1366 x 768 X server with a window manager, once for
# every scale factor the program is used with.
#   dialogfit_x11.sh <tst_dialogfit> <screenshot folder>
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/../common/testtime.sh"
test_bin=$1
shots=$2

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "dialog fit: $*" >&2; exit 1; }

# The program keeps its files beside itself: a copy of its own, and a
# runtime folder of its own for the single-instance guard.
cp "$test_bin" "$work/tst_dialogfit"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work" LC_ALL=C.UTF-8

# The server picks a free display itself and names it: no race with other
# servers started at the same time.
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
testtime_wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
testtime_wait_for 20 xdpyinfo >/dev/null 2>&1 || fail "Xvfb does not answer on $DISPLAY"
# The manager has taken the screen once it names itself on the root window.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
start_wm() {
  openbox "$@" >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  testtime_wait_for 30 wm_ready
}
# A manager that lost the screen to a client of another server that took
# our display for its own is replaced once; what it said is shown.
if ! start_wm; then
  echo "openbox did not take the screen at first:" >&2
  cat "$work/openbox.log" >&2
  kill "$wm_pid" 2>/dev/null || true
  start_wm --replace || { cat "$work/openbox.log" >&2; fail "openbox did not start"; }
fi

export QT_QPA_PLATFORM=xcb
status=0
for scale in 1 1.25 1.5 2; do
  echo "=== scale $scale"
  (cd "$work" && QT_SCALE_FACTOR=$scale ./tst_dialogfit "$shots") || status=1
done
exit $status
