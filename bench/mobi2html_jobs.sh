#!/usr/bin/env bash
# mobi2html -j against a serial run: converts COPIES copies of the sample
# books (default 1000, cycling through tests/fixtures/books) into a fresh folder,
# once with -j 1 and once with -j JOBS (default: the online CPUs), and
# prints the books per second of both and the speed-up against the aim of
# 0.7 x JOBS. The books and outputs go under TMPDIR (TMPDIR=/dev/shm
# takes the disk out of the figures). A benchmark, not a test: the figures depend on the machine
# and on what else runs on it.
# Usage: bench/mobi2html_jobs.sh BUILD_DIR [COPIES] [JOBS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath "${1:?usage: mobi2html_jobs.sh BUILD_DIR [COPIES] [JOBS]}")"
copies="${2:-1000}"
jobs="${3:-$(getconf _NPROCESSORS_ONLN)}"
tool="$build/tools/mobi2html"
books="${MOBIHTML_BOOKS_DIR:-$root/tests/fixtures/books}"
[ -x "$tool" ] || { echo "no $tool" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/books"
mapfile -t samples < <(find "$books" -maxdepth 1 -name '*.mobi' | sort)
[ "${#samples[@]}" -gt 0 ] || { echo "no sample books in $books" >&2; exit 1; }
for ((i = 0; i < copies; i++)); do
  cp "${samples[i % ${#samples[@]}]}" "$work/books/book-$i.mobi"
done
bytes="$(du -sb "$work/books" | cut -f1)"

# Seconds (with fractions) that one run takes; the output folder is new
# each time, so both runs write the same files. Outputs stay until the end:
# removing them between runs would make the file system hunt through the
# freed inodes in the next run, which measures the file system.
run() {
  local n="$1" out="$work/out-$1-$2"
  local start end
  start="$(date +%s.%N)"
  "$tool" -j "$n" -o "$out" "$work"/books/*.mobi >"$work/log-$1-$2" 2>&1 ||
    { echo "mobi2html -j $n failed:" >&2; tail -3 "$work/log-$1-$2" >&2; exit 1; }
  end="$(date +%s.%N)"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

# The best of three runs each, taken in turns, so that a burst of other
# work on the machine or of the file system's write-back hits both alike.
best() { sort -g | head -1; }
run 1 warm >/dev/null
serials=() parallels=()
for round in 1 2 3; do
  serials+=("$(run 1 "$round")")
  parallels+=("$(run "$jobs" "$round")")
done
serial="$(printf '%s\n' "${serials[@]}" | best)"
parallel="$(printf '%s\n' "${parallels[@]}" | best)"
awk -v w="$(df --output=target,fstype "$work" | tail -1)" -v c="$copies" -v b="$bytes" -v j="$jobs" -v s="$serial" -v p="$parallel" 'BEGIN {
  printf "%d books (%.1f MB) from the sample books, written under %s\n", c, b / 1e6, w
  printf "-j 1:  %7.2f s  %8.1f books/s\n", s, c / s
  printf "-j %d: %7.2f s  %8.1f books/s\n", j, p, c / p
  printf "speed-up %.2f on %d jobs = %.2f x jobs (aim: 0.70 x jobs)\n", s / p, j, s / p / j
}'
