#!/usr/bin/env python3
"""Whole-process time of mobi2html against `cp BOOK copy` of the same book.

For each book the two commands run interleaved (cp, convert, cp, convert,
...), each run timed from fork to exit; the figure is the ratio of the
medians. Two cases: fresh (a new output folder per run) and again (the
outputs of the previous run already exist and are overwritten).

  bench/vs_copy.py [--tool build/release/tools/mobi2html] [--runs 41] BOOK...
"""
import argparse
import os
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


def measure(tool, book, runs, fresh, work):
    copies, converts = [], []
    again = os.path.join(work, "again")
    os.makedirs(again, exist_ok=True)
    for k in range(runs + 1):
        folder = os.path.join(work, f"fresh-{k}") if fresh else again
        os.makedirs(folder, exist_ok=True)
        copy_time = timed(["cp", book, os.path.join(folder, "copy.mobi")])
        convert_time = timed([tool, book, os.path.join(folder, "book.html")])
        if k > 0:  # the first round warms the caches and makes the outputs
            copies.append(copy_time)
            converts.append(convert_time)
        if fresh:
            shutil.rmtree(folder)
    return statistics.median(copies), statistics.median(converts)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(root, "build/release/tools/mobi2html"))
    parser.add_argument("--runs", type=int, default=41)
    parser.add_argument("books", nargs="*")
    args = parser.parse_args()
    books = args.books or sorted(
        os.path.join(root, "../shared/bench", b)
        for b in os.listdir(os.path.join(root, "../shared/bench")) if b.endswith(".mobi"))
    print(f"{'book':40} {'case':6} {'cp ms':>8} {'convert ms':>11} {'ratio':>6}")
    with tempfile.TemporaryDirectory(prefix="vs-copy-") as work:
        for book in books:
            for fresh in (True, False):
                cp_med, conv_med = measure(args.tool, book, args.runs, fresh, work)
                print(f"{os.path.basename(book):40} {'fresh' if fresh else 'again':6} "
                      f"{cp_med * 1e3:8.2f} {conv_med * 1e3:11.2f} {conv_med / cp_med:6.2f}")


if __name__ == "__main__":
    main()
