#!/usr/bin/env bash
# saned_test.sh BACKEND_DIR LIBRARY_DIR SIMULATOR CLI COMPARE SHIM OUT [RUNTIME]
# saned on 127.0.0.1 (a free port) serves the backend; scanimage with the
# net backend scans a duplex batch, which must equal the library's pages.
# saned runs with --once and a time limit, so it always stops by itself.
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/../common/testtime.sh"
source "${BASH_SOURCE[0]%/*}/saned_common.sh"
backend=$1; libdir=$2; sim=$3; cli=$4; compare=$5; shim=$6; out=$7; runtime=${8:-}
work=$(mktemp -d)
saned_pid=
cleanup() { [ -n "$saned_pid" ] && kill "$saned_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/saned.log" ] && cat "$work/saned.log"; exit 1; }
mkdir -p "$out" "$work/ref" "$work/got"
[ -n "$runtime" ] && export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

saned_configure "$work"
saned_start "$work" SCANSIM_SHEETS=3 -- -o -d 5 || fail "saned did not start"

SCANSIM_SHEETS=3 timeout "$(testtime_seconds 120)" "$cli" --output "$work/ref" >"$work/cli.log" 2>&1 || { cat "$work/cli.log"; fail "reference scan"; }

saned_client "$work" --batch=p%d.pnm --source "ADF Duplex" --mode Gray >"$out/saned-batch.txt" 2>&1
cat "$out/saned-batch.txt"
grep -q "Batch terminated, 6 pages scanned" "$out/saned-batch.txt" || fail "network batch"
i=1
for n in 1 2 3; do
  for s in F B; do
    "$compare" "$work/got/p$i.pnm" "$work/ref/图像${n}_$s.bmp" || fail "page $i differs from the library's"
    i=$((i + 1))
  done
done

# --once: the daemon ends after its client.
testtime_wait_pid 10 "$saned_pid" || fail "saned did not end after its client"
wait "$saned_pid"
saned_pid=
echo "saned: a duplex batch over the network equals the library's pages"
