#!/usr/bin/env bash
# simple_scan_test.sh LAUNCHER_SCRIPT BUILD_DIR
# simple-scan under Xvfb, started by scripts/with-simulated-scanner against
# the simulated scanner on the real libusb (umockdev's test bed): it lists
# the scanner (its debug output names the device, the window shows it) and
# does not abort. Skipped (77) without Xvfb or simple-scan, or where the
# test bed cannot run.
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/../common/testtime.sh"
script=$1; build=$2
work=$(mktemp -d)
xvfb=; app=
cleanup() {
  [ -n "$app" ] && kill -TERM "$app" 2>/dev/null && testtime_wait_pid 10 "$app"
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/simple-scan.log"; exit 1; }
for tool in Xvfb simple-scan; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# A free display: Xvfb picks it and writes its number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
testtime_wait_for 20 test -s "$work/display" || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(cat "$work/display")"

# A home of its own: settings in memory, nothing written elsewhere.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
  SAVRIN_BUILD_DIR="$build" SCANSIM_SHEETS=2 "$script" simple-scan -d >"$work/simple-scan.log" 2>&1 &
app=$!

listed() { grep -q 'Device: name="savrin:usb" vendor="Savrin" model="S600 Duplex"' "$work/simple-scan.log"; }
if ! testtime_wait_for 60 listed; then
  if grep -q "simulated scanner:" "$work/simple-scan.log"; then
    cat "$work/simple-scan.log"; echo "SKIP: the test bed cannot run here"; exit 77
  fi
  fail "simple-scan did not list the scanner"
fi
if command -v xdotool >/dev/null; then
  testtime_wait_for 30 xdotool search --name "Document Scanner" >/dev/null || fail "no simple-scan window"
fi
sleep 1
kill -0 "$app" 2>/dev/null || fail "simple-scan ended by itself"
grep -q -i "abort\|assertion" "$work/simple-scan.log" && fail "simple-scan aborted"
kill -TERM "$app"
testtime_wait_pid 20 "$app" || fail "simple-scan did not end on SIGTERM"
app=
echo "simple-scan lists the simulated scanner through the test bed"
