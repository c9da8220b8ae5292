// scripts/setup.sh against a Debian archive played by stand-ins for apt-cache
// and apt-get: which libnode108 it takes, what it prints, and what it says
// when the archive cannot give what the build needs. Each case runs a copy of
// the script in its own folder, so the real .deps is never touched.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// apt-cache policy offers the version in $STUB/offer; apt-get update moves it
// to $STUB/offer-after-update; apt-get download fails $STUB/failures times,
// then makes the two packages with a V8 of $STUB/v8.
const APT_CACHE = `#!/bin/bash
[ "$1" = policy ] || exit 1
shift
for p in "$@"; do printf '%s:\\n  Installed: (none)\\n  Candidate: %s\\n' "$p" "$(cat "$STUB/offer")"; done
`;
const APT_GET = `#!/bin/bash
set -e
case "$1" in
update)
  echo update >> "$STUB/calls"
  [ -f "$STUB/offer-after-update" ] && cp "$STUB/offer-after-update" "$STUB/offer"
  exit 0 ;;
download) ;;
*) exit 1 ;;
esac
shift; shift
echo "download $*" >> "$STUB/calls"
failures=$(cat "$STUB/failures")
if [ "$failures" -gt 0 ]; then
  echo $((failures - 1)) > "$STUB/failures"
  echo "E: Failed to fetch http://archive.invalid/$1 404 Not Found" >&2
  exit 100
fi
IFS=. read -r major minor build patch < "$STUB/v8" || true
for spec in "$@"; do
  name=\${spec%%=*}; version=\${spec#*=}
  tree=$(mktemp -d)
  mkdir -p "$tree/DEBIAN" "$tree/usr/lib/x86_64-linux-gnu" "$tree/usr/include/node"
  printf 'Package: %s\\nVersion: %s\\nArchitecture: amd64\\nMaintainer: t <t@t>\\nDescription: t\\n' "$name" "$version" > "$tree/DEBIAN/control"
  if [ "$name" = libnode108 ]; then touch "$tree/usr/lib/x86_64-linux-gnu/libnode.so.108"; fi
  if [ "$name" = libnode-dev ]; then
    printf '#define V8_MAJOR_VERSION %s\\n#define V8_MINOR_VERSION %s\\n#define V8_BUILD_NUMBER %s\\n#define V8_PATCH_LEVEL %s\\n' \\
      "$major" "$minor" "$build" "$patch" > "$tree/usr/include/node/v8-version.h"
  fi
  dpkg-deb -Zgzip --build "$tree" "\${name}_\${version}_amd64.deb" >/dev/null
  rm -rf "$tree"
done
`;

// A folder with a copy of the script and the stand-ins; run() runs the setup there.
function prepare(t, { offer, offerAfterUpdate, failures = 0, v8 = '10.2.154.26', installed }) {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvsetup-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const [root, stub, bin] = ['root', 'stub', 'bin'].map((name) => path.join(dir, name));
  for (const folder of [path.join(root, 'scripts'), path.join(root, 'node_modules'), stub, bin]) mkdirSync(folder, { recursive: true });
  copyFileSync(path.join(repo, 'scripts/setup.sh'), path.join(root, 'scripts/setup.sh'));
  // The npm packages count as installed.
  const lock = readFileSync(path.join(repo, 'package-lock.json'));
  writeFileSync(path.join(root, 'package-lock.json'), lock);
  writeFileSync(path.join(root, 'node_modules/.lock-sum'), `${createHash('sha256').update(lock).digest('hex')}\n`);
  if (installed) {
    mkdirSync(path.join(root, '.deps/libnode'), { recursive: true });
    writeFileSync(path.join(root, '.deps/libnode/.version'), `${installed}\n`);
    // Installed before the lists last changed.
    utimesSync(path.join(root, '.deps/libnode/.version'), new Date(0), new Date(0));
  }
  writeFileSync(path.join(stub, 'offer'), offer);
  if (offerAfterUpdate) writeFileSync(path.join(stub, 'offer-after-update'), offerAfterUpdate);
  writeFileSync(path.join(stub, 'failures'), String(failures));
  writeFileSync(path.join(stub, 'v8'), v8);
  for (const [name, text] of [['apt-cache', APT_CACHE], ['apt-get', APT_GET]]) {
    writeFileSync(path.join(bin, name), text);
    chmodSync(path.join(bin, name), 0o755);
  }
  return () => {
    const run = spawnSync('bash', [path.join(root, 'scripts/setup.sh')], {
      encoding: 'utf8', env: { ...process.env, STUB: stub, PATH: `${bin}:${process.env.PATH}` },
    });
    const read = (file) => (existsSync(file) ? readFileSync(file, 'utf8').trim() : null);
    const calls = read(path.join(stub, 'calls'))?.split('\n') ?? [];
    return { status: run.status, stderr: run.stderr, calls, version: read(path.join(root, '.deps/libnode/.version')) };
  };
}

const NOW = '18.20.4+dfsg-1~deb12u3';
const NEXT = '18.20.8+dfsg-1~deb12u1';

// [name, archive, status, what stderr says in order, the version installed after, apt calls]
const cases = [
  ['the version the archive offers, printed once installed', { offer: NOW }, 0,
    [`setup: downloading libnode108 and libnode-dev ${NOW}`, `setup: installed libnode108 ${NOW} (V8 10.2.154.26) in `],
    NOW, [`download libnode108=${NOW} libnode-dev=${NOW}`]],
  ['a newer build of the same version replaces the installed one', { offer: NEXT, installed: NOW }, 0,
    [`setup: installed libnode108 ${NEXT} (V8 10.2.154.26)`], NEXT, [`download libnode108=${NEXT} libnode-dev=${NEXT}`]],
  ['a stale list: the download fails, the lists are updated and the newer build taken',
    { offer: NOW, offerAfterUpdate: NEXT, failures: 1 }, 0,
    ['setup: updating Debian\'s package lists', `setup: installed libnode108 ${NEXT}`], NEXT,
    [`download libnode108=${NOW} libnode-dev=${NOW}`, 'update', `download libnode108=${NEXT} libnode-dev=${NEXT}`]],
  ['a download that keeps failing says why and what to do', { offer: NOW, failures: 2 }, 1,
    [`setup: apt-get download of libnode108 and libnode-dev ${NOW} failed:`, 'E: Failed to fetch http://archive.invalid/', '404 Not Found',
      'check the network and the sources in /etc/apt/sources.list*'], null, null],
  ['another major version is refused before any download', { offer: '20.1.0+dfsg-1' }, 1,
    ['setup: Debian offers libnode108 20.1.0+dfsg-1, but the build needs Node.js 18\'s (V8 10.2)'], null, []],
  ['a package whose V8 is not the one the code is written for', { offer: NOW, v8: '10.4.1.0' }, 1,
    [`setup: libnode108 ${NOW} has V8 10.4.1.0, but the code is written for V8 10.2`], null, null],
  ['no offer even after an update', { offer: '(none)' }, 1,
    ['setup: updating Debian\'s package lists', 'setup: Debian\'s lists offer no libnode108 and libnode-dev of one version',
      'apt-cache policy libnode108 libnode-dev shows what they offer'], null, ['update']],
];

test('setup takes the archive\'s libnode108 of the needed version and says why when it cannot', { skip: process.getuid() !== 0 && 'apt runs as root here' }, (t) => {
  for (const [name, archive, status, said, version, calls] of cases) {
    const run = prepare(t, archive)();
    assert.equal(run.status, status, `${name}:\n${run.stderr}`);
    let at = 0;
    for (const text of said) {
      const found = run.stderr.indexOf(text, at);
      assert.ok(found >= at, `${name}: "${text}" missing or out of order in\n${run.stderr}`);
      at = found + text.length;
    }
    assert.equal(run.version, version, name);
    if (calls !== null) assert.deepEqual(run.calls, calls, name);
  }
});

test('a second setup with nothing new in the lists prints nothing and downloads nothing', { skip: process.getuid() !== 0 && 'apt runs as root here' }, (t) => {
  const setup = prepare(t, { offer: NOW });
  assert.equal(setup().status, 0);
  const again = setup();
  assert.deepEqual([again.status, again.stderr, again.calls.length], [0, '', 1]);
});
