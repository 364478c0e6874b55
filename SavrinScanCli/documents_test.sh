#!/usr/bin/env bash
# documents_test.sh PROGRAM IMAGEDIFF: savrin-scan's file formats and documents against
# the simulated scanner, checked with the standard tools (poppler-utils,
# libtiff-tools, ImageMagick).
# Under the sanitizers (SAVRIN_TESTS_SANITIZED set) every format, image type,
# writer, multi-page document, signal and fault case still runs, once: the
# format matrix at 200 dpi instead of 300 plus the 200 and 600 dpi repeats,
# Deflate once per writer (grey PDF, colour TIFF), no size comparison of ten
# sheets (the same encoders on more pages) and no text recognition.
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/../tests/common/testtime.sh"
prog=$1
imagediff=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for tool in pdfinfo pdfimages tiffinfo identify compare convert qpdf; do
  command -v $tool >/dev/null || fail "$tool is not installed"
done

# scan NAME SHEETS OPTIONS...: a scan into $work/NAME (log $work/NAME.log); its status in $st.
scan() {
  local name=$1 sheets=$2; shift 2
  SCANSIM_SHEETS=$sheets timeout "$(testtime_seconds 120)" "$prog" "$@" >"$work/$name.log" 2>&1
  st=$?
}
scan_ok() { scan "$@"; [ $st -eq 0 ] || { cat "$work/$1.log"; fail "$1: status $st"; }; }
# Pixels that differ between two images (0: the same pixels), and the
# normalised root-mean-square difference (0 to 1). Qt reads BMP, PNG and
# JPEG at any size; TIFF pages go through ImageMagick (small pages only).
readable() { case "$1" in *.tif|*.tif\[*) convert "$1" "$2"; echo "$2" ;; *) echo "$1" ;; esac; }
differing() { "$imagediff" "$1" "$(readable "$2" "$work/cmp.png")" | awk '{ print $1 }'; }
rmse() { "$imagediff" "$1" "$(readable "$2" "$work/cmp.png")" | awk '{ print $2 }'; }
below() { awk -v v="$1" -v m="$2" 'BEGIN { exit !(v < m) }'; }
ppi() { identify -units PixelsPerInch -format '%x %y' "$1" | awk '{ printf "%.0f %.0f", $1, $2 }'; }

sanitized=${SAVRIN_TESTS_SANITIZED:-}
# The resolution of the full format matrix, and those checked in black-and-white only.
mdpi=300; other_dpis="200 600"
[ -z "$sanitized" ] || { mdpi=200; other_dpis=""; }

# ---------------------------------------------------------------- one file per side
# Every format in black-and-white, grey and colour: the same pixel size and
# resolution as the library's BMP, the same pixels where the format is
# lossless, JPEG within a small error.
for dpi in $mdpi $other_dpis; do
  types="bw grey colour"
  [ $dpi -eq $mdpi ] || types="bw" # the other resolutions: resolution and size only, cheaply
  for type in $types; do
    ref="$work/ref$dpi$type"
    scan_ok "ref$dpi$type" 1 --resolution $dpi --type $type --output "$ref"
    bmp="$ref/图像1_F.bmp"
    size=$(identify -format '%wx%h' "$bmp")
    formats="png jpeg tiff pdf"
    [ $type = bw ] && [ $dpi -ne $mdpi ] && formats="png pdf"
    for fmt in $formats; do
      d="$work/$fmt$dpi$type"
      scan_ok "$fmt$dpi$type" 1 --resolution $dpi --type $type --format $fmt --output "$d"
      case $fmt in png) f="$d/图像1_F.png" ;; jpeg) f="$d/图像1_F.jpg" ;; tiff) f="$d/图像1_F.tif" ;; pdf) f="$d/图像1_F.pdf" ;; esac
      [ -f "$f" ] && [ -f "${f/_F./_B.}" ] || { ls "$d"; fail "$fmt $dpi $type: files named as the BMPs with the format's ending"; }
      case $fmt in
        pdf)
          info=$(pdfinfo "$f" 2>&1)
          grep -q '^Pages: *1$' <<<"$info" || { echo "$info"; fail "$fmt $dpi $type: one page"; }
          w=${size%x*}; h=${size#*x}
          want=$(awk -v w=$w -v h=$h -v d=$dpi 'BEGIN { printf "%.2f x %.2f", w * 72 / d, h * 72 / d }')
          got=$(sed -n 's/^Page size: *\([0-9.]* x [0-9.]*\) pts.*/\1/p' <<<"$info")
          [ "$got" = "$want" ] || fail "$fmt $dpi $type: page size $got, paper is $want pts"
          list=$(pdfimages -list "$f" | sed -n 3p)
          read -r _ _ _ iw ih _ _ bpc enc _ _ _ xppi yppi _ <<<"$list"
          [ "${iw}x${ih}" = "$size" ] && [ "$xppi $yppi" = "$dpi $dpi" ] || fail "$fmt $dpi $type: image $list"
          case $type in
            bw) [ "$bpc $enc" = "1 ccitt" ] || fail "$fmt $dpi bw: Group 4 with 1 bit per pixel, got $list" ;;
            *) [ "$enc" = jpeg ] || fail "$fmt $dpi $type: the JPEG stream embedded, got $list" ;;
          esac
          pdfimages -png "$f" "$d/img"; decoded="$d/img-000.png" ;;
        tiff)
          info=$(tiffinfo "$f" 2>&1)
          # Here-strings, not echo | grep -q: grep ends at its match, and the
          # echo still writing would fail the pipeline under pipefail.
          grep -q "Resolution: $dpi, $dpi pixels/inch" <<<"$info" || { echo "$info"; fail "$fmt $dpi $type: resolution tags"; }
          case $type in
            bw) grep -q "CCITT Group 4" <<<"$info" && grep -q "Bits/Sample: 1" <<<"$info" || { echo "$info"; fail "tiff bw: Group 4"; } ;;
            *) grep -q "Compression Scheme: JPEG" <<<"$info" || { echo "$info"; fail "tiff $type: JPEG"; } ;;
          esac
          decoded="$f" ;;
        *)
          [ "$(ppi "$f")" = "$dpi $dpi" ] || fail "$fmt $dpi $type: resolution $(ppi "$f")"
          decoded="$f" ;;
      esac
      [ "$(identify -format '%wx%h' "$decoded")" = "$size" ] || fail "$fmt $dpi $type: pixel size"
      if [ $fmt = png ] || { [ $type = bw ] && [ $fmt != jpeg ]; }; then
        [ "$(identify -format '%[bit-depth]' "$decoded")" = 1 ] || [ $type != bw ] || fail "$fmt bw: 1 bit per pixel"
        n=$(differing "$bmp" "$decoded"); [ "$n" = 0 ] || fail "$fmt $dpi $type: $n pixels differ from the library's"
      else
        e=$(rmse "$bmp" "$decoded"); below "$e" 0.03 || fail "$fmt $dpi $type: JPEG error $e (at most 0.03)"
      fi
    done
  done
done

# --lossless: Deflate in PDF and TIFF, exactly the library's pixels.
lossless="pdf:grey pdf:colour tiff:grey tiff:colour"
[ -z "$sanitized" ] || lossless="pdf:grey tiff:colour"
for c in $lossless; do
  fmt=${c%:*}; type=${c#*:}
  bmp="$work/ref$mdpi$type/图像1_F.bmp"
  d="$work/lossless$fmt$type"
  scan_ok "lossless$fmt$type" 1 --resolution $mdpi --type $type --format $fmt --lossless --output "$d"
  if [ $fmt = pdf ]; then
    f="$d/图像1_F.pdf"
    list=$(pdfimages -list "$f" 2>&1)
    sed -n 3p <<<"$list" | grep -q ' image .* 8  *image ' || { echo "$list"; fail "lossless pdf $type: Deflate"; }
    pdfimages -png "$f" "$d/img"
    decoded="$d/img-000.png"
  else
    f="$d/图像1_F.tif"
    info=$(tiffinfo "$f" 2>&1)
    grep -q "Compression Scheme: AdobeDeflate" <<<"$info" || { echo "$info"; fail "lossless tiff $type: Deflate"; }
    decoded="$f"
  fi
  n=$(differing "$bmp" "$decoded"); [ "$n" = 0 ] || fail "lossless $fmt $type: $n pixels differ"
done

# --jpeg-quality: a lower quality is a smaller file with a larger error.
scan_ok q30 1 --resolution $mdpi --type grey --format jpeg --jpeg-quality 30 --output "$work/q30"
scan_ok q95 1 --resolution $mdpi --type grey --format jpeg --jpeg-quality 95 --output "$work/q95"
s30=$(stat -c %s "$work/q30/图像1_F.jpg"); s95=$(stat -c %s "$work/q95/图像1_F.jpg")
[ "$s30" -lt "$s95" ] || fail "quality 30 ($s30 bytes) not smaller than 95 ($s95)"
e30=$(rmse "$work/ref${mdpi}grey/图像1_F.bmp" "$work/q30/图像1_F.jpg"); e95=$(rmse "$work/ref${mdpi}grey/图像1_F.bmp" "$work/q95/图像1_F.jpg")
below "$e95" "$e30" || fail "quality 95 error $e95 not below quality 30 error $e30"
for bad in 0 101 x; do scan badq 1 --jpeg-quality $bad --format jpeg; [ $st -eq 2 ] || fail "--jpeg-quality $bad: status $st"; done

# ---------------------------------------------------------------- one document
# Three sheets into one PDF and one TIFF: six pages in sheet order (front,
# back), each the library's page, the progress and summary lines.
scan_ok doc-ref 3 --resolution 200 --type grey --output "$work/doc-ref"
for ext in pdf tif; do
  f="$work/scan.$ext"
  scan_ok doc$ext 3 --resolution 200 --type grey --lossless --output-file "$f"
  log="$work/doc$ext.log"
  [ "$(grep -c '^sheet [0-9]*: page [0-9]* (front, 1654x2338), page [0-9]* (back, 1654x2338)$' "$log")" -eq 3 ] \
    || { cat "$log"; fail "$ext document: one line per sheet"; }
  grep -Eq "^Summary: 6 page\(s\) kept from 3 sheet\(s\), [0-9.]+ MB on disk, [0-9.]+ s \(6 page\(s\) in $f\)\.$" "$log" \
    || { cat "$log"; fail "$ext document: summary line"; }
  if [ $ext = pdf ]; then
    info=$(pdfinfo -f 1 -l 6 "$f" 2>&1)
    grep -q '^Pages: *6$' <<<"$info" || { echo "$info"; fail "pdf document: six pages"; }
    [ "$(grep -c 'size: *595.44 x 841.68 pts' <<<"$info")" -eq 6 ] || { echo "$info"; fail "pdf document: every page the paper's size"; }
    pdfimages -png "$f" "$work/docimg"
    pages=("$work"/docimg-00{0,1,2,3,4,5}.png)
  else
    info=$(tiffinfo "$f" 2>&1)
    [ "$(grep -c '^TIFF Directory' <<<"$info")" -eq 6 ] || { echo "$info"; fail "tiff document: six pages"; }
    pages=("$f[0]" "$f[1]" "$f[2]" "$f[3]" "$f[4]" "$f[5]")
  fi
  i=0
  for s in 1 2 3; do
    for side in F B; do
      n=$(differing "$work/doc-ref/图像${s}_$side.bmp" "${pages[$i]}")
      [ "$n" = 0 ] || fail "$ext document: page $((i + 1)) is not sheet $s $side ($n pixels differ)"
      i=$((i + 1))
    done
  done
done

# Size: ten sheets at 300 dpi in one PDF, against their BMP files: at most
# 1/40 in black-and-white, 1/8 in grey.
[ -z "$sanitized" ] || echo "sanitizer build: the size of ten sheets is compared in the normal build only"
for c in bw:40 grey:8; do
  [ -z "$sanitized" ] || break
  type=${c%:*}; ratio=${c#*:}
  scan_ok size$type 10 --resolution 300 --type $type --output-file "$work/size$type.pdf"
  bmps=$(( $(stat -c %s "$work/ref300$type/图像1_F.bmp") * 20 ))
  pdf=$(stat -c %s "$work/size$type.pdf")
  echo "10 sheets, 300 dpi $type: PDF $pdf bytes, BMPs $bmps bytes"
  [ $((pdf * ratio)) -le $bmps ] || fail "$type PDF of 10 sheets is $pdf bytes, more than 1/$ratio of $bmps"
done

# SIGTERM during a scan into a document: the scanner stops, the document is
# completed with the sheets read so far, status 143.
SCANSIM_SHEETS=20 SCANSIM_RATE=20 $prog --output-file "$work/term.pdf" >"$work/term.log" 2>&1 &
pid=$!
testtime_wait_for 30 grep -q '^sheet 2: ' "$work/term.log" \
  || { kill -KILL $pid; cat "$work/term.log"; fail "SIGTERM into a document: the slow scan did not get going"; }
kill -TERM $pid
testtime_wait_pid 30 $pid || { kill -KILL $pid; cat "$work/term.log"; fail "SIGTERM into a document: the program did not end"; }
wait $pid; st=$?
sheets=$(grep -c '^sheet [0-9]*: ' "$work/term.log")
[ $st -eq 143 ] && grep -q "Interrupted by SIGTERM: kept $((2 * sheets)) page(s) in $work/term.pdf" "$work/term.log" \
  && [ "$sheets" -lt 20 ] || { cat "$work/term.log"; fail "SIGTERM into a document: status $st"; }
info=$(pdfinfo "$work/term.pdf" 2>&1)
grep -q "^Pages: *$((2 * sheets))$" <<<"$info" || { echo "$info"; fail "SIGTERM into a document: every sheet read is in it ($sheets)"; }

# An existing document is never overwritten, and nothing is scanned for it.
echo "precious" >"$work/old.pdf"
scan exists 2 --output-file "$work/old.pdf"
[ $st -eq 1 ] && grep -q "exists; it is not overwritten" "$work/exists.log" && ! grep -q Scanning "$work/exists.log" \
  || { cat "$work/exists.log"; fail "existing document: refused before the scan"; }
[ "$(cat "$work/old.pdf")" = precious ] || fail "existing document overwritten"
# Options that do not fit together.
for args in "--output-file $work/x.png" "--output-file $work/x.pdf --format tiff" "--output-file $work/x.pdf --output $work" \
            "--ocr eng --format png" "--pdfa --format tiff" "--pdfa=yes --format pdf" "--format gif" \
            "--blank-pages maybe"; do
  scan badopt 1 $args; [ $st -eq 2 ] || { cat "$work/badopt.log"; fail "'$args': status $st, expected 2"; }
done

# Archival PDF, as one document and a file per side: PDF/A-2b named in the
# metadata, an output intent, a file qpdf finds sound.
scan_ok pdfa 2 --type colour --pdfa --output-file "$work/pdfa.pdf"
scan_ok pdfadir 1 --pdfa --format pdf --output "$work/pdfadir"
for f in "$work/pdfa.pdf" "$work/pdfadir/图像1_F.pdf"; do
  meta=$(pdfinfo -meta "$f")
  grep -q '<pdfaid:part>2</pdfaid:part>' <<<"$meta" && grep -q '<pdfaid:conformance>B</pdfaid:conformance>' <<<"$meta" \
    && qpdf --check "$f" >/dev/null && qpdf --show-object=1 "$f" | grep -q /OutputIntents \
    || { echo "$meta"; qpdf --check "$f"; fail "--pdfa: $f"; }
done

# ---------------------------------------------------------------- blank pages
# An empty page with scanner noise and dust specks is blank; a page with one
# short line of text is not. Sheets print page a on the front, b on the back.
mkdir "$work/pages"
convert -size 1654x2339 xc:'gray(94%)' -attenuate 0.4 +noise Gaussian \
        -fill black -draw 'rectangle 400,600 402,602' -draw 'rectangle 1200,1500 1201,1501' -draw 'point 900,2000' \
        -colorspace Gray "$work/pages/a-empty.png"
convert -size 1654x2339 xc:white -font DejaVu-Sans -pointsize 36 -fill black -annotate +300+700 'Invoice 2024-117' \
        "$work/pages/b-line.png"
SCANSIM_IMAGES="$work/pages" scan_ok blank 2 --type grey --blank-pages skip --output "$work/blank"
log="$work/blank.log"
[ "$(ls "$work/blank")" = "$(printf '图像1_B.bmp\n图像2_B.bmp')" ] || { ls "$work/blank"; cat "$log"; fail "blank fronts left out"; }
grep -q '^sheet 1: 图像1_B.bmp (1654x2338), front blank, left out$' "$log" || { cat "$log"; fail "blank side said on the sheet line"; }
grep -q "^Summary: 2 page(s) kept from 2 sheet(s), .*; left out as blank: sheet 1 front, sheet 2 front\.$" "$log" \
  || { cat "$log"; fail "blank sides named in the summary"; }
SCANSIM_IMAGES="$work/pages" scan_ok keep 2 --type bw --output "$work/keep"
[ "$(ls "$work/keep" | wc -l)" -eq 4 ] || { ls "$work/keep"; fail "--blank-pages keep (the default) keeps blank sides"; }
SCANSIM_IMAGES="$work/pages" scan_ok blankdoc 2 --type bw --blank-pages skip --output-file "$work/blank.pdf"
info=$(pdfinfo "$work/blank.pdf" 2>&1)
grep -q '^Pages: *2$' <<<"$info" || { echo "$info"; cat "$work/blankdoc.log"; fail "blank sides left out of the document"; }

# ---------------------------------------------------------------- bad output
# A file that cannot be written, a full disk, a missing recognition language:
# a clear message, status 1, nothing under the final name.
if [ "$(id -u)" -eq 0 ]; then ro=/sys/kernel; else mkdir "$work/ro"; chmod 555 "$work/ro"; ro="$work/ro"; fi
scan rofile 1 --output-file "$ro/scan.pdf"
[ $st -eq 1 ] && grep -q "cannot write $ro/scan.pdf" "$work/rofile.log" && ! grep -q Scanning "$work/rofile.log" \
  || { cat "$work/rofile.log"; fail "unwritable document: status $st"; }
[ ! -e "$ro/scan.pdf" ] || fail "unwritable document: a file appeared"

for ext in pdf tif; do
  mkdir "$work/full$ext"
  (ulimit -f 40; SCANSIM_SHEETS=6 exec timeout "$(testtime_seconds 120)" "$prog" --type colour --lossless --output-file "$work/full$ext/scan.$ext" >"$work/full$ext.log" 2>&1)
  st=$?
  log="$work/full$ext.log"
  [ $st -eq 1 ] && grep -q "File too large" "$log" && grep -q "scanned but not kept" "$log" \
    || { cat "$log"; fail "full disk, $ext document: status $st"; }
  [ -z "$(ls -A "$work/full$ext")" ] || { ls -A "$work/full$ext"; fail "full disk, $ext document: files left"; }
done
(ulimit -f 10; SCANSIM_SHEETS=4 exec timeout "$(testtime_seconds 120)" "$prog" --type colour --format png --output "$work/fullpng" >"$work/fullpng.log" 2>&1); st=$?
[ $st -eq 1 ] && [ -z "$(ls -A "$work/fullpng")" ] || { cat "$work/fullpng.log"; ls -A "$work/fullpng"; fail "full disk, png files"; }

# A full disk while recognition is slower than the scanner: the failure is
# reported when it happens and the scanner stops, long before the tray is
# empty (the document holds a bounded number of pages).
if [ -z "$sanitized" ]; then
  mkdir "$work/fullocr"
  (ulimit -f 1000; SCANSIM_SHEETS=30 exec timeout "$(testtime_seconds 300)" "$prog" --resolution 300 --type grey --ocr eng \
    --output-file "$work/fullocr/scan.pdf" >"$work/fullocr.log" 2>&1); st=$?
  fed=$(sed -n 's/^Scan 1 ended: \([0-9]*\) sheet(s)\.$/\1/p' "$work/fullocr.log")
  [ $st -eq 1 ] && grep -q "File too large" "$work/fullocr.log" && [ -n "$fed" ] && [ "$fed" -lt 30 ] \
    || { cat "$work/fullocr.log"; fail "full disk with recognition: status $st, $fed of 30 sheets fed"; }
  [ -z "$(ls -A "$work/fullocr")" ] || { ls -A "$work/fullocr"; fail "full disk with recognition: files left"; }
fi

# SIGKILL during a document: the next run into that folder removes the
# temporary file the killed one left (and says so), and a run after that
# leaves the file of the one still writing.
mkdir "$work/killdoc"
SCANSIM_SHEETS=20 SCANSIM_RATE=20 $prog --output-file "$work/killdoc/scan.pdf" >"$work/killdoc.log" 2>&1 &
pid=$!
testtime_wait_for 30 grep -q '^sheet 2: ' "$work/killdoc.log" \
  || { kill -KILL $pid; cat "$work/killdoc.log"; fail "SIGKILL into a document: the slow scan did not get going"; }
kill -KILL $pid; wait $pid 2>/dev/null
[ -n "$(ls -A "$work/killdoc" | grep '^\.scan\.pdf\..*\.part$')" ] || { ls -A "$work/killdoc"; fail "SIGKILL into a document: no temporary file to clean"; }
SCANSIM_SHEETS=20 SCANSIM_RATE=20 $prog --output-file "$work/killdoc/live.pdf" >"$work/killlive.log" 2>&1 &
live=$!
testtime_wait_for 30 grep -q '^sheet 1: ' "$work/killlive.log" \
  || { kill -KILL $live; cat "$work/killlive.log"; fail "SIGKILL into a document: the second run did not get going"; }
scan_ok killnext 1 --output-file "$work/killdoc/next.pdf"
kill -KILL $live; wait $live 2>/dev/null
grep -q "Removed 1 unfinished file(s)" "$work/killlive.log" && ! grep -q "Removed" "$work/killnext.log" \
  || { cat "$work/killlive.log" "$work/killnext.log"; fail "SIGKILL into a document: removal said by the run after it"; }
left=$(ls -A "$work/killdoc")
[ -f "$work/killdoc/next.pdf" ] && ! grep -q '^\.scan\.pdf\.' <<<"$left" && grep -q '^\.live\.pdf\..*\.part$' <<<"$left" \
  || { echo "$left"; fail "SIGKILL into a document: the killed run's file goes, the live run's stays"; }

for out in "--output-file $work/ocr.pdf" "--format pdf --output $work/ocrdir"; do
  scan noocr 1 --ocr eng+xyz_nonexistent $out
  [ $st -eq 1 ] && grep -q "xyz_nonexistent is not installed" "$work/noocr.log" && ! grep -q Scanning "$work/noocr.log" \
    || { cat "$work/noocr.log"; fail "missing recognition language ($out): status $st"; }
done
[ ! -e "$work/ocr.pdf" ] && [ -z "$(ls -A "$work/ocrdir" 2>/dev/null)" ] || fail "missing language: a file appeared"
# ---------------------------------------------------------------- searchable PDF
# A page with Chinese and English text in the Noto CJK font, printed on a
# sheet that feeds 2 degrees askew, scanned at 300 dpi in grey: pdftotext
# finds at least 90 % of its words (and most of each language's), and the
# text layer is invisible (the page looks exactly as without it).
fonts=$(convert -list font) # whole, not piped into grep -q (which would cut it off under pipefail)
if [ -n "$sanitized" ]; then
  echo "sanitizer build: the recognition case runs in the normal build only"
elif grep -q 'Font: Noto-Sans-CJK-SC$' <<<"$fonts"; then
  mkdir -p "$work/text"
  en=("The quick brown fox jumps over the lazy dog" "Invoice number 2024 total amount paid" "Searchable document with hidden text layer")
  zh=("扫描 文档 发票 日期 金额 北京 上海" "中文 识别 测试 页面 图像 文字 打印" "今天 天气 很好 我们 一起 学习")
  convert -size 2480x3508 xc:white -font Noto-Sans-CJK-SC -pointsize 60 -fill black \
    -annotate +250+500 "${en[0]}" -annotate +250+700 "${zh[0]}" -annotate +250+900 "${en[1]}" \
    -annotate +250+1100 "${zh[1]}" -annotate +250+1300 "${en[2]}" -annotate +250+1500 "${zh[2]}" "$work/text/page.png"
  # SCANSIM_TILT is the largest tilt; the first sheet gets sin(1) of it: 2.3768 * 0.8415 = 2.0 degrees.
  # No OMP_THREAD_LIMIT: the program keeps each engine to its worker's
  # thread itself (spinning engine threads would slow it down a hundredfold
  # on a loaded machine).
  SCANSIM_IMAGES="$work/text" SCANSIM_TILT=2.3768 scan_ok ocr 1 --resolution 300 --type grey --side front \
    --ocr chi_sim+eng --output-file "$work/ocr.pdf"
  SCANSIM_IMAGES="$work/text" SCANSIM_TILT=2.3768 scan_ok plain 1 --resolution 300 --type grey --side front \
    --output-file "$work/plain.pdf"
  text=$(pdftotext "$work/ocr.pdf" -)
  flat=$(echo "$text" | tr -d ' \n\t')
  found_en=0; total_en=0; found_zh=0; total_zh=0
  for w in ${en[*]}; do total_en=$((total_en + 1)); grep -qiw -- "$w" <<<"$text" && found_en=$((found_en + 1)); done
  for w in ${zh[*]}; do total_zh=$((total_zh + 1)); case "$flat" in *"$w"*) found_zh=$((found_zh + 1)) ;; esac; done
  echo "recognised: $found_en of $total_en English words, $found_zh of $total_zh Chinese words"
  total=$((total_en + total_zh)); found=$((found_en + found_zh))
  [ $((found * 100)) -ge $((total * 90)) ] && [ $((found_en * 100)) -ge $((total_en * 80)) ] \
    && [ $((found_zh * 100)) -ge $((total_zh * 80)) ] || { echo "$text"; fail "searchable PDF: $found of $total words"; }
  list=$(pdfimages -list "$work/ocr.pdf" 2>&1)
  sed -n 3p <<<"$list" | grep -q ' jpeg ' || { echo "$list"; fail "searchable PDF: the page image is kept"; }
  pdftoppm -r 60 -png "$work/ocr.pdf" "$work/ocr-look"; pdftoppm -r 60 -png "$work/plain.pdf" "$work/plain-look"
  n=$(differing "$work/ocr-look-1.png" "$work/plain-look-1.png")
  [ "$n" = 0 ] || fail "searchable PDF: the text layer shows ($n pixels differ from the page without it)"
else
  fail "the Noto CJK font is not installed (fonts-noto-cjk)"
fi
echo "savrin-scan documents: all cases passed"
