#!/usr/bin/env python3
"""Prints the README's speed table from JSON runs of image_bench:

    taskset -c 3 build/bench/image_bench --benchmark_filter=Sheet \\
        --benchmark_repetitions=5 --benchmark_out=sheets.json --benchmark_out_format=json
    bench/sheet_table.py sheets.json

Every figure is the fastest of the repetitions (CPU time of the one worker
thread); the OpenCV ratio and x memcpy compare runs of the same invocation.
The black-and-white to grey ratio comes from runs of both in pairs.

With several runs, and runs of an older build beside them, alternating on
the same core (new1 old1 new2 old2 ...):

    bench/sheet_table.py new1.json new2.json --older old1.json old2.json

ms is then the fastest over all runs, x memcpy the median over the runs of
each run's lowest ratio, and "/ older" the median of the ratios of the runs made one right
after the other (their range in brackets).
"""
import json
import statistics
import sys

KINDS = [("200 dpi grey", "dpi:200/colour:0"), ("200 dpi colour", "dpi:200/colour:1"),
         ("300 dpi grey", "dpi:300/colour:0"), ("300 dpi colour", "dpi:300/colour:1"),
         ("600 dpi grey", "dpi:600/colour:0"), ("600 dpi colour", "dpi:600/colour:1"),
         ("200 dpi black-and-white, automatic threshold", "dpi:200/auto:1"),
         ("200 dpi black-and-white, threshold 128", "dpi:200/auto:0"),
         ("300 dpi black-and-white, automatic threshold", "dpi:300/auto:1"),
         ("300 dpi black-and-white, threshold 128", "dpi:300/auto:0"),
         ("600 dpi black-and-white, automatic threshold", "dpi:600/auto:1"),
         ("600 dpi black-and-white, threshold 128", "dpi:600/auto:0")]


def fastest(rows, name):
    for r in rows:
        if r.get("run_name") == name and r.get("aggregate_name") == "min":
            return r
    return None


def load(paths):
    return [json.load(open(p))["benchmarks"] for p in paths]


def ours_name(label, args):
    return ("BM_BlackWhiteSheet/" if "black" in label else "BM_WholeSheet/") + args


def single(rows):
    print("| Sheet | ms per sheet | OpenCV ms | OpenCV / ours | x memcpy | Peak heap | raw + pages |")
    print("|---|---|---|---|---|---|---|")
    for label, args in KINDS:
        bw = "black" in label
        ours = fastest(rows, ours_name(label, args))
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


def against_older(new_runs, old_runs):
    print("| Sheet | ms per sheet | x memcpy | older code ms | / older | Peak heap | raw + pages |")
    print("|---|---|---|---|---|---|---|")
    for label, args in KINDS:
        name = ours_name(label, args)
        new = [fastest(rows, name) for rows in new_runs]
        old = [fastest(rows, name) for rows in old_runs]
        if not all(new):
            continue
        ms = min(r["cpu_time"] for r in new)
        ratio = statistics.median(r["x_memcpy"] for r in new)
        line = "| %s | %.1f | %.1f |" % (label, ms, ratio)
        if all(old):
            pairs = [n["cpu_time"] / o["cpu_time"] for n, o in zip(new, old)]
            line += " %.1f | %.2f (%.2f-%.2f) |" % (min(r["cpu_time"] for r in old), statistics.median(pairs),
                                                   min(pairs), max(pairs))
        else:
            line += " | |"
        line += " %.0f MB | %.0f MB |" % (new[0]["peak_MB"], new[0].get("raw_pages_MB", 0))
        print(line)


def main():
    args = sys.argv[1:]
    if "--older" in args:
        at = args.index("--older")
        against_older(load(args[:at]), load(args[at + 1:]))
    else:
        single(load(args[:1])[0])


if __name__ == "__main__":
    main()
