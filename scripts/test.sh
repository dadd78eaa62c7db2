#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: the normal build with the
# install and browser checks, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the unit tests on the plain form of every fast
# path, a short run of every fuzz target, and the threaded tests under
# ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${MOBIHTML_JOBS:-$(nproc)}"
cd "$root"

scripts/setup.sh

step() { printf '\n== %s\n' "$*"; }

# ctest over a build folder; a skipped test fails the run like a failed one.
run_ctest() {
  local log
  log="$(mktemp)"
  ctest --test-dir "$1" -j "$jobs" --output-on-failure | tee "$log"
  if grep -q '(Skipped)\|\*\*\*Skipped' "$log"; then
    echo "tests were skipped in $1" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

step "build and test (release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOBIHTML_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs"
run_ctest build/release
scripts/ci/install_check.sh build/release
scripts/ci/browser_check.sh build/release
scripts/ci/active_content_check.sh build/release

step "build and test (address and undefined-behaviour sanitizers)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOBIHTML_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build/asan

scripts/ci/portable.sh
scripts/ci/fuzz_smoke.sh
scripts/ci/tsan.sh

step "all tests passed"
