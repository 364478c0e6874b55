#!/usr/bin/env bash
# Builds the program and starts it. When no scanner with the configured USB
# identifiers is attached, the simulated scanner is loaded in its place with
# a tray of sheets that is refilled after each scan.
#   ./run.sh             the desktop program
#   ./run.sh --headless  a scan from the command line (savrin-scan), e.g. on a
#                        machine without a display; further options go to it
# Without a display (no DISPLAY or WAYLAND_DISPLAY) ./run.sh runs the
# headless scan and says so.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")"
top=$(pwd)
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j"$(nproc)"

vid=$(sed -n 's/^SAVRIN_USB_VID:STRING=0x//p' build/CMakeCache.txt | tr 'A-F' 'a-f')
pid=$(sed -n 's/^SAVRIN_USB_PID:STRING=0x//p' build/CMakeCache.txt | tr 'A-F' 'a-f')
attached=no
for d in /sys/bus/usb/devices/*; do
  [ -f "$d/idVendor" ] || continue
  if [ "$(cat "$d/idVendor")" = "$vid" ] && [ "$(cat "$d/idProduct")" = "$pid" ]; then attached=yes; fi
done

preload=()
if [ "$attached" = no ]; then
  echo "No scanner $vid:$pid on the bus: using the simulated scanner" \
       "(${SCANSIM_SHEETS:-5} sheets, tray refilled ${SCANSIM_REFILL:-3} s after each scan)."
  export SCANSIM_REFILL="${SCANSIM_REFILL:-3}"
  preload=(env LD_PRELOAD="$top/build/ScannerSim/libScannerSim.so")
fi

headless=no
if [ "${1:-}" = "--headless" ]; then
  shift
  headless=yes
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the headless scan (savrin-scan) instead; './run.sh --headless --help' lists its options."
  headless=yes
fi
if [ "$headless" = yes ]; then
  cd "$here" # images land in the caller's folder unless --output says otherwise
  exec "${preload[@]}" "$top/build/bin/savrin-scan" "$@"
fi
if [ ! -x build/bin/SavrinUtility ]; then
  echo "The desktop program is not built yet."; exit 1
fi
exec "${preload[@]}" "$top/build/bin/SavrinUtility"
