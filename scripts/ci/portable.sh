#!/usr/bin/env bash
# The unit tests once more on a build that takes the plain form of every
# fast path (MOBIHTML_PORTABLE): the branches that this machine's vector
# instructions and the fast loops otherwise leave unrun. Builds in
# build/portable.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${MOBIHTML_PORTABLE_BUILD:-$root/build/portable}"
jobs="${MOBIHTML_JOBS:-$(nproc)}"
cd "$root"

printf '\n== unit tests, portable build\n'
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOBIHTML_PORTABLE=ON \
  -DMOBIHTML_BUILD_BENCH=OFF -DMOBIHTML_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
