// Sugar is loaded into this process's own realm: node --test runs each file in
// a process of its own, so no other test file sees it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { buildBundle } from './bundle.mjs';
import { loadSugar } from '../../../js/libraries/compat.js';

const EXTENDED = [Array, String, Number, Boolean, Date, RegExp, Function, Object];
const slots = () => [Array.prototype.at, String.prototype.at, Array.prototype.find, Array.prototype.findIndex, Object.values];
const hadEscape = Object.hasOwn(RegExp, 'escape');
const escapeBefore = RegExp.escape;
let natives;
let bundle;

before(async () => {
  bundle = await buildBundle();
  natives = slots();
  loadSugar(() => bundle.module.evaluateSugar.call(globalThis), globalThis);
});
after(() => bundle?.cleanup());

test("Sugar's methods are in the realm", () => {
  assert.equal([1, 2, 3].sum(), 6);
  assert.equal('hello_world'.camelize(), 'HelloWorld');
  assert.equal((7).pad(3), '007');
  assert.equal(Date.create('2020-01-02').format('{yyyy}-{MM}-{dd}'), '2020-01-02');
});

test("the restored slots are the engine's own, whatever Sugar defines", () => {
  assert.deepEqual(slots(), natives);
  assert.equal([1, 2, 3].at(5), undefined);
  assert.equal('abc'.at(-1), 'c');
  assert.deepEqual(Object.values({ a: 1 }), [1]);
  assert.equal(Object.hasOwn(RegExp, 'escape'), hadEscape);
  assert.equal(RegExp.escape, escapeBefore);
});

test("Sugar's additions are not enumerable", () => {
  for (const ctor of EXTENDED) {
    assert.deepEqual(Object.keys(ctor), [], ctor.name);
    assert.deepEqual(Object.keys(ctor.prototype), [], `${ctor.name}.prototype`);
  }
  const keys = [];
  for (const key in [1, 2]) keys.push(key);
  assert.deepEqual(keys, ['0', '1']);
});
