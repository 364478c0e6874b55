#!/usr/bin/env bash
# scanimage_test.sh BACKEND_DIR LIBRARY_DIR SIMULATOR CLI COMPARE OUT [RUNTIME]
# Debian's scanimage with the backend and the simulated scanner: listing,
# options, the frontend's own backend test, batches in every mode and
# source against the library's BMP pages (written by savrin-scan for the
# same sheets), cancel by Ctrl-C and an empty tray. RUNTIME is a sanitizer
# runtime to load ahead of everything (scanimage itself is not instrumented).
# Under a sanitizer (RUNTIME given, or SAVRIN_TESTS_SANITIZED set) the batches
# are each mode in duplex and each single source once; every resolution and
# pairing is compared in the normal build.
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/../common/testtime.sh"
backend=$1; libdir=$2; sim=$3; cli=$4; compare=$5; out=$6; runtime=${7:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
mkdir -p "$out" "$work/cfg" "$work/cwd"
echo savrin >"$work/cfg/dll.conf"
# Leaks are checked in process (sane_backend_tests); here the host is not ours.
[ -n "$runtime" ] && export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

# scanimage, from an empty folder that must stay empty.
scan() {
  (cd "$work/cwd" && SANE_CONFIG_DIR="$work/cfg" LD_LIBRARY_PATH="$backend:$libdir" \
     LD_PRELOAD="${runtime:+$runtime:}$sim" timeout "$(testtime_seconds 120)" scanimage "$@")
}

scan -L >"$out/scanimage-L.txt" 2>&1 || fail "scanimage -L"
cat "$out/scanimage-L.txt"
grep -q "device \`savrin:usb' is a Savrin S600 Duplex sheetfed scanner" "$out/scanimage-L.txt" || fail "listed"

scan -A >"$out/scanimage-A.txt" 2>&1 || fail "scanimage -A"
cat "$out/scanimage-A.txt"
for line in "--source ADF Front|ADF Back|ADF Duplex \[ADF Duplex\]" "--mode Lineart|Gray|Color \[Gray\]" \
            "--resolution 200|300|600dpi \[200\]" "--threshold 1..254 (in steps of 1) \[inactive\]" \
            "--threshold-auto\[=(yes|no)\] \[inactive\]" "--dropout None|Red|Green|Blue \[None\]" \
            "--double-feed\[=(yes|no)\] \[yes\]" "--page-loaded\[=(yes|no)\] \[yes\] \[hardware\]" \
            "--cover-open\[=(yes|no)\] \[no\] \[hardware\]" "--paper-size Auto|A4|A5|Letter|Legal|Custom \[Auto\]" \
            "--preview\[=(yes|no)\] \[no\]" "-x 0..219.456mm \[219.456\]" "-y 0..431.8mm \[431.8\]"; do
  grep -q -e "$line" "$out/scanimage-A.txt" || fail "option line: $line"
done
# Whole, not piped into grep -q: under pipefail, scanimage still writing when
# grep ends at its match would fail the pipeline.
lineart=$(scan -A --mode Lineart 2>&1)
grep -q -e "--threshold 1..254 (in steps of 1) \[128\]" <<<"$lineart" || { echo "$lineart"; fail "threshold active in Lineart"; }

SCANSIM_SHEETS=10 scan -T >"$out/scanimage-T.txt" 2>&1 || { cat "$out/scanimage-T.txt"; fail "scanimage -T"; }
cat "$out/scanimage-T.txt"
grep -q "FAIL" "$out/scanimage-T.txt" && fail "scanimage -T reports a failure"
grep -q "stepped read, 3 bytes.*PASS" "$out/scanimage-T.txt" || fail "scanimage -T ran its reads"

# Batches: every mode and source at 200 dpi, every mode in duplex at 300
# and 600 dpi; two sheets each. Under a sanitizer: every mode in duplex, every
# single source, one of them at 300 dpi (the same frame code at the larger
# sizes, whose pixel comparison is what costs there).
cases="Lineart,ADF_Duplex,200 Lineart,ADF_Front,200 Lineart,ADF_Back,200
       Gray,ADF_Duplex,200 Gray,ADF_Front,200 Gray,ADF_Back,200
       Color,ADF_Duplex,200 Color,ADF_Front,200 Color,ADF_Back,200
       Lineart,ADF_Duplex,300 Gray,ADF_Duplex,300 Color,ADF_Duplex,300
       Lineart,ADF_Duplex,600 Gray,ADF_Duplex,600 Color,ADF_Duplex,600"
if [ -n "$runtime" ] || [ -n "${SAVRIN_TESTS_SANITIZED:-}" ]; then
  cases="Lineart,ADF_Duplex,200 Gray,ADF_Duplex,300 Color,ADF_Duplex,200 Lineart,ADF_Back,200 Gray,ADF_Front,200 Color,ADF_Back,200"
fi
for c in $cases; do
  IFS=, read -r mode source dpi <<<"$c"
  source=${source/_/ }
  case $mode in Lineart) type=bw;; Gray) type=grey;; Color) type=colour;; esac
  case $source in "ADF Front") side=front; ext=F;; "ADF Back") side=back; ext=B;; *) side=both;; esac
  ref="$work/ref"; got="$work/got"; rm -rf "$ref" "$got"; mkdir -p "$ref" "$got"
  SCANSIM_SHEETS=2 timeout "$(testtime_seconds 120)" "$cli" --resolution "$dpi" --type "$type" --side "$side" --output "$ref" >"$work/cli.log" 2>&1 \
    || { cat "$work/cli.log"; fail "reference scan $c"; }
  expected=()
  for n in 1 2; do
    if [ "$side" = both ]; then expected+=("$ref/图像${n}_F.bmp" "$ref/图像${n}_B.bmp"); else expected+=("$ref/图像${n}_$ext.bmp"); fi
  done
  SCANSIM_SHEETS=2 scan --batch="$got/p%d.pnm" --mode "$mode" --source "$source" --resolution "$dpi" \
    >"$work/batch.log" 2>&1
  grep -q "Batch terminated, ${#expected[@]} pages scanned" "$work/batch.log" || { cat "$work/batch.log"; fail "batch $c"; }
  for i in "${!expected[@]}"; do
    "$compare" "$got/p$((i + 1)).pnm" "${expected[$i]}" || fail "$c page $((i + 1)) differs from the library's"
  done
  if [ "$mode" = Lineart ]; then
    magic=$(head -c 2 "$got/p1.pnm"); [ "$magic" = P4 ] || fail "lineart is written as a bitmap, not as '$magic'"
  fi
  echo "batch $mode, $source, $dpi dpi: ${#expected[@]} pages equal the library's"
done

# Paper size and scan area as scanimage sets them: an A4 page at 200 dpi,
# and 100 x 50 mm from 10 mm in, 20 mm down.
pnm_size() { head -c 64 "$1" | tr '\n' ' ' | awk '{ for (i = 2; i <= NF; i++) if ($i ~ /^[0-9]+$/) { print $i "x" $(i + 1); exit } }'; }
rm -f "$work/got/"*
SCANSIM_SHEETS=1 scan --batch="$work/got/g%d.pnm" --source "ADF Front" --paper-size A4 >"$work/geo.log" 2>&1
[ "$(pnm_size "$work/got/g1.pnm")" = 1654x2339 ] || { cat "$work/geo.log"; fail "A4 page: $(pnm_size "$work/got/g1.pnm")"; }
SCANSIM_SHEETS=1 scan --batch="$work/got/h%d.pnm" --source "ADF Front" -l 10 -t 20 -x 100 -y 50 >"$work/geo.log" 2>&1
[ "$(pnm_size "$work/got/h1.pnm")" = 787x394 ] || { cat "$work/geo.log"; fail "scan area: $(pnm_size "$work/got/h1.pnm")"; }
echo "paper size and scan area: pages of the asked size"

# The duplex batch transcript.
SANE_DEBUG_SAVRIN=3 SCANSIM_SHEETS=2 scan --batch="$work/got/d%d.pnm" --source "ADF Duplex" --mode Gray >"$out/scanimage-batch.txt" 2>&1
cat "$out/scanimage-batch.txt"

# A stop request in the middle of a slow batch (SIGTERM: a background job
# ignores Ctrl-C's SIGINT): scanimage cancels and ends promptly. The signal
# goes once scanimage has said it scans the first page (its handlers are in
# place, the first sheet of a slow feed is on its way).
(cd "$work/cwd" && SANE_CONFIG_DIR="$work/cfg" LD_LIBRARY_PATH="$backend:$libdir" \
   LD_PRELOAD="${runtime:+$runtime:}$sim" SCANSIM_SHEETS=5 SCANSIM_RATE=2 \
   exec scanimage --batch="$work/got/c%d.pnm") >"$work/cancel.log" 2>&1 &
pid=$!
testtime_wait_for 30 grep -q "^Scanning page 1" "$work/cancel.log" \
  || { kill -KILL $pid; cat "$work/cancel.log"; fail "the slow batch did not start"; }
kill -TERM $pid
testtime_wait_pid 10 $pid || { kill -KILL $pid; cat "$work/cancel.log"; fail "scanimage did not end after SIGTERM"; }
wait $pid
grep -q "received signal" "$work/cancel.log" || { cat "$work/cancel.log"; fail "scanimage saw the signal"; }
SCANSIM_SHEETS=1 scan --batch="$work/got/a%d.pnm" >"$work/after.log" 2>&1
grep -q "Batch terminated, 2 pages scanned" "$work/after.log" || { cat "$work/after.log"; fail "scan after a cancel"; }

# Scanner errors at sheet 3: the pages of sheets 1 and 2, then the status;
# unplugged while sheet 3 is read: the same pages, then an I/O error.
for f in "jam@3:Document feeder jammed" "double@3:Document feeder jammed" "cover@3:Scanner cover is open" \
         "unplug@3:Error during device I/O"; do
  fault=${f%%:*}; text=${f#*:}
  rm -f "$work/got/"*
  SCANSIM_SHEETS=5 SCANSIM_FAULTS=$fault scan --batch="$work/got/f%d.pnm" >"$work/fault.log" 2>&1
  grep -q "sane_start: $text" "$work/fault.log" && grep -q "Batch terminated, 4 pages scanned" "$work/fault.log" \
    || { cat "$work/fault.log"; fail "fault $fault"; }
  echo "fault $fault: 4 pages, then \"$text\""
done

# An empty tray: a single scan fails with the feeder's status, a batch ends cleanly.
SCANSIM_SHEETS=0 scan >/dev/null 2>"$work/empty.log" && fail "scan with an empty tray succeeded"
grep -q "Document feeder out of documents" "$work/empty.log" || { cat "$work/empty.log"; fail "empty tray status"; }
SCANSIM_SHEETS=0 scan --batch="$work/got/e%d.pnm" >"$work/emptyb.log" 2>&1
grep -q "Batch terminated, 0 pages scanned" "$work/emptyb.log" || { cat "$work/emptyb.log"; fail "empty batch"; }

[ -z "$(ls -A "$work/cwd")" ] || { ls -la "$work/cwd"; fail "files written into the current folder"; }
echo "scanimage: all cases passed"
