import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  byteOrderMarkLength,
  installByteOrderMarkTolerantParse,
  loadSugar,
} from '../../../js/libraries/compat.js';

describe('byte-order-mark tolerant JSON.parse', () => {
  const json = { parse: JSON.parse };
  installByteOrderMarkTolerantParse(json);

  test('the mark lengths', () => {
    const cases = [
      ['\ufeff{}', 1], ['\ubbbf{}', 1], ['\u00fe\u00ff{}', 2], ['\u00ff\u00fe{}', 2], ['\u00ef\u00bb\u00bf{}', 3],
      ['{}', 0], ['', 0], ['\u00fe', 0], ['\u00ef\u00bb', 0], ['\u00ef\u00bb{', 0], ['\u00fe\u00fe', 0],
    ];
    for (const [text, length] of cases) assert.equal(byteOrderMarkLength(text), length, JSON.stringify(text));
  });

  test('parses what follows a leading mark, with the reviver', () => {
    for (const mark of ['\ufeff', '\ubbbf', '\u00fe\u00ff', '\u00ff\u00fe', '\u00ef\u00bb\u00bf', '']) {
      assert.deepEqual(json.parse(`${mark}{"a":[1]}`), { a: [1] }, JSON.stringify(mark));
    }
    assert.deepEqual(json.parse('\ufeff{"a":1,"b":2}', (k, v) => (k === 'a' ? undefined : v)), { b: 2 });
  });

  test('a mark elsewhere is still a syntax error; a non-string is passed on unchanged', () => {
    assert.throws(() => json.parse('{"a":\ufeff1}'), SyntaxError);
    assert.throws(() => json.parse('\ufeff\ufeff1'), SyntaxError);
    assert.equal(json.parse(12), 12);
    assert.throws(() => json.parse({ toString: () => '\ufeff1' }), SyntaxError);
  });

  test('replaces parse as a hidden, writable, configurable member', () => {
    const descriptor = Object.getOwnPropertyDescriptor(json, 'parse');
    assert.deepEqual({ ...descriptor, value: undefined }, { value: undefined, writable: true, enumerable: false, configurable: true });
    assert.equal(descriptor.value.length, 2);
  });
});

describe('Sugar loading in a realm', () => {
  // A stand-in realm: the eight constructors Sugar extends, each with its own prototype.
  function fakeRealm() {
    const realm = {};
    for (const name of ['Array', 'String', 'Number', 'Boolean', 'Date', 'RegExp', 'Function', 'Object']) {
      realm[name] = function () {};
    }
    // As the engine defines them: not enumerable; one of them read-only.
    const native = (owner, key, writable = true) =>
      Object.defineProperty(owner, key, { value: function () {}, writable, enumerable: false, configurable: true });
    native(realm.Array.prototype, 'at');
    native(realm.String.prototype, 'at', false);
    native(realm.Array.prototype, 'find');
    native(realm.Object, 'values');
    return realm;
  }

  test('restores the slots as they were, deletes the ones that did not exist', () => {
    const realm = fakeRealm();
    const before = {
      arrayAt: Object.getOwnPropertyDescriptor(realm.Array.prototype, 'at'),
      stringAt: Object.getOwnPropertyDescriptor(realm.String.prototype, 'at'),
      find: Object.getOwnPropertyDescriptor(realm.Array.prototype, 'find'),
      values: Object.getOwnPropertyDescriptor(realm.Object, 'values'),
    };
    loadSugar(() => {
      for (const [owner, key] of [[realm.Array.prototype, 'at'], [realm.String.prototype, 'at'], [realm.Array.prototype, 'find'],
        [realm.Array.prototype, 'findIndex'], [realm.Object, 'values'], [realm.RegExp, 'escape']]) {
        Object.defineProperty(owner, key, { value: () => 'sugar', writable: true, enumerable: true, configurable: true });
      }
    }, realm);
    assert.deepEqual(Object.getOwnPropertyDescriptor(realm.Array.prototype, 'at'), before.arrayAt);
    assert.deepEqual(Object.getOwnPropertyDescriptor(realm.String.prototype, 'at'), before.stringAt);
    assert.deepEqual(Object.getOwnPropertyDescriptor(realm.Array.prototype, 'find'), before.find);
    assert.deepEqual(Object.getOwnPropertyDescriptor(realm.Object, 'values'), before.values);
    assert.equal(Object.hasOwn(realm.Array.prototype, 'findIndex'), false);
    assert.equal(Object.hasOwn(realm.RegExp, 'escape'), false);
  });

  test("hides every enumerable member of the extended objects and keeps the rest of each descriptor", () => {
    const realm = fakeRealm();
    const tag = Symbol('tag');
    loadSugar(() => {
      realm.Array.prototype.sum = function sum() {};
      realm.Date.create = function create() {};
      realm.Function.prototype[tag] = 1;
      Object.defineProperty(realm.Number.prototype, 'fixed', { get: () => 1, enumerable: true, configurable: true });
      Object.defineProperty(realm.String.prototype, 'sealed', { value: 1, enumerable: true, configurable: false });
    }, realm);
    assert.deepEqual(Object.getOwnPropertyDescriptor(realm.Array.prototype, 'sum'),
      { value: realm.Array.prototype.sum, writable: true, enumerable: false, configurable: true });
    assert.equal(Object.getOwnPropertyDescriptor(realm.Date, 'create').enumerable, false);
    assert.equal(Object.getOwnPropertyDescriptor(realm.Function.prototype, tag).enumerable, false);
    const fixed = Object.getOwnPropertyDescriptor(realm.Number.prototype, 'fixed');
    assert.equal(fixed.enumerable, false);
    assert.equal(typeof fixed.get, 'function');
    // A member that cannot be redefined is left as it is rather than failing the load.
    assert.equal(Object.getOwnPropertyDescriptor(realm.String.prototype, 'sealed').enumerable, true);
  });

  test('a throwing evaluation reaches the caller', () => {
    assert.throws(() => loadSugar(() => { throw new Error('no sugar'); }, fakeRealm()), { message: 'no sugar' });
  });
});
