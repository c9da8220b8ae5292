import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createGlobalRequire, createScriptRequire } from '../../../js/packages/script-require.js';
import {
  OPEN_GATE, fakeFolder, gateOf, isNodeModule, outcomeOf, refusal, scriptGlobals,
} from './packages-fakes.mjs';
import { DEVELOPER_POLICY, SAFE_POLICY, runPolicyOf } from '../../../js/guest/run-policy.js';

const STORE_FILES = {
  'left-pad': () => ({ store: 'left-pad' }),
  'left-pad__1.3.0': () => ({ store: 'left-pad__1.3.0' }),
  'lodash__4.17.21': () => ({ store: 'lodash__4.17.21' }),
  'lodash__4.18.1/fp': () => ({ store: 'lodash__4.18.1/fp' }),
  'csv-parse__5.6.0': () => ({ store: 'csv-parse__5.6.0' }),
  '@scope/pkg__2.0.0/sub': () => ({ store: '@scope/pkg__2.0.0/sub' }),
  'pad-lib__1.3.0': () => ({ store: 'pad-lib__1.3.0' }),
  'pad-lib__2.0.0': () => ({ store: 'pad-lib__2.0.0' }),
  'pad-lib': () => ({ store: 'pad-lib' }),
  'evil': () => ({ store: 'evil' }),
  'evil__1.0.0': () => ({ store: 'evil__1.0.0' }),
  '@x/evil': () => ({ store: '@x/evil' }),
  'broken-dep': () => {
    throw Object.assign(new Error("Cannot find module 'gone'"), { code: 'MODULE_NOT_FOUND' });
  },
};

const GATES = {
  open: OPEN_GATE,
  denied: { deniedNames: ['lodash', 'evil', '@x/evil', 'csv-parse', 'pad-lib'], policy: { choice: 'allow_all' } },
  padLibOne: { deniedNames: [], policy: { choice: 'approved_only', entries: ['pad-lib@1.*'] } },
  padLibAny: { deniedNames: [], policy: { choice: 'approved_only', entries: ['pad-lib'] } },
  denyAll: { deniedNames: [], policy: { choice: 'deny', entries: [] } },
  installFailed: { deniedNames: [], policy: { choice: 'allow_all' }, installFailure: 'timed-out' },
  installFailedOddly: { deniedNames: [], policy: { choice: 'allow_all' }, installFailure: 'disk-full' },
  orgSafe: { deniedNames: [], policy: { choice: 'allow_all' }, safeModeRequiredByOrg: true },
};

const builtIn = (id) => ({ value: { builtIn: id } });
const store = (path) => ({ value: { store: path } });
const node = (name) => ({ value: { node: name } });
const outside = (id) => refusal('outside_folder', id, `'${id}' is not a package; only installed packages can be required.`);
const notExact = (name) => refusal('version_not_exact', name,
  `Package '${name}' must be required at an exact version, such as '${name}@1.2.3'.`);
const denied = (id) => refusal('blacklisted', id, `Package '${id}' is not allowed.`);
const blocked = (name) => refusal('org_policy', name,
  `Package '${name}' is blocked by your organization's package policy. Ask an admin in your organization to approve it.`);
const notFound = (id) => refusal('not_found', id, `Package '${id}' not found.`);
const notInstalled = (id, text) => refusal('install_failed', id, `Package '${id}' could not be installed: ${text}`);
const safeOnly = (name, note = '') => refusal('other', name,
  `Package '${name}' cannot be used in Safe mode \u2014 it is not supported in Safe mode. It runs only in Developer mode.${note}`);
const ORG_NOTE = ' Your organization requires Safe mode, so Developer mode is not available to you.';

// gate, mode, id, outcome
const REQUIRE_TABLE = [
  // Built-in libraries and files of their packages.
  ['open', 'safe', 'lodash', builtIn('lodash')],
  ['open', 'safe', 'lodash@4.18.1', builtIn('lodash')],
  ['open', 'safe', 'lodash@4.17.21', store('lodash__4.17.21')],
  ['open', 'safe', 'lodash@4.17', notExact('lodash')],
  ['open', 'safe', 'lodash/fp', store('lodash__4.18.1/fp')],
  ['open', 'safe', 'csv-parse/lib/sync', builtIn('csv-parse/lib/sync')],
  ['open', 'safe', 'csv-parse/sync', builtIn('csv-parse/lib/sync')],
  ['open', 'safe', 'csv-parse', store('csv-parse__5.6.0')],
  ['open', 'developer', 'chai', builtIn('chai')],
  // Store packages.
  ['open', 'safe', 'left-pad', store('left-pad')],
  ['open', 'safe', 'left-pad@1.3.0', store('left-pad__1.3.0')],
  ['open', 'safe', 'left-pad@~1.3.0', notExact('left-pad')],
  ['open', 'safe', '@scope/pkg@2.0.0/sub', store('@scope/pkg__2.0.0/sub')],
  ['open', 'safe', 'missing', notFound('missing')],
  ['open', 'safe', 'missing@1.0.0', notFound('missing@1.0.0')],
  ['open', 'safe', 'broken-dep', notFound('broken-dep')],
  ['installFailed', 'safe', 'missing', notInstalled('missing', 'the install timed out. Check your network and Settings \u2192 Proxy.')],
  ['installFailed', 'safe', 'left-pad', store('left-pad')],
  ['installFailedOddly', 'safe', 'missing',
    notInstalled('missing', "the install failed. The app's main.log has the package manager's error.")],
  // Ids outside the store's packages.
  ['open', 'safe', './local', outside('./local')],
  ['open', 'safe', '/etc/passwd', outside('/etc/passwd')],
  ['open', 'safe', 'file:///etc/passwd', outside('file:///etc/passwd')],
  ['open', 'safe', 'lodash/../evil', outside('lodash/../evil')],
  ['open', 'developer', 'left-pad/node_modules/evil', outside('left-pad/node_modules/evil')],
  // The deny list covers built-ins, their files, store versions and alias names; never a way around it.
  ['denied', 'safe', 'lodash', denied('lodash')],
  ['denied', 'safe', 'lodash/fp', denied('lodash/fp')],
  ['denied', 'safe', 'lodash@4.17.21', denied('lodash@4.17.21')],
  ['denied', 'safe', 'lodash__4.17.21', denied('lodash__4.17.21')],
  ['denied', 'developer', 'lodash__4.18.1', denied('lodash__4.18.1')],
  ['denied', 'safe', 'csv-parse/lib/sync', denied('csv-parse/lib/sync')],
  ['denied', 'safe', 'evil', denied('evil')],
  ['denied', 'safe', 'evil__1.0.0', denied('evil__1.0.0')],
  ['denied', 'safe', '@x/evil', denied('@x/evil')],
  ['denied', 'safe', '@x/../evil', outside('@x/../evil')],
  ['denied', 'safe', '@x/./evil', outside('@x/./evil')],
  ['denied', 'safe', '@x//evil', outside('@x//evil')],
  ['denied', 'safe', '@x/evil__1.0.0', denied('@x/evil__1.0.0')],
  ['denied', 'safe', 'left-pad', store('left-pad')],
  // The organisation policy covers store packages, alias names included.
  ['padLibOne', 'safe', 'pad-lib@1.3.0', store('pad-lib__1.3.0')],
  ['padLibOne', 'safe', 'pad-lib__1.3.0', store('pad-lib__1.3.0')],
  ['padLibOne', 'safe', 'pad-lib@2.0.0', blocked('pad-lib')],
  ['padLibOne', 'safe', 'pad-lib__2.0.0', blocked('pad-lib')],
  ['padLibOne', 'safe', 'pad-lib', blocked('pad-lib')],
  ['padLibOne', 'developer', 'left-pad', blocked('left-pad')],
  ['padLibAny', 'safe', 'pad-lib', store('pad-lib')],
  ['padLibAny', 'safe', 'pad-lib@2.0.0', store('pad-lib__2.0.0')],
  ['denyAll', 'safe', 'left-pad', blocked('left-pad')],
  ['denyAll', 'safe', 'lodash', builtIn('lodash')],
  ['denyAll', 'safe', 'lodash/fp', store('lodash__4.18.1/fp')],
  ['denyAll', 'safe', 'lodash@4.17.21', blocked('lodash')],
  // Node built-in modules by mode.
  ['open', 'safe', 'events', node('events')],
  ['open', 'safe', 'node:crypto', node('node:crypto')],
  ['open', 'safe', 'child_process', safeOnly('child_process')],
  ['open', 'safe', 'node:child_process', safeOnly('child_process')],
  ['open', 'safe', 'fs/promises', safeOnly('fs/promises')],
  ['orgSafe', 'safe', 'node:test', safeOnly('test', ORG_NOTE)],
  ['open', 'developer', 'fs', node('fs')],
  ['open', 'developer', 'os', node('os')],
  ['open', 'developer', 'child_process', node('child_process')],
  ['open', 'developer', 'node:child_process', node('node:child_process')],
  // Any mode other than exactly "developer" is safe.
  ['open', 'Developer', 'child_process', safeOnly('child_process')],
  // User packages are names of the input, not of the store.
  ['denied', 'safe', 'lodash.js', refusal('not_found', 'lodash.js', "Cannot find package 'lodash'")],
];

test('the script require table', () => {
  for (const [gateName, mode, id, expected] of REQUIRE_TABLE) {
    const { folder } = fakeFolder(STORE_FILES);
    const require = createScriptRequire(folder, isNodeModule, runPolicyOf(mode), 0, gateOf(GATES[gateName]), Object.create(null), scriptGlobals());
    assert.deepEqual(outcomeOf(() => require(id)), expected, `${gateName} ${mode}: ${id}`);
  }
});

test('the global require loads built-in libraries only, whatever the gate', () => {
  const cases = [
    ['lodash', builtIn('lodash')],
    ['lodash@4.18.1', builtIn('lodash')],
    ['csv-parse/sync', builtIn('csv-parse/lib/sync')],
    ['csv-parse/lib/sync', builtIn('csv-parse/lib/sync')],
    ['crypto-js', builtIn('crypto-js')],
    ['lodash/fp', notFound('lodash/fp')],
    ['lodash@4.17.21', notFound('lodash@4.17.21')],
    ['left-pad', notFound('left-pad')],
    ['./x', notFound('./x')],
    ['fs', notFound('fs')],
    ['atob', notFound('atob')],
  ];
  const { folder, store } = fakeFolder(STORE_FILES);
  const requireBuiltIn = createGlobalRequire(folder);
  for (const [id, expected] of cases) assert.deepEqual(outcomeOf(() => requireBuiltIn(id)), expected, id);
  assert.deepEqual(store.evaluations, []);
});

test('an id that is not a string is refused before any conversion', () => {
  let conversions = 0;
  const shifty = { toString: () => (conversions++ === 0 ? 'lodash' : './evil') };
  const { folder } = fakeFolder(STORE_FILES);
  const scriptRequire = createScriptRequire(folder, isNodeModule, SAFE_POLICY, 0, gateOf(OPEN_GATE), Object.create(null), scriptGlobals());
  for (const require of [scriptRequire, createGlobalRequire(folder)]) {
    for (const id of [shifty, undefined, 42, ['lodash']]) {
      assert.throws(() => require(id), { name: 'TypeError', message: 'require: the package id must be a string' });
    }
  }
  assert.equal(conversions, 0);
});

test('a store package is evaluated once per execute', () => {
  const { folder, store } = fakeFolder(STORE_FILES);
  const gate = gateOf(OPEN_GATE);
  const requireFor = (script) => createScriptRequire(folder, isNodeModule, SAFE_POLICY, script, gate, Object.create(null), scriptGlobals());
  const first = requireFor(1);
  const sameExecute = requireFor(1);
  const firstExports = first('left-pad');
  assert.equal(first('left-pad'), firstExports);
  assert.equal(sameExecute('left-pad'), firstExports);
  first('lodash/fp');
  assert.deepEqual(store.evaluations, ['left-pad', 'lodash__4.18.1/fp']);
  assert.equal(folder.lastScript, 1);

  const next = requireFor(2);
  assert.notEqual(next('left-pad'), firstExports);
  assert.deepEqual(store.evaluations, ['left-pad', 'lodash__4.18.1/fp', 'left-pad']);
  assert.deepEqual(Object.keys(store.cache), ['left-pad']);
  // Built-in libraries and Node modules neither clear the cache nor count as a store load.
  const later = requireFor(3);
  later('lodash');
  later('events');
  assert.equal(folder.lastScript, 2);
});

test('a store package\'s own errors reach the script unchanged', () => {
  const own = new RangeError('bad input');
  const { folder } = fakeFolder({ thrower: () => { throw own; }, 'not-found-text': () => { throw 'MODULE_NOT_FOUND'; } });
  const require = createScriptRequire(folder, isNodeModule, SAFE_POLICY, 0, gateOf(GATES.installFailed), Object.create(null), scriptGlobals());
  assert.throws(() => require('thrower'), (error) => error === own);
  assert.throws(() => require('not-found-text'), (error) => error === 'MODULE_NOT_FOUND');
  // The not-found refusal keeps the runtime's error as its cause, and the install failure the refusal.
  try {
    require('missing');
    assert.fail('missing loaded');
  } catch (error) {
    assert.equal(error.details.reason, 'install_failed');
    assert.equal(error.cause.details.reason, 'not_found');
    assert.equal(error.cause.cause.code, 'MODULE_NOT_FOUND');
  }
});

test('Node module stubs, the browser path module and the run\'s timers', () => {
  const { folder, browserPath } = fakeFolder(STORE_FILES);
  const gate = gateOf(OPEN_GATE);
  const globals = scriptGlobals();
  const safe = createScriptRequire(folder, isNodeModule, SAFE_POLICY, 0, gate, Object.create(null), globals);
  const otherRun = createScriptRequire(folder, isNodeModule, SAFE_POLICY, 1, gate, Object.create(null), scriptGlobals());
  const developer = createScriptRequire(folder, isNodeModule, DEVELOPER_POLICY, 2, gate, Object.create(null), scriptGlobals());

  const fs = safe('fs');
  assert.deepEqual(Object.keys(fs), []);
  assert.equal(safe('node:fs'), fs);
  assert.equal(otherRun('fs'), fs, 'one stub for the session');
  assert.ok(Object.isFrozen(fs), 'a run cannot plant members for a later run');

  const os = safe('os');
  assert.equal(otherRun('node:os'), os);
  const calls = {
    endianness: 'LE', hostname: '', loadavg: [], uptime: 0, freemem: Number.MAX_VALUE, totalmem: Number.MAX_VALUE,
    cpus: [], type: 'Browser', release: '', networkInterfaces: {}, getNetworkInterfaces: {}, arch: 'javascript',
    platform: 'browser', tmpdir: '/tmp', tmpDir: '/tmp', homedir: '/',
  };
  for (const [name, value] of Object.entries(calls)) assert.deepEqual(os[name](), value, name);
  assert.equal(os.getNetworkInterfaces, os.networkInterfaces);
  assert.equal(os.tmpDir, os.tmpdir);
  assert.notEqual(os.cpus(), os.cpus(), 'a fresh list on every call');
  assert.equal(os.EOL, '\n');
  assert.ok(Object.isFrozen(os));
  assert.throws(() => { 'use strict'; os.platform = () => 'linux'; }, TypeError);

  const path = safe('path');
  assert.equal(path.browserPath, true);
  assert.equal(safe('node:path'), path);
  assert.equal(developer('path'), path, 'the browser form in both modes');
  assert.equal(browserPath.made.length, 1);
  assert.equal(path.posix, undefined);

  const timers = safe('timers');
  assert.equal(safe('node:timers'), timers);
  assert.ok(Object.isFrozen(timers));
  for (const name of ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'setImmediate', 'clearImmediate']) {
    assert.equal(timers[name], globals[name], name);
  }
  assert.equal(Object.keys(timers).length, 6);
  assert.notEqual(otherRun('timers'), timers, 'each run has its own timers');
  assert.equal(developer('timers').setTimeout, developer('node:timers').setTimeout);
});

test('a failing browser path module is made again by the next require', () => {
  let attempts = 0;
  const { PackageFolder } = { PackageFolder: fakeFolder().folder.constructor };
  const folderRequire = (id) => (id === 'node:path' ? { posix: { sep: '/' } } : { node: id });
  const folder = new PackageFolder(folderRequire, Object.create(null), (posix) => {
    attempts++;
    if (attempts === 1) throw new TypeError('Node\'s path.posix is missing');
    return { made: posix.sep };
  });
  const require = createScriptRequire(folder, isNodeModule, SAFE_POLICY, 0, gateOf(OPEN_GATE), Object.create(null), scriptGlobals());
  assert.throws(() => require('path'), { name: 'TypeError' });
  assert.deepEqual(require('path'), { made: '/' });
  assert.equal(require('path'), require('path'));
  assert.equal(attempts, 2);
});

test('a posix member planted on Object.prototype never becomes the path module', () => {
  let seen;
  const folder = new (fakeFolder().folder.constructor)(() => ({}), Object.create(null), (posix) => {
    seen = posix;
    return {};
  });
  Object.prototype.posix = { planted: true };
  try {
    folder.node('path');
  } finally {
    delete Object.prototype.posix;
  }
  assert.equal(seen, undefined);
});

test('atob and btoa are the realm\'s own, even after a script replaced the globals', () => {
  const { folder } = fakeFolder(STORE_FILES);
  const require = createScriptRequire(folder, isNodeModule, SAFE_POLICY, 0, gateOf(OPEN_GATE), Object.create(null), scriptGlobals());
  const { atob, btoa } = globalThis;
  globalThis.atob = () => 'planted';
  globalThis.btoa = () => 'planted';
  try {
    assert.equal(require('atob'), atob);
    assert.equal(require('btoa'), btoa);
    assert.equal(require('btoa')('hi'), 'aGk=');
  } finally {
    globalThis.atob = atob;
    globalThis.btoa = btoa;
  }
});

test('a missing built-in loader is a not-found refusal', () => {
  const Folder = fakeFolder().folder.constructor;
  const folder = new Folder(() => ({}), { __proto__: null, lodash: 'not a loader' }, () => ({}));
  const require = createGlobalRequire(folder);
  assert.deepEqual(outcomeOf(() => require('lodash')), notFound('lodash'));
  assert.deepEqual(outcomeOf(() => require('chai')), notFound('chai'));
});

// A script may replace what the realm's prototypes hold; require keeps working.
const PATCHES = [
  [String.prototype, ['startsWith', 'endsWith', 'indexOf', 'lastIndexOf', 'slice', 'includes', 'split']],
  [Array.prototype, ['push', 'join', 'includes', Symbol.iterator]],
  [RegExp.prototype, ['exec', 'test']],
  [Map.prototype, ['get', 'set', 'has']],
  [WeakMap.prototype, ['get', 'set']],
  [Function.prototype, ['call', 'apply']],
  [Object, ['keys', 'freeze']],
];

test('require works in a tampered realm', () => {
  const { folder } = fakeFolder(STORE_FILES);
  const gate = gateOf(GATES.padLibOne);
  const ids = ['lodash', 'lodash/fp', 'pad-lib@1.3.0', 'pad-lib__2.0.0', '@x/../evil', 'lodash@4.17', 'fs', 'os',
    'child_process', 'missing', 'timers', 'path'];
  const globals = scriptGlobals();
  const requireFor = (script) => createScriptRequire(folder, isNodeModule, SAFE_POLICY, script, gate, Object.create(null), globals);
  const untouched = requireFor(0);
  const expected = ids.map((id) => outcomeOf(() => untouched(id)));
  const fresh = requireFor(1);
  // Index loops and assignments only: the patched methods must not run here.
  const saved = [];
  const results = new Array(ids.length);
  try {
    for (let p = 0; p < PATCHES.length; p++) {
      const target = PATCHES[p][0];
      const names = PATCHES[p][1];
      for (let n = 0; n < names.length; n++) {
        saved[saved.length] = [target, names[n], Object.getOwnPropertyDescriptor(target, names[n])];
        Object.defineProperty(target, names[n], { value() { throw new Error('a patched built-in ran'); }, configurable: true, writable: true });
      }
    }
    for (let i = 0; i < ids.length; i++) {
      try {
        results[i] = { value: fresh(ids[i]) };
      } catch (error) {
        results[i] = { thrown: error };
      }
    }
  } finally {
    for (let i = saved.length - 1; i >= 0; i--) Object.defineProperty(saved[i][0], saved[i][1], saved[i][2]);
  }
  const actual = results.map((r) => outcomeOf(() => {
    if ('thrown' in r) throw r.thrown;
    return r.value;
  }));
  // Store packages are evaluated afresh for the new script; their exports look the same.
  assert.deepEqual(actual, expected);
});
