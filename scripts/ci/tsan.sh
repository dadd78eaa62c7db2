#!/usr/bin/env bash
# The threaded tests under ThreadSanitizer: eight tables convert the
# fixture books at once, conversions decode their records on threads, and
# the threaded record decoding itself. Builds, in build/tsan, a test
# program of the files MOBIHTML_THREADED_TESTS names (tests/CMakeLists.txt)
# and runs the tsan test preset's tests (CMakePresets.json).
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_test.sh" tsan
