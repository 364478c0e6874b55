#!/usr/bin/env bash
# install_test.sh BUILD_DIR CONSUMER_SOURCE LIBDIR
set -euo pipefail
build=$1; consumer=$2; libdir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log"

# What must be there, and what must not.
for f in usr/$libdir/libSavrinScan.so.1 usr/$libdir/libSavrinScan.so usr/include/SavrinScan/savrinscan.h \
         usr/$libdir/cmake/SavrinScan/SavrinScanConfig.cmake usr/$libdir/pkgconfig/savrinscan.pc \
         usr/bin/savrin-scan usr/lib/udev/rules.d/60-savrin-scanner.rules; do
  [ -e "$root/$f" ] || { echo "missing after install: $f"; exit 1; }
done
# Not find | grep -q: under pipefail a find still writing when grep has
# matched fails the pipeline, and the if would miss an installed simulator.
sim_files=$(find "$root" -name '*ScannerSim*')
if [ -n "$sim_files" ]; then
  echo "$sim_files"; echo "the simulator must never be installed"; exit 1
fi
grep -q 'TAG+="uaccess"' "$root/usr/lib/udev/rules.d/60-savrin-scanner.rules"

export LD_LIBRARY_PATH="$root/usr/$libdir"

# find_package(SavrinScan)
cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$root/usr" >"$work/cfg.log"
cmake --build "$work/cmake-build" >"$work/build.log"
out=$("$work/cmake-build/consumer")
echo "find_package consumer: $out"
[ "$out" = "dpi=200 side=0 type=1 threshold=128 light=7 double=1" ]

# pkg-config
export PKG_CONFIG_PATH="$root/usr/$libdir/pkgconfig"
g++ -std=c++17 -fPIC "$consumer/consumer.cpp" -o "$work/pc-consumer" $(pkg-config --cflags --libs savrinscan)
out=$("$work/pc-consumer")
echo "pkg-config consumer: $out"
[ "$out" = "dpi=200 side=0 type=1 threshold=128 light=7 double=1" ]
