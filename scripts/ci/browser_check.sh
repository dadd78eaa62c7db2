#!/usr/bin/env bash
# Converts the fixture books with the built mobi2html and opens every HTML
# file in headless Chromium (Debian's package), checking in the page that
# every picture loaded, that every internal link finds its target and that
# the accented words of the books show correctly; the books in the newer
# format (KF8), and combined books converted from their KF8 part, also for
# links to ids, unique ids and their stylesheets; every table of contents
# entry (of the fixtures and of the real books) for the element it names;
# old e-texts for their words and sounds for loading, in books of the test
# suite's writers and in the real books where they are. Leaves the pages and
# a screenshot of the first page of one book in BUILD_DIR/browser/.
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
# The older part of every book (of a combined book its MOBI 6 part).
"$build/tools/mobi2html" --json --part=mobi6 -o "$out/html" "${sources[@]}" >"$out/html.json"

(cd "$root/tests/browser" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
node "$root/tests/browser/check.mjs" --toc "$out/html.json" \
  --expect "Le Café Synthétique" --expect "Müller" --images 3 \
  --screenshot "$out/screenshot.png" --screenshot-of "$out/html/compiler-palmdoc.html" \
  "$out/html"/*.html

# The pages of the books whose JSON line (of mobi2html --json in $1) says
# they were converted from a combined book, one a line.
combined_pages() {
  node -e 'for (const l of require("fs").readFileSync(process.argv[1], "utf8").split("\n"))
             if (l.trim()) { const b = JSON.parse(l);
               if (b.output !== null && b.metadata && b.metadata.format === "hybrid") console.log(b.output); }' "$1"
}

# Combined books from their KF8 part: one document, links to ids, no
# kindle: reference left.
"$build/tools/mobi2html" --json --part=kf8 -o "$out/kf8part" "${sources[@]}" >"$out/kf8part.json"
mapfile -t parts < <(combined_pages "$out/kf8part.json")
[ ${#parts[@]} -gt 0 ] || { echo "browser check: no combined book in $books" >&2; exit 1; }
node "$root/tests/browser/check.mjs" --kf8 --toc "$out/kf8part.json" \
  --expect "Le Café Synthétique" --expect "Müller" --images 3 "${parts[@]}"

# Books in the newer format: one document of many parts, links to ids, the
# stylesheet inlined. The one-file source has no colours of its own.
"$build/tools/mobi2html" --json -o "$out/kf8" "${kf8_sources[@]}" >"$out/kf8.json"
styled=() plain=()
for page in "$out/kf8"/*.html; do
  case "$(basename "$page")" in
    *-single-*) plain+=("$page") ;;
    *) styled+=("$page") ;;
  esac
done
node "$root/tests/browser/check.mjs" --kf8 --toc "$out/kf8.json" --heading-colour "rgb(122, 31, 31)" \
  --expect "Le Café Synthétique" --expect "Müller" --images 3 "${styled[@]}"
[ ${#plain[@]} -eq 0 ] || node "$root/tests/browser/check.mjs" --kf8 --toc "$out/kf8.json" \
  --expect "Le Café Synthétique" --expect "Müller" --images 3 "${plain[@]}"

# Old e-texts and sounds, in books made with the test suite's writers (the
# fuzz seeds): an e-text page shows the words of the book's own text (read
# apart from the library by etext_reference.py), the sounds load.
seeds="$out/seeds"
mkdir -p "$seeds"
"$build/tests/fuzz_seed_books" "$seeds" convert >/dev/null
etexts=(etext-plain-stored etext-plain-palmdoc etext-plain-utf8-stored etext-plain-utf8-palmdoc
        etext-html-stored etext-html-palmdoc etext-doctype-utf8-stored etext-doctype-utf8-palmdoc
        etext-small-records etext-html-media-page)
etext_books=()
for e in "${etexts[@]}"; do
  etext_books+=("$seeds/$e.mobi")
  python3 "$root/tests/browser/etext_reference.py" "$seeds/$e.mobi" "$out/etext-ref/$e"
done
"$build/tools/mobi2html" -o "$out/etext" "${etext_books[@]}" "$seeds/media-page.mobi" >/dev/null
node "$root/tests/browser/check.mjs" --reference "$out/etext-ref" "$out/etext"/etext-*.html
node "$root/tests/browser/check.mjs" --media 2 "$out/etext/media-page.html"
node "$root/tests/browser/check.mjs" --media 1 --reference "$out/etext-ref" "$out/etext/etext-html-media-page.html"

# The real books' e-texts and sounds, where that folder is (it is not ours
# to copy): every e-text converts (the encrypted one is refused with code 11)
# into a page of its text's words; every media payload is written byte for
# byte, and the pages' sound and video elements load it.
real="${MOBIHTML_REAL_BOOKS_DIR:-$root/../shared/real-books}"
if [ -d "$real" ]; then
  real_etexts=()
  for book in "$real"/*; do
    [ -f "$book" ] && [ "$(head -c 68 "$book" | tail -c 8)" = TEXtREAd ] || continue
    name="$(basename "$book")"
    # The tool's status is 1 for a refused book; the code is what counts.
    code="$({ "$build/tools/mobi2html" --json -o "$out/real-etext" "$book" || true; } |
            sed -n 's/.*"result":\([0-9]*\).*/\1/p')"
    case "$name" in
      *drm*) [ "$code" = 11 ] || { echo "browser check: $name gave code $code, not 11" >&2; exit 1; } ;;
      *) [ "$code" = 0 ] || { echo "browser check: $name gave code $code, not 0" >&2; exit 1; }
         python3 "$root/tests/browser/etext_reference.py" "$book" "$out/real-etext-ref/${name%.*}"
         real_etexts+=("$out/real-etext/${name%.*}.html") ;;
    esac
  done
  [ ${#real_etexts[@]} -gt 0 ] || { echo "browser check: no e-text in $real" >&2; exit 1; }
  node "$root/tests/browser/check.mjs" --reference "$out/real-etext-ref" "${real_etexts[@]}"
  # Both parts of these combined books, where the tool can be asked for one.
  parts=(default)
  "$build/tools/mobi2html" --help | grep -- '--part' >/dev/null && parts=(--part=mobi6 --part=kf8)
  for part in "${parts[@]}"; do
    for pair in embedded-mp3:1 sample-multimedia:2; do
      name="${pair%%:*}"
      dir="$out/real-media/${part#--part=}"
      args=()
      [ "$part" = default ] || args=("$part")
      "$build/tools/mobi2html" "${args[@]}" -o "$dir" "$real/$name.mobi" >/dev/null
      python3 "$root/tests/browser/media_payloads.py" "$real/$name.mobi" "$dir/${name}_files"
      node "$root/tests/browser/check.mjs" --media "${pair#*:}" "$dir/$name.html"
    done
  done
fi

# The real books, read from the shared folder beside the clone and never
# copied into it: every table of contents entry of either part lands on an
# element, and a combined book's KF8 part is one document with its
# stylesheets. Books that do not convert (encrypted ones) are left out.
real="${MOBIHTML_REAL_BOOKS_DIR:-$root/../shared/real-books}"
real_sources=()
if [ -d "$real" ]; then
real_sources=("$real"/*.mobi "$real"/*.azw3)
[ ${#real_sources[@]} -gt 0 ] || { echo "browser check: no real books in $real" >&2; exit 1; }
for part in mobi6 kf8; do
  "$build/tools/mobi2html" --json --part=$part -o "$out/real-$part" "${real_sources[@]}" >"$out/real-$part.json" || true
  mapfile -t pages < <(node -e 'for (const l of require("fs").readFileSync(process.argv[1], "utf8").split("\n"))
                                  if (l.trim()) { const b = JSON.parse(l); if (b.output !== null) console.log(b.output); }' \
                         "$out/real-$part.json")
  node "$root/tests/browser/check.mjs" --toc-only --toc "$out/real-$part.json" "${pages[@]}"
done
mapfile -t parts < <(combined_pages "$out/real-kf8.json")
[ ${#parts[@]} -gt 0 ] || { echo "browser check: no combined book in $real" >&2; exit 1; }
node "$root/tests/browser/check.mjs" --kf8 --links-optional --toc "$out/real-kf8.json" "${parts[@]}"
fi
echo "browser check: ${#sources[@]} books from $books, ${#kf8_sources[@]} from $kf8_books and ${#real_sources[@]} from $real; pages and screenshot in $out"
