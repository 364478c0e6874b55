#!/usr/bin/env bash
# Smoke test in a real X server: starts the program with the simulated
# scanner preloaded (three sheets in the tray), clicks Open and Start with
# real input events, waits for the sheets, closes the device, opens the
# settings dialog and saves screenshots of the window and the dialog.
#   smoke_x11.sh <SavrinUtility> <libScannerSim.so> <screenshot folder>
set -euo pipefail
program=$1
sim=$2
shots=$3

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program writes images/ and utility.cfg beside itself: run a copy of its
# own. Its single-instance guard lives in a temporary folder of its own too.
cp "$program" "$work/SavrinUtility"
mkdir -p "$work/tmp" "$shots"
export TMPDIR="$work/tmp"

# xdotool matches the Chinese window titles only in a UTF-8 locale.
export LC_ALL=C.UTF-8

fail() { echo "smoke test: $*" >&2; exit 1; }

# wait_for <tenths of a second> <command...>
wait_for() {
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

display=""
for d in $(seq 91 160); do
  if [ ! -e "/tmp/.X11-unix/X$d" ] && [ ! -e "/tmp/.X$d-lock" ]; then display=":$d"; break; fi
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
wait_for 100 xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"

unset QT_QPA_PLATFORM
cd "$work"
LD_PRELOAD="$sim" SCANSIM_SHEETS=3 SCANSIM_REFILL=0 ./SavrinUtility >"$work/stdout.txt" 2>"$work/stderr.txt" &
app_pid=$!

find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
have_window() { [ -n "$(find_window "$1")" ]; }
wait_for 200 have_window 'Savrin阅读机' || fail "main window did not appear"
win=$(find_window 'Savrin阅读机')
eval "$(xdotool getwindowgeometry --shell "$win")"
win_x=$X; win_y=$Y; win_w=$WIDTH

# The six buttons share the top row: margins 10, spacing 6, equal widths.
click_button() { # index 0..5
  local bw=$(( (win_w - 20 - 5 * 6) / 6 ))
  local x=$(( win_x + 10 + $1 * (bw + 6) + bw / 2 ))
  local y=$(( win_y + 30 ))
  xdotool mousemove --sync "$x" "$y" click 1
}

sleep 0.5
click_button 0 # 打开
sleep 1        # the simulated scanner reports its paper
click_button 1 # 开始扫描
wait_for 600 test -f "$work/images/1/图像3_B.bmp" || fail "sheets were not delivered"
sleep 1.5 # the last sheet is shown in both views
import -window root -crop "${WIDTH}x${HEIGHT}+${win_x}+${win_y}" "$shots/mainwindow.png"

click_button 3 # 关闭
sleep 0.5
click_button 4 # 设置
wait_for 100 have_window '扫描设置' || fail "settings dialog did not appear"
sleep 0.5
dlg=$(find_window '扫描设置')
eval "$(xdotool getwindowgeometry --shell "$dlg")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$shots/settings.png"

for n in 1 2 3; do
  for side in F B; do
    [ -s "$work/images/1/图像${n}_${side}.bmp" ] || fail "missing 图像${n}_${side}.bmp"
  done
done
kill -0 "$app_pid" || fail "the program ended early"
echo "screenshots in $shots"
