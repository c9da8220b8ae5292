// The host's call lines and execute inputs, mutated from valid ones: wrong
// types, missing keys, keys named "__proto__", deep nesting, huge strings,
// duplicate keys, damaged text. Every line is a call or not by the protocol's
// rule, every input is taken or refused by the input's rule, nothing throws
// what the execute would not catch, and no prototype changes. Seeded, so a
// failure names the iteration that replays it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseIsolateCall } from '../../../js/guest/protocol.js';
import { parseExecuteInput } from '../../../js/guest/execute-input.js';
import { BATCH, CALLS, INPUT, callOf, generator, inputTaken } from './host-json-mutations.mjs';

const prototypeKeys = () => [Object.prototype, Array.prototype].map((p) => Reflect.ownKeys(p).length);

test('mutated call lines are calls exactly when the protocol says so', () => {
  const { mutate, text, pick } = generator(20261218);
  const before = prototypeKeys();
  for (let i = 0; i < 3000; i++) {
    const line = text(mutate(pick(CALLS)));
    const want = callOf(line);
    let got;
    try {
      got = parseIsolateCall(line);
    } catch (error) {
      assert.fail(`iteration ${i}: parseIsolateCall threw ${error}`);
    }
    assert.deepEqual(got === null ? null : { ...got }, want, `iteration ${i}: ${line.slice(0, 200)}`);
    if (got !== null) assert.equal(Object.getPrototypeOf(got), null);
  }
  assert.deepEqual(prototypeKeys(), before);
});

test('mutated execute inputs are taken or refused by the input rule, never with a stray error', () => {
  const { mutate, text, pick } = generator(7);
  const before = prototypeKeys();
  for (let i = 0; i < 3000; i++) {
    const inputJson = text(mutate(pick([INPUT, BATCH])));
    let got = null;
    let error = null;
    try {
      got = parseExecuteInput(inputJson);
    } catch (caught) {
      error = caught;
    }
    const label = `iteration ${i}: ${inputJson.slice(0, 200)}`;
    assert.equal(got !== null, inputTaken(inputJson), `${label}: ${error}`);
    if (error !== null) assert.ok(error instanceof TypeError || error instanceof SyntaxError, `${label}: ${error}`);
    if (got !== null) {
      assert.equal(Object.getPrototypeOf(got), null, label);
      assert.equal(Object.getPrototypeOf(got.context), null, label);
    }
  }
  assert.deepEqual(prototypeKeys(), before);
});
