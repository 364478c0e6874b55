#!/usr/bin/env bash
# saned_client_loss_test.sh BACKEND_DIR LIBRARY_DIR SIMULATOR SHIM [RUNTIME]
# A network client killed in the middle of a scan, while page data flows:
# saned (a child per client) closes the backend, which stops the feeder and
# closes the scanner within a few seconds, and the next client scans.
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/../common/testtime.sh"
source "${BASH_SOURCE[0]%/*}/saned_common.sh"
backend=$1; libdir=$2; sim=$3; shim=$4; runtime=${5:-}
work=$(mktemp -d)
saned_pid=
cleanup() {
  [ -f "$work/client.pid" ] && kill -KILL "$(cat "$work/client.pid")"
kill "$reader"
rm -f "$work/client.pid" 2>/dev/null
  [ -n "$saned_pid" ] && kill "$saned_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/saned.log" ] && cat "$work/saned.log"; exit 1; }
mkdir -p "$work/got"
[ -n "$runtime" ] && export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

saned_configure "$work"
# Many sheets: the scanner still holds most of them when the client dies.
saned_start "$work" SCANSIM_SHEETS=30 SANE_DEBUG_SAVRIN=3 -- -d 3 || fail "saned did not start"

# A colour page far larger than the socket buffers, into a pipe nobody
# reads: the client stops reading, saned blocks in its write of page data,
# and the client is killed there.
(cd "$work/got" && echo "$BASHPID" >"$work/client.pid" && SANE_CONFIG_DIR="$work/client" SAVRIN_TEST_SANE_PORT="$port" \
   LD_PRELOAD="${runtime:+$runtime:}$shim" exec scanimage -d net:127.0.0.1:savrin:usb --mode Color --resolution 300 \
   --source "ADF Front" 2>"$work/first.log") | sleep "$(testtime_seconds 120)" &
reader=$!
testtime_wait_for 60 grep -q "do_scan: start" "$work/saned.log" || { cat "$work/first.log"; fail "no page data went out"; }
kill -KILL "$(cat "$work/client.pid")"
kill "$reader"
rm -f "$work/client.pid"
lost_at=$(wc -l <"$work/saned.log")

# saned's write fails, it closes the handle: the feeder stops, the scanner is
# closed.
closed() { tail -n +"$lost_at" "$work/saned.log" | grep -q "\[savrin\] scanner closed"; }
testtime_wait_for 30 closed || fail "the scanner was not closed after the client was lost"
tail -n +"$lost_at" "$work/saned.log" | grep -q "the feeder stops" || fail "the feeder was not stopped"
echo "client lost: the backend stopped the feeder and closed the scanner"

saned_client "$work" --batch=b%d.pnm --batch-count=2 --source "ADF Front" >"$work/second.log" 2>&1
cat "$work/second.log"
grep -q "Batch terminated, 2 pages scanned" "$work/second.log" || fail "the next client's batch"
echo "the next client scanned its batch"
