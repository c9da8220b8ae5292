#!/usr/bin/env bash
# Sets up, builds and runs every test: the lint of the system's JavaScript, C++
# (CTest), the unit and in-realm JavaScript tests and the end-to-end tests (node
# --test). Every suite runs even when one before it failed; the end is one
# summary of the four, read from the runners' own closing lines, and the
# status is 1 when anything failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
scripts/build.sh
build="${BUILD_DIR:-$root/build}"
# Each suite's output and status, for the summary at the end.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# run_suite NAME COMMAND...: runs one suite, its output shown and kept.
run_suite() {
  local name=$1 status=0
  shift
  "$@" 2>&1 | tee "$logs/$name.log" || status=$?
  echo "$status" > "$logs/$name.status"
}

run_suite lint node scripts/lint.mjs

run_suite cpp ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

dirs=()
for d in modules test-host tests; do [ -d "$d" ] && dirs+=("$d"); done
mapfile -t js_tests < <(find "${dirs[@]}" -name '*.test.mjs' -not -path '*/node_modules/*' -not -path 'tests/e2e/*' | sort)
if [ ${#js_tests[@]} -gt 0 ]; then
  run_suite unit env ZV_BUILD_DIR="$build" node --test --test-concurrency="$(nproc)" "${js_tests[@]}"
fi
# The end-to-end tests run executors whose sessions end within short bounds
# (a kill, a retire's flush); they run on their own, not beside the CPU-heavy
# in-realm runs above.
mapfile -t e2e_tests < <(find tests/e2e -name '*.test.mjs' 2>/dev/null | sort)
if [ ${#e2e_tests[@]} -gt 0 ]; then
  run_suite e2e env ZV_BUILD_DIR="$build" node --test --test-concurrency=4 "${e2e_tests[@]}"
fi

scripts/test-summary.sh "$logs"
