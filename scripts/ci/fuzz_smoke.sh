#!/usr/bin/env bash
# A short fuzz run with a fixed seed that fails on any finding: a crash,
# a sanitizer report, a leak, a hang, running out of memory, or a broken
# output rule (the fuzz target aborts on those). Builds the libFuzzer target
# with clang in build/fuzz, writes the seed corpus (the sample books, the
# writer's books, the regression inputs) and fuzzes on every core.
#   MOBIHTML_FUZZ_SECONDS  length of the run (default 120)
#   MOBIHTML_FUZZ_WORKERS  parallel fuzzing processes (default: the number of cores, at most 4)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${MOBIHTML_FUZZ_BUILD:-$root/build/fuzz}"
jobs="$(nproc)"
seconds="${MOBIHTML_FUZZ_SECONDS:-120}"
workers="${MOBIHTML_FUZZ_WORKERS:-$(( jobs < 4 ? jobs : 4 ))}"
cd "$root"

printf '\n== fuzz smoke run (%s s, %s workers)\n' "$seconds" "$workers"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMOBIHTML_BUILD_FUZZ=ON -DMOBIHTML_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target convert_fuzzer make_seeds

work="$(mktemp -d "${TMPDIR:-/tmp}/mobihtml-fuzz-smoke-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/seeds" "$work/findings"
"$build/fuzz/make_seeds" "$work/seeds" >/dev/null
find tests/fuzz_regressions -type f ! -name '*.md' -exec cp {} "$work/seeds/" \;
books="$root/../shared/books"
[ -d "$books" ] || books=""

status=0
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  "$build/fuzz/convert_fuzzer" -seed=1 -fork="$workers" -max_total_time="$seconds" \
    -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
    -timeout=20 -rss_limit_mb=2048 -max_len=524288 -dict=fuzz/convert.dict \
    -artifact_prefix="$work/findings/" \
    "$work/corpus" "$work/seeds" ${books:+"$books"} >"$work/fuzz.log" 2>&1 || status=$?

grep -E '^#[0-9]+: |^INFO: (fuzzed|exiting)|DONE' "$work/fuzz.log" | tail -n 3 || true
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
  keep="$build/fuzz-findings"
  mkdir -p "$keep"
  cp "$work/fuzz.log" "$keep/" 2>/dev/null || true
  cp "$work/findings/"* "$keep/" 2>/dev/null || true
  grep -E 'ERROR|SUMMARY|convert_fuzzer:|==[0-9]+==' "$work/fuzz.log" | head -n 40 || true
  echo "fuzz smoke run: findings (exit $status); inputs and log kept in $keep"
  exit 1
fi
echo "fuzz smoke run: no findings"
