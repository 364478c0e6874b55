#!/usr/bin/env bash
# saned_test.sh BACKEND_DIR LIBRARY_DIR SIMULATOR CLI COMPARE SHIM OUT [RUNTIME]
# saned on 127.0.0.1 (a free port) serves the backend; scanimage with the
# net backend scans a duplex batch, which must equal the library's pages.
# saned runs with --once and a time limit, so it always stops by itself.
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/../common/testtime.sh"
backend=$1; libdir=$2; sim=$3; cli=$4; compare=$5; shim=$6; out=$7; runtime=${8:-}
work=$(mktemp -d)
saned_pid=
cleanup() { [ -n "$saned_pid" ] && kill "$saned_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/saned.log" ] && cat "$work/saned.log"; exit 1; }
mkdir -p "$out" "$work/server" "$work/client" "$work/ref" "$work/got"
[ -n "$runtime" ] && export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

echo savrin >"$work/server/dll.conf"
echo 127.0.0.1 >"$work/server/saned.conf"
echo net >"$work/client/dll.conf"
printf 'connect_timeout = %s\n127.0.0.1\n' "$(testtime_seconds 10)" >"$work/client/net.conf"
saned_settled() { grep -q "waiting for control connection" "$work/saned.log" || ! kill -0 "$saned_pid" 2>/dev/null; }

# A free port: saned binds a random unused one or says it cannot, then the
# next is tried. It is ready when it says so (a probing connection would be
# its one client).
for attempt in $(seq 10); do
  port=$((20000 + RANDOM % 40000))
  (cd "$work/server" && SANE_CONFIG_DIR="$work/server" LD_LIBRARY_PATH="$backend:$libdir" \
     LD_PRELOAD="${runtime:+$runtime:}$sim" SCANSIM_SHEETS=3 \
     exec timeout "$(testtime_seconds 120)" saned -l -b 127.0.0.1 -p "$port" -o -e -d 5) >"$work/saned.log" 2>&1 &
  saned_pid=$!
  # Ready, or ended (the port was taken): either ends the wait.
  testtime_wait_for 10 saned_settled && grep -q "waiting for control connection" "$work/saned.log" && break
  kill "$saned_pid" 2>/dev/null
  wait "$saned_pid" 2>/dev/null
  saned_pid=
done
[ -n "$saned_pid" ] || fail "saned did not start"

SCANSIM_SHEETS=3 timeout "$(testtime_seconds 120)" "$cli" --output "$work/ref" >"$work/cli.log" 2>&1 || { cat "$work/cli.log"; fail "reference scan"; }

(cd "$work/got" && SANE_CONFIG_DIR="$work/client" SAVRIN_TEST_SANE_PORT="$port" LD_PRELOAD="${runtime:+$runtime:}$shim" \
   timeout "$(testtime_seconds 120)" scanimage -d net:127.0.0.1:savrin:usb --batch=p%d.pnm --source "ADF Duplex" --mode Gray) \
   >"$out/saned-batch.txt" 2>&1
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
