#!/usr/bin/env bash
# Converts the sample books with the built mobi2html and opens every HTML
# file in headless Chromium (Debian's package), checking in the page that
# every picture loaded, that every internal link finds its target and that
# the accented words of the books show correctly. Leaves the pages and a
# screenshot of the first page of one book in BUILD_DIR/browser/.
# Usage: scripts/ci/browser_check.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:?usage: browser_check.sh BUILD_DIR}")"
books="${MOBIHTML_BOOKS_DIR:-$root/../shared/books}"
books="$(cd "$books" 2>/dev/null && pwd || echo "$books")"

printf '\n== %s\n' "browser check (headless Chromium)"
extra="chromium fonts-dejavu-core"
# Node.js normally comes with the machine; Debian's is enough where it does not.
command -v node >/dev/null && command -v npm >/dev/null || extra="$extra nodejs npm"
MOBIHTML_SETUP_EXTRA="$extra" "$root/scripts/setup.sh"
shopt -s nullglob
sources=("$books"/*.mobi)
[ ${#sources[@]} -gt 0 ] || { echo "browser check: no books in $books" >&2; exit 1; }

out="$build/browser"
rm -rf "$out"
mkdir -p "$out"
"$build/tools/mobi2html" -o "$out/html" "${sources[@]}"

(cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
node "$root/tests/browser/check.mjs" \
  --expect "Le Café Synthétique" --expect "Müller" --images 3 \
  --screenshot "$out/screenshot.png" --screenshot-of "$out/html/compiler-palmdoc.html" \
  "$out/html"/*.html
echo "browser check: pages and screenshot in $out"
