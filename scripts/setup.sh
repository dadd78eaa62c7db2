#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the tools need.
# Only missing packages are installed; nothing happens when all are there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config        # build
  libboost-regex-dev                      # tests: reference of the tag matchers
  zlib1g-dev                              # embedded fonts of newer-format books
  libgtest-dev libgmock-dev               # tests
  libbenchmark-dev                        # benchmarks
  clang libclang-rt-14-dev                # fuzzing and sanitizer runtimes
)
if [ "${MOBIHTML_SETUP_EXTRA:-}" != "" ]; then
  # shellcheck disable=SC2206
  packages+=(${MOBIHTML_SETUP_EXTRA})
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
