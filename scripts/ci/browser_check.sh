#!/usr/bin/env bash
# Converts the fixture books with the built mobi2html and opens every HTML
# file in headless Chromium (Debian's package), checking in the page that
# every picture loaded, that every internal link finds its target and that
# the accented words of the books show correctly; the books in the newer
# format (KF8) also for links to ids, unique ids and their stylesheet's
# colours. Leaves the pages and a
# screenshot of the first page of one book in BUILD_DIR/browser/.
# Usage: scripts/ci/browser_check.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:?usage: browser_check.sh BUILD_DIR}")"
books="${MOBIHTML_BOOKS_DIR:-$root/tests/fixtures/books}"
kf8_books="${MOBIHTML_KF8_BOOKS_DIR:-$root/tests/fixtures/books-kf8}"

printf '\n== %s\n' "browser check (headless Chromium)"
extra="chromium fonts-dejavu-core"
# Node.js normally comes with the machine; Debian's is enough where it does not.
command -v node >/dev/null && command -v npm >/dev/null || extra="$extra nodejs npm"
MOBIHTML_SETUP_EXTRA="$extra" "$root/scripts/setup.sh"
shopt -s nullglob
sources=("$books"/*.mobi)
[ ${#sources[@]} -gt 0 ] || { echo "browser check: no books in $books" >&2; exit 1; }
kf8_sources=("$kf8_books"/*.azw3)
[ ${#kf8_sources[@]} -gt 0 ] || { echo "browser check: no books in $kf8_books" >&2; exit 1; }

out="$build/browser"
rm -rf "$out"
mkdir -p "$out"
"$build/tools/mobi2html" -o "$out/html" "${sources[@]}"

(cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
node "$root/tests/browser/check.mjs" \
  --expect "Le Café Synthétique" --expect "Müller" --images 3 \
  --screenshot "$out/screenshot.png" --screenshot-of "$out/html/compiler-palmdoc.html" \
  "$out/html"/*.html

# Books in the newer format: one document of many parts, links to ids, the
# stylesheet inlined. The one-file source has no colours of its own.
"$build/tools/mobi2html" -o "$out/kf8" "${kf8_sources[@]}"
styled=() plain=()
for page in "$out/kf8"/*.html; do
  case "$(basename "$page")" in
    *-single-*) plain+=("$page") ;;
    *) styled+=("$page") ;;
  esac
done
node "$root/tests/browser/check.mjs" --kf8 --heading-colour "rgb(122, 31, 31)" \
  --expect "Le Café Synthétique" --expect "Müller" --images 3 "${styled[@]}"
[ ${#plain[@]} -eq 0 ] || node "$root/tests/browser/check.mjs" --kf8 \
  --expect "Le Café Synthétique" --expect "Müller" --images 3 "${plain[@]}"
echo "browser check: ${#sources[@]} books from $books and ${#kf8_sources[@]} from $kf8_books; pages and screenshot in $out"
