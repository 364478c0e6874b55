#!/usr/bin/env bash
# searchable_pdf_pace.sh BUILD_DIR [CORES]: searchable PDFs from the
# simulated scanner, measured beside what a user would do instead (the same
# sheets saved as PNG, then img2pdf and ocrmypdf), in the same sitting and on
# the same cores (taskset). A text page of 97 English and 80 Chinese words,
# 300 dpi grey, front sides only.
#   1. 10 pages on CORES cores (default 4): savrin-scan, then img2pdf + ocrmypdf
#   2. 20 pages on 8 cores: savrin-scan's pages per minute
#   3. 10 sheets of 600 dpi colour into a PDF without recognition
# CPUS=4-7 (any taskset list) runs 1 and 3 on those CPUs instead of
# 0..CORES-1; CPUS8 names the CPUs of the 8-core run (default 0-7; empty:
# no 8-core run).
# Each line: wall, user and system time, peak memory (maximum resident set),
# words found, size. Needs img2pdf, ocrmypdf, ImageMagick, poppler-utils,
# the Noto CJK font and GNU time (scripts/deps.sh bench).
set -euo pipefail
build=${1:?usage: searchable_pdf_pace.sh BUILD_DIR [CORES]}
cores=${2:-4}
prog=$build/SavrinScanCli/savrin-scan-sim
[ -x "$prog" ] || { echo "no $prog: build the target savrin-scan-sim" >&2; exit 1; }
for tool in img2pdf ocrmypdf convert pdftotext taskset /usr/bin/time; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/deps.sh bench)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---------------------------------------------------------------- the page
en=(The quick brown fox jumps over the lazy dog near the river bank
    Invoice number seven was paid in full on the third of May by bank transfer
    Please keep this letter with your records for at least ten years
    Our office will be closed during the public holidays in October
    The meeting about the new budget starts at nine in the morning
    Every scanned page becomes part of a searchable document archive
    Shipping costs are included in the total amount shown below
    Contact the service desk if any figure on this statement is wrong Thank you)
zh=(扫描 文档 发票 日期 金额 北京 上海 广州 深圳 天津
    中文 识别 测试 页面 图像 文字 打印 纸张 表格 合同
    今天 天气 很好 我们 一起 学习 工作 会议 时间 地点
    公司 客户 服务 电话 地址 邮箱 价格 数量 总计 付款
    银行 账户 转账 收据 报告 年度 预算 计划 项目 经理
    部门 员工 培训 安全 质量 标准 检查 记录 档案 保存
    办公 设备 维修 申请 批准 签字 盖章 复印 传真 快递
    国家 城市 人民 经济 发展 科学 技术 教育 文化 历史)
[ ${#en[@]} -eq 97 ] && [ ${#zh[@]} -eq 80 ] || { echo "word lists: ${#en[@]} English, ${#zh[@]} Chinese" >&2; exit 1; }
mkdir "$work/text"
draw=()
y=300
for ((i = 0; i < 97; i += 10)); do draw+=(-annotate "+200+$y" "${en[*]:i:10}"); y=$((y + 120)); done
for ((i = 0; i < 80; i += 8)); do draw+=(-annotate "+200+$y" "${zh[*]:i:8}"); y=$((y + 120)); done
convert -size 2480x3508 xc:white -font Noto-Sans-CJK-SC -pointsize 48 -fill black "${draw[@]}" "$work/text/page.png"

words() { # PDF -> "E/97 English, C/80 Chinese"
  local text flat e=0 c=0 w
  text=$(pdftotext "$1" -)
  flat=$(tr -d ' \n\t' <<<"$text")
  for w in $(printf '%s\n' "${en[@]}" | sort -u); do grep -qiw -- "$w" <<<"$text" && e=$((e + $(printf '%s\n' "${en[@]}" | grep -cx -- "$w"))); done
  for w in "${zh[@]}"; do case "$flat" in *"$w"*) c=$((c + 1)) ;; esac; done
  echo "$e/97 English, $c/80 Chinese"
}
# measure NAME CPUS FILE COMMAND...: one line of figures; FILE is the result (or -).
measure() {
  local name=$1 cpus=$2 file=$3; shift 3
  /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" taskset -c "$cpus" "$@" >"$work/$name.log" 2>&1 \
    || { cat "$work/$name.log"; echo "$name failed" >&2; exit 1; }
  local wall user sys rss extra=""
  read -r wall user sys rss <"$work/$name.time"
  [ "$file" = - ] || extra=", $(words "$file"), $(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.2f MB", b / 1e6 }')"
  printf '%-34s %6.1f s wall, %6.1f s user, %5.1f s sys, %5d MB peak%s\n' "$name" "$wall" "$user" "$sys" $((rss / 1024)) "$extra"
  echo "$wall" >"$work/$name.wall"
}
# scan SHEETS OPTIONS...: the command of a scan of the text page.
scan() { echo env SCANSIM_IMAGES="$work/text" SCANSIM_SHEETS="$1" "$prog" --resolution 300 --type grey --side front "${@:2}"; }

cpus=${CPUS:-0-$((cores - 1))}
cpus8=${CPUS8-0-7}
echo "== 10 text pages, 300 dpi grey, $cores cores (CPUs $cpus)"
measure "savrin-scan --ocr" "$cpus" "$work/savrin.pdf" \
  $(scan 10 --ocr chi_sim+eng --output-file "$work/savrin.pdf")
$(scan 10 --format png --output "$work/png") >/dev/null
pngs=()
for i in $(seq 1 10); do pngs+=("$work/png/图像${i}_F.png"); done
measure "img2pdf" "$cpus" "$work/plain.pdf" img2pdf "${pngs[@]}" -o "$work/plain.pdf"
measure "ocrmypdf --jobs $cores" "$cpus" "$work/ocrmypdf.pdf" \
  ocrmypdf --jobs "$cores" -l chi_sim+eng "$work/plain.pdf" "$work/ocrmypdf.pdf"
awk -v a="$(cat "$work/img2pdf.wall")" -v b="$(cat "$work/ocrmypdf --jobs $cores.wall")" \
    -v s="$(cat "$work/savrin-scan --ocr.wall")" \
    'BEGIN { printf "img2pdf + ocrmypdf / savrin-scan: %.2f x the time\n", (a + b) / s }'

if [ -n "$cpus8" ] && [ "$(nproc)" -ge 8 ]; then
  echo "== 20 text pages, 300 dpi grey, 8 cores (CPUs $cpus8)"
  measure "savrin-scan --ocr, 8 cores" "$cpus8" "$work/savrin20.pdf" \
    $(scan 20 --ocr chi_sim+eng --output-file "$work/savrin20.pdf")
  awk -v w="$(cat "$work/savrin-scan --ocr, 8 cores.wall")" 'BEGIN { printf "%.0f pages a minute\n", 20 * 60 / w }'
fi

echo "== 10 sheets (20 pages), 600 dpi colour PDF, $cores cores"
measure "savrin-scan 600 dpi colour" "$cpus" - \
  env SCANSIM_SHEETS=10 "$prog" --resolution 600 --type colour --output-file "$work/colour.pdf"
