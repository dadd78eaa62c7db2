#!/usr/bin/env bash
# Prints the SHA-256 of every file that converting each book of the shared
# sample folders writes, one line per file: "HASH  FOLDER/BOOK/FILE". Two runs
# of the same library give the same lines, so speed work can prove that no
# output byte changed by comparing this output before and after.
#   scripts/output_hashes.sh [BUILD_DIR] [--OPTION=VALUE]...
#     BUILD_DIR     default build/release; built if missing
#     --OPTION      handed to mobi2html for every book, e.g. --part=mobi6
#   MOBIHTML_HASH_FOLDERS  the shared folders to convert (default "books books-kf8 bench")
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
options=()
for arg in "$@"; do
  case "$arg" in
    --*) options+=("$arg") ;;
    *) build="$arg" ;;
  esac
done
shared="$root/../shared"
tool="$build/tools/mobi2html"
if [ ! -x "$tool" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target mobi2html >/dev/null
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/mobihtml-hashes-XXXXXX")"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086
for folder in ${MOBIHTML_HASH_FOLDERS:-books books-kf8 bench}; do
  [ -d "$shared/$folder" ] || continue
  for book in "$shared/$folder"/*.mobi "$shared/$folder"/*.azw3; do
    [ -f "$book" ] || continue
    name="$(basename "$book")"
    out="$work/$folder/$name"
    mkdir -p "$out"
    "$tool" ${options[@]+"${options[@]}"} "$book" "$out/book.html" >/dev/null 2>&1 || echo "exit $?  $folder/$name"
    (cd "$work" && find "$folder/$name" -type f -print0 | sort -z | xargs -0 -r sha256sum)
  done
done
