#!/usr/bin/env bash
# cli_test.sh PROGRAM: savrin-scan against the simulated scanner.
set -uo pipefail
prog=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Bad options: exit status 2 and a clear message.
for args in "--type sepia" "--resolution 250" "--threshold 0" "--threshold 255" "--scans 0" "--frobnicate" "--output"; do
  $prog $args >"$work/out" 2>"$work/err"
  [ $? -eq 2 ] || fail "'$args' should exit 2"
  grep -q "savrin-scan:" "$work/err" || fail "'$args' gave no message"
done
$prog --help | grep -q -- "--double-feed" || fail "--help lists the options"

# Three colour sheets at 300 dpi: one line per sheet, six files.
SCANSIM_SHEETS=3 $prog --resolution 300 --type colour --output "$work/out1" >"$work/log1" 2>&1 \
  || { cat "$work/log1"; fail "colour scan"; }
cat "$work/log1"
[ "$(grep -c '^sheet [0-9]*: ' "$work/log1")" -eq 3 ] || fail "one line per sheet"
[ "$(ls "$work/out1" | wc -l)" -eq 6 ] || fail "six files"
[ -f "$work/out1/图像3_B.bmp" ] || fail "file names"
head -c 2 "$work/out1/图像1_F.bmp" | grep -q BM || fail "BMP files"

# A second run into the same folder never overwrites: numbering goes on.
before=$(md5sum "$work/out1/图像1_F.bmp")
SCANSIM_SHEETS=2 $prog --side front --type bw --threshold auto --output "$work/out1" >"$work/log2" 2>&1 \
  || { cat "$work/log2"; fail "second scan"; }
[ -f "$work/out1/图像5_F.bmp" ] && [ ! -f "$work/out1/图像5_B.bmp" ] || fail "numbering continues, front only"
[ "$before" = "$(md5sum "$work/out1/图像1_F.bmp")" ] || fail "earlier sheet overwritten"

# An empty tray: a bounded wait, said on the terminal, then status 1.
SCANSIM_SHEETS=0 $prog --paper-wait 1 --output "$work/out3" >"$work/log3" 2>&1
[ $? -eq 1 ] || fail "empty tray should exit 1"
grep -q "waiting up to 1 s" "$work/log3" && grep -q "no paper" "$work/log3" || fail "paper wait messages"
# Faults on demand from the environment, at the n-th sheet of the tray:
# the sheets before it are kept, the fault is named, status 1.
for c in "jam@3:2:paper jam" "double@2:1:double feed" "cover@1:0:upper cover is open" "unplug@2:1:connection to the scanner was lost"; do
  IFS=: read -r fault kept text <<<"$c"
  rm -rf "$work/f"
  SCANSIM_SHEETS=4 SCANSIM_FAULTS="$fault" timeout 60 $prog --output "$work/f" >"$work/logf" 2>&1
  st=$?
  [ $st -eq 1 ] || { cat "$work/logf"; fail "$fault: status $st, expected 1"; }
  grep -q "$text" "$work/logf" || { cat "$work/logf"; fail "$fault: no '$text'"; }
  [ "$(grep -c '^sheet [0-9]*: ' "$work/logf")" -eq "$kept" ] || { cat "$work/logf"; fail "$fault: $kept sheet(s) kept"; }
  [ "$(ls "$work/f" | grep -c '_F.bmp$')" -eq "$kept" ] || fail "$fault: $kept front file(s)"
done
# Double-feed faults only show while the check is on; a bad entry is named and ignored.
SCANSIM_SHEETS=3 SCANSIM_FAULTS="double@2,smudge@1,jam@9" $prog --double-feed off --output "$work/g" >"$work/logg" 2>&1 \
  || { cat "$work/logg"; fail "double feed with the check off"; }
[ "$(grep -c '^sheet [0-9]*: ' "$work/logg")" -eq 3 ] || fail "double feed off: all sheets"
grep -q "ignoring SCANSIM_FAULTS entry 'smudge@1'" "$work/logg" && grep -q "'jam@9'" "$work/logg" \
  || { cat "$work/logg"; fail "bad fault entries named"; }
echo "savrin-scan: all cases passed"
