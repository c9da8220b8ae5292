import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseExecuteInput } from '../../../js/guest/execute-input.js';
import { asJson, assertNoObjectPrototypes, withPlantedTraps } from './fixtures.mjs';

const GATE = { deniedNames: ['left-pad'], policy: { choice: 'allow_all', entries: [] } };
const CONTEXT = { info: { requestId: 'r1', collectionId: null }, global: {}, environment: {}, variables: {} };
const BASE = { mode: 'safe', phase: 'pre-request', script: 'zv.test("t", () => {})', blacklistedPackages: GATE, context: CONTEXT };

// The run policy as JSON: the mode is read once, and only "developer" is developer mode.
const SAFE = { mode: 'safe', developer: false };
const DEVELOPER = { mode: 'developer', developer: true };

const textOf = (input) => (typeof input === 'string' ? input : JSON.stringify(input));

test('an input that the run cannot start from is refused', () => {
  const without = (...keys) => {
    const copy = { ...BASE };
    for (const key of keys) delete copy[key];
    return copy;
  };
  const cases = [
    ['not JSON', '{"mode":', SyntaxError],
    ['a list', '[]', /is not an object/],
    ['null', 'null', /is not an object/],
    ['no context', without('context'), /no "context"/],
    ['a null context', { ...BASE, context: null }, /no "context"/],
    ['a list as context', { ...BASE, context: [] }, /no "context"/],
    ['no phase', without('phase'), /names no phase/],
    ['a phase in other letter case', { ...BASE, phase: 'Pre-request' }, /names no phase/],
    ['a phase named like an object member', { ...BASE, phase: 'toString' }, /names no phase/],
    ['a phase "__proto__"', { ...BASE, phase: '__proto__' }, /names no phase/],
    ['no script', without('script'), /no "script"/],
    ['a script that is not a text', { ...BASE, script: 1 }, /no "script"/],
    ['a safe-mode run without its package gate', without('blacklistedPackages'), /no "blacklistedPackages"/],
    ['a null package gate in safe mode', { ...BASE, blacklistedPackages: null }, /no "blacklistedPackages"/],
    ['no mode and no package gate', without('mode', 'blacklistedPackages'), /no "blacklistedPackages"/],
    ['a mode "Developer" without a package gate', { ...without('blacklistedPackages'), mode: 'Developer' }, /no "blacklistedPackages"/],
    ['a package gate that is not an object', { ...BASE, mode: 'developer', blacklistedPackages: ['x'] }, /"blacklistedPackages" that is not an object/],
    ['user packages that are not an object', { ...BASE, userPackages: 'lodash' }, /"userPackages" that is not an object/],
    ['a message batch that is not a list', { ...BASE, phase: 'on-message', messageBatch: {} }, /"messageBatch" that is not a list/],
    ['a null batch entry', { ...BASE, phase: 'on-message', messageBatch: [{ index: 0, timestamp: 1, data: 'a' }, null] }, /message 1 /],
    ['a batch entry that is a number', { ...BASE, phase: 'on-message', messageBatch: [7] }, /message 0 /],
  ];
  for (const [name, input, error] of cases) {
    assert.throws(() => parseExecuteInput(textOf(input)), error, name);
  }
  assert.throws(() => parseExecuteInput(undefined), TypeError);
  assert.throws(() => parseExecuteInput(new Uint8Array(2)), TypeError);
});

test('a valid input keeps its known keys in order and fills the defaults', () => {
  const cases = [
    ['a safe pre-request run', BASE,
      { policy: SAFE, phase: 'pre-request', script: BASE.script, userPackages: {}, blacklistedPackages: GATE, context: CONTEXT }],
    ['a developer run without package gate, other keys dropped',
      { extra: 1, context: CONTEXT, script: '', phase: 'post-response', mode: 'developer', entryType: 'grpc', userPackages: { a: '1.0.0' } },
      { policy: DEVELOPER, phase: 'post-response', entryType: 'grpc', script: '', userPackages: { a: '1.0.0' }, context: CONTEXT }],
    ['null optional keys count as absent',
      { ...BASE, entryType: null, messageBatch: null, userPackages: null },
      { policy: SAFE, phase: 'pre-request', script: BASE.script, userPackages: {}, blacklistedPackages: GATE, context: CONTEXT }],
    ['an on-message batch, empty or not',
      { ...BASE, phase: 'on-message', messageBatch: [{ index: 3, timestamp: 9, data: 'x' }] },
      { policy: SAFE, phase: 'on-message', script: BASE.script, messageBatch: [{ index: 3, timestamp: 9, data: 'x' }], userPackages: {}, blacklistedPackages: GATE, context: CONTEXT }],
    ...['SAFE', 'Safe', 'Developer', 'developer ', '', 7, null].map((mode) => [`mode ${JSON.stringify(mode)} is safe mode`,
      { ...BASE, mode }, { policy: SAFE, phase: 'pre-request', script: BASE.script, userPackages: {}, blacklistedPackages: GATE, context: CONTEXT }]),
    ['an empty batch', { ...BASE, phase: 'on-message', messageBatch: [] },
      { policy: SAFE, phase: 'on-message', script: BASE.script, messageBatch: [], userPackages: {}, blacklistedPackages: GATE, context: CONTEXT }],
  ];
  for (const [name, input, want] of cases) {
    const got = parseExecuteInput(textOf(input));
    assert.deepEqual(asJson(got), want, name);
    assert.deepEqual(Object.keys(got), Object.keys(want), name);
    assertNoObjectPrototypes(got, name);
  }
});

test('a leading byte order mark is skipped', () => {
  const got = parseExecuteInput(`\uFEFF${JSON.stringify(BASE)}`);
  assert.equal(got.phase, 'pre-request');
});

test('keys named "__proto__" are ordinary entries and change no prototype', () => {
  const text = '{"__proto__":{"polluted":true},"mode":"developer","phase":"on-message","script":"",'
    + '"messageBatch":[{"index":0,"timestamp":0,"data":"m","__proto__":{"x":1}}],'
    + '"context":{"global":{"__proto__":{"localValue":"g","type":"string"}},"__proto__":[1]}}';
  const got = parseExecuteInput(text);
  assert.equal(Object.prototype.polluted, undefined);
  assert.equal(Object.hasOwn(got, '__proto__'), false, 'an unknown top-level key is dropped');
  assert.deepEqual(asJson(got.context.global), { ['__proto__']: { localValue: 'g', type: 'string' } });
  assert.ok(Object.hasOwn(got.context.global, '__proto__'));
  assert.ok(Object.hasOwn(got.context, '__proto__'));
  assert.ok(Object.hasOwn(got.messageBatch[0], '__proto__'));
  assertNoObjectPrototypes(got);
});

test('host JSON never reaches what a script planted on the prototypes', () => {
  const text = JSON.stringify({ ...BASE, context: { ...CONTEXT, location: ['a', 'b'], global: { v: { localValue: '1' } } } });
  const got = withPlantedTraps(['then', 'toJSON', 'context', 'entryType', 'messageBatch', 'userPackages', 'collectionChain'],
    () => parseExecuteInput(text));
  assert.equal(got.context.location[1], 'b');
  assert.equal('entryType' in got, false);
  assert.equal(got.context.collectionChain, undefined);
});
