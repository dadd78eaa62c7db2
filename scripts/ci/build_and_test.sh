#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json (build/PRESET) and
# runs its tests; a skipped test fails the run like a failed one, and so
# does a preset that selects no test.
# Usage: scripts/ci/build_and_test.sh PRESET
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
preset="${1:?usage: build_and_test.sh PRESET}"
jobs="${MOBIHTML_JOBS:-$(nproc)}"
cd "$root"

printf '\n== build and test (%s)\n' "$preset"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ctest --preset "$preset" -j "$jobs" --no-tests=error | tee "$log"
if grep -q '(Skipped)\|\*\*\*Skipped' "$log"; then
  echo "build_and_test.sh: tests were skipped in the $preset build" >&2
  exit 1
fi
