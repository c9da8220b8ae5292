import { test } from 'node:test';
import assert from 'node:assert/strict';
import { encodeLogArg } from '../../../js/guest/log-encoding.js';
import { jsonText } from '../../../js/base/json-text.js';

// The text a reader receives for one logged value.
const encoded = (value) => jsonText(encodeLogArg(value));

const selfRef = () => {
  const o = {};
  o.self = o;
  return o;
};
const shared = { n: 1 };
const sparse = [1, , 3]; // eslint-disable-line no-sparse-arrays

const CASES = [
  ['a string, a boolean, a finite number, null', ['s', true, -2.5, null], '["s",true,-2.5,null]'],
  ['undefined', undefined, '{"$zv":"undefined"}'],
  ['NaN', NaN, '{"$zv":"number","v":"NaN"}'],
  ['infinities', [Infinity, -Infinity], '[{"$zv":"number","v":"Infinity"},{"$zv":"number","v":"-Infinity"}]'],
  ['a BigInt', 10n, '{"$zv":"bigint","v":"10"}'],
  ['a symbol without description', Symbol(), '{"$zv":"symbol","v":""}'],
  ['a symbol with description', Symbol('k'), '{"$zv":"symbol","v":"k"}'],
  ['a named function', function f() {}, '"[Function: f]"'],
  ['an anonymous arrow function', [() => {}][0], '"[Function]"'],
  ['an async function', async function load() {}, '"[AsyncFunction: load]"'],
  ['a class', class Box {}, '"[Function: Box]"'],
  ['an object referring to itself', selfRef(), '{"$zv":"def","id":0,"v":{"self":{"$zv":"ref","id":0}}}'],
  ['an array holding one object twice', [shared, shared], '[{"$zv":"def","id":0,"v":{"n":1}},{"$zv":"ref","id":0}]'],
  ['shared objects numbered in the order first reached', (() => {
    const a = { a: 1 };
    const b = { b: 1 };
    return { x: [b, a], y: a, z: b };
  })(), '{"x":[{"$zv":"def","id":0,"v":{"b":1}},{"$zv":"def","id":1,"v":{"a":1}}],"y":{"$zv":"ref","id":1},"z":{"$zv":"ref","id":0}}'],
  ['an own key "$zv"', { $zv: 1 }, '{"$zv":"plain","v":{"$zv":1}}'],
  ['a Map', new Map([[1, 'a']]), '{"$zv":"map","entries":[[1,"a"]]}'],
  ['a Map with object keys', new Map([[shared, shared]]), '{"$zv":"map","entries":[[{"$zv":"def","id":0,"v":{"n":1}},{"$zv":"ref","id":0}]]}'],
  ['a subclass of Map', new (class Entries extends Map {})([[1, 2]]), '{"$zv":"map","entries":[[1,2]]}'],
  ['a Set', new Set([1, 'b']), '{"$zv":"set","values":[1,"b"]}'],
  ['a valid Date', new Date(0), '{"$zv":"date","v":"1970-01-01T00:00:00.000Z"}'],
  ['an invalid Date', new Date(NaN), '{"$zv":"date","v":null}'],
  ['a RegExp', /a+\//gi, '{"$zv":"regexp","source":"a+\\\\/","flags":"gi"}'],
  ['typed arrays', [new Uint8Array([1, 2]), new Float64Array([NaN]), new BigInt64Array([-3n])],
    '[{"$zv":"typed","type":"Uint8Array","values":[1,2]},{"$zv":"typed","type":"Float64Array","values":[{"$zv":"number","v":"NaN"}]},{"$zv":"typed","type":"BigInt64Array","values":[{"$zv":"bigint","v":"-3"}]}]'],
  ['weak collections and buffers', [new WeakMap(), new WeakSet(), new ArrayBuffer(3)], '["[WeakMap]","[WeakSet]","[ArrayBuffer { byteLength: 3 }]"]'],
  ['a DataView is an object', new DataView(new ArrayBuffer(2)), '{}'],
  ['an array with a hole', sparse, '[1,{"$zv":"undefined"},3]'],
  ['an Error: its name and message, then its own keys', new Error('boom'), '{"name":"Error","message":"boom"}'],
  ['an Error without a message', new TypeError(), '{"name":"TypeError","message":""}'],
  ['an Error with own keys, its own name among them', Object.assign(new RangeError('bad'), { code: 7, name: 'Mine' }),
    '{"name":"Mine","message":"bad","code":7}'],
  ['a subclass of Error', new (class HttpError extends Error { constructor() { super('gone'); this.status = 410; } })(),
    '{"name":"Error","message":"gone","status":410}'],
  ['Errors at any depth', { list: [new SyntaxError('s')], map: new Map([[1, new Error('e')]]) },
    '{"list":[{"name":"SyntaxError","message":"s"}],"map":{"$zv":"map","entries":[[1,{"name":"Error","message":"e"}]]}}'],
  ['an Error met twice', (() => {
    const e = new Error('twice');
    return [e, e];
  })(), '[{"$zv":"def","id":0,"v":{"name":"Error","message":"twice"}},{"$zv":"ref","id":0}]'],
  ['toJSON giving an object', { toJSON: () => ({ a: [1] }) }, '{"a":[1]}'],
  ['toJSON giving a primitive', [{ toJSON: () => 'x' }, { toJSON: () => undefined }], '["x",{"$zv":"undefined"}]'],
  ['an object met twice whose toJSON gives a primitive', (() => {
    const d = { toJSON: () => 1 };
    return [d, d];
  })(), '[{"$zv":"def","id":0,"v":1},{"$zv":"ref","id":0}]'],
  ['generator functions and bound functions', [function* gen() {}, async function* agen() {}, function f() {}.bind(null)],
    '["[GeneratorFunction: gen]","[AsyncGeneratorFunction: agen]","[Function: bound f]"]'],
  ['a function with its own constructor', Object.assign(function g() {}, { constructor: class Maker {} }), '"[Maker: g]"'],
  ['a function without prototype', Object.setPrototypeOf(function h() {}, null), '"[Function: h]"'],
  ['toJSON giving a Map, which is not asked for toJSON again', { toJSON: () => new Map([['k', 1]]) }, '{"$zv":"map","entries":[["k",1]]}'],
  ['a key "__proto__"', JSON.parse('{"__proto__":{"a":1},"b":2}'), '{"__proto__":{"a":1},"b":2}'],
  ['an object without prototype', Object.assign(Object.create(null), { a: 1 }), '{"a":1}'],
  ['only own enumerable string keys', Object.defineProperties(Object.create({ inherited: 1 }), {
    shown: { value: 1, enumerable: true },
    hidden: { value: 2, enumerable: false },
    [Symbol('s')]: { value: 3, enumerable: true },
  }), '{"shown":1}'],
];

test('values encode as the reader expects them', () => {
  for (const [name, value, want] of CASES) assert.equal(encoded(value), want, name);
});

test('each argument numbers its shared objects from 0 again', () => {
  const args = [[shared, shared], [shared, shared]];
  assert.deepEqual(args.map(encoded), [
    '[{"$zv":"def","id":0,"v":{"n":1}},{"$zv":"ref","id":0}]',
    '[{"$zv":"def","id":0,"v":{"n":1}},{"$zv":"ref","id":0}]',
  ]);
});

test('every getter and toJSON runs once, and what they throw is thrown unchanged', () => {
  let reads = 0;
  let calls = 0;
  const counted = { get a() { reads += 1; return 1; } };
  const withToJSON = { toJSON() { calls += 1; return { b: counted }; } };
  assert.equal(encoded([counted, counted, withToJSON, withToJSON]),
    '[{"$zv":"def","id":0,"v":{"a":1}},{"$zv":"ref","id":0},{"$zv":"def","id":1,"v":{"b":{"$zv":"ref","id":0}}},{"$zv":"ref","id":1}]');
  assert.equal(reads, 1);
  assert.equal(calls, 1);

  const failure = new Error('getter');
  const odd = Object.create(null);
  assert.throws(() => encodeLogArg({ ok: 1, get bad() { throw failure; } }), (e) => e === failure);
  assert.throws(() => encodeLogArg([{ toJSON() { throw odd; } }]), (e) => e === odd);
});

test('proxies: their traps decide, and a revoked one throws the engine\'s TypeError', () => {
  const seen = [];
  const proxy = new Proxy({ a: 1 }, { get(target, key) { seen.push(key); return Reflect.get(target, key); } });
  assert.equal(encoded(proxy), '{"a":1}');
  assert.ok(seen.includes('a'));
  assert.equal(encoded(new Proxy([1, 2], {})), '[1,2]');

  const { proxy: revoked, revoke } = Proxy.revocable({}, {});
  revoke();
  assert.throws(() => encodeLogArg({ inner: revoked }), TypeError);
  // A prototype chain that never ends is cut short.
  const endless = new Proxy({}, { getPrototypeOf: () => endless });
  assert.equal(encoded(endless), '{}');
});

// Plants getters and setters named `names` on Object.prototype and at index 1
// of Array.prototype while `work` runs; gives what work returned and the
// names of the planted members that were touched.
function withPlanted(names, work) {
  let touched = '';
  const saved = [];
  for (let i = 0; i < names.length; i++) saved[i] = Object.getOwnPropertyDescriptor(Object.prototype, names[i]);
  const savedIndex = Object.getOwnPropertyDescriptor(Array.prototype, '1');
  const plant = (target, key) => Object.defineProperty(target, key, {
    get() { touched += ` ${key}`; return () => 'planted'; },
    set() { touched += ` set ${key}`; },
    configurable: true,
  });
  for (let i = 0; i < names.length; i++) plant(Object.prototype, names[i]);
  plant(Array.prototype, '1');
  let result;
  try {
    result = work();
  } finally {
    for (let i = 0; i < names.length; i++) {
      if (saved[i]) Object.defineProperty(Object.prototype, names[i], saved[i]);
      else delete Object.prototype[names[i]];
    }
    if (savedIndex) Object.defineProperty(Array.prototype, '1', savedIndex);
    else delete Array.prototype[1];
  }
  return { result, touched };
}

test('getters planted on the prototypes never run while a value is encoded', () => {
  const fn = function f() {};
  Object.setPrototypeOf(fn, { __proto__: Object.prototype });
  const o = { a: 1 };
  // `a` goes away while the object is read: its value reads as missing, not from the prototype.
  const vanishing = { get first() { delete this.a; return 0; }, a: 2 };
  const { result, touched } = withPlanted(['toJSON', '$zv', 'constructor', 'name', 'v', 'id', 'a', 'entries', 'values'],
    () => encoded([o, o, sparse, new Map([[1, [o]]]), fn, vanishing, Object.create(null)]));
  assert.equal(touched, '');
  assert.equal(result, '[{"$zv":"def","id":0,"v":{"a":1}},{"$zv":"ref","id":0},[1,{"$zv":"undefined"},3],'
    + '{"$zv":"map","entries":[[1,[{"$zv":"ref","id":0}]]]},"[Object: f]",{"first":0,"a":{"$zv":"undefined"}},{}]');
});

test('members a script redefined on the realm\'s prototypes are never read', () => {
  const saved = ['constructor', 'toJSON'].map((key) => [key, Object.getOwnPropertyDescriptor(Function.prototype, key)]);
  const savedError = Object.getOwnPropertyDescriptor(Error.prototype, 'toJSON');
  let touched = 0;
  const planted = { get() { touched += 1; return () => 'planted'; }, configurable: true };
  try {
    Object.defineProperty(Function.prototype, 'constructor', planted);
    Object.defineProperty(Function.prototype, 'toJSON', planted);
    Object.defineProperty(Error.prototype, 'toJSON', planted);
    assert.equal(encoded([function f() {}, async () => {}, new TypeError('t')]), '["[Function: f]","[AsyncFunction]",{"name":"TypeError","message":"t"}]');
  } finally {
    for (const [key, descriptor] of saved) {
      if (descriptor) Object.defineProperty(Function.prototype, key, descriptor);
      else delete Function.prototype[key];
    }
    if (savedError) Object.defineProperty(Error.prototype, 'toJSON', savedError);
    else delete Error.prototype.toJSON;
  }
  assert.equal(touched, 0);
});

test('values of any depth are encoded whole', () => {
  let deep = 'end';
  for (let i = 0; i < 100000; i++) deep = { d: [deep] };
  const text = encoded(deep);
  assert.equal(text.length, 100000 * '{"d":[]}'.length + '"end"'.length);
  assert.equal(text, '{"d":['.repeat(100000) + '"end"' + ']}'.repeat(100000));
  const head = {};
  let tail = head;
  for (let i = 0; i < 50000; i++) tail = tail.next = {};
  tail.next = head;
  assert.equal(encoded(head), '{"$zv":"def","id":0,"v":' + '{"next":'.repeat(50001) + '{"$zv":"ref","id":0}' + '}'.repeat(50002));
});

test('a value whose text could never be held fails at once with the engine\'s RangeError', () => {
  assert.throws(() => encodeLogArg(new Array(2 ** 32 - 1)), { name: 'RangeError', message: 'Invalid string length' });
  assert.throws(() => encodeLogArg({ a: [new Array(2 ** 28)] }), RangeError);
  assert.equal(encoded(new Array(1000)).length, 1000 * '{"$zv":"undefined"},'.length + 1);
});
