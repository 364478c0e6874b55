#!/usr/bin/env bash
# Smoke test of the pages in a real X server with a window manager: starts
# the program with the simulated scanner preloaded (four colour sheets),
# opens and scans with the keyboard, turns, moves and deletes a page in the
# strip, saves all pages as one PDF through the save dialog and checks its
# pages, and chooses a profile. Screenshots go into the screenshot folder:
# thumbnails.png, save-dialog.png, profiles.png.
#   smoke_pages_x11.sh <SavrinUtility> <libScannerSim.so> <screenshot folder>
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/../common/testtime.sh"
program=$1
sim=$2
shots=$3

work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "pages smoke test: $*" >&2; exit 1; }
wait_for() { testtime_wait_for "$@"; }
settle() { sleep "$(awk -v b="$1" -v s="$TESTTIME_SCALE" 'BEGIN { print b * s }')"; }

for tool in Xvfb openbox xwininfo; do
  command -v "$tool" >/dev/null || { echo "pages smoke test: $tool is not installed, skipped"; exit 77; }
done

# A copy of its own, colour at 200 dpi, two profiles (only chosen here,
# nothing is saved with them).
cp "$program" "$work/SavrinUtility"
printf '\x00\xc8\x00\x02\x00\x00\x00\x80\x07\x01' >"$work/utility.cfg"
mkdir -p "$work/tmp" "$work/out" "$shots"
cat >"$work/profiles.json" <<JSON
{"profiles": [
  {"name": "发票", "dpi": 300, "imageType": 0, "format": "pdf", "folder": "~/发票", "pattern": "发票_{日期}"},
  {"name": "彩色文档", "dpi": 200, "imageType": 2, "format": "tiff", "folder": "~/文档", "pattern": "文档_{日期}"}
]}
JSON
export TMPDIR="$work/tmp"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
export LC_ALL=C.UTF-8

display=""
for d in $(seq 161 230); do
  if [ ! -e "/tmp/.X11-unix/X$d" ] && [ ! -e "/tmp/.X$d-lock" ]; then display=":$d"; break; fi
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
wait_for 10 xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
openbox >/dev/null 2>&1 &
pids+=($!)
settle 0.5

unset QT_QPA_PLATFORM
cd "$work"
LD_PRELOAD="$sim" SCANSIM_SHEETS=4 ./SavrinUtility >"$work/stdout.txt" 2>"$work/stderr.txt" &
pids+=($!)
app_pid=$!

find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | awk 'NR == 1' || true; }
have_window() { [ -n "$(find_window "$1")" ]; }
# The window's own area on the screen (the frame of the window manager apart).
origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }'; }
shoot() { import -window "$1" "$shots/$2"; }
# As the screen shows the window, its open popups included.
shoot_screen() {
  local ox oy
  read -r ox oy < <(origin "$1")
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${ox}+${oy}" "$shots/$2"
}
click_at() { # window, x, y in the window
  local ox oy
  read -r ox oy < <(origin "$1")
  xdotool mousemove --sync $((ox + $2)) $((oy + $3)) click 1
}

wait_for 20 have_window 'Savrin阅读机' || fail "main window did not appear"
win=$(find_window 'Savrin阅读机')
xdotool windowactivate --sync "$win" 2>/dev/null || true
settle 0.5
xdotool key ctrl+o
settle 1 # the simulated scanner reports its paper
xdotool key F5
wait_for 60 test -f "$work/images/1/图像4_B.bmp" || fail "sheets were not delivered"
settle 1.5 # listed, thumbnails made, the scan has ended

# The first page in the strip: turned right, moved one down, then the
# second page deleted.
click_at "$win" 100 300
settle 0.3
xdotool key ctrl+r
settle 0.3
xdotool key ctrl+Down
settle 0.3
xdotool key Up Delete
settle 0.5
shoot "$win" thumbnails.png

# All seven pages as one PDF, through the save dialog.
xdotool key ctrl+a
settle 0.2
xdotool key ctrl+shift+s
wait_for 10 have_window '保存文档' || fail "save dialog did not appear"
dlg=$(find_window '保存文档')
settle 0.5
shoot "$dlg" save-dialog.png
# The folder field: its text replaced as the operator types it.
xdotool windowactivate --sync "$dlg" 2>/dev/null || true
xdotool key alt+Tab 2>/dev/null || true
xdotool windowactivate --sync "$dlg" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$dlg")"
folder_y=$(awk -v h="$HEIGHT" 'BEGIN { print int(h * 0.745) }')
click_at "$dlg" $((WIDTH / 2)) "$folder_y"
xdotool key ctrl+a
xdotool type --delay 10 "$work/out"
xdotool key Return
wait_for 30 test -f "$work/out/扫描文档.pdf" || fail "the PDF was not saved"
pages=$(grep -ac '/Type /Page\b' "$work/out/扫描文档.pdf" || true)
[ "$pages" = 7 ] || fail "the PDF has $pages pages instead of 7"
wait_for 10 have_window '提示' || fail "no report of the saved PDF"
settle 0.3
xdotool key Return
settle 0.5

# The profiles beside the page tab, the list open.
eval "$(xdotool getwindowgeometry --shell "$win")"
click_at "$win" $((WIDTH - 265)) 112 # the list of profiles, left of its two buttons
settle 0.5
shoot_screen "$win" profiles.png
xdotool key Down Return
settle 1
[ "$(od -An -tx1 -N2 "$work/utility.cfg" | tr -d " \n")" = "012c" ] || fail "choosing the profile did not set 300 dpi"

kill -0 "$app_pid" || fail "the program ended early"
echo "screenshots in $shots"
