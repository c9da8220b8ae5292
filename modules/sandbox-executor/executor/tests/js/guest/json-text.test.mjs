import { test } from 'node:test';
import assert from 'node:assert/strict';
import { jsonText } from '../../../js/base/json-text.js';

test('data is written as the engine\'s JSON writer writes it', () => {
  const values = [
    'text "quoted" \n\u2028 \ud800 lone',
    0, -0, 1.5e300, NaN, -Infinity, true, false, null,
    [1, undefined, () => {}, Symbol('s'), [], {}],
    { a: undefined, b: () => {}, c: 1, d: { e: [null] }, [Symbol('k')]: 1 },
    JSON.parse('{"__proto__":[1],"z":{"y":2}}'),
    Object.assign(Object.create(null), { n: 1 }),
    [1, , 3], // eslint-disable-line no-sparse-arrays
    { when: new Date(0), kept: { toJSON: () => 'own' } },
  ];
  for (const value of values) assert.equal(jsonText(value), JSON.stringify(value));
  assert.equal(jsonText(undefined), undefined);
});

test('nesting of any depth is written, while a cycle or a BigInt is refused', () => {
  let deep = [];
  for (let i = 0; i < 100000; i++) deep = [deep, { k: i }];
  let want = '['.repeat(100000) + '[]';
  for (let i = 0; i < 100000; i++) want += `,{"k":${i}}]`;
  assert.equal(jsonText(deep), want);

  const shared = { a: 1 };
  assert.equal(jsonText([shared, shared]), '[{"a":1},{"a":1}]');
  const cyclic = { list: [] };
  cyclic.list.push(cyclic);
  assert.throws(() => jsonText(cyclic), TypeError);
  assert.throws(() => jsonText({ n: 1n }), TypeError);
});

test('plain data is read without touching the prototypes', () => {
  let touched = '';
  Object.defineProperty(Object.prototype, 'toJSON', { get() { touched += 'toJSON '; return () => 'planted'; }, configurable: true });
  Object.defineProperty(Array.prototype, '1', { get() { touched += '[1] '; return 'planted'; }, configurable: true });
  let text;
  try {
    text = jsonText({ a: [0, , 2], b: Object.create(null) }); // eslint-disable-line no-sparse-arrays
  } finally {
    delete Object.prototype.toJSON;
    delete Array.prototype[1];
  }
  assert.equal(touched, '');
  assert.equal(text, '{"a":[0,null,2],"b":{}}');
});

test('a cycle is refused and a shared value written at every depth, shallow or deep', () => {
  // `value` as the member `key` of an object, or as the last item of an array
  const put = (parent, key, value) => (Array.isArray(parent) ? parent.push(value) : (parent[key] = value));
  const take = (parent, key) => (Array.isArray(parent) ? parent.pop() : delete parent[key]);
  for (let depth = 1; depth <= 70; depth++) {
    // a chain of `depth` containers, alternately objects and arrays
    const chain = [];
    for (let i = 0; i < depth; i++) chain.push(i % 2 === 0 ? {} : []);
    for (let i = 0; i + 1 < depth; i++) put(chain[i], 'next', chain[i + 1]);
    const last = chain[depth - 1];
    const shared = { s: 1 };
    put(last, 'one', shared);
    put(last, 'two', [shared, shared]);
    assert.equal(jsonText(chain[0]), JSON.stringify(chain[0]), `depth ${depth}`);
    for (const back of new Set([0, depth >> 1, depth - 1])) {
      put(last, 'back', chain[back]);
      assert.throws(() => jsonText(chain[0]), TypeError, `depth ${depth}, back to ${back}`);
      take(last, 'back');
    }
  }
});

test('every code unit is written as the engine writes it, in a value and in a key, short or long', () => {
  for (let code = 0; code <= 0xffff; code++) {
    const unit = String.fromCharCode(code);
    for (const text of [unit, 'x'.repeat(63) + unit, 'x'.repeat(64) + unit]) {
      const value = { [text]: text };
      assert.equal(jsonText(value), JSON.stringify(value));
    }
  }
  assert.equal(jsonText('\ud83d\ude00'), JSON.stringify('\ud83d\ude00'));
});

// Values of every kind a run may save or log: what JSON.stringify gives for
// them before anything is planted is what jsonText must give after.
class Point {
  constructor(x) { this.x = x; }
  toJSON(key) { return { point: this.x, key }; }
}
class Stamp extends Date {
  toISOString() { return 'stamp'; }
}
const KINDS = () => [
  { a: 1, nested: { list: [1, 'two', null, { deep: true }] } },
  [new Date(0), new Date(NaN), new Stamp(0)],
  { boxed: [new Number(2), new String('s'), new Boolean(false)], map: new Map([[1, 2]]), set: new Set([1]) },
  { points: [new Point(1), new Point(2)], own: { toJSON: (key) => `own ${key}` } },
  Object.assign(Object.create({ inherited: 1 }), { mine: 2 }),
  new Uint8Array([1, 2]),
  /re/g,
  new Error('kept out'),
];

// Every prototype the engine made: the realm's globals' prototypes and
// the prototypes they inherit from.
function builtInPrototypes() {
  const found = new Set();
  for (const name of Object.getOwnPropertyNames(globalThis)) {
    const value = globalThis[name];
    if (typeof value !== 'function' || value.prototype === null || typeof value.prototype !== 'object') continue;
    for (let proto = value.prototype; proto !== null; proto = Object.getPrototypeOf(proto)) found.add(proto);
  }
  return [...found];
}

test('a toJSON, toISOString, valueOf or Symbol.toPrimitive planted on any built-in prototype is never read', () => {
  const want = KINDS().map((value) => JSON.stringify(value));
  const touched = [];
  const undo = [];
  for (const proto of builtInPrototypes()) {
    for (const key of ['toJSON', 'toISOString', 'valueOf', 'toString', Symbol.toPrimitive]) {
      const saved = Object.getOwnPropertyDescriptor(proto, key);
      if (saved !== undefined && !saved.configurable) continue;
      undo.push(() => (saved === undefined ? delete proto[key] : Object.defineProperty(proto, key, saved)));
      Object.defineProperty(proto, key, { configurable: true, get() { touched.push(String(key)); return () => 'planted'; } });
    }
  }
  let got;
  try {
    got = KINDS().map((value) => jsonText(value));
  } finally {
    for (const step of undo.reverse()) step();
  }
  assert.deepEqual(touched, []);
  assert.deepEqual(got, want);
});

test('a replacer is called as JSON.stringify calls it, after toJSON', () => {
  const calls = (into) => function (key, value) {
    into.push([this === undefined ? 'none' : Object.keys(this).join(), key, typeof value]);
    return value instanceof Error ? { type: 'Error', message: value.message } : value;
  };
  for (const value of KINDS()) {
    const seenByEngine = [];
    const seenHere = [];
    assert.equal(jsonText(value, calls(seenHere)), JSON.stringify(value, calls(seenByEngine)));
    assert.deepEqual(seenHere, seenByEngine);
  }
});
