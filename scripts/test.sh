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
mapfile -t js_tests < <(find "${dirs[@]}" -name '*.test.mjs' -not -path '*/node_modules/*' | sort)
if [ ${#js_tests[@]} -gt 0 ]; then
  ZV_BUILD_DIR="$build" node --test --test-concurrency="$(nproc)" "${js_tests[@]}"
fi
