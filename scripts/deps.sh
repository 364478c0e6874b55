#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing.
# Usage: scripts/deps.sh [test|bench]   ("test" adds what the test suite needs,
# "bench" what the benchmarks compare against)
set -euo pipefail

pkgs=(build-essential cmake pkg-config qtbase5-dev qtbase5-dev-tools libusb-1.0-0-dev fonts-noto-cjk
      qttranslations5-l10n libsane-dev libtiff-dev libjpeg-dev libpng-dev libtesseract-dev
      tesseract-ocr-chi-sim tesseract-ocr-eng tesseract-ocr-osd libzxing-dev)
pkgs+=(zlib1g-dev) # the simulated scanner keeps its sheets packed
pkgs+=(libmicrohttpd-dev libexpat1-dev libavahi-client-dev) # savrin-escl: HTTP, scan settings, DNS-SD
case "${1:-}" in
  test)
    pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev xvfb xauth xdotool x11-utils imagemagick openbox
           lintian dpkg-dev file sane-utils libumockdev-dev umockdev poppler-utils libtiff-tools ccache simple-scan
           sane-airscan curl libxml2-utils avahi-daemon dbus-daemon openssl)
    pkgs+=(qpdf ghostscript icc-profiles-free) ;; # PDF checks; a reference sRGB profile
  bench)
    pkgs+=(libbenchmark-dev libopencv-dev)
    pkgs+=(img2pdf ocrmypdf time) ;; # searchable PDFs the way a user would make them otherwise
esac
# The pages smoke test runs the window under a window manager; the browser
# page's test drives Chromium from Python.
[ "${1:-}" != test ] || pkgs+=(openbox chromium chromium-driver python3)

# Mixed raster pages: the PDF structure check; rendering back for the size and error measure.
case "${1:-}" in test) pkgs+=(qpdf) ;; bench) pkgs+=(poppler-utils) ;; esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
