#!/usr/bin/env bash
# Sets up and builds, then runs a script through a zv-executor session and
# prints what the host would show (test-host/run-cli.mjs; without a script it
# runs test-host/examples/example.js). With --control (or --interactive) it
# shows the executor's control traffic instead (test-host/cli.mjs); the
# arguments after --control go to that command. It builds only the executor
# and the ring addon; --help builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/test-host/run-cli.mjs"
if [ "${1:-}" = "--control" ]; then
  shift
  cli="$root/test-host/cli.mjs"
fi
help=false
for arg in "$@"; do
  case "$arg" in
    --) break ;;
    --interactive) cli="$root/test-host/cli.mjs" ;;
    -h|--help) help=true ;;
  esac
done
# Paths given by the user stay relative to where the command was typed.
if [ "$help" = true ]; then
  exec node "$cli" "$@"
fi
(cd "$root" && scripts/setup.sh && scripts/build.sh --quiet zv-executor zv_ring_addon)
export ZV_BUILD_DIR="${BUILD_DIR:-$root/build}"
exec node "$cli" "$@"
