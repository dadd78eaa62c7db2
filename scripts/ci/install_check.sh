#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks what landed there, and
# builds three hosts against the installed copy alone: the README's C
# example built and run exactly as the README says after its no-root
# install, a C program through pkg-config and a C++ project through
# find_package(mobihtml). All convert the bundled sample and must report
# success. Then holds the interface both ways against the
# 1.0 library, built from the repository's history: a 1.0 host runs on this
# library, a host of this header that calls only 1.0 entry points runs on
# the 1.0 library, and a host that uses a 1.1 call is refused by the loader
# at start-up there.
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

# The README's no-root install and its C example, word for word: the
# install line and the export lines into a fresh HOME, then the example's
# build-and-run block in a folder holding the sample book.
readme_block() {  # the lines of the first block of kind $2 after the line matching $1
  awk -v start="$1" -v kind="$2" '$0 ~ start { found = 1; next }
       found && $0 == "```" kind { copying = 1; next }
       copying && /^```$/ { exit }
       copying { print }' "$root/README.md"
}
install_line="$(readme_block '^## Installing$' sh | grep -F -- '--prefix "$HOME/.local"' | sed 's/ *#.*//')" ||
  fail "no no-root install line in README.md"
[ "${install_line#cmake --install build }" != "$install_line" ] || fail "README's install line is '$install_line'"
install_line="cmake --install \"$build\" ${install_line#cmake --install build }"
exports="$(readme_block 'For another prefix, point the tools at it:' sh | grep '^export ')" ||
  fail "no export lines in README.md"
readme_block '^## Using it from C$' c >"$work/convert.c"
readme_block '^Saved as `convert.c`' sh >"$work/build_and_run.sh"
[ -s "$work/convert.c" ] || fail "no C example found in README.md"
[ -s "$work/build_and_run.sh" ] || fail "no build-and-run lines for the C example in README.md"
mkdir -p "$work/readme/samples" "$work/home"
cp "$book" "$work/readme/samples/sample.mobi"
cp "$work/convert.c" "$work/readme/convert.c"
readme_out="$(cd "$work/readme" && env -i PATH="$PATH" HOME="$work/home" bash -euo pipefail -c "
  $install_line >/dev/null
  $exports
  source '$work/build_and_run.sh'")" || fail "the README's C example did not build or run as the README says"
case "$readme_out" in
  "Le Café Synthétique / "*) ;;
  *) fail "the README's C example printed '$readme_out', not the sample's title" ;;
esac
# The example holds no warning either.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags mobihtml) "$work/convert.c" -o "$work/readme_example" \
  $(pkg-config --libs mobihtml) || fail "the README's C example does not build without warnings"

# A C++ host through find_package.
cmake -S "$root/tests/consumers/cmake" -B "$work/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
mkdir "$work/out-cmake"
"$work/cmake-build/convert" "$book" "$work/out-cmake"
[ -s "$work/out-cmake/book.html" ] || fail "the CMake host wrote no HTML file"

# The interface both ways against 1.0, the last release without symbol
# versions. Hosts are linked without an rpath; LD_LIBRARY_PATH picks the
# library each run loads.
old_rev=0a09866
git -C "$root" cat-file -e "$old_rev^{commit}" 2>/dev/null ||
  fail "the 1.0 release ($old_rev) is not in the repository's history"
mkdir "$work/old-src"
git -C "$root" archive "$old_rev" | tar -x -C "$work/old-src"
jobs="$(nproc)"; [ "$jobs" -le 8 ] || jobs=8
cmake -S "$work/old-src" -B "$work/old-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMOBIHTML_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/old-build" -j "$jobs" --target mobihtml >/dev/null
old_lib="$work/old-build"
[ -f "$old_lib/libmobihtml.so.1" ] || fail "the 1.0 library did not build"
readelf -V "$old_lib/libmobihtml.so.1" | grep -q 'Version definition' &&
  fail "the 1.0 library has version definitions: not the library this check is about"

# Which libmobihtml a host loads from a folder, by the loader's own trace.
loads() {
  LD_LIBRARY_PATH="$2" LD_TRACE_LOADED_OBJECTS=1 "$1" | awk '$1 == "libmobihtml.so.1" { print $3 }'
}
# run HOST LIBDIR NAME: runs a host on a library; its streams land in NAME.out/.err.
run() {
  local rc=0
  LD_LIBRARY_PATH="$2" "$1" "$book" "$work/$3" >"$work/$3.out" 2>"$work/$3.err" || rc=$?
  return "$rc"
}

# A host of 1.0, its source and header as they were, on this library.
cc -std=c99 -Wall -Wextra -Werror -I"$work/old-src/include" \
  "$work/old-src/tests/consumers/pkgconfig/convert.c" -o "$work/host_1_0" -L"$old_lib" -lmobihtml
[ "$(realpath "$(loads "$work/host_1_0" "$libdir")")" = "$(realpath "$real")" ] ||
  fail "the 1.0 host does not load this library"
mkdir "$work/old-host-new-lib"
run "$work/host_1_0" "$libdir" old-host-new-lib || fail "the 1.0 host fails on this library: $(cat "$work/old-host-new-lib.err")"
[ -s "$work/old-host-new-lib/book.html" ] || fail "the 1.0 host wrote no HTML file with this library"
[ ! -s "$work/old-host-new-lib.err" ] || fail "the 1.0 host on this library: $(cat "$work/old-host-new-lib.err")"

# A host of this header that calls only 1.0 entry points, on the 1.0 library:
# no version is recorded for them, so not even a loader warning.
cc -std=c99 -Wall -Wextra -Werror -I"$prefix/include" \
  "$root/tests/consumers/pkgconfig/convert.c" -o "$work/host_1_1_plain" -L"$libdir" -lmobihtml
[ "$(realpath "$(loads "$work/host_1_1_plain" "$old_lib")")" = "$(realpath "$old_lib/libmobihtml.so.1")" ] ||
  fail "the plain host does not load the 1.0 library"
mkdir "$work/plain-host-old-lib"
run "$work/host_1_1_plain" "$old_lib" plain-host-old-lib ||
  fail "a host calling only 1.0 entry points fails on the 1.0 library: $(cat "$work/plain-host-old-lib.err")"
[ -s "$work/plain-host-old-lib/book.html" ] || fail "the plain host wrote no HTML file with the 1.0 library"
[ ! -s "$work/plain-host-old-lib.err" ] || fail "the plain host on the 1.0 library: $(cat "$work/plain-host-old-lib.err")"

# A host that uses a 1.1 call, built as position-independent and as fixed
# executables, lazily bound: it runs on this library and is refused at load,
# before main prints, by the 1.0 library.
for form in pie nopie; do
  case "$form" in
    pie) flags="-fPIE -pie" ;;
    nopie) flags="-fno-pie -no-pie" ;;
  esac
  host="$work/host_options_$form"
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Wextra -Werror $flags -I"$prefix/include" \
    "$root/tests/consumers/options/set_option.c" -o "$host" -L"$libdir" -lmobihtml -Wl,-z,lazy
  mkdir "$work/options-$form-new"
  run "$host" "$libdir" "options-$form-new" ||
    fail "the $form options host fails on this library: $(cat "$work/options-$form-new.err")"
  [ -s "$work/options-$form-new/book.html" ] || fail "the $form options host wrote no HTML file"
  grep -q '"format":' "$work/options-$form-new.out" || fail "the $form options host printed no metadata"
  mkdir "$work/options-$form-old"
  if run "$host" "$old_lib" "options-$form-old"; then
    fail "the $form options host ran on the 1.0 library"
  fi
  grep -q started "$work/options-$form-old.out" &&
    fail "the $form options host started on the 1.0 library: refused at the call, not at load"
  grep -Eq 'undefined symbol: MobiService(SetOption|GetMetadata), version MOBIHTML_1.1' "$work/options-$form-old.err" ||
    fail "the $form options host on the 1.0 library: not the loader's refusal: $(cat "$work/options-$form-old.err")"
done
echo "interface both ways against 1.0 ($old_rev): held; the loader says: $(grep 'undefined symbol' "$work/options-pie-old.err")"

echo "install check passed: $(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')"
