#!/usr/bin/env bash
# cli_test.sh PROGRAM: savrin-scan against the simulated scanner.
# Under the sanitizers (SAVRIN_TESTS_SANITIZED set) the lamp colours run one
# case per image type and lamp instead of every pairing; every other case
# runs in every build.
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/../tests/common/testtime.sh"
prog=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# The program, ended after a generous ceiling, so that a hang fails here with
# its log instead of at the test's time-out.
sc() { timeout "$(testtime_seconds 120)" "$prog" "$@"; }

# Bad options: exit status 2 and a clear message.
cd "$work"
for args in "--type sepia" "--resolution 250" "--threshold 0" "--threshold 255" "--scans 0" "--frobnicate" "--output" \
            "--output --resolution 300" "--type --side front" "--timeout 0"; do
  sc $args >"$work/out" 2>"$work/err"; st=$?
  [ $st -eq 2 ] || { cat "$work/err"; fail "'$args' should exit 2, not $st"; }
  grep -q "savrin-scan:" "$work/err" || { cat "$work/err"; fail "'$args' gave no message"; }
done
[ ! -e "$work/--resolution" ] || fail "a missing value swallowed the next option"
sc --type --side front >/dev/null 2>"$work/err"
grep -q "needs a value, not '--side'" "$work/err" || { cat "$work/err"; fail "the swallowed option is named"; }
cd - >/dev/null
help=$(sc --help)
grep -q -- "--double-feed" <<<"$help" || { echo "$help"; fail "--help lists the options"; }

# Three colour sheets at 300 dpi: one line per sheet, six files.
SCANSIM_SHEETS=3 sc --resolution 300 --type colour --output "$work/out1" >"$work/log1" 2>&1 \
  || { cat "$work/log1"; fail "colour scan"; }
cat "$work/log1"
[ "$(grep -c '^sheet [0-9]*: ' "$work/log1")" -eq 3 ] || fail "one line per sheet"
[ "$(ls "$work/out1" | wc -l)" -eq 6 ] || { ls "$work/out1"; fail "six files"; }
[ -f "$work/out1/图像3_B.bmp" ] || { ls "$work/out1"; fail "file names"; }
magic=$(head -c 2 "$work/out1/图像1_F.bmp")
[ "$magic" = BM ] || fail "BMP files: the file starts with '$magic'"

# A second run into the same folder never overwrites: numbering goes on.
before=$(md5sum "$work/out1/图像1_F.bmp")
SCANSIM_SHEETS=2 sc --side front --type bw --threshold auto --output "$work/out1" >"$work/log2" 2>&1 \
  || { cat "$work/log2"; fail "second scan"; }
[ -f "$work/out1/图像5_F.bmp" ] && [ ! -f "$work/out1/图像5_B.bmp" ] || { ls "$work/out1"; fail "numbering continues, front only"; }
[ "$before" = "$(md5sum "$work/out1/图像1_F.bmp")" ] || fail "earlier sheet overwritten"

# Two scans, the tray refilled in between: numbering runs on through both.
SCANSIM_SHEETS=2 SCANSIM_REFILL=1 sc --scans 2 --paper-wait 10 --output "$work/two-scans" >"$work/logs2" 2>&1 \
  || { cat "$work/logs2"; fail "two scans"; }
grep -q "^Scan 2 ended: 2 sheet(s)" "$work/logs2" && [ -f "$work/two-scans/图像4_B.bmp" ] \
  || { cat "$work/logs2"; fail "two scans: four sheets"; }
grep -q "^Summary: 8 page(s) kept from 4 sheet(s), " "$work/logs2" || { cat "$work/logs2"; fail "two scans: summary"; }

# An empty tray: a bounded wait, said on the terminal, then status 1.
SCANSIM_SHEETS=0 sc --paper-wait 1 --output "$work/out3" >"$work/log3" 2>&1; st=$?
[ $st -eq 1 ] || { cat "$work/log3"; fail "empty tray should exit 1, not $st"; }
grep -q "waiting up to 1 s" "$work/log3" && grep -q "no paper" "$work/log3" || { cat "$work/log3"; fail "paper wait messages"; }
# Faults on demand from the environment, at the n-th sheet of the tray:
# the sheets before it are kept, the fault is named, status 1. A sheet the
# scanner fed and that is not kept (pulled out of the cable half-read) is
# named lost on its own line and in the summary.
for c in "jam@3:2:-:paper jam" "double@2:1:-:double feed" "cover@1:0:-:upper cover is open" \
         "unplug@2:1:2:connection to the scanner was lost"; do
  IFS=: read -r fault kept lost text <<<"$c"
  rm -rf "$work/f"
  SCANSIM_SHEETS=4 SCANSIM_FAULTS="$fault" sc --output "$work/f" >"$work/logf" 2>&1
  st=$?
  [ $st -eq 1 ] || { cat "$work/logf"; fail "$fault: status $st, expected 1"; }
  grep -q "$text" "$work/logf" || { cat "$work/logf"; fail "$fault: no '$text'"; }
  [ "$(grep -c '^sheet [0-9]*: ' "$work/logf")" -eq "$kept" ] || { cat "$work/logf"; fail "$fault: $kept sheet(s) kept"; }
  [ "$(ls "$work/f" | grep -c '_F.bmp$')" -eq "$kept" ] || { ls "$work/f"; fail "$fault: $kept front file(s)"; }
  if [ "$lost" = - ]; then
    ! grep -q ' lost: ' "$work/logf" || { cat "$work/logf"; fail "$fault: no sheet was lost"; }
  else
    grep -q "^sheet $lost lost: ..*" "$work/logf" && grep -q "^Summary: .*; sheet $lost lost: ..*\.$" "$work/logf" \
      || { cat "$work/logf"; fail "$fault: sheet $lost named lost, with the reason, on its line and in the summary"; }
  fi
done
# An error right after a sheet that took its time: the scan waits for that
# sheet's pages, however long they take, and writes it.
SCANSIM_SHEETS=2 SCANSIM_RATE=20 SCANSIM_FAULTS=jam@2 sc --resolution 300 --type colour --output "$work/late" >"$work/late.log" 2>&1
st=$?
[ $st -eq 1 ] && grep -q "paper jam" "$work/late.log" && grep -q "^Summary: 2 page(s) kept from 1 sheet(s)" "$work/late.log" \
  && [ -f "$work/late/图像1_F.bmp" ] && [ -f "$work/late/图像1_B.bmp" ] || { cat "$work/late.log"; ls "$work/late"; fail "error after a slow sheet: status $st"; }
# Data arriving is progress: a sheet that takes longer than --timeout to come
# over a slow link (about 8 s at 1 MB/s) is not given up.
SCANSIM_SHEETS=1 SCANSIM_RATE=1 sc --timeout 5 --output "$work/slow" >"$work/slow.log" 2>&1 \
  || { cat "$work/slow.log"; fail "a slow sheet was given up"; }
[ -f "$work/slow/图像1_B.bmp" ] || { cat "$work/slow.log"; fail "the slow sheet was not written"; }
# Double-feed faults only show while the check is on; a bad entry is named and ignored.
SCANSIM_SHEETS=3 SCANSIM_FAULTS="double@2,smudge@1,jam@9" sc --double-feed off --output "$work/g" >"$work/logg" 2>&1 \
  || { cat "$work/logg"; fail "double feed with the check off"; }
[ "$(grep -c '^sheet [0-9]*: ' "$work/logg")" -eq 3 ] || { cat "$work/logg"; fail "double feed off: all sheets"; }
grep -q "ignoring SCANSIM_FAULTS entry 'smudge@1'" "$work/logg" && grep -q "'jam@9'" "$work/logg" \
  || { cat "$work/logg"; fail "bad fault entries named"; }
# Every BMP under a final name is complete: its header's file size is its size.
complete_bmps() {
  local f
  for f in "$1"/*.bmp; do
    [ -e "$f" ] || continue
    [ "$(od -An -tu4 -j2 -N4 "$f" | tr -d ' ')" = "$(stat -c %s "$f")" ] || { echo "truncated: $f"; return 1; }
  done
}
no_temporaries() { [ -z "$(find "$1" -name '.*.part' -print -quit)" ]; }
# Starts a slow scan of 20 sheets in the background into $1 (log $1.log), waits for two sheets.
start_slow_scan() {
  SCANSIM_SHEETS=20 SCANSIM_RATE=20 $prog --output "$1" >"$1.log" 2>&1 &
  pid=$!
  testtime_wait_for 30 grep -q '^sheet 2: ' "$1.log" && return 0
  kill -KILL $pid 2>/dev/null; cat "$1.log"; fail "slow scan did not get going"
}
# Waits for the background run $pid to end (its status in $st), or fails with its log $1.
end_of() {
  testtime_wait_pid 30 $pid || { kill -KILL $pid; cat "$1"; fail "the program did not end"; }
  wait $pid; st=$?
}

# Ctrl-C and SIGTERM: the scanner is stopped, what is written is complete, the
# kept sheets are named, status 128 + signal.
for c in INT:130 TERM:143; do
  sig=${c%:*}; want=${c#*:}
  start_slow_scan "$work/sig$sig"
  kill -s "$sig" $pid
  log="$work/sig$sig.log"
  end_of "$log"
  [ $st -eq "$want" ] || { cat "$log"; fail "SIG$sig: status $st, expected $want"; }
  grep -q "Interrupted by SIG$sig: kept 图像1 to 图像[0-9]*\." "$log" || { cat "$log"; fail "SIG$sig: kept sheets said"; }
  kept=$(ls "$work/sig$sig" | grep -c '_F.bmp$')
  [ "$kept" -ge 2 ] && [ "$kept" -lt 20 ] || { cat "$log"; fail "SIG$sig: $kept sheets kept, scan not stopped"; }
  [ "$(grep -c '^sheet [0-9]*: ' "$log")" -eq "$kept" ] || { cat "$log"; ls "$work/sig$sig"; fail "SIG$sig: a line for every kept sheet, and only those"; }
  complete_bmps "$work/sig$sig" || fail "SIG$sig: truncated file kept"
  no_temporaries "$work/sig$sig" || { ls -A "$work/sig$sig"; fail "SIG$sig: temporary file left"; }
done

# SIGKILL cannot be handled: no truncated file under a final name all the same,
# and the next run removes what the killed one left (but not the files of a
# run that is still alive), then numbers after the complete sheets.
start_slow_scan "$work/kill"
kill -KILL $pid; end_of "$work/kill.log"
complete_bmps "$work/kill" || fail "SIGKILL: truncated file under a final name"
kept=$(ls "$work/kill" | grep -c '_F.bmp$')
true & dead=$!; wait $dead
printf 'x' >"$work/kill/.savrin-scan-$dead-1.part"
printf 'x' >"$work/kill/..savrin-scan-$dead-2.part.AbC123.part"
printf 'y' >"$work/kill/.savrin-scan-$$-1.part"
SCANSIM_SHEETS=1 sc --output "$work/kill" >"$work/kill2.log" 2>&1 || { cat "$work/kill2.log"; fail "run after SIGKILL"; }
grep -q "Removed [0-9]* unfinished file(s)" "$work/kill2.log" || { cat "$work/kill2.log"; fail "stale files reported"; }
[ ! -e "$work/kill/.savrin-scan-$dead-1.part" ] && [ ! -e "$work/kill/..savrin-scan-$dead-2.part.AbC123.part" ] \
  || { ls -A "$work/kill"; fail "stale temporary file of a dead run kept"; }
[ -e "$work/kill/.savrin-scan-$$-1.part" ] || { ls -A "$work/kill"; fail "temporary file of a live run removed"; }
rm -f "$work/kill/.savrin-scan-$$-1.part"
no_temporaries "$work/kill" || { ls -A "$work/kill"; fail "temporary files left after the next run"; }
[ -f "$work/kill/图像$((kept + 1))_F.bmp" ] || { ls "$work/kill"; fail "numbering after the killed run"; }

# Two runs into one folder at the same time: no sheet overwrites another.
mkdir "$work/two"
SCANSIM_SHEETS=8 SCANSIM_RATE=100 sc --output "$work/two" >"$work/two1.log" 2>&1 & p1=$!
SCANSIM_SHEETS=8 SCANSIM_RATE=100 sc --output "$work/two" >"$work/two2.log" 2>&1 & p2=$!
wait $p1 || { cat "$work/two1.log"; fail "first of two runs"; }
wait $p2 || { cat "$work/two2.log"; fail "second of two runs"; }
[ "$(ls "$work/two" | wc -l)" -eq 32 ] || { ls "$work/two"; fail "two runs: 32 files"; }
names=$(cat "$work/two1.log" "$work/two2.log" | grep -o '图像[0-9]*_F.bmp' | sort -u | wc -l)
[ "$names" -eq 16 ] || { cat "$work/two1.log" "$work/two2.log"; fail "two runs reported the same name twice"; }

# A folder that cannot be written: said before any sheet is fed, status 1.
if [ "$(id -u)" -eq 0 ]; then ro=/sys/kernel; else mkdir "$work/ro"; chmod 555 "$work/ro"; ro="$work/ro"; fi
SCANSIM_SHEETS=2 sc --output "$ro" >"$work/ro.log" 2>&1; st=$?
[ $st -eq 1 ] || { cat "$work/ro.log"; fail "unwritable folder: status $st"; }
grep -q "cannot write into the output folder" "$work/ro.log" && ! grep -q "Scanning" "$work/ro.log" \
  || { cat "$work/ro.log"; fail "unwritable folder checked before the scan"; }

# A full disk (a file-size limit below one page): the first failed write stops
# the scanner, the sheets not kept are named, no file is left behind.
(ulimit -f 1000; SCANSIM_SHEETS=10 exec timeout "$(testtime_seconds 120)" "$prog" --output "$work/full" >"$work/full.log" 2>&1); st=$?
[ $st -eq 1 ] || { cat "$work/full.log"; fail "full disk: status $st"; }
grep -q "File too large" "$work/full.log" && grep -q "scanned but not kept" "$work/full.log" \
  || { cat "$work/full.log"; fail "full disk messages"; }
! grep -q '^sheet [0-9]*: ' "$work/full.log" || { cat "$work/full.log"; fail "full disk: a sheet reported as written"; }
read_sheets=$(sed -n 's/^Scan 1 ended: \([0-9]*\) sheet(s).*/\1/p' "$work/full.log")
[ -n "$read_sheets" ] && [ "$read_sheets" -lt 10 ] || { cat "$work/full.log"; fail "full disk: the scan went on"; }
[ -z "$(ls -A "$work/full")" ] || { ls -A "$work/full"; fail "full disk: files left"; }

# A lost connection: every sheet the library read before is still written.
SCANSIM_SHEETS=6 SCANSIM_FAULTS=unplug@5 sc --resolution 300 --type colour --output "$work/lost" >"$work/lost.log" 2>&1
st=$?
[ $st -eq 1 ] && [ "$(ls "$work/lost" | grep -c '_F.bmp$')" -eq 4 ] || { cat "$work/lost.log"; fail "lost connection: the four sheets read"; }
complete_bmps "$work/lost" || fail "lost connection: truncated file"
# The lamp colour: red ink vanishes under the red lamp in grey and in
# black-and-white, stays dark under the white and the blue lamp; black ink
# stays black under every lamp.
if command -v convert >/dev/null; then
  mkdir "$work/forms"
  convert -size 210x297 xc:white -fill 'rgb(240,40,40)' -draw 'rectangle 20,50 90,150' \
          -fill black -draw 'rectangle 120,50 190,150' "$work/forms/form.png"
  mean() { convert "$1" -crop 200x200+$2 +repage -colorspace Gray -format '%[fx:mean]' info:; }
  check() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }
  cases=("grey red 0.85 1 0 0.2" "grey white 0 0.45 0 0.2" "grey blue 0 0.3 0 0.2" "bw red 0.95 1 0 0.05" "bw white 0 0.05 0 0.05")
  # Under the sanitizers each lamp and each image type once.
  [ -z "${SAVRIN_TESTS_SANITIZED:-}" ] || cases=("${cases[0]}" "${cases[2]}" "${cases[4]}")
  for c in "${cases[@]}"; do
    read -r type lamp rlo rhi blo bhi <<<"$c"
    rm -rf "$work/lamp"
    SCANSIM_SHEETS=1 SCANSIM_IMAGES="$work/forms" sc --type "$type" --lamp "$lamp" --output "$work/lamp" >"$work/lamp.log" 2>&1 \
      || { cat "$work/lamp.log"; fail "lamp $lamp scan"; }
    red=$(mean "$work/lamp/图像1_F.bmp" 333+687); black=$(mean "$work/lamp/图像1_F.bmp" 1120+687)
    check "$red" "$rlo" "$rhi" || fail "$type, $lamp lamp: red ink at $red, expected $rlo..$rhi"
    check "$black" "$blo" "$bhi" || fail "$type, $lamp lamp: black ink at $black, expected $blo..$bhi"
  done
else
  echo "ImageMagick missing: lamp colour cases skipped"
fi
echo "savrin-scan: all cases passed"
