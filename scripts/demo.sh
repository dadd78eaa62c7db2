#!/usr/bin/env bash
# Sets everything up, builds, and converts a book (the bundled sample by
# default) into out/<name>.html with its pictures in out/<name>_files/.
# Usage: scripts/demo.sh [BOOK.mobi]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
book="$(realpath "${1:-$root/samples/sample.mobi}")"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOBIHTML_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build" --target mobi2html >/dev/null

name="$(basename "$book")"
name="${name%.*}"
mkdir -p "$root/out"
"$root/build/tools/mobi2html" "$book" "$root/out/$name.html"
echo "open $root/out/$name.html in a browser"
