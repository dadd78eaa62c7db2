#!/usr/bin/env bash
# Converts every book of the given folders (default: the real books and the
# large books beside the clone) with the default and with
# --active-content=keep, and fails unless each page differs from its keep
# page only by the protection. A folder given that is missing fails the run.
# Usage: scripts/ci/active_content_corpus.sh BUILD_DIR [FOLDER...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:?usage: active_content_corpus.sh BUILD_DIR [FOLDER...]}")"
shift
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=("$root/../shared/real-books" "$root/../shared/bench")

printf '\n== %s\n' "active content over a corpus: every page as its keep page but for the protection"
cmake --build "$build" --target active_content_corpus >/dev/null
"$build/tests/active_content_corpus" "${folders[@]}"
