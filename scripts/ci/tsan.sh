#!/usr/bin/env bash
# The threaded tests under ThreadSanitizer: eight tables convert the
# fixture books at once, conversions decode their records on threads, and
# the threaded record decoding itself. Builds only the test program, in
# build/tsan; the tests it runs are the tsan test preset's filter in
# CMakePresets.json.
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_test.sh" tsan
