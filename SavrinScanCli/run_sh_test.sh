#!/usr/bin/env bash
# run_sh_test.sh RUN_SH: which program ./run.sh starts, with and without a
# display. Runs a copy of the script in a scratch tree whose build steps and
# programs are stand-ins, so nothing is built and no window is opened.
# Output is matched with here-strings: under pipefail, echo | grep -q fails
# whenever grep ends at its match before echo has written everything.
set -uo pipefail
run_sh=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/build/bin" "$tree/build/ScannerSim" "$work/path"
cp "$run_sh" "$tree/run.sh"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/deps.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/path/cmake"
printf 'SAVRIN_USB_VID:STRING=0xF055\nSAVRIN_USB_PID:STRING=0x5CA1\n' >"$tree/build/CMakeCache.txt"
printf '#!/bin/sh\necho "desktop program"\n' >"$tree/build/bin/SavrinUtility"
printf '#!/bin/sh\necho "savrin-scan $* in $(pwd)"\n' >"$tree/build/bin/savrin-scan"
: >"$tree/build/ScannerSim/libScannerSim.so" # preloading it fails harmlessly
chmod +x "$tree/scripts/deps.sh" "$work/path/cmake" "$tree/build/bin/"*
mkdir "$work/caller"
run() { (cd "$work/caller" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$work/path:$PATH" "$@" bash "$tree/run.sh" 2>/dev/null); }

# No display: the headless scan, said on one line, images in the caller's folder.
out=$(run) || fail "run.sh without a display: status $?"
echo "$out"
[ "$(grep -c 'No display' <<<"$out")" -eq 1 ] || fail "one line says why the headless scan runs"
grep -q "^savrin-scan  in $work/caller$" <<<"$out" || fail "savrin-scan runs in the caller's folder"
! grep -q "desktop program" <<<"$out" || fail "the desktop program started without a display"

# With an X or Wayland display: the desktop program, no such line.
for var in DISPLAY=:99 WAYLAND_DISPLAY=wayland-0; do
  out=$(run "$var") || fail "run.sh with $var: status $?"
  grep -q "desktop program" <<<"$out" && ! grep -q "No display" <<<"$out" || { echo "$out"; fail "with $var: the desktop program"; }
done
# --headless passes its options on.
out=$( (cd "$work/caller" && DISPLAY=:99 PATH="$work/path:$PATH" bash "$tree/run.sh" --headless --resolution 300 2>/dev/null) )
grep -q "^savrin-scan --resolution 300 in $work/caller$" <<<"$out" || { echo "$out"; fail "--headless passes its options"; }
echo "run.sh: all cases passed"
