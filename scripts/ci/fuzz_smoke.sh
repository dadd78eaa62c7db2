#!/usr/bin/env bash
# A short fuzz run of every fuzz target, with a fixed seed, that fails on any
# finding: a crash, a sanitizer report, a leak, a hang, running out of memory,
# or a broken promise of the code under test (the targets abort on those).
# Builds the libFuzzer targets with clang in build/fuzz, writes each target's
# seed corpus with make_seeds (the whole-book target also gets the fixture
# books and the regression inputs) and gives each target a share of the time.
#   MOBIHTML_FUZZ_SECONDS  length of the whole run (default 150)
#   MOBIHTML_FUZZ_WORKERS  parallel fuzzing processes (default: the number of cores, at most 4)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${MOBIHTML_FUZZ_BUILD:-$root/build/fuzz}"
jobs="${MOBIHTML_JOBS:-$(nproc)}"
seconds="${MOBIHTML_FUZZ_SECONDS:-150}"
workers="${MOBIHTML_FUZZ_WORKERS:-$(( jobs < 4 ? jobs : 4 ))}"
cd "$root"

# target:seed-kind:max-input-length, for every target whose source is here.
all_targets=(convert_fuzzer:convert:524288 record0_fuzzer:record0:65536 huff_cdic_fuzzer:huff_cdic:262144
             text_passes_fuzzer:text_passes:262144 indx_fuzzer:kf8:262144 metadata_fuzzer:metadata:65536
             etext_fuzzer:etext:262144 stylesheet_fuzzer:stylesheet:65536
             kf8_document_fuzzer:kf8_document:65536)
targets=()
for t in "${all_targets[@]}"; do
  [ -f "fuzz/${t%%:*}.cpp" ] && targets+=("$t")
done
share=$(( seconds / ${#targets[@]} ))
[ "$share" -ge 15 ] || share=15

printf '\n== fuzz smoke run (%s targets, %s s each, %s workers)\n' "${#targets[@]}" "$share" "$workers"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMOBIHTML_BUILD_FUZZ=ON -DMOBIHTML_BUILD_TESTS=OFF >/dev/null
names=()
for t in "${targets[@]}"; do names+=("${t%%:*}"); done
cmake --build "$build" -j "$jobs" --target "${names[@]}" make_seeds

work="$(mktemp -d "${TMPDIR:-/tmp}/mobihtml-fuzz-smoke-XXXXXX")"
trap 'rm -rf "$work"' EXIT
books="$root/tests/fixtures/books"
kf8books="$root/tests/fixtures/books-kf8"

failed=0
for t in "${targets[@]}"; do
  name="${t%%:*}"; rest="${t#*:}"; kind="${rest%%:*}"; maxlen="${rest#*:}"
  mkdir -p "$work/$name/corpus" "$work/$name/seeds" "$work/$name/findings"
  "$build/fuzz/make_seeds" "$work/$name/seeds" "$kind" >/dev/null
  extra=()
  if [ "$kind" = convert ]; then
    find tests/fuzz_regressions -type f ! -name '*.md' -exec cp {} "$work/$name/seeds/" \;
    extra+=("$books" "$kf8books")
  fi
  dict=()
  [ -f "fuzz/$kind.dict" ] && dict=(-dict="fuzz/$kind.dict")
  status=0
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/$name" -seed=1 -fork="$workers" -max_total_time="$share" \
      -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
      -timeout=20 -rss_limit_mb=2048 -max_len="$maxlen" "${dict[@]}" \
      -artifact_prefix="$work/$name/findings/" \
      "$work/$name/corpus" "$work/$name/seeds" "${extra[@]}" >"$work/$name/fuzz.log" 2>&1 || status=$?
  printf '%s: ' "$name"
  grep -E '^#[0-9]+: |^INFO: (fuzzed|exiting)|DONE' "$work/$name/fuzz.log" | tail -n 1 || echo
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/$name/findings")" ]; then
    keep="$build/fuzz-findings/$name"
    mkdir -p "$keep"
    cp "$work/$name/fuzz.log" "$keep/" 2>/dev/null || true
    cp "$work/$name/findings/"* "$keep/" 2>/dev/null || true
    grep -E 'ERROR|SUMMARY|_fuzzer:|==[0-9]+==' "$work/$name/fuzz.log" | head -n 40 || true
    echo "$name: findings (exit $status); inputs and log kept in $keep"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz smoke run: no findings"
