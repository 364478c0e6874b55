#!/usr/bin/env bash
# airscan_test.sh SERVER CLI COMPARE OUT
# Debian's sane-airscan (through scanimage) and curl against savrin-escl on
# the simulated scanner (SERVER: the program with the simulator linked in):
# listing, options, a duplex colour batch at 300 dpi and a grey one at 200
# dpi against savrin-scan's pages of the same sheets (CLI), the feeder
# empty, a jam, a cancel after one page, every endpoint's status codes and
# XML, and DNS-SD where an Avahi daemon can run here.
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/../common/testtime.sh"
server=$1; cli=$2; compare=$3; out=$4
work=$(mktemp -d)
pid=""
# Stops the server; it must end by itself, cleanly (under the sanitizers:
# no leak, no error at exit).
stop_server() {
  [ -n "$pid" ] || return 0
  local p=$pid rc=0
  pid=""
  kill -TERM "$p" 2>/dev/null
  testtime_wait_pid 30 "$p" || { kill -KILL "$p" 2>/dev/null; fail "the server did not stop on SIGTERM"; }
  wait "$p" || rc=$?
  [ "$rc" = 0 ] || fail "the server ended with status $rc"
}
cleanup() { stop_server; [ -n "${avahi_pid:-}" ] && kill "$avahi_pid" 2>/dev/null; [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/server.log" ] && { echo "--- server log"; cat "$work/server.log"; }; exit 1; }
mkdir -p "$out" "$work/cfg" "$work/cwd"
echo airscan >"$work/cfg/dll.conf"
# The sanitizer runtimes of the server stay out of the client (not ours).
unset LD_PRELOAD

# Starts the server on a free port with the simulator's environment given
# (SCANSIM_SHEETS=2 ...); sets $port and $url.
start_server() {
  stop_server
  : >"$work/server.log"
  # shellcheck disable=SC2086
  env "$@" "$server" --listen 127.0.0.1:0 --no-dnssd --config "$work/none.conf" ${server_args:-} \
    >>"$work/server.log" 2>&1 &
  pid=$!
  testtime_wait_for 30 grep -q "scanner opened" "$work/server.log" || fail "the server did not start"
  port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
  url="http://127.0.0.1:$port/eSCL"
  printf '[devices]\n"Savrin" = %s\n[options]\ndiscovery = disable\n' "$url" >"$work/cfg/airscan.conf"
}
# An empty --config file: the machine's own /etc/savrin/escl.conf stays out.
: >"$work/none.conf"

scan() {
  (cd "$work/cwd" && SANE_CONFIG_DIR="$work/cfg" timeout "$(testtime_seconds 120)" scanimage "$@")
}
device() { echo "airscan:escl:Savrin:$url"; }

# ---------------------------------------------------------------- listing, options
start_server SCANSIM_SHEETS=2
scan -L >"$out/airscan-L.txt" 2>&1 || fail "scanimage -L"
grep -q "device \`airscan:e0:Savrin' is a eSCL Savrin" "$out/airscan-L.txt" || { cat "$out/airscan-L.txt"; fail "listed"; }
scan -d "$(device)" -A >"$out/airscan-A.txt" 2>&1 || { cat "$out/airscan-A.txt"; fail "scanimage -A"; }
for line in "--resolution 200|300|600dpi" "--mode Color|Gray" "--source ADF|ADF Duplex"; do
  grep -q -e "$line" "$out/airscan-A.txt" || { cat "$out/airscan-A.txt"; fail "option line: $line"; }
done
echo "listing and options: as the capabilities say"

# ---------------------------------------------------------------- batches
# The pages of savrin-scan for the same sheets, then the client's batch.
batch() { # mode type side(both|front) dpi sheets
  local mode=$1 type=$2 side=$3 dpi=$4 sheets=$5
  local ref="$work/ref" got="$work/got"
  rm -rf "$ref" "$got"; mkdir -p "$ref" "$got"
  SCANSIM_SHEETS=$sheets timeout "$(testtime_seconds 120)" "$cli" --resolution "$dpi" --type "$type" --side "$side" \
    --output "$ref" >"$work/cli.log" 2>&1 || { cat "$work/cli.log"; fail "reference scan"; }
  start_server SCANSIM_SHEETS="$sheets"
  local source=ADF; [ "$side" = both ] && source="ADF Duplex"
  scan -d "$(device)" --batch="$got/p%d.pnm" --mode "$mode" --source "$source" --resolution "$dpi" >"$work/batch.log" 2>&1
  local pages=$sheets; [ "$side" = both ] && pages=$((2 * sheets))
  grep -qE "Batch terminated, $pages pages? scanned" "$work/batch.log" || { cat "$work/batch.log"; fail "batch $mode $dpi"; }
  local i=1
  for n in $(seq 1 "$sheets"); do
    for s in F B; do
      [ "$side" = front ] && [ $s = B ] && continue
      # Lossless pages are equal; JPEG pages are within its error.
      local format; format=$(grep -o 'image/[a-z]*' "$work/server.log" | head -n 1)
      local tolerance=0; [ "$format" = image/jpeg ] && tolerance=0.03
      "$compare" "$got/p$i.pnm" "$ref/图像${n}_$s.bmp" "$tolerance" || fail "$mode $dpi dpi page $i differs from savrin-scan's"
      i=$((i + 1))
    done
  done
  echo "batch $mode $source $dpi dpi: $pages pages equal savrin-scan's"
}
export LC_ALL=C.UTF-8
# Under a sanitizer one sheet a batch: the same path, a slower encoder.
sheets=2; [ -n "${SAVRIN_TESTS_SANITIZED:-}" ] && sheets=1
batch Color colour both 300 $sheets
batch Gray grey front 200 $sheets
# The cases below scan in grey at 200 dpi: the feeder's and the job's
# behaviour, not the pixels.
quick=(--mode Gray --resolution 200)

# ---------------------------------------------------------------- feeder states
start_server SCANSIM_SHEETS=0
scan -d "$(device)" "${quick[@]}" >/dev/null 2>"$work/empty.log" && fail "a scan with an empty feeder succeeded"
grep -q "Document feeder out of documents" "$work/empty.log" || { cat "$work/empty.log"; fail "empty feeder status"; }
curl -s "$url/ScannerStatus" | grep -q "<scan:AdfState>ScannerAdfEmpty</scan:AdfState>" || fail "AdfEmpty"
echo "empty feeder: reported as such"

start_server SCANSIM_SHEETS=4 SCANSIM_FAULTS=jam@3
scan -d "$(device)" "${quick[@]}" --source "ADF Duplex" --batch="$work/got/j%d.pnm" >"$work/jam.log" 2>&1
grep -q "Document feeder jammed" "$work/jam.log" && grep -q "Batch terminated, 4 pages scanned" "$work/jam.log" \
  || { cat "$work/jam.log"; fail "jam at sheet 3"; }
curl -s "$url/ScannerStatus" | grep -q "<scan:AdfState>ScannerAdfJam</scan:AdfState>" || fail "AdfJam"
echo "jam at sheet 3: 4 pages, then the jam"

# ---------------------------------------------------------------- cancel after one page
# The sheet begun goes with the cancel and is named; every other sheet the
# feeder took comes with the next scan, and the rest stays in the tray.
start_server SCANSIM_SHEETS=5
scan -d "$(device)" "${quick[@]}" --source "ADF Duplex" --batch="$work/got/c%d.pnm" --batch-count=1 \
  >"$work/cancel.log" 2>&1
grep -q "Batch terminated, 1 page scanned" "$work/cancel.log" || { cat "$work/cancel.log"; fail "one page"; }
testtime_wait_for 30 grep -q "scan over" "$work/server.log" || fail "the feeder did not stop"
scan -d "$(device)" "${quick[@]}" --source "ADF Duplex" --batch="$work/got/r%d.pnm" >"$work/rest.log" 2>&1
grep -q "Batch terminated, 8 pages scanned" "$work/rest.log" || { cat "$work/rest.log"; fail "the other sheets"; }
[ "$(grep -c "not collected" "$work/server.log")" = 1 ] && grep -q "sheet 1, back page, not collected" "$work/server.log" \
  || fail "the sheet begun is named, no other"
echo "cancel after one page: 1 page named not collected, the other 8 in the next scan"

# ---------------------------------------------------------------- curl: every endpoint
start_server SCANSIM_SHEETS=1
code() { curl -s -o "$work/body" -w '%{http_code}' "$@"; }
has() { # FILE ELEMENT...: each element (local name) is in the document
  local f=$1; shift
  xmllint --noout "$f" || fail "not well-formed XML: $f"
  for e in "$@"; do
    [ "$(xmllint --xpath "count(//*[local-name()='$e'])" "$f")" != 0 ] || fail "no $e in $(cat "$f")"
  done
}
[ "$(code "$url/ScannerCapabilities")" = 200 ] || fail "capabilities"
has "$work/body" ScannerCapabilities Version MakeAndModel UUID AdminURI IconURI Adf AdfSimplexInputCaps \
  AdfDuplexInputCaps ColorMode DocumentFormat DocumentFormatExt DiscreteResolution XResolution Intent AdfOptions
for v in Grayscale8 RGB24 BlackAndWhite1 image/jpeg image/png application/pdf Document TextAndGraphic Photo; do
  grep -q ">$v<" "$work/body" || fail "capabilities without $v"
done
[ "$(code "$url/ScannerStatus")" = 200 ] || fail "status"
has "$work/body" ScannerStatus State AdfState Jobs
grep -q "<scan:AdfState>ScannerAdfLoaded</scan:AdfState>" "$work/body" || fail "AdfLoaded"
[ "$(code "$url/ScannerIcon")" = 200 ] && file "$work/body" | grep -q PNG || fail "icon"
[ "$(code -X POST "$url/ScannerStatus")" = 405 ] || fail "POST status"
[ "$(code -X POST -H 'Content-Type: text/xml' --data-binary '<not xml' "$url/ScanJobs")" = 400 ] || fail "bad settings"
settings='<?xml version="1.0" encoding="UTF-8"?><scan:ScanSettings xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm"><pwg:Version>2.63</pwg:Version><pwg:InputSource>Feeder</pwg:InputSource><scan:ColorMode>Grayscale8</scan:ColorMode><scan:XResolution>200</scan:XResolution><scan:YResolution>200</scan:YResolution><pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat></scan:ScanSettings>'
headers=$(curl -s -D - -o /dev/null -X POST -H 'Content-Type: text/xml' --data-binary "$settings" "$url/ScanJobs")
grep -q "^HTTP/1.1 201" <<<"$headers" || fail "POST ScanJobs: $headers"
job=$(sed -n 's/^Location: *\(.*\)\r$/\1/p' <<<"$headers")
[ "$(code -X POST -H 'Content-Type: text/xml' --data-binary "$settings" "$url/ScanJobs")" = 503 ] || fail "busy"
[ "$(code "$job/NextDocument")" = 200 ] && file "$work/body" | grep -q JPEG || fail "NextDocument"
[ "$(code "$job/NextDocument")" = 404 ] || fail "no more pages"
[ "$(code "$url/ScannerStatus")" = 200 ] && has "$work/body" JobInfo JobUri JobUuid Age ImagesCompleted \
  ImagesToTransfer JobState JobStateReason
[ "$(code -X DELETE "$job")" = 200 ] || fail "DELETE"
[ "$(code "$url/ScanJobs/0000-1111/NextDocument")" = 404 ] || fail "unknown job"
[ "$(code -X POST -H 'Content-Type: text/xml' --data-binary "$settings" "$url/ScanJobs")" = 409 ] || fail "empty feeder"
[ "$(code "http://127.0.0.1:$port/../../etc/passwd")" = 404 ] || fail "a path outside"
echo "curl: every endpoint's status codes and XML"

# ---------------------------------------------------------------- TLS
# HTTPS with a certificate of the test's own: TLS 1.2 or later only, no
# plain HTTP on that port, and the client scans through it.
if command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj /CN=127.0.0.1 >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; fail "test certificate"; }
  server_args="--tls-cert $work/cert.pem --tls-key $work/key.pem" start_server SCANSIM_SHEETS=1
  grep -q "listening on 127.0.0.1:$port (TLS)" "$work/server.log" || fail "TLS not on"
  https="https://127.0.0.1:$port/eSCL"
  [ "$(code -k "$https/ScannerStatus")" = 200 ] || fail "status over TLS"
  [ "$(code -k --tls-max 1.1 "$https/ScannerStatus")" = 000 ] || fail "TLS 1.1 taken"
  [ "$(code "$url/ScannerStatus")" = 000 ] || fail "plain HTTP on the TLS port"
  printf '[devices]\n"Savrin" = %s\n[options]\ndiscovery = disable\n' "$https" >"$work/cfg/airscan.conf"
  scan -d airscan:e0:Savrin "${quick[@]}" -o "$work/got/tls.pnm" >"$work/tls.log" 2>&1 \
    && [ -s "$work/got/tls.pnm" ] || { cat "$work/tls.log"; fail "a scan over TLS"; }
  echo "TLS: 1.2 or later, and a scan through it"
else
  echo "SKIP TLS: no openssl to make a test certificate"
fi

# ---------------------------------------------------------------- DNS-SD
# A bus and an Avahi daemon of the test's own, where this machine lets them run.
dnssd_case() {
  command -v avahi-daemon >/dev/null && command -v airscan-discover >/dev/null && command -v dbus-daemon >/dev/null \
    || { echo "SKIP DNS-SD: avahi-daemon, dbus-daemon or airscan-discover missing"; return 0; }
  [ "$(id -u)" = 0 ] || { echo "SKIP DNS-SD: avahi-daemon needs root here"; return 0; }
  if pgrep -x avahi-daemon >/dev/null; then echo "SKIP DNS-SD: an Avahi daemon already runs on this machine"; return 0; fi
  cat >"$work/bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$work/bus.socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_type="method_call"/>
<allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>
BUS
  dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
  bus_pid=$!
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus.socket"
  testtime_wait_for 10 test -S "$work/bus.socket" || { echo "SKIP DNS-SD: no D-Bus daemon of our own"; return 0; }
  printf '[server]\nuse-ipv6=no\nenable-dbus=yes\n[publish]\npublish-hinfo=no\npublish-workstation=no\n' >"$work/avahi.conf"
  avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" >"$work/avahi.log" 2>&1 &
  avahi_pid=$!
  testtime_wait_for 10 grep -q "Server startup complete" "$work/avahi.log" \
    || { echo "SKIP DNS-SD: avahi-daemon cannot run here: $(tail -n 2 "$work/avahi.log")"; return 0; }
  stop_server
  : >"$work/server.log"
  "$server" --listen 127.0.0.1:0 --config "$work/none.conf" --name "Savrin DNS-SD test" >>"$work/server.log" 2>&1 &
  pid=$!
  testtime_wait_for 30 grep -q "DNS-SD: announced" "$work/server.log" || fail "not announced"
  timeout "$(testtime_seconds 30)" airscan-discover >"$out/airscan-discover.txt" 2>&1
  grep -q "Savrin DNS-SD test" "$out/airscan-discover.txt" || { cat "$out/airscan-discover.txt"; fail "airscan-discover"; }
  echo "DNS-SD: airscan-discover finds the scanner"
}
dnssd_case
stop_server
echo "airscan: all cases passed"
