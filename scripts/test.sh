#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ (CTest) and JavaScript (node --test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
scripts/build.sh
build="${BUILD_DIR:-$root/build}"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
dirs=()
for d in modules test-host tests; do [ -d "$d" ] && dirs+=("$d"); done
mapfile -t js_tests < <(find "${dirs[@]}" -name '*.test.mjs' -not -path '*/node_modules/*' -not -path 'tests/e2e/*' | sort)
if [ ${#js_tests[@]} -gt 0 ]; then
  ZV_BUILD_DIR="$build" node --test --test-concurrency="$(nproc)" "${js_tests[@]}"
fi
# The end-to-end tests run executors whose sessions end within short bounds
# (a kill, a retire's flush); they run on their own, not beside the CPU-heavy
# in-realm runs above.
mapfile -t e2e_tests < <(find tests/e2e -name '*.test.mjs' 2>/dev/null | sort)
if [ ${#e2e_tests[@]} -gt 0 ]; then
  ZV_BUILD_DIR="$build" node --test --test-concurrency=4 "${e2e_tests[@]}"
fi
