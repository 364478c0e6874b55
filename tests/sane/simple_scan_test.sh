#!/usr/bin/env bash
# simple_scan_test.sh LAUNCHER_SCRIPT BUILD_DIR
# simple-scan under Xvfb, started by scripts/with-simulated-scanner against
# the simulated scanner on the real libusb (umockdev's test bed): it lists
# the scanner (its debug output names the device, the window shows it) and
# does not abort; with its page size set to A4, its Scan button gives an A4
# page. Skipped (77) without Xvfb or simple-scan, or where the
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

# A home of its own, with simple-scan's page size set to A4 (in tenths of a
# millimetre) in its settings file.
mkdir -p "$work/home/.config/glib-2.0/settings" "$work/runtime"
chmod 700 "$work/runtime"
printf '[org/gnome/simple-scan]\npaper-width=2100\npaper-height=2970\n' >"$work/home/.config/glib-2.0/settings/keyfile"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" \
  GSETTINGS_BACKEND=keyfile NO_AT_BRIDGE=1 SANE_DEBUG_SAVRIN=3 SAVRIN_BUILD_DIR="$build" SCANSIM_SHEETS=2 \
  "$script" simple-scan -d >"$work/simple-scan.log" 2>&1 &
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
  # The Scan button, at the left of the window's header bar (no window
  # manager: the window sits at the screen's top left corner).
  window=$(xdotool search --name "Document Scanner" | head -1)
  xdotool mousemove --window "$window" 60 26 click 1
  # 300 dpi, simple-scan's default: A4 is 2480 x 3508 pixels.
  a4() { grep -q "\[savrin\] sane_start: page of 2480 x 3508 pixels" "$work/simple-scan.log"; }
  testtime_wait_for 60 a4 || fail "simple-scan's A4 page size did not give an A4 page"
  grep -q "page-width=210" "$work/simple-scan.log" || fail "simple-scan did not set the page width"
fi
kill -0 "$app" 2>/dev/null || fail "simple-scan ended by itself"
grep -q -i "abort\|assertion" "$work/simple-scan.log" && fail "simple-scan aborted"
kill -TERM "$app"
testtime_wait_pid 20 "$app" || fail "simple-scan did not end on SIGTERM"
app=
echo "simple-scan lists the simulated scanner through the test bed"
