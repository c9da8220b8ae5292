#!/usr/bin/env bash
# Sets up and builds, then runs a script through a zv-executor session and
# prints what the host would show (test-host/run-cli.mjs; without a script it
# runs test-host/examples/example.js). With --control (or --interactive) it
# shows the executor's control traffic instead (test-host/cli.mjs); the
# arguments after --control go to that command. It builds only the executor
# and the ring addon.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && scripts/setup.sh && scripts/build.sh --quiet zv-executor zv_ring_addon)
export ZV_BUILD_DIR="${BUILD_DIR:-$root/build}"
# Paths given by the user stay relative to where the command was typed.
if [ "${1:-}" = "--control" ]; then
  shift
  exec node "$root/test-host/cli.mjs" "$@"
fi
for arg in "$@"; do
  [ "$arg" = "--interactive" ] && exec node "$root/test-host/cli.mjs" "$@"
done
exec node "$root/test-host/run-cli.mjs" "$@"
