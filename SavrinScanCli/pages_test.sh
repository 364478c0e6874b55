#!/usr/bin/env bash
# pages_test.sh PROGRAM PAGE_FIXTURES: savrin-scan's page rules on the
# simulated scanner, its sheets printed with page images (SCANSIM_IMAGES):
# blank sides left out or marked, pages turned upright, documents split at
# separator sheets and named from the separator's code. Under the
# sanitizers (SAVRIN_TESTS_SANITIZED set) the upright page is checked by its
# pixels only, at 200 dpi instead of 300, without text recognition; under
# ThreadSanitizer the cases that add no thread of their own (blank sides
# marked, a folder of BMP files, names taken, separators only) are left to
# the other builds.
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/../tests/common/testtime.sh"
prog=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for tool in pdfinfo pdfimages pdftotext tiffinfo convert compare; do
  command -v $tool >/dev/null || fail "$tool is not installed"
done
sanitized=${SAVRIN_TESTS_SANITIZED:-}
threads_only() { [ "$sanitized" = thread ]; }

# pages SET NAME=KIND...: page images in $work/SET, in the order the sheets
# take them (sheet 1 front, sheet 1 back, sheet 2 front, ...).
pages() { local set=$1; shift; mkdir -p "$work/$set"; "$fixtures" "$work/$set" "$@" || fail "page fixtures: $*"; }
# scan NAME SET SHEETS OPTIONS...: a scan of the set's pages (log $work/NAME.log); its status in $st.
scan() {
  local name=$1 set=$2 sheets=$3; shift 3
  SCANSIM_IMAGES="$work/$set" SCANSIM_SHEETS=$sheets timeout "$(testtime_seconds 120)" "$prog" "$@" >"$work/$name.log" 2>&1
  st=$?
}
scan_ok() { scan "$@"; [ $st -eq 0 ] || { cat "$work/$1.log"; fail "$1: status $st"; }; }
npages() { pdfinfo "$1" 2>/dev/null | sed -n 's/^Pages: *//p'; }
expect_line() { grep -q -- "$2" "$work/$1.log" || { cat "$work/$1.log"; fail "$1: no line matching '$2'"; }; }

# ---------------------------------------------------------------- options
for args in "--split blank" "--split barcode --output $work/o" "--rotate upside" "--blank-pages maybe" \
            "--split sometimes --output-file $work/x.pdf"; do
  scan badopt none 1 $args
  [ $st -eq 2 ] || { cat "$work/badopt.log"; fail "'$args': status $st, expected 2"; }
done

# ---------------------------------------------------------------- blank sides
# A page number alone and a few lines are kept; the blank backs are left
# out (skip) or kept and named (mark).
pages blank 1a=number 1b=blank 2a=text:Alpha 2b=blank
scan_ok skip blank 2 --blank-pages skip --output-file "$work/skip.pdf"
[ "$(npages "$work/skip.pdf")" = 2 ] || { cat "$work/skip.log"; fail "skip: the two fronts kept"; }
expect_line skip '^sheet 1: page 1 (front, [0-9x]*), back blank, left out$'
expect_line skip '; left out as blank: sheet 1 back, sheet 2 back\.$'
if ! threads_only; then
  scan_ok mark blank 2 --blank-pages mark --output-file "$work/mark.pdf"
  [ "$(npages "$work/mark.pdf")" = 4 ] || { cat "$work/mark.log"; fail "mark: every side kept"; }
  expect_line mark '^sheet 2: page 3 (front, [0-9x]*), page 4 (back, [0-9x]*), back blank, kept$'
  expect_line mark '; blank (kept): sheet 1 back, sheet 2 back\.$'
fi

# ---------------------------------------------------------------- upright pages
# The back side of a sheet printed the other way up comes out upright: its
# pixels are those of the page scanned without the rule, turned half round.
pages rot 1a=text:Upright 1b=text180:Turned
ocr=(--ocr eng); rdpi=300
[ -z "$sanitized" ] || { ocr=(); rdpi=200; }
scan_ok plain rot 1 --resolution $rdpi --lossless --output-file "$work/plain.pdf"
# One OpenMP thread per recognition: spinning OpenMP threads slow the engine
# down a hundredfold on a loaded machine.
OMP_THREAD_LIMIT=1 scan_ok rotate rot 1 --resolution $rdpi --lossless --rotate auto "${ocr[@]}" --output-file "$work/rot.pdf"
expect_line rotate '^sheet 1: page 1 (front, [0-9x]*), page 2 (back, [0-9x]*), back turned 180°$'
grep -q turned "$work/plain.log" && fail "without --rotate no page is turned"
pdfimages -png -f 2 -l 2 "$work/plain.pdf" "$work/plain-back"
pdfimages -png -f 2 -l 2 "$work/rot.pdf" "$work/rot-back"
convert "$work/plain-back-000.png" -rotate 180 "$work/plain-back-turned.png"
n=$(compare -metric AE "$work/plain-back-turned.png" "$work/rot-back-000.png" null: 2>&1)
[ "$n" = 0 ] || fail "the turned back page is not the scanned one turned half round ($n pixels differ)"
# One file per side, in each image type: the turned back's BMP holds the
# turned pixels, the upright front's is the scanner's own.
if ! threads_only; then
  for type in grey bw colour; do
    scan_ok plaindir$type rot 1 --type $type --output "$work/plaindir$type"
    scan_ok rotdir$type rot 1 --type $type --rotate auto --output "$work/rotdir$type"
    expect_line rotdir$type 'back turned 180°$'
    convert "$work/plaindir$type/图像1_B.bmp" -rotate 180 "$work/turned$type.png"
    n=$(compare -metric AE "$work/turned$type.png" "$work/rotdir$type/图像1_B.bmp" null: 2>&1)
    [ "$n" = 0 ] || fail "$type: the turned back's BMP is not the scanned one turned half round ($n pixels differ)"
    cmp -s "$work/plaindir$type/图像1_F.bmp" "$work/rotdir$type/图像1_F.bmp" || fail "$type: the upright front's BMP is the scanner's own"
  done
fi
if [ -z "$sanitized" ]; then
  # Recognition ran on the upright page: its words are found.
  text=$(pdftotext -f 2 -l 2 "$work/rot.pdf" -)
  grep -q "Turned report of the quarter" <<<"$text" || { echo "$text"; fail "the upright back page's text is not found"; }
fi

# ---------------------------------------------------------------- separators
# Barcode and QR separators: a new document at each, the separator left
# out, its code in the file name (made safe: no folder can be named).
pages split 1a=text:Alpha 1b=blank 2a=qr:INV-2024/../007 2b=blank 3a=text:Bravo 3b=blank \
      "4a=code128:BOX 7" 4b=blank 5a=text:Charlie 5b=blank
mkdir "$work/docs"
scan_ok split split 5 --blank-pages skip --split barcode --output-file "$work/docs/doc-{n}-{barcode}.pdf"
want=$(printf 'doc-1-.pdf\ndoc-2-INV-2024_.._007.pdf\ndoc-3-BOX_7.pdf')
[ "$(ls "$work/docs")" = "$want" ] || { ls -A "$work/docs"; cat "$work/split.log"; fail "three documents named from their separators"; }
for f in "$work"/docs/*.pdf; do [ "$(npages "$f")" = 1 ] || fail "$f: one page"; done
expect_line split '^sheet 2: separator sheet (barcode "INV-2024/../007"), left out$'
expect_line split '^sheet 4: separator sheet (barcode "BOX 7"), left out$'
expect_line split '(3 document(s): 1 page(s) in [^,]*/doc-1-.pdf, 1 page(s) in [^,]*/doc-2-INV-2024_.._007.pdf, 1 page(s) in [^,]*/doc-3-BOX_7.pdf; separator sheets: sheet 2, sheet 4)'
# The same names again (the first three sheets): the files there stay, the
# new ones take a free name.
if ! threads_only; then
  scan_ok split2 split 3 --blank-pages skip --split barcode --output-file "$work/docs/doc-{n}-{barcode}.pdf"
  [ "$(ls "$work/docs" | wc -l)" = 5 ] && [ -f "$work/docs/doc-1--2.pdf" ] && [ -f "$work/docs/doc-2-INV-2024_.._007-2.pdf" ] \
    || { ls -A "$work/docs"; cat "$work/split2.log"; fail "names taken: the next free one"; }
fi

# A blank sheet as the separator, into TIFF documents; the blank back of a
# sheet with content is no separator and is kept.
pages sb 1a=text:Alpha 1b=text:Alpha2 2a=blank 2b=blank 3a=text:Bravo 3b=blank
scan_ok splitblank sb 3 --split blank --output-file "$work/parts/part-{n}.tif"
[ "$(ls "$work/parts")" = "$(printf 'part-1.tif\npart-2.tif')" ] || { ls -A "$work/parts"; cat "$work/splitblank.log"; fail "two parts"; }
for f in "$work"/parts/*.tif; do
  [ "$(tiffinfo "$f" 2>/dev/null | grep -c '^TIFF Directory')" = 2 ] || fail "$f: two pages"
done
expect_line splitblank '^sheet 2: separator sheet (blank), left out$'
# Separators only: no empty document is made.
if ! threads_only; then
  pages seps 1a=blank 1b=blank
  scan_ok seps seps 2 --split blank --output-file "$work/none/part-{n}.pdf"
  [ -z "$(ls -A "$work/none" 2>/dev/null)" ] || { ls -A "$work/none"; fail "separators only: no document"; }
  expect_line seps '(no page, so no document was written; separator sheets: sheet 1, sheet 2)\.$'
fi
echo "savrin-scan pages: all cases passed"
