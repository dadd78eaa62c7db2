#!/usr/bin/env bash
# The threaded tests under ThreadSanitizer: eight tables convert the sample
# books at once, conversions decode their records on threads, and the
# threaded record decoding itself. Builds only the test program, in
# build/tsan.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${MOBIHTML_TSAN_BUILD:-$root/build/tsan}"
jobs="${MOBIHTML_JOBS:-$(nproc)}"
cd "$root"

printf '\n== threads under ThreadSanitizer\n'
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOBIHTML_SANITIZE=thread \
  -DMOBIHTML_BUILD_BENCH=OFF -DMOBIHTML_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target mobihtml_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  "$build/tests/mobihtml_tests" --gtest_filter='ThreadedConversion.*:*RecordDecoding*'
