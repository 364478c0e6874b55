#!/usr/bin/env python3
"""Prints the README's speed table from a JSON run of image_bench:

    taskset -c 3 build/bench/image_bench --benchmark_filter=Sheet \\
        --benchmark_repetitions=5 --benchmark_out=sheets.json --benchmark_out_format=json
    bench/sheet_table.py sheets.json

Every figure is the fastest of the repetitions (CPU time of the one worker
thread); the OpenCV ratio and x memcpy compare runs of the same invocation.
The black-and-white to grey ratio comes from runs of both in pairs.
"""
import json
import sys


def fastest(rows, name):
    for r in rows:
        if r.get("run_name") == name and r.get("aggregate_name") == "min":
            return r
    return None


def main():
    rows = json.load(open(sys.argv[1]))["benchmarks"]
    kinds = [("200 dpi grey", "dpi:200/colour:0"), ("200 dpi colour", "dpi:200/colour:1"),
             ("300 dpi grey", "dpi:300/colour:0"), ("300 dpi colour", "dpi:300/colour:1"),
             ("600 dpi grey", "dpi:600/colour:0"), ("600 dpi colour", "dpi:600/colour:1"),
             ("200 dpi black-and-white, automatic threshold", "dpi:200/auto:1"),
             ("200 dpi black-and-white, threshold 128", "dpi:200/auto:0"),
             ("300 dpi black-and-white, automatic threshold", "dpi:300/auto:1"),
             ("300 dpi black-and-white, threshold 128", "dpi:300/auto:0"),
             ("600 dpi black-and-white, automatic threshold", "dpi:600/auto:1"),
             ("600 dpi black-and-white, threshold 128", "dpi:600/auto:0")]
    print("| Sheet | ms per sheet | OpenCV ms | OpenCV / ours | x memcpy | Peak heap | raw + pages |")
    print("|---|---|---|---|---|---|---|")
    for label, args in kinds:
        bw = "black" in label
        ours = fastest(rows, ("BM_BlackWhiteSheet/" if bw else "BM_WholeSheet/") + args)
        cv = fastest(rows, ("BM_OpenCVBlackWhiteSheet/" if bw else "BM_OpenCVSheet/") + args)
        if not ours:
            continue
        ms = ours["cpu_time"]
        cvms = cv["cpu_time"] if cv else float("nan")
        raw_bmp = ours.get("raw_pages_MB", ours.get("raw_bmp_MB"))
        print("| %s | %.1f | %.0f | %.1f | %.1f | %.0f MB | %s |" % (
            label, ms, cvms, cvms / ms, ours["x_memcpy"], ours["peak_MB"],
            "%.0f MB" % raw_bmp if raw_bmp else ""))
    # Black-and-white with the automatic threshold against grey, from runs of
    # both in pairs: the median of the repetitions' median pair ratios.
    ratios = []
    for dpi in (200, 300, 600):
        r = [x for x in rows if x.get("run_name") == "BM_BlackWhiteOverGreySheet/dpi:%d" % dpi
             and x.get("aggregate_name") == "median"]
        if r:
            ratios.append("%.2f at %d dpi" % (r[0]["bw_over_grey"], dpi))
    if ratios:
        print()
        print("Black-and-white (automatic threshold) / grey, paired runs: " + ", ".join(ratios))


if __name__ == "__main__":
    main()
