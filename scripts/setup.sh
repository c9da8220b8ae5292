#!/usr/bin/env bash
# Installs everything the build and the tests need; safe to run again. Prints
# what it installs, and nothing when everything is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
deps="$root/.deps"

# The engine the code is written against: Node.js 18's libnode108, whose V8 is 10.2.
LIBNODE_MAJOR=18
V8_NEEDED=10.2
APT_PACKAGES=(g++ cmake pkg-config libgtest-dev libuv1-dev libssl-dev node-undici node-acorn node-cjs-module-lexer)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
say() { echo "setup: $*" >&2; }
fail() {
  say "$1"
  shift
  for line in "$@"; do echo "       $line" >&2; done
  exit 1
}

# Setups started together (several scripts/run.sh) take turns.
mkdir -p "$deps"
exec {lock}>"$deps/.setup.lock"
flock "$lock"

updated=false
apt_update() {
  $updated && return
  say "updating Debian's package lists"
  as_root apt-get update -qq || fail "apt-get update failed (its error is above)" \
    "check the network and the sources in /etc/apt/sources.list*, then run scripts/setup.sh again"
  updated=true
}

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  say "installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
    fail "apt-get install ${missing[*]} failed (its error is above)"
fi

# libnode108 conflicts with the machine's Node.js, so it is unpacked into a
# project-local prefix. Debian replaces a build with the next one of the same
# Node.js version, so the version is the one the archive offers now.
# → the version of libnode108 and libnode-dev that the lists offer, when one.
offered() {
  apt-cache policy libnode108 libnode-dev 2>/dev/null |
    awk '/Candidate:/ { v[n++] = $2 } END { if (n == 2 && v[0] == v[1] && v[0] != "(none)") print v[0] }'
}
prefix="$deps/libnode"
installed=$(cat "$prefix/.version" 2>/dev/null || true)
# The lists are read again only when they changed since the install.
if [ -n "$installed" ] && [ "$prefix/.version" -nt /var/lib/apt/lists ]; then
  version=$installed
else
  version=$(offered)
fi
if [ -z "$version" ]; then
  apt_update
  version=$(offered)
fi
if [ -z "$version" ]; then
  [ -n "$installed" ] && { say "Debian's lists offer no libnode108 now; keeping $installed"; version=$installed; }
  [ -n "$version" ] || fail "Debian's lists offer no libnode108 and libnode-dev of one version" \
    "apt-cache policy libnode108 libnode-dev shows what they offer; the sources need bookworm main" \
    "and bookworm-security (/etc/apt/sources.list*); then run scripts/setup.sh again"
fi
check_major() {
  [ "${version%%.*}" = "$LIBNODE_MAJOR" ] ||
    fail "Debian offers libnode108 $version, but the build needs Node.js $LIBNODE_MAJOR's (V8 $V8_NEEDED)" \
      "apt-cache policy libnode108 shows where that version comes from"
}
check_major

download() { (cd "$1" && apt-get download -q "libnode108=$version" "libnode-dev=$version" 2>&1); }

if [ "$installed" != "$version" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  chmod 777 "$tmp"  # apt's download user writes there
  say "downloading libnode108 and libnode-dev $version"
  if ! out=$(download "$tmp"); then
    # A stale list names a build that the archive no longer has.
    if ! $updated; then
      apt_update
      version=$(offered)
      [ -n "$version" ] || fail "Debian's lists no longer offer libnode108 and libnode-dev of one version"
      check_major
      rm -f "$tmp"/*.deb
      say "downloading libnode108 and libnode-dev $version"
      out=$(download "$tmp") || true
    fi
    ls "$tmp"/libnode108_*.deb "$tmp"/libnode-dev_*.deb >/dev/null 2>&1 ||
      fail "apt-get download of libnode108 and libnode-dev $version failed:" "$out" \
        "check the network and the sources in /etc/apt/sources.list* (bookworm and bookworm-security)," \
        "then run scripts/setup.sh again"
  fi
  rm -rf "$prefix"
  mkdir -p "$prefix"
  for deb in "$tmp"/*.deb; do dpkg -x "$deb" "$prefix"; done
  header="$prefix/usr/include/node/v8-version.h"
  [ -f "$prefix/usr/lib/x86_64-linux-gnu/libnode.so.108" ] && [ -f "$header" ] ||
    fail "libnode108 $version holds no libnode.so.108 or no V8 headers under $prefix/usr"
  v8=$(awk '/define V8_(MAJOR_VERSION|MINOR_VERSION|BUILD_NUMBER|PATCH_LEVEL) / { printf "%s%s", sep, $3; sep = "." }' "$header")
  case "$v8." in
    "$V8_NEEDED".*) ;;
    *) rm -rf "$prefix"; fail "libnode108 $version has V8 $v8, but the code is written for V8 $V8_NEEDED" ;;
  esac
  echo "$version" > "$prefix/.version"
  say "installed libnode108 $version (V8 $v8) in $prefix"
else
  touch "$prefix/.version"  # checked against the lists of now
fi

# npm ci only when the lock file changed since the last install.
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat node_modules/.lock-sum 2>/dev/null)" != "$lock_sum" ]; then
  say "installing the npm packages of package-lock.json"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > node_modules/.lock-sum
fi
