import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  KEPT_GLOBALS, RESERVED_WORDS, REZIRED_ALLOWED_GLOBALS, RealmGlobals, ownGlobalNames, scriptFilenameForPhase,
} from '../../../js/guest/realm-globals.js';
import { DEVELOPER_POLICY, SAFE_POLICY, runPolicyOf } from '../../../js/guest/run-policy.js';

const DEPRECATED = ['tests', 'globals', 'velkin.setNextRequest'];
const PARAMETERS = ['require', 'zv', 'console', 'pm', '_'];

test('the name lists', () => {
  assert.equal(REZIRED_ALLOWED_GLOBALS.length, 91);
  assert.equal(new Set(REZIRED_ALLOWED_GLOBALS).size, 91);
  assert.deepEqual([REZIRED_ALLOWED_GLOBALS[0], REZIRED_ALLOWED_GLOBALS[90]], ['Array', 'AbortSignal']);
  assert.deepEqual([...KEPT_GLOBALS], ['eval', 'require', 'console', 'Buffer', 'File', '_', 'CryptoJS', 'xml2Json', 'cheerio']);
  assert.equal(RESERVED_WORDS.length, 47);
  assert.ok(Object.isFrozen(REZIRED_ALLOWED_GLOBALS) && Object.isFrozen(RESERVED_WORDS));
});

test('hidden names by mode: allowed, kept, parameter and local names stay; names that cannot be parameters stay', () => {
  const first = ['Math', 'globalThis', 'process', 'Deno', 'zv', 'my-global', '\u00fcber', 'if', 'yield', 'eval', 'tests',
    'Buffer', '__x', '$y', '1abc', 'a1', 'URL'];
  const later = [...first, 'lateGlobal', 'late-name'];
  const cases = [
    ['safe: everything else is hidden', 'safe', first, ['globalThis', 'process', 'Deno', '__x', '$y', 'a1']],
    ['safe, later: also the new global', 'safe', later, ['globalThis', 'process', 'Deno', '__x', '$y', 'a1', 'lateGlobal']],
    ['developer: the realm\'s first names stay visible', 'developer', later, ['lateGlobal']],
    ['a mode text is compared exactly', 'Developer', later, ['globalThis', 'process', 'Deno', '__x', '$y', 'a1', 'lateGlobal']],
  ];
  const table = Object.fromEntries(DEPRECATED.map((key) => [key, { kind: 'warn-only-alternative', alternative: 'x' }]));
  const realm = new RealmGlobals(table);
  for (const [name, mode, names, want] of cases) assert.deepEqual(realm.shadowsFor(runPolicyOf(mode), names, PARAMETERS), want, name);

  // The baseline is the names of the realm's first computation, whatever its mode.
  const developerFirst = new RealmGlobals(DEPRECATED);
  assert.deepEqual(developerFirst.shadowsFor(DEVELOPER_POLICY, first, PARAMETERS), []);
  assert.deepEqual(developerFirst.shadowsFor(DEVELOPER_POLICY, later, PARAMETERS), ['lateGlobal']);
  assert.deepEqual(developerFirst.shadowsFor(SAFE_POLICY, first, PARAMETERS), ['globalThis', 'process', 'Deno', '__x', '$y', 'a1']);
});

test('globals that a run creates become realm locals that no later run hides', () => {
  const realm = new RealmGlobals();
  const before = ['Math', 'process'];
  assert.deepEqual(realm.shadowsFor(SAFE_POLICY, before, PARAMETERS), ['process']);
  realm.adopt(before, [...before, 'counter', 'helper']);
  assert.deepEqual(realm.shadowsFor(SAFE_POLICY, [...before, 'counter', 'helper', 'other'], PARAMETERS), ['process', 'other']);
  assert.deepEqual(realm.shadowsFor(DEVELOPER_POLICY, [...before, 'counter', 'helper', 'other'], PARAMETERS), ['other']);
});

test('inside a compiled script, hidden globals read undefined and created ones persist', async () => {
  const realm = new RealmGlobals(DEPRECATED);
  const run = async (mode, source) => {
    const before = ownGlobalNames(globalThis);
    const hidden = realm.shadowsFor(runPolicyOf(mode), before, PARAMETERS);
    const wrapper = (0, eval)(`(async (${[...PARAMETERS, ...hidden].join(', ')}) => (async () => {\n${source}\n;\n})())`);
    try {
      return await wrapper();
    } finally {
      realm.adopt(before, ownGlobalNames(globalThis));
    }
  };
  const probe = 'return [typeof globalThis, typeof Math.max, typeof JSON.parse, typeof URL, typeof eval];';
  try {
    assert.deepEqual(await run('safe', probe), ['undefined', 'function', 'function', 'function', 'function']);
    assert.deepEqual(await run('developer', probe), ['object', 'function', 'function', 'function', 'function']);
    await run('safe', '__realmGlobalsTestCounter = 1;');
    assert.equal(await run('safe', 'return ++__realmGlobalsTestCounter;'), 2);
    assert.equal(await run('developer', 'return ++__realmGlobalsTestCounter;'), 3);
  } finally {
    delete globalThis.__realmGlobalsTestCounter;
  }
});

test('own global names are the global object\'s string keys in order', () => {
  const target = { b: 1, a: 2, [Symbol('s')]: 3, 1: 4 };
  assert.deepEqual(Array.from(ownGlobalNames(target)), ['1', 'b', 'a']);
});

test('each phase compiles its script under its own file name', () => {
  assert.deepEqual(['pre-request', 'post-response', 'on-message'].map(scriptFilenameForPhase),
    ['pre-request-script.js', 'post-response-script.js', 'on-message-script.js']);
  for (const phase of ['Pre-request', '__proto__', 'toString', undefined, 1]) {
    assert.throws(() => scriptFilenameForPhase(phase), TypeError);
  }
});

// What one run may do to Error.stackTraceLimit; the next run gets the limit
// back, with the property as it was, whenever the property can still change.
test('each run gets the stack-trace limit the realm\'s first run found', () => {
  const changes = [
    ['assigned 0', () => { Error.stackTraceLimit = 0; }],
    ['assigned a text', () => { Error.stackTraceLimit = 'none'; }],
    ['deleted', () => { delete Error.stackTraceLimit; }],
    ['an accessor', () => Object.defineProperty(Error, 'stackTraceLimit', { configurable: true, get: () => 0 })],
    ['hidden', () => Object.defineProperty(Error, 'stackTraceLimit', { enumerable: false, value: 0 })],
    ['unconfigurable but writable', () => Object.defineProperty(Error, 'stackTraceLimit', { configurable: false, value: 0 })],
  ];
  const original = Object.getOwnPropertyDescriptor(Error, 'stackTraceLimit');
  try {
    const globals = new RealmGlobals(DEPRECATED);
    globals.restoreStackTraceLimit();
    for (const [name, change] of changes) {
      change();
      globals.restoreStackTraceLimit();
      const now = Object.getOwnPropertyDescriptor(Error, 'stackTraceLimit');
      const want = name.startsWith('unconfigurable') ? { ...original, configurable: false } : original;
      assert.deepEqual(now, want, name);
      assert.ok(new Error('x').stack.split('\n').length > 1, name);
    }
  } finally {
    // The unconfigurable change stays for this process: it is the last one.
    Error.stackTraceLimit = original.value;
  }
});
