import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createDefaultVariableData, inflateMutations, mergeWrites, toRawScopeMutations,
} from '../../../js/guest/mutation-diff.js';
import { parseHostJson } from '#primordials';
import { asJson, assertNoPrototypes, fixedServices, withPlantedTraps } from './fixtures.mjs';

const AT = '2024-01-02T03:04:05.006Z';
const RECORD_KEYS = ['id', 'syncValue', 'localValue', 'type', 'isEnabled', 'isPersisted', 'rank', 'createdAt',
  'updatedAt', 'createdBy', 'updatedBy', 'valueSource', 'readability', 'overrideMeta'];
const saved = (value, type = 'string') => ({ value, type });
const fresh = (n, syncValue, localValue, type) => ({
  id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`, syncValue, localValue, type, isEnabled: true,
  isPersisted: false, rank: null, createdAt: AT, updatedAt: AT, createdBy: null, updatedBy: null,
  valueSource: { kind: 'inline' }, readability: 'readable', overrideMeta: null,
});
const existing = (localValue, more = {}) => ({ id: 'old', syncValue: 's', localValue, type: 'string', isEnabled: true, ...more });

// The context as the host sends it: parsed JSON without prototypes.
const contextOf = (context) => parseHostJson(JSON.stringify(context));
const BASE_CONTEXT = {
  info: { requestId: 'r', collectionId: 'own' },
  global: { g: existing('1') },
  environment: { e: existing('1', { isPersisted: true }), secret: existing('hidden', { type: 'secret', rank: 4, tags: ['a', { b: [] }] }) },
  variables: { p: existing('1', { isPersisted: true }), q: existing('1', { isPersisted: false }) },
  collectionVariables: { c: existing('own-c') },
};

test('each scope of the raw mutations becomes variable records against its context map', () => {
  const cases = [
    ['a new runtime variable has no sync value',
      { runtime: { n: saved('1', 'number') } }, { runtime: { n: fresh(1, '', '1', 'number') } }],
    ['a new environment variable syncs its local value',
      { environment: { n: saved('v') } }, { environment: { n: fresh(1, 'v', 'v', 'string') } }],
    ['a removed persisted runtime variable keeps its record with an empty local value',
      { runtime: { p: null } }, { runtime: { p: existing('', { isPersisted: true }) } }],
    ['a removed runtime variable that is not persisted, and removals of other scopes, give null',
      { runtime: { q: null, absent: null }, environment: { e: null }, global: { g: null } },
      { global: { g: null }, environment: { e: null }, runtime: { q: null, absent: null } }],
    ['an existing secret keeps its type and every other key in order',
      { environment: { secret: saved('7', 'number') } },
      { environment: { secret: existing('7', { type: 'secret', rank: 4, tags: ['a', { b: [] }] }) } }],
    ['an existing variable takes the saved type',
      { global: { g: saved('[1]', 'array') } }, { global: { g: existing('[1]', { type: 'array' }) } }],
    ['a variable named like an object member is new',
      { global: { toString: saved('x'), constructor: saved('y') } },
      { global: { toString: fresh(1, 'x', 'x', 'string'), constructor: fresh(2, 'y', 'y', 'string') } }],
    ['a variable named "__proto__" is an ordinary entry',
      JSON.parse('{"global":{"__proto__":{"value":"x","type":"string"}}}'),
      JSON.parse(`{"global":{"__proto__":${JSON.stringify(fresh(1, 'x', 'x', 'string'))}}}`)],
    ['scopes come in a fixed order and keys in their order of writing',
      { runtime: { b: null, a: null }, global: { z: null } }, { global: { z: null }, runtime: { b: null, a: null } }],
    ['nothing written gives an empty diff', {}, {}],
  ];
  for (const [name, raw, want] of cases) {
    const got = inflateMutations(raw, contextOf(BASE_CONTEXT), fixedServices());
    assert.deepEqual(asJson(got), want, name);
    assert.deepEqual(JSON.stringify(got), JSON.stringify(want), `${name}: key order`);
    assertNoPrototypes(got, name);
  }
});

test('a changed record lacking a local value or type gets them at its end', () => {
  const context = contextOf({ ...BASE_CONTEXT, global: { g: { id: 'i', rank: 1 } } });
  const got = inflateMutations({ global: { g: saved('5', 'number') } }, context, fixedServices());
  assert.deepEqual(Object.keys(got.global.g), ['id', 'rank', 'localValue', 'type']);
});

test('collection writes become one entry per written level, the root repeated', () => {
  const chain = [
    { collectionId: 'leaf', variables: { k: existing('leaf-k') } },
    { collectionId: 'root', variables: { k: existing('root-k') } },
  ];
  const cases = [
    ['two levels of the chain, in the order they were first written',
      { collectionChain: chain }, { leaf: { k: saved('1') }, root: { n: saved('2') } },
      [['leaf', { k: existing('1') }], ['root', { n: fresh(1, '2', '2', 'string') }]], 'root'],
    ['a level written with no keys left is left out',
      { collectionChain: chain }, { leaf: {}, root: { k: null } }, [['root', { k: null }]], 'root'],
    ['no chain: the request\'s collection uses its collection variables',
      {}, { own: { c: saved('x') } }, [['own', { c: existing('x') }]], 'own'],
    ['no chain and another id: an empty map, and the first entry as the collection',
      {}, { other: { c: saved('x') } }, [['other', { c: fresh(1, 'x', 'x', 'string') }]], 'other'],
    ['an id outside the chain matches no other level\'s records',
      { collectionChain: chain }, { elsewhere: { k: saved('x') }, root: { k: saved('y') } },
      [['elsewhere', { k: fresh(1, 'x', 'x', 'string') }], ['root', { k: existing('y') }]], 'root'],
    ['an empty chain falls back to the info\'s collection',
      { collectionChain: [] }, { own: { c: saved('x') } }, [['own', { c: existing('x') }]], 'own'],
    ['a collection id "__proto__" is an ordinary entry',
      { collectionChain: [{ collectionId: '__proto__', variables: { k: existing('p') } }] },
      JSON.parse('{"__proto__":{"k":{"value":"1","type":"string"}}}'), [['__proto__', { k: existing('1') }]], '__proto__'],
  ];
  for (const [name, contextPart, collection, want, rootId] of cases) {
    const got = inflateMutations({ collection }, contextOf({ ...BASE_CONTEXT, ...contextPart }), fixedServices());
    const entries = want.map(([collectionId, variables]) => ({ collectionId, variables }));
    assert.deepEqual(asJson(got.collections), entries, name);
    assert.equal(got.collection, Array.from(got.collections).find((e) => e.collectionId === rootId), name);
    assert.deepEqual(Object.keys(got), ['collections', 'collection'], name);
  }
  const empty = inflateMutations({ collection: { leaf: {}, root: {} } }, contextOf({ ...BASE_CONTEXT, collectionChain: chain }), fixedServices());
  assert.deepEqual(asJson(empty), {});
});

test('a context without the maps a diff needs gives new records instead of failing', () => {
  const raw = { global: { g: saved('1') }, environment: { e: null }, runtime: { r: null }, collection: { c: { k: saved('2') } } };
  for (const context of [{}, { info: null, global: null, collectionChain: 'x', collectionVariables: [] }, null, undefined]) {
    const got = inflateMutations(raw, context, fixedServices());
    assert.deepEqual(asJson(got), {
      global: { g: fresh(1, '1', '1', 'string') }, environment: { e: null }, runtime: { r: null },
      collections: [{ collectionId: 'c', variables: { k: fresh(2, '2', '2', 'string') } }],
      collection: { collectionId: 'c', variables: { k: fresh(2, '2', '2', 'string') } },
    }, JSON.stringify(context));
  }
});

test('only own entries count, on both the raw and the context side', () => {
  const inherited = { x: existing('inherited') };
  const context = { global: Object.create(inherited), variables: {} };
  const raw = { global: Object.assign(Object.create({ ghost: saved('g') }), { x: saved('1') }) };
  const got = withPlantedTraps(['then', 'toJSON', 'runtime', 'collection', 'collections', 'isPersisted', 'type', 'localValue', 'now'],
    () => inflateMutations(raw, context, fixedServices()));
  assert.deepEqual(asJson(got), { global: { x: fresh(1, '1', '1', 'string') } });
});

test('a new variable record has every key of the host model', () => {
  const services = fixedServices();
  const record = createDefaultVariableData('v', 'object', services);
  assert.deepEqual(Object.keys(record), RECORD_KEYS);
  assert.deepEqual(asJson(record), fresh(1, 'v', 'v', 'object'));
  assert.notEqual(createDefaultVariableData('v', 'string', services).id, record.id);
  assertNoPrototypes(record);
  assert.throws(() => createDefaultVariableData('v', 'string', {}), TypeError);
  assert.throws(() => inflateMutations({}, {}, { randomUUID: () => 'u', now: 5 }), TypeError);
  const real = createDefaultVariableData('v', 'string', { randomUUID: () => crypto.randomUUID() });
  assert.match(real.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(real.createdAt, real.updatedAt);
  assert.ok(Math.abs(Date.parse(real.createdAt) - Date.now()) < 60_000);
});

test('a diff from the host becomes raw writes', () => {
  const cases = [
    ['a secret is written as text with its local value',
      { environment: { s: { localValue: 'pw', type: 'secret' } } }, { environment: { s: saved('pw') } }],
    ['a record without a local value writes the empty text; null removes',
      { global: { a: { type: 'number' }, b: null, c: { localValue: null, type: 'boolean' } } },
      { global: { a: saved('', 'number'), b: null, c: saved('', 'boolean') } }],
    ['a local value that is not a text is written as text, an unknown type as "string"',
      { runtime: { n: { localValue: 5, type: 'any' }, o: { localValue: { a: 1 } } } },
      { runtime: { n: saved('5'), o: saved('{"a":1}') } }],
    ['collections merge by id, later entries replacing earlier keys',
      { collections: [
        { collectionId: 'a', variables: { k: { localValue: '1', type: 'string' }, j: null } },
        { collectionId: 'b', variables: {} },
        { collectionId: 'a', variables: { k: { localValue: '2', type: 'string' } } },
        { collectionId: 7, variables: { x: null } },
      ], collection: { collectionId: 'ignored', variables: {} } },
      { collection: { a: { k: saved('2'), j: null }, b: {} } }],
    ['a lone collection entry is used when there is no list',
      { collection: { collectionId: 'a', variables: { k: null } } }, { collection: { a: { k: null } } }],
    ['keys named "__proto__" stay entries',
      JSON.parse('{"global":{"__proto__":{"localValue":"x","type":"string"}},"collection":{"collectionId":"__proto__","variables":{}}}'),
      JSON.parse('{"global":{"__proto__":{"value":"x","type":"string"}},"collection":{"__proto__":{}}}')],
    ['nothing usable gives no writes', { global: null, collections: 'x' }, {}],
  ];
  for (const [name, diff, want] of cases) {
    const got = toRawScopeMutations(parseHostJson(JSON.stringify(diff)));
    assert.deepEqual(asJson(got), want, name);
    assert.deepEqual(JSON.stringify(got), JSON.stringify(want), `${name}: key order`);
    assertNoPrototypes(got, name);
  }
  assert.deepEqual(asJson(toRawScopeMutations(null)), {});
});

test('merging writes replaces the written keys and keeps the others', () => {
  const raw = { global: { a: saved('1'), b: saved('2') }, collection: { c1: { k: saved('1') } } };
  const writes = JSON.parse('{"global":{"b":null,"c":{"value":"3","type":"string"}},"runtime":{"__proto__":{"value":"p","type":"string"}},'
    + '"collection":{"c1":{"j":null},"c2":{}}}');
  const got = mergeWrites(raw, writes);
  assert.equal(got, raw);
  assert.deepEqual(JSON.stringify(raw), JSON.stringify({
    global: { a: saved('1'), b: null, c: saved('3') },
    collection: { c1: { k: saved('1'), j: null }, c2: {} },
    runtime: JSON.parse('{"__proto__":{"value":"p","type":"string"}}'),
  }));
  assert.equal(Object.getPrototypeOf(raw.runtime), null);
  assert.ok(Object.hasOwn(raw.runtime, '__proto__'));
  assert.throws(() => mergeWrites(null, writes), TypeError);
  assert.equal(mergeWrites(raw, undefined), raw);
});

test('changes that a run-request brings back reach the run\'s own diff', () => {
  const context = contextOf({ ...BASE_CONTEXT, collectionChain: [{ collectionId: 'own', variables: { c: existing('own-c') } }] });
  const services = fixedServices();
  const raw = { runtime: { mine: saved('1') } };
  const reply = inflateMutations({
    environment: { secret: saved('new') }, runtime: { q: null },
    collection: { own: { c: saved('2') }, foreign: { c: saved('3') } },
  }, context, services);
  mergeWrites(raw, toRawScopeMutations(parseHostJson(JSON.stringify(reply))));
  const got = inflateMutations(raw, context, services);
  assert.deepEqual(Object.keys(got), ['environment', 'runtime', 'collections', 'collection']);
  assert.equal(got.environment.secret.type, 'secret');
  assert.equal(got.environment.secret.localValue, 'new');
  assert.deepEqual(Object.keys(got.runtime), ['mine', 'q']);
  assert.deepEqual(asJson(Array.from(got.collections).map((e) => [e.collectionId, e.variables.c.localValue, e.variables.c.id])),
    [['own', '2', 'old'], ['foreign', '3', got.collections[1].variables.c.id]]);
  assert.notEqual(got.collections[1].variables.c.id, 'old');
  assert.equal(got.collection.collectionId, 'own');
});
