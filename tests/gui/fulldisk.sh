#!/usr/bin/env bash
# Runs the main window's full-disk case with its scratch folder on a small
# file system of its own: a copy of the test in a temporary folder, with a
# 20 MB tmpfs mounted at its "images" folder in a mount namespace of its own
# (so nothing outside sees it, and it goes with the process). Mounting needs
# root; elsewhere the test is skipped (exit code 77).
#   fulldisk.sh <tst_savrinutility>
set -uo pipefail
test_bin=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$test_bin" "$work/tst_savrinutility"
mkdir "$work/images"

if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "full disk: cannot make a mount namespace here (needs root); skipped"
  exit 77
fi
unshare --mount --propagation private bash -c '
  mount -t tmpfs -o size=20m,mode=0700 savrin-fulldisk "$1/images" || exit 77
  cd "$1" && exec ./tst_savrinutility fullDiskStopsScanAndNamesEverySheet
' fulldisk "$work"
