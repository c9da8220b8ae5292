import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEPRECATED_IDENTIFIERS,
  RUNNER_DEPRECATIONS,
  createEvalAlias,
  deprecationPolicyOf,
  formatDeprecationMessage,
} from '../../../js/api/namespace/deprecations.js';

test('warning lines name the identifier and the advice of its policy', () => {
  const cases = [
    ['pm', 'Using "pm" is deprecated. Use "zv" instead.'],
    ['tests', 'Using "tests" is deprecated. Use "zv.test()" instead.'],
    ['tv4', 'Using "tv4" is deprecated. Use "require(\'tv4\')" instead.'],
    ['velkin.getResponseHeader', 'Using "velkin.getResponseHeader" is deprecated. Use "zv.response.headers.get()" instead.'],
  ];
  for (const [identifier, text] of cases) {
    assert.equal(formatDeprecationMessage(identifier, deprecationPolicyOf(identifier)), text, identifier);
  }
  assert.equal(formatDeprecationMessage('x', null), 'Using "x" is deprecated.');
  assert.equal(formatDeprecationMessage('x', { kind: 'warn-and-suggest-zv' }), 'Using "x" is deprecated.');
});

test('the tables: pm is the runner\'s own, the rest are the legacy globals\' and the legacy object\'s', () => {
  assert.deepEqual(Object.keys(RUNNER_DEPRECATIONS), ['pm']);
  const keys = Object.keys(DEPRECATED_IDENTIFIERS);
  assert.equal(keys.length, 22);
  assert.deepEqual(keys.filter((k) => !k.startsWith('velkin.')),
    ['tests', 'globals', 'environment', 'data', 'request', 'responseCookies', 'responseHeaders', 'responseCode', 'tv4', 'Backbone', 'cheerio']);
  assert.deepEqual(keys.filter((k) => DEPRECATED_IDENTIFIERS[k].kind === 'warn-only-alternative'), ['tv4', 'Backbone', 'cheerio']);
  for (const name of ['responseTime', 'responseBody', 'iteration', 'velkin', 'toString', '__proto__']) {
    assert.equal(deprecationPolicyOf(name), undefined, name);
  }
  assert.ok(Object.isFrozen(DEPRECATED_IDENTIFIERS) && Object.isFrozen(DEPRECATED_IDENTIFIERS.tests));
});

test('the alias warns once, at its first text-keyed read, write or in test, and acts on its target', () => {
  const cases = [
    ['a read', (pm) => pm.value, 1],
    ['a write', (pm) => { pm.value = 2; }, 1],
    ['an in test', (pm) => 'value' in pm, 1],
    ['reads of two members', (pm) => [pm.value, pm.other], 1],
    ['a symbol-keyed read', (pm) => pm[Symbol.toPrimitive], 0],
    ['typeof', (pm) => typeof pm, 0],
    ['listing keys', (pm) => Object.keys(pm), 0],
    ['a delete', (pm) => { delete pm.other; }, 0],
  ];
  for (const [name, use, warnings] of cases) {
    let warned = 0;
    const target = { value: 1, other: 'o' };
    use(createEvalAlias(target, () => { warned++; }));
    assert.equal(warned, warnings, name);
  }
  const target = { test() {}, value: 1 };
  const pm = createEvalAlias(target, () => {});
  assert.equal(pm.test, target.test);
  pm.value = 3;
  assert.equal(target.value, 3);
  const locked = Object.defineProperty({}, 'info', { value: 1, writable: false, enumerable: true });
  assert.throws(() => { 'use strict'; createEvalAlias(locked, () => {}).info = 2; }, TypeError);
  assert.equal(locked.info, 1);
});

test('traps planted on Object.prototype do not become traps of the alias', () => {
  const names = ['get', 'set', 'has', 'deleteProperty', 'ownKeys'];
  let ran = '';
  for (const name of names) {
    Object.defineProperty(Object.prototype, name, { __proto__: null, configurable: true, writable: true, value: () => { ran += name; } });
  }
  let seen;
  try {
    const target = { value: 1 };
    const pm = createEvalAlias(target, () => {});
    delete pm.value;
    seen = [pm.value, Object.keys(pm).length, 'value' in pm];
  } finally {
    for (const name of names) delete Object.prototype[name];
  }
  assert.deepEqual([seen, ran], [[undefined, 0, false], '']);
});
