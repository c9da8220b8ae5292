#!/usr/bin/env bash
# Sets up, builds, and runs zv-executor under the test host, showing its
# control traffic. Arguments go to test-host/cli.mjs (e.g. --interactive).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
scripts/build.sh >/dev/null
ZV_BUILD_DIR="${BUILD_DIR:-$root/build}" exec node test-host/cli.mjs "$@"
