#!/usr/bin/env bash
# pages_compare.sh BUILD_DIR [SHEETS] [PACE_SHEETS]: savrin-scan's --rotate
# auto with a searchable PDF, against what a user would run instead on the
# same sheets saved as PNG: img2pdf, then ocrmypdf --rotate-pages. Every
# second page is printed upside down; both must turn it. Prints the times
# and whether each page's text is found upright. Then the pace of --rotate
# auto alone (a PDF without text) over PACE_SHEETS sheets, in pages a
# minute; with BASELINE_PROG set (an earlier savrin-scan-sim) that one runs
# in the same sitting, for a before and after. A measurement, not a test:
# run it under taskset to choose the cores.
set -euo pipefail
build=${1:?usage: pages_compare.sh BUILD_DIR [SHEETS] [PACE_SHEETS]}
sheets=${2:-5}
pace_sheets=${3:-20}
prog="$build/SavrinScanCli/savrin-scan-sim"
fixtures="$build/tests/cli/page_fixtures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# pages DIR SHEETS: text pages for the simulator, every back side upside down.
pages() {
  local args=() i n
  mkdir "$1"
  for i in $(seq 1 "$2"); do
    n=$(printf %02d "$i")
    args+=("${n}a=text:Front$i" "${n}b=text180:Back$i")
  done
  QT_QPA_PLATFORM=offscreen "$fixtures" "$1" "${args[@]}" 2>/dev/null
}
pages "$work/pages" "$sheets"
export SCANSIM_IMAGES="$work/pages" SCANSIM_SHEETS=$sheets OMP_THREAD_LIMIT=1
seconds() { local t0=$EPOCHREALTIME; "$@" >/dev/null 2>&1; awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
upright() { # pages of PDF $1 whose text is read upright
  local found=0
  for p in $(seq 1 $((2 * sheets))); do
    pdftotext -f $p -l $p "$1" - | grep -q "report of the quarter" && found=$((found + 1))
  done
  echo $found
}

"$prog" --resolution 300 --type grey --format png --output "$work/png" >/dev/null
ours=$(seconds "$prog" --resolution 300 --type grey --rotate auto --ocr eng --output-file "$work/ours.pdf")
pngs=()
for i in $(seq 1 "$sheets"); do pngs+=("$work/png/图像${i}_F.png" "$work/png/图像${i}_B.png"); done
seconds img2pdf "${pngs[@]}" -o "$work/plain.pdf" >/dev/null
theirs=$(seconds ocrmypdf --rotate-pages -l eng "$work/plain.pdf" "$work/theirs.pdf")
# The same with the detection bound lowered to ours.
low=$(seconds ocrmypdf --rotate-pages --rotate-pages-threshold 1 -l eng "$work/plain.pdf" "$work/low.pdf")
echo "$((2 * sheets)) pages, 300 dpi grey, one recognition thread each:"
echo "  savrin-scan --rotate auto --ocr eng (scan included): $ours s, $(upright "$work/ours.pdf") of $((2 * sheets)) pages upright, $(stat -c %s "$work/ours.pdf") bytes"
echo "  img2pdf + ocrmypdf --rotate-pages -l eng (PNG given):  $theirs s, $(upright "$work/theirs.pdf") of $((2 * sheets)) pages upright, $(stat -c %s "$work/theirs.pdf") bytes"
echo "  the same with --rotate-pages-threshold 1:              $low s, $(upright "$work/low.pdf") of $((2 * sheets)) pages upright"

# The pace of the orientation detection alone, with a larger tray.
pages "$work/pace" "$pace_sheets"
pace() { # pages a minute of program $1 with the options after it, into a PDF
  rm -f "$work/pace.pdf"
  local t prog=$1
  shift
  t=$(SCANSIM_IMAGES="$work/pace" SCANSIM_SHEETS=$pace_sheets seconds "$prog" --resolution 300 --type grey "$@" \
    --output-file "$work/pace.pdf")
  awk -v s="$t" -v p=$((2 * pace_sheets)) 'BEGIN { printf "%.0f pages a minute (%s s)", 60 * p / s, s }'
}
# (nproc would count OMP_THREAD_LIMIT, not the cores.)
echo "--rotate auto alone, $((2 * pace_sheets)) pages, 300 dpi grey, on $(env -u OMP_THREAD_LIMIT nproc) core(s):"
echo "  savrin-scan without --rotate: $(pace "$prog")"
if [ -n "${BASELINE_PROG:-}" ]; then
  echo "  before ($BASELINE_PROG): $(pace "$BASELINE_PROG" --rotate auto)"
fi
echo "  savrin-scan --rotate auto: $(pace "$prog" --rotate auto)"
if [ -n "${BASELINE_PROG:-}" ]; then
  echo "  before, again: $(pace "$BASELINE_PROG" --rotate auto)"
fi
