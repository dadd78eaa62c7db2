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

step "build and test (release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOBIHTML_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure
scripts/ci/install_check.sh build/release
scripts/ci/browser_check.sh build/release

step "build and test (address and undefined-behaviour sanitizers)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOBIHTML_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure

scripts/ci/portable.sh
scripts/ci/fuzz_smoke.sh
scripts/ci/tsan.sh

step "all tests passed"
