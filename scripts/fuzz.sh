#!/usr/bin/env bash
# fuzz.sh BUILD_DIR SECONDS: a bounded libFuzzer run of the image steps (and of the eSCL requests),
# seeded with the kept corpus. A crash leaves its input in BUILD_DIR and
# fails the run; add such an input to tests/fuzz/corpus/ once fixed.
set -euo pipefail
build=$1; seconds=${2:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
cp "$top"/tests/fuzz/corpus/* "$corpus"/
"$build/tests/fuzz/image_fuzzer" "$corpus" -max_total_time="$seconds" -max_len=300000 -rss_limit_mb=3000 \
  -timeout=30 -artifact_prefix="$build/" -print_final_stats=1 2>"$build/fuzz.log" || { tail -n 40 "$build/fuzz.log"; exit 1; }
grep -E 'stat::number_of_executed_units|Done' "$build/fuzz.log" | tail -n 2
# The eSCL server's request handling (when built), half as long.
if [ -x "$build/tests/fuzz/escl_request_fuzzer" ]; then
  ecorpus="$build/escl-fuzz-corpus"
  mkdir -p "$ecorpus"
  cp "$top"/tests/fuzz/escl-corpus/* "$ecorpus"/
  "$build/tests/fuzz/escl_request_fuzzer" "$ecorpus" -max_total_time="$((seconds / 2))" -max_len=70000 \
    -rss_limit_mb=3000 -timeout=30 -artifact_prefix="$build/escl-" -print_final_stats=1 2>"$build/escl-fuzz.log" \
    || { tail -n 40 "$build/escl-fuzz.log"; exit 1; }
  grep -E 'stat::number_of_executed_units|Done' "$build/escl-fuzz.log" | tail -n 2
fi
