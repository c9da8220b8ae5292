import { test } from 'node:test';
import assert from 'node:assert/strict';
import { jsonText } from '../../../js/guest/json-text.js';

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
