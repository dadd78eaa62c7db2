#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks what landed there, and
# builds three hosts against the installed copy alone: the README's C
# example as it is written there, a C program through pkg-config and a C++
# project through find_package(mobihtml). All convert the bundled sample
# and must report success.
# Usage: scripts/ci/install_check.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:?usage: install_check.sh BUILD_DIR}")"
book="$root/samples/sample.mobi"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

printf '\n== %s\n' "install into a temporary prefix; hosts built against the installed copy"
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
pc="$(find "$prefix" -name mobihtml.pc -path '*/pkgconfig/*')"
[ -n "$pc" ] || fail "no mobihtml.pc installed"
libdir="$(dirname "$(dirname "$pc")")"

# What a package of the library holds.
for f in include/mobihtml/mobi_service.h bin/mobi2html share/man/man1/mobi2html.1; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
for f in mobihtmlConfig.cmake mobihtmlConfigVersion.cmake mobihtmlTargets.cmake; do
  [ -f "$libdir/cmake/mobihtml/$f" ] || fail "missing $f"
done
real="$(find "$libdir" -maxdepth 1 -type f -name 'libmobihtml.so.*')"
[ -n "$real" ] || fail "no libmobihtml.so.X.Y.Z"
soname="$(readelf -d "$real" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
[ "$soname" = "libmobihtml.so.1" ] || fail "SONAME is '$soname'"
for link in libmobihtml.so libmobihtml.so.1; do
  [ -L "$libdir/$link" ] || fail "$link is not a link"
  [ "$(realpath "$libdir/$link")" = "$(realpath "$real")" ] || fail "$link points elsewhere"
done

# The installed tool runs on the installed library without any set-up.
loaded="$(ldd "$prefix/bin/mobi2html" | awk '$1 == "libmobihtml.so.1" { print $3 }')"
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$real")" ] ||
  fail "mobi2html does not load the installed library but '$loaded'"
"$prefix/bin/mobi2html" --version >/dev/null

# A C host through pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion mobihtml)" = "$(sed -n 's/^Version: //p' "$pc")" ] || fail "pkg-config cannot read the .pc"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags mobihtml) \
  "$root/tests/consumers/pkgconfig/convert.c" -o "$work/c_convert" \
  $(pkg-config --libs mobihtml) -Wl,-rpath,"$(pkg-config --variable=libdir mobihtml)"
mkdir "$work/out-c"
"$work/c_convert" "$book" "$work/out-c"
[ -s "$work/out-c/book.html" ] || fail "the pkg-config host wrote no HTML file"

# The README's C example, copied out as it is, through pkg-config.
awk '/^## Using it from C$/ { section = 1; next }
     section && /^```c$/ { copying = 1; next }
     copying && /^```$/ { exit }
     copying { print }' "$root/README.md" >"$work/readme_example.c"
[ -s "$work/readme_example.c" ] || fail "no C example found in README.md"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags mobihtml) \
  "$work/readme_example.c" -o "$work/readme_example" \
  $(pkg-config --libs mobihtml) -Wl,-rpath,"$(pkg-config --variable=libdir mobihtml)" ||
  fail "the README's C example does not build against the installed copy"
mkdir "$work/out-readme"
"$work/readme_example" "$book" "$work/out-readme/book.html" >/dev/null ||
  fail "the README's C example did not convert the sample"
[ -s "$work/out-readme/book.html" ] || fail "the README's C example wrote no HTML file"

# A C++ host through find_package.
cmake -S "$root/tests/consumers/cmake" -B "$work/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
mkdir "$work/out-cmake"
"$work/cmake-build/convert" "$book" "$work/out-cmake"
[ -s "$work/out-cmake/book.html" ] || fail "the CMake host wrote no HTML file"

echo "install check passed: $(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')"
