#!/usr/bin/env bash
# deb_test.sh BUILD_DIR: builds the Debian package and has lintian check it;
# any lintian error fails the test.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
dpkg-deb -f "$deb" Depends | tee "$work/depends"
for dep in libqt5core5a libqt5widgets5 libqt5network5 libusb-1.0-0 fonts-noto-cjk; do
  grep -q "$dep" "$work/depends" || { echo "missing dependency: $dep"; exit 1; }
done
# The listing whole, not piped into grep -q: under pipefail, dpkg-deb still
# writing when grep ends at its match fails the pipeline, and the if would
# take a packaged simulator for an absent one.
contents=$(dpkg-deb -c "$deb")
if grep -q ScannerSim <<<"$contents"; then grep ScannerSim <<<"$contents"; echo "the simulator must not be packaged"; exit 1; fi
if command -v lintian >/dev/null; then
  lintian --allow-root "$deb" | tee "$work/lintian.log" || true
  if grep -q '^E:' "$work/lintian.log"; then echo "lintian reports errors"; exit 1; fi
fi
