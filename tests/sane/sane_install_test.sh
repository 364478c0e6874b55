#!/usr/bin/env bash
# sane_install_test.sh BUILD_DIR SANE_LIBDIR SIMULATOR
# The install tree of the SANE backend: from the default prefix (/usr/local)
# and from another one, the backend lands in the SANE library's own folder
# (SANE_LIBDIR/sane), its dll.d entry in /etc/sane.d, the udev rule where
# udev reads, and the man page below the prefix with the actual folders in
# its FILES section. The installed backend then lists the simulated scanner
# through Debian's scanimage.
set -euo pipefail
build=$1; sanelib=$2; sim=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

for prefix in /usr/local /opt/savrin; do
  root="$work/root$(echo "$prefix" | tr / _)"
  DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.log" \
    || { cat "$work/install.log"; fail "install with prefix $prefix"; }
  lib="$root$sanelib/sane/libsane-savrin.so.1"
  [ -e "$lib" ] || { find "$root" -name 'libsane-savrin*'; fail "$prefix: backend not in SANE's folder"; }
  [ "$(cat "$root/etc/sane.d/dll.d/savrin" | grep -v '^#')" = savrin ] || fail "$prefix: dll.d entry"
  rules="$root/usr/lib/udev/rules.d/60-savrin-scanner.rules"
  [ -e "$rules" ] || fail "$prefix: udev rule not where udev reads"
  for want in 'ENV{libsane_matched}="yes"' 'GROUP="scanner"' 'MODE="0660"' 'TAG+="uaccess"'; do
    grep -v '^#' "$rules" | grep -qF "$want" || fail "$prefix: udev rule lacks $want"
  done
  man="$root$prefix/share/man/man5/sane-savrin.5.gz"
  [ -e "$man" ] || fail "$prefix: man page not below the prefix"
  files=$(zcat "$man" | sed -n '/^\.SH FILES/,/^\.SH /p')
  for want in "$sanelib/sane/libsane\\-savrin.so.1" "/etc/sane.d/dll.d/savrin" "/usr/lib/udev/rules.d/60\\-savrin"; do
    grep -qF -- "$want" <<<"$files" || { echo "$files"; fail "$prefix: FILES does not name $want"; }
  done
  grep -q "@" <<<"$files" && { echo "$files"; fail "$prefix: FILES has an unexpanded name"; }
  echo "prefix $prefix: backend, dll.d entry, udev rule and man page in place"
done

# The installed library is the backend SANE loads: with the SANE library's
# folder of the install tree on the dll loader's path it lists the scanner.
mkdir -p "$work/cfg"
cp "$root/etc/sane.d/dll.d/savrin" "$work/cfg/dll.conf"
out=$(SANE_CONFIG_DIR="$work/cfg" LD_LIBRARY_PATH="$root$sanelib/sane" LD_PRELOAD="$sim" scanimage -L 2>&1)
grep -q "device \`savrin:usb' is a Savrin S600 Duplex sheetfed scanner" <<<"$out" || { echo "$out"; fail "installed backend"; }
echo "the installed backend lists the scanner"
