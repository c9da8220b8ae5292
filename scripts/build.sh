#!/usr/bin/env bash
# Configures and builds everything in ./build (Release with assertions kept).
#
#   scripts/build.sh [--quiet]
#
# One build at a time per build folder: commands started together wait for
# each other instead of writing the same files. --quiet prints nothing when the
# build goes through (on a terminal, one line with its progress) and the whole
# output when it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
quiet=false
case "${1:-}" in
  --quiet) quiet=true ;;
  '') ;;
  *) echo "usage: scripts/build.sh [--quiet]" >&2; exit 2 ;;
esac

mkdir -p "$build"
exec {lock}>"$build/.build.lock"
if ! flock -n "$lock"; then
  echo "waiting for another build in $build to finish" >&2
  flock "$lock"
fi

configure_and_build() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null &&
    cmake --build "$build" -j"$(nproc)"
}

if ! $quiet; then
  configure_and_build
  exit
fi

# One line rewritten in place: "building 42%: <what make is doing>". Targets
# that are already built do not count as progress.
show_progress() {
  local cols shown=false line
  cols=$(tput cols 2>/dev/null || echo 80)
  while IFS= read -r line; do
    [[ $line =~ ^\[\ *([0-9]+)%\]\ (.*)$ ]] || continue
    [[ ${BASH_REMATCH[2]} == "Built target "* ]] && continue
    line="building ${BASH_REMATCH[1]}%: ${BASH_REMATCH[2]}"
    printf '\r\033[K%s' "${line:0:$((cols - 1))}" >&2
    shown=true
  done
  if $shown; then printf '\r\033[K' >&2; fi
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
if [ -t 2 ]; then
  configure_and_build 2>&1 | tee "$log" | show_progress
  status=${PIPESTATUS[0]}
else
  configure_and_build >"$log" 2>&1
  status=$?
fi
set -e
if [ "$status" != 0 ]; then
  cat "$log" >&2
  echo "the build failed (status $status); the output above says why" >&2
fi
exit "$status"
