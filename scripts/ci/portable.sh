#!/usr/bin/env bash
# The tests once more on a build that takes the plain form of every fast
# path (MOBIHTML_PORTABLE): the branches that this machine's vector
# instructions and the fast loops otherwise leave unrun. Builds in
# build/portable.
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/build_and_test.sh" portable
