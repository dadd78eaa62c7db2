#!/usr/bin/env bash
# The corpus check over folders of books: every book of each FOLDER is
# converted in a child process of its own and must end with the code that
# tests/corpus/expected_codes.txt gives for its file name (any code for a
# book the table does not name), keep to its two output places and, for
# code 0, give one well-formed page whose pictures, fonts and internal links
# all resolve, with no id twice, within time and memory bounds. Builds the
# checker in BUILD (default build/release) when it is not there yet.
# Usage: scripts/ci/corpus_check.sh FOLDER...
#   MOBIHTML_CORPUS_BUILD  the build folder (default build/release)
#   MOBIHTML_CORPUS_ARGS   more options for the checker, such as
#                          "--seconds 60 --memory-mb 512" (see its usage)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${MOBIHTML_CORPUS_BUILD:-$root/build/release}"
jobs="${MOBIHTML_JOBS:-$(nproc)}"
[ $# -gt 0 ] || { echo "usage: scripts/ci/corpus_check.sh FOLDER..." >&2; exit 2; }

printf '\n== corpus check over %s\n' "$*"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$jobs" --target corpus_check >/dev/null
# shellcheck disable=SC2086
"$build/tests/corpus_check" --expected "$root/tests/corpus/expected_codes.txt" ${MOBIHTML_CORPUS_ARGS:-} "$@"
