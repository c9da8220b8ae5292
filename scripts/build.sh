#!/usr/bin/env bash
# Configures and builds everything in ./build (Release with assertions kept).
#
#   scripts/build.sh [--quiet] [TARGET]...
#
# One build at a time per build folder: commands started together wait for
# each other instead of writing the same files. --quiet prints nothing when the
# build goes through (on a terminal, one line with its progress) and the whole
# output when it fails. TARGETs build only those targets and what they need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
quiet=false
if [ "${1:-}" = --quiet ]; then quiet=true; shift; fi
targets=()
for target in "$@"; do
  case $target in
    -*) echo "usage: scripts/build.sh [--quiet] [TARGET]..." >&2; exit 2 ;;
    *) targets+=(--target "$target") ;;
  esac
done

mkdir -p "$build"
exec {lock}>"$build/.build.lock"
if ! flock -n "$lock"; then
  echo "waiting for another build in $build to finish" >&2
  flock "$lock"
fi

# A configured folder of the same build type is configured again by the build
# itself when a CMake file changed.
configure_and_build() {
  local type="${BUILD_TYPE:-RelWithDebInfo}"
  if ! grep -qx "CMAKE_BUILD_TYPE:STRING=$type" "$build/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="$type" >/dev/null || return
  fi
  cmake --build "$build" -j"$(nproc)" "${targets[@]}"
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
