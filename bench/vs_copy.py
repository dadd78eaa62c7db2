#!/usr/bin/env python3
"""Whole-process time of mobi2html against `cp BOOK copy` of the same book.

For each book the two commands run interleaved (cp, convert, cp, convert,
...), each run timed from fork to exit; the figure is the ratio of the
medians. Two cases: fresh (a new output folder per run) and again (the
outputs of the previous run already exist and are overwritten).

  bench/vs_copy.py [--tool build/release/tools/mobi2html] [--runs 41]
                   [--baseline OTHER_MOBI2HTML] BOOK...

With --baseline, a second build of mobi2html (say, of an earlier commit)
runs in the same interleaved rounds, so that both see the same load.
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


def measure(tools, book, runs, fresh, work):
    """Median seconds of cp and of each tool, in interleaved rounds."""
    times = [[] for _ in range(len(tools) + 1)]
    for k in range(runs + 1):
        round_times = []
        folder = os.path.join(work, f"fresh-{k}") if fresh else os.path.join(work, "again")
        os.makedirs(folder, exist_ok=True)
        round_times.append(timed(["cp", book, os.path.join(folder, "copy.mobi")]))
        for i, tool in enumerate(tools):
            # Each tool writes outputs of its own, so "again" finds its own.
            out = os.path.join(folder, f"tool-{i}")
            os.makedirs(out, exist_ok=True)
            round_times.append(timed([tool, book, os.path.join(out, "book.html")]))
        if k > 0:  # the first round warms the caches and makes the outputs
            for i, t in enumerate(round_times):
                times[i].append(t)
        if fresh:
            shutil.rmtree(folder)
    return [statistics.median(t) for t in times]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(root, "build/release/tools/mobi2html"))
    parser.add_argument("--runs", type=int, default=41)
    parser.add_argument("--baseline")
    parser.add_argument("books", nargs="*")
    args = parser.parse_args()
    books = args.books or sorted(
        os.path.join(root, "../shared/bench", b)
        for b in os.listdir(os.path.join(root, "../shared/bench")) if b.endswith(".mobi"))
    tools = [args.tool] + ([args.baseline] if args.baseline else [])
    header = f"{'book':38} {'case':6} {'cp ms':>7} {'convert':>8} {'ratio':>6}"
    if args.baseline:
        header += f" {'baseline':>9} {'ratio':>6}"
    print(header)
    with tempfile.TemporaryDirectory(prefix="vs-copy-") as work:
        for book in books:
            for fresh in (True, False):
                cp_med, *tool_meds = measure(tools, book, args.runs, fresh, work)
                line = f"{os.path.basename(book):38} {'fresh' if fresh else 'again':6} {cp_med * 1e3:7.2f}"
                for med in tool_meds:
                    line += f" {med * 1e3:8.2f} {med / cp_med:6.2f}"
                print(line)


if __name__ == "__main__":
    main()
