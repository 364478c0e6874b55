#!/usr/bin/env bash
# Smoke test in a real X server: starts the program with the simulated
# scanner preloaded (three sheets in the tray, refilled a moment after it is
# empty), clicks Open and Start with real input events, photographs the
# status bar while the sheets come in, saves them into a folder that already
# holds one of their names (the save report), makes the scratch folder
# unwritable for a second scan (the error box), closes the device and opens
# the settings dialog. Screenshots of each go into the screenshot folder.
#   smoke_x11.sh <SavrinUtility> <libScannerSim.so> <screenshot folder>
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/../common/testtime.sh"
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
# The single-instance socket lives in the runtime folder: one of its own, so
# that parallel runs do not see each other.
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"

# xdotool matches the Chinese window titles only in a UTF-8 locale.
export LC_ALL=C.UTF-8

fail() { echo "smoke test: $*" >&2; exit 1; }

# wait_for <seconds> <command...>: polls until the command succeeds, within the scaled ceiling.
wait_for() { testtime_wait_for "$@"; }
# settle <seconds>: a pause for the window to draw or take input (not a wait
# for an event the script could see), longer on a slow machine.
settle() { sleep "$(awk -v b="$1" -v s="$TESTTIME_SCALE" 'BEGIN { print b * s }')"; }

display=""
for d in $(seq 91 160); do
  if [ ! -e "/tmp/.X11-unix/X$d" ] && [ ! -e "/tmp/.X$d-lock" ]; then display=":$d"; break; fi
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
wait_for 10 xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"

unset QT_QPA_PLATFORM
cd "$work"
LD_PRELOAD="$sim" SCANSIM_SHEETS=3 SCANSIM_REFILL=1 SCANSIM_RATE=15 ./SavrinUtility >"$work/stdout.txt" 2>"$work/stderr.txt" &
app_pid=$!

# The first match; awk reads to the end (head would leave xdotool writing into a
# closed pipe, a failed pipeline under pipefail, and set -e would end the script).
find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | awk 'NR == 1' || true; }
have_window() { [ -n "$(find_window "$1")" ]; }
wait_for 20 have_window 'Savrin阅读机' || fail "main window did not appear"
win=$(find_window 'Savrin阅读机')
eval "$(xdotool getwindowgeometry --shell "$win")"
win_x=$X; win_y=$Y; win_w=$WIDTH

# The six buttons share the row under the menu bar: margins 10, spacing 6, equal widths.
click_button() { # index 0..5
  local bw=$(( (win_w - 20 - 5 * 6) / 6 ))
  local x=$(( win_x + 10 + $1 * (bw + 6) + bw / 2 ))
  local y=$(( win_y + 56 )) # below the menu bar
  xdotool mousemove --sync "$x" "$y" click 1
}

settle 0.5
click_button 0 # 打开
settle 1        # the simulated scanner reports its paper
click_button 1 # 开始扫描
shoot_window() { import -window root -crop "${WIDTH}x${HEIGHT}+${win_x}+${win_y}" "$shots/$1"; }
wait_for 60 test -f "$work/images/1/图像1_B.bmp" || fail "first sheet was not delivered"
settle 0.3
shoot_window scanning.png # status bar: state, sheets in this scan, pages per minute
wait_for 60 test -f "$work/images/1/图像3_B.bmp" || fail "sheets were not delivered"
settle 1.5 # the last sheet is shown in both views, the scan has ended
shoot_window mainwindow.png

# Save all three into a folder that already has a file named like sheet 1.
target="$work/saved"
mkdir -p "$target"
echo "older scan" >"$target/图像1_F.bmp"
xdotool mousemove --sync $(( win_x + 40 )) $(( win_y + 300 )) click 1 # a page in the strip
xdotool key --window "$win" ctrl+a
settle 0.2
xdotool key --window "$win" ctrl+s
wait_for 10 have_window '保存到' || fail "folder dialog did not appear"
dlg=$(find_window '保存到')
settle 0.5
xdotool windowfocus --sync "$dlg" 2>/dev/null || true
xdotool type --delay 20 "$target"
xdotool key Return
wait_for 10 have_window '提示' || fail "save report did not appear"
settle 0.5
box=$(find_window '提示')
eval "$(xdotool getwindowgeometry --shell "$box")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$shots/save-report.png"
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool key Return # Yes: the next free names
wait_for 5 test -f "$target/图像4_F.bmp" || fail "sheet 1 was not saved under the next free name"
[ "$(cat "$target/图像1_F.bmp")" = "older scan" ] || fail "an existing file was overwritten"
[ -s "$target/图像2_B.bmp" ] && [ -s "$target/图像3_B.bmp" ] || fail "sheets 2 and 3 were not saved"
settle 0.5
xdotool key Return # 保存完成。
settle 0.5

# A second scan into a scratch folder that cannot take files: one error box.
mv "$work/images/1" "$work/images/1.kept"
echo "in the way" >"$work/images/1"
settle 1.5 # the tray is refilled, paper is reported
click_button 1 # 开始扫描
wait_for 30 have_window '错误' || fail "no error box for the failed write"
settle 0.5
box=$(find_window '错误')
eval "$(xdotool getwindowgeometry --shell "$box")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$shots/error-box.png"
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool key Return
settle 2 # the scan stops; later sheets fail without another box
[ "$(find_window '错误')" = "" ] || fail "more than one error box"
rm -f "$work/images/1"
mv "$work/images/1.kept" "$work/images/1"

click_button 3 # 关闭
settle 0.5
click_button 4 # 设置
wait_for 10 have_window '扫描设置' || fail "settings dialog did not appear"
settle 0.5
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
