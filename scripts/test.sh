#!/usr/bin/env bash
# Sets everything up and runs the whole test suite, or only the steps named
# on the command line (for example "scripts/test.sh asan tsan"):
#   release   the release build's tests, the install check, the browser check
#   asan      the tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   portable  the tests on the plain form of every fast path
#   fuzz      a short run of every fuzz target
#   tsan      the threaded tests under ThreadSanitizer
# Each step builds its configuration once, in build/<name> (the presets of
# CMakePresets.json). Where there are cores enough (4 or more a step), steps
# run side by side, each on its share of the cores with its output in
# build/logs/<step>.log, shown when the step ends.
#   MOBIHTML_JOBS      cores to use in all (default: every online core)
#   MOBIHTML_PARALLEL  steps at once (default: MOBIHTML_JOBS / 4, at least 1)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The steps in order, one a line: NAME COMMAND (run from the repository's root).
steps=(
  "release  scripts/ci/release.sh"
  "asan     scripts/ci/build_and_test.sh asan"
  "portable scripts/ci/portable.sh"
  "fuzz     scripts/ci/fuzz_smoke.sh"
  "tsan     scripts/ci/tsan.sh"
)

declare -A command=()
order=()
for line in "${steps[@]}"; do
  read -r name cmd <<<"$line"
  command[$name]="$cmd"
  order+=("$name")
done
selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${order[@]}")
for name in "${selected[@]}"; do
  [ -n "${command[$name]:-}" ] || { echo "scripts/test.sh: no step '$name' (steps: ${order[*]})" >&2; exit 2; }
done

jobs="${MOBIHTML_JOBS:-$(nproc)}"
lanes="${MOBIHTML_PARALLEL:-$(( jobs / 4 ))}"
[ "$lanes" -ge 1 ] || lanes=1
[ "$lanes" -le ${#selected[@]} ] || lanes=${#selected[@]}
share=$(( jobs / lanes ))
[ "$share" -ge 1 ] || share=1
export MOBIHTML_JOBS="$share"

scripts/setup.sh

elapsed() { printf '%d:%02d' $(( $1 / 60 )) $(( $1 % 60 )); }
declare -A took=() status=()
failed=0

if [ "$lanes" -eq 1 ]; then
  for name in "${selected[@]}"; do
    started=$SECONDS
    rc=0
    ${command[$name]} || rc=$?
    took[$name]=$(( SECONDS - started ))
    status[$name]=$rc
    if [ "$rc" -ne 0 ]; then failed=1; break; fi
  done
else
  logs="$root/build/logs"
  mkdir -p "$logs"
  printf '== %s steps side by side, %s cores each; logs in %s\n' "$lanes" "$share" "$logs"
  declare -A pid_of=() start_of=()
  pending=("${selected[@]}")
  running=0
  finish() {  # waits for one step and shows its log
    local done_pid rc=0 name
    wait -n -p done_pid || rc=$?
    for name in "${!pid_of[@]}"; do
      [ "${pid_of[$name]}" = "$done_pid" ] || continue
      took[$name]=$(( SECONDS - start_of[$name] ))
      status[$name]=$rc
      unset "pid_of[$name]"
      cat "$logs/$name.log"
      printf '\n== step %s %s after %s\n' "$name" "$([ "$rc" -eq 0 ] && echo passed || echo FAILED)" \
        "$(elapsed "${took[$name]}")"
      [ "$rc" -eq 0 ] || failed=1
    done
    running=$(( running - 1 ))
  }
  for name in "${pending[@]}"; do
    [ "$running" -lt "$lanes" ] || finish
    start_of[$name]=$SECONDS
    # Made again for each step: a step that starts must always have its log.
    mkdir -p "$logs"
    ${command[$name]} >"$logs/$name.log" 2>&1 </dev/null &
    pid_of[$name]=$!
    running=$(( running + 1 ))
  done
  while [ "$running" -gt 0 ]; do finish; done
fi

printf '\n== steps\n'
for name in "${selected[@]}"; do
  if [ -z "${status[$name]:-}" ]; then
    printf '  %-9s not run\n' "$name"
  else
    printf '  %-9s %-6s %s\n' "$name" "$([ "${status[$name]}" -eq 0 ] && echo passed || echo FAILED)" \
      "$(elapsed "${took[$name]}")"
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "== tests FAILED" >&2
  exit 1
fi
echo "== all tests passed"
