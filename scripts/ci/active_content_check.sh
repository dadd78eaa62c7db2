#!/usr/bin/env bash
# Books that carry active content, written with the test suite's writers and
# converted with the built mobi2html, opened in headless Chromium from
# file:// and over http on 127.0.0.1 while a listener on 127.0.0.1 counts
# requests and connections: with the default, no script runs, no page
# navigates, nothing reaches the listener; with --active-content=keep every
# payload acts. Then the sample books: pictures, fonts and links as with
# keep, nothing blocked, the first screen pixel for pixel the same.
# Usage: scripts/ci/active_content_check.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:?usage: active_content_check.sh BUILD_DIR}")"
books="${MOBIHTML_BOOKS_DIR:-$root/tests/fixtures/books}"
kf8_books="${MOBIHTML_KF8_BOOKS_DIR:-$root/tests/fixtures/books-kf8}"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

printf '\n== %s\n' "active content check (headless Chromium, listener on 127.0.0.1)"
extra="chromium fonts-dejavu-core"
command -v node >/dev/null && command -v npm >/dev/null || extra="$extra nodejs npm"
MOBIHTML_SETUP_EXTRA="$extra" "$root/scripts/setup.sh"
for dir in "$books" "$kf8_books"; do
  [ -d "$dir" ] || { echo "active content check: no sample books in $dir" >&2; exit 1; }
done
[ -f "$font" ] || { echo "active content check: no font at $font" >&2; exit 1; }
cmake --build "$build" --target payload_books mobi2html >/dev/null

(cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
node "$root/tests/browser/active_content.mjs" \
  --payload-books "$build/tests/payload_books" --mobi2html "$build/tools/mobi2html" --font "$font" \
  --work "$build/active-content" --samples "$books" --samples "$kf8_books"
