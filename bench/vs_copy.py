#!/usr/bin/env python3
"""Whole-process time of mobi2html against the floor of writing the same files.

The floor is `cp -r` of the conversion's own outputs (the HTML file and its
picture folder, made once before the timing) into a folder. Each book runs in
interleaved rounds (floor, then each configuration), each run timed from fork
to exit; a figure is the ratio of the medians. Two cases:
  fresh  every run writes into a new empty folder, made before it is timed;
  again  the outputs of the previous run are already there and are replaced.
The configurations are `--threads 1` and the tool's default threads, plus a
second build of mobi2html (--baseline, say an earlier commit, run without
--threads) in the same rounds, so that all see the same load.

  bench/vs_copy.py [--tool build/release/tools/mobi2html] [--runs 31]
                   [--args "--part=mobi6"] [--baseline OTHER_MOBI2HTML]
                   [--baseline-args ARGS (default: --args)] BOOK...

Without BOOKs, the large books of ../shared/bench.
"""
import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(argv):
    start = time.perf_counter()
    rc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if rc != 0:
        sys.exit(f"{' '.join(argv)} exited with {rc}")
    return elapsed


def outputs_of(folder):
    """The conversion's outputs in a folder: book.html and book_files/ when there."""
    return [os.path.join(folder, n) for n in ("book.html", "book_files") if os.path.exists(os.path.join(folder, n))]


def measure(configs, book, runs, fresh, work):
    """Median seconds of the floor and of each configuration (name, argv prefix)."""
    reference = os.path.join(work, "reference")
    os.makedirs(reference, exist_ok=True)
    timed(configs[0][1] + [book, os.path.join(reference, "book.html")])
    sources = outputs_of(reference)
    times = [[] for _ in range(len(configs) + 1)]
    for k in range(runs + 1):
        # Folders are made (or, for "again", filled) before the clock starts.
        folders = []
        for i in range(len(configs) + 1):
            folder = os.path.join(work, f"fresh-{k}-{i}" if fresh else f"again-{i}")
            os.makedirs(folder, exist_ok=True)
            folders.append(folder)
        round_times = [timed(["cp", "-r"] + sources + [folders[0]])]
        for i, (_, argv) in enumerate(configs):
            round_times.append(timed(argv + [book, os.path.join(folders[i + 1], "book.html")]))
        if k > 0:  # the first round warms the caches and makes the outputs
            for i, t in enumerate(round_times):
                times[i].append(t)
        if fresh:
            for folder in folders:
                shutil.rmtree(folder)
    shutil.rmtree(reference)
    return [statistics.median(t) for t in times]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(root, "build/release/tools/mobi2html"))
    parser.add_argument("--runs", type=int, default=31)
    parser.add_argument("--args", default="", help="arguments for every run of --tool")
    parser.add_argument("--baseline")
    parser.add_argument("--baseline-args", default=None,
                        help="arguments for every run of --baseline (default: those of --args, so that "
                             "both convert the same part)")
    parser.add_argument("books", nargs="*")
    args = parser.parse_args()
    bench_dir = os.path.join(root, "../shared/bench")
    books = args.books or sorted(
        os.path.join(bench_dir, b) for b in os.listdir(bench_dir) if b.endswith(".mobi"))
    extra = shlex.split(args.args)
    configs = [("threads=1", [args.tool, "--threads", "1"] + extra), ("default", [args.tool] + extra)]
    if args.baseline:
        baseline_args = args.args if args.baseline_args is None else args.baseline_args
        configs.append(("baseline", [args.baseline] + shlex.split(baseline_args)))

    header = f"{'book':30} {'case':6} {'floor ms':>9}"
    for name, _ in configs:
        header += f" {name + ' ms':>13} {'ratio':>6}"
    print(f"median of {args.runs} interleaved runs; floor = cp -r of the conversion's own outputs")
    print(header)
    with tempfile.TemporaryDirectory(prefix="vs-copy-") as work:
        for book in books:
            for fresh in (True, False):
                floor, *meds = measure(configs, book, args.runs, fresh, work)
                line = f"{os.path.basename(book):30} {'fresh' if fresh else 'again':6} {floor * 1e3:9.2f}"
                for med in meds:
                    line += f" {med * 1e3:13.2f} {med / floor:6.2f}"
                print(line, flush=True)


if __name__ == "__main__":
    main()
