import { test } from 'node:test';
import assert from 'node:assert/strict';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';
import { KEPT_VALIDATORS, SchemaValidators, exactDataText } from '../../../js/api/assertions/schema-validators.js';

const JSON_DATA = [
  null, true, false, 0, 7, -2.5, 1e21, '', 'text', 'quote " back \\ slash', 'line\nbreak \u0001', 'x'.repeat(100), '\ud83d\ude00',
  [], [1, 'a', null], { a: 1, b: [{ c: 'd' }] }, { '': 0, 'k"ey': 1 }, JSON.parse('{"__proto__": {"a": 1}}'),
];

function deep(levels) {
  let value = {};
  for (let i = 0; i < levels; i++) value = { value };
  return value;
}

class Point {
  x = 1;
}
const cyclic = { a: 1 };
cyclic.self = cyclic;
const NOT_DATA = [
  ['NaN', NaN], ['Infinity', -Infinity], ['-0', -0], ['a BigInt', 1n], ['undefined', undefined], ['a function', () => {}],
  ['a symbol', Symbol('s')], ['a date', new Date(0)], ['a class instance', new Point()], ['a regular expression', /x/],
  ['an object without a prototype', { __proto__: null, a: 1 }], ['an array with a hole', [1, , 3]],
  ['a member left out of the keys', Object.defineProperty({}, 'a', { value: 1 })], ['a cycle', cyclic],
  ['an undefined member', { a: undefined }], ['a function member', { a() {} }], ['too deep', deep(100)],
];

test('exactDataText writes JSON data as JSON does and refuses anything else', () => {
  for (const value of JSON_DATA) {
    assert.equal(exactDataText(value), JSON.stringify(value), JSON.stringify(value));
    // the same data at every depth: inside an array and as a member
    assert.equal(exactDataText([value]), JSON.stringify([value]));
    assert.equal(exactDataText({ member: value }), JSON.stringify({ member: value }));
  }
  for (const [name, value] of NOT_DATA) {
    assert.equal(exactDataText(value), undefined, name);
    assert.equal(exactDataText({ member: [value] }), undefined, `${name}, nested`);
  }
  assert.equal(exactDataText(deep(20)), JSON.stringify(deep(20)));
});

test('exactDataText reads nothing planted on a prototype', () => {
  const seen = [];
  const planted = { get() { seen.push(this); return () => 'planted'; }, configurable: true };
  Object.defineProperty(Object.prototype, 'toJSON', planted);
  Object.defineProperty(Array.prototype, 1, planted);
  try {
    assert.equal(exactDataText({ a: [{ b: 1 }] }), '{"a":[{"b":1}]}');
    assert.equal(exactDataText([0, , 2]), undefined);
  } finally {
    delete Object.prototype.toJSON;
    delete Array.prototype[1];
  }
  assert.deepEqual(seen, []);
});

const OPTIONS = { allErrors: true, logger: false };
const objectSchema = (type) => ({ type: 'object', properties: { a: { type } } });

test('a validator is kept for the same texts and made anew for new ones', () => {
  const validators = new SchemaValidators(Ajv, addFormats);
  const schema = objectSchema('string');
  const first = validators.validator(schema, OPTIONS);
  assert.deepEqual({ ...first.run({ a: 'x' }) }, { valid: true, errors: null });
  assert.equal(validators.validator(objectSchema('string'), { ...OPTIONS }), first, 'an equal schema and options');
  schema.properties.a.type = 'number';
  const changed = validators.validator(schema, OPTIONS);
  assert.notEqual(changed, first);
  assert.equal(changed.run({ a: 1 }).valid, true);
  assert.notEqual(validators.validator(objectSchema('string'), { ...OPTIONS, allErrors: false }), first, 'other options');
  // what is not JSON data is compiled afresh at every check
  const withFunction = { ...objectSchema('string'), $comment: 'x', toString() {} };
  assert.notEqual(validators.validator(withFunction, { strict: false, logger: false }),
    validators.validator(withFunction, { strict: false, logger: false }));
});

test('a compile that throws or logs is not kept', () => {
  const validators = new SchemaValidators(Ajv, addFormats);
  const refused = { type: 'string', format: 'phone' };
  for (let i = 0; i < 2; i++) {
    assert.throws(() => validators.validator(refused, OPTIONS).run('x'), { message: /^unknown format "phone" ignored/ });
  }
  // ajv's default logger warns of a "properties" without a type: every check warns, as a fresh instance would
  const warnings = [];
  const warn = console.warn;
  console.warn = (...args) => warnings.push(args.join(' '));
  try {
    for (let i = 0; i < 2; i++) assert.equal(validators.validator({ properties: { a: { type: 'string' } } }, undefined).compile()({}), true);
  } finally {
    console.warn = warn;
  }
  assert.equal(warnings.length, 2, warnings.join('\n'));
  assert.match(warnings[0], /missing type "object" for keyword "properties"/);
});

test('the least recently used validator goes when the session keeps too many', () => {
  const validators = new SchemaValidators(Ajv, addFormats);
  const validator = (i) => validators.validator({ const: i }, OPTIONS);
  const made = [];
  for (let i = 0; i < KEPT_VALIDATORS; i++) {
    made[i] = validator(i);
    made[i].compile();
  }
  assert.equal(validator(0), made[0], 'used again: now the newest, and 1 the oldest');
  validator(KEPT_VALIDATORS).compile();
  assert.notEqual(validator(1), made[1]);
  assert.equal(validator(0), made[0]);
  assert.equal(validator(2), made[2]);
});

test('the standard formats are added, the options\' own formats win, and the shared class is not read again', () => {
  class Shared extends Ajv {}
  const validators = new SchemaValidators(Shared, addFormats);
  Shared.prototype.compile = () => () => true;
  const check = (schema, data, options = OPTIONS) => validators.validator(schema, options).run(data).valid;
  assert.equal(check({ format: 'date' }, '2026-01-15'), true);
  assert.equal(check({ format: 'date' }, '2026-13-45'), false);
  assert.equal(check({ format: 'date' }, 'no date', { ...OPTIONS, formats: { date: true } }), true);
  assert.equal(check({ format: 'even' }, '13', { ...OPTIONS, formats: { even: '^\\d*[02468]$' } }), false);
  assert.equal(check({ format: 'uuid' }, 'x'), false);
  // without the plugin, ajv's own refusal stays
  assert.throws(() => new SchemaValidators(Ajv, undefined).validator({ format: 'date' }, OPTIONS).run('x'), /unknown format "date"/);
});
