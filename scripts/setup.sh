#!/usr/bin/env bash
# Installs everything the build and the tests need; safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

LIBNODE_VERSION='18.20.4+dfsg-1~deb12u3'
APT_PACKAGES=(g++ cmake pkg-config libgtest-dev libuv1-dev libssl-dev node-undici node-acorn node-cjs-module-lexer)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# libnode108 conflicts with the machine's Node.js, so it is unpacked into a project-local prefix.
prefix="$root/.deps/libnode"
if [ "$(cat "$prefix/.version" 2>/dev/null)" != "$LIBNODE_VERSION" ]; then
  tmp=$(mktemp -d)
  chmod 777 "$tmp"
  (cd "$tmp" && apt-get download -qq "libnode108=$LIBNODE_VERSION" "libnode-dev=$LIBNODE_VERSION" 2>/dev/null)
  rm -rf "$prefix"
  mkdir -p "$prefix"
  for deb in "$tmp"/*.deb; do dpkg -x "$deb" "$prefix"; done
  echo "$LIBNODE_VERSION" > "$prefix/.version"
  rm -rf "$tmp"
fi

# npm ci only when the lock file changed since the last install.
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat node_modules/.lock-sum 2>/dev/null)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > node_modules/.lock-sum
fi
