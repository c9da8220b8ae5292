import { test } from 'node:test';
import assert from 'node:assert/strict';
import { arrayPush } from '#primordials';

// What a script may plant at the index an append writes: nothing planted
// may run or stop the append, and the element is always the array's own
// enumerable, writable, configurable data.
const PLANTS = {
  setter: (proto, index, seen) => Object.defineProperty(proto, index, { configurable: true, set: (v) => seen.push(v), get: () => 'planted' }),
  'read-only value': (proto, index) => Object.defineProperty(proto, index, { configurable: true, value: 'planted', writable: false }),
  'writable value': (proto, index) => Object.defineProperty(proto, index, { configurable: true, value: 'planted', writable: true }),
};
const PROTOTYPES = { 'Array.prototype': Array.prototype, 'Object.prototype': Object.prototype };

test('an append defines its element whatever a prototype holds at that index', () => {
  for (const [where, proto] of Object.entries(PROTOTYPES)) {
    for (const [plant, make] of Object.entries(PLANTS)) {
      for (const start of [0, 2]) {
        const name = `${plant} on ${where}, ${start} elements before`;
        const seen = [];
        const array = Array.from({ length: start }, (_, i) => i);
        make(proto, start, seen);
        try {
          assert.equal(arrayPush(array, 'mine'), array, name);
        } finally {
          delete proto[start];
        }
        assert.deepEqual(seen, [], name);
        assert.deepEqual(Object.getOwnPropertyDescriptor(array, start),
          { value: 'mine', writable: true, enumerable: true, configurable: true }, name);
        assert.equal(array.length, start + 1, name);
      }
    }
  }
});

test('an append to an array that cannot grow fails as a define does', () => {
  const cases = {
    frozen: (array) => Object.freeze(array),
    'not extensible': (array) => Object.preventExtensions(array),
    'fixed length': (array) => Object.defineProperty(array, 'length', { writable: false }),
  };
  for (const [name, fix] of Object.entries(cases)) {
    const pushed = fix([1, 2]);
    const defined = fix([1, 2]);
    const expected = (() => {
      try {
        Object.defineProperty(defined, 2, { value: 'x', writable: true, enumerable: true, configurable: true });
      } catch (error) {
        return error;
      }
      return undefined;
    })();
    assert.throws(() => arrayPush(pushed, 'x'), { name: expected.name, message: expected.message }, name);
    assert.deepEqual([...pushed], [1, 2], name);
  }
});

test('an array with another prototype never reaches that prototype', () => {
  const seen = [];
  const proto = Object.create(Array.prototype, { 0: { configurable: true, set: (v) => seen.push(v) } });
  for (const array of [Object.setPrototypeOf([], proto), Object.setPrototypeOf([], null)]) {
    arrayPush(array, 'mine');
    assert.equal(Object.getOwnPropertyDescriptor(array, 0).value, 'mine');
  }
  assert.deepEqual(seen, []);
});
