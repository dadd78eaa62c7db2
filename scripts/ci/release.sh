#!/usr/bin/env bash
# The release build: its tests, then the install check and the browser
# check on it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
scripts/ci/build_and_test.sh release
scripts/ci/install_check.sh build/release
scripts/ci/browser_check.sh build/release
scripts/ci/active_content_check.sh build/release
