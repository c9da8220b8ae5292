import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRunScopes, mergeRawMutations } from '../../../js/api/variables/run-scopes.js';
import { CollectionVariableScope, VariableScope, EMPTY_KEY_MESSAGE } from '../../../js/api/variables/variable-scope.js';
import { ScopeVariable, ScopeVariableList } from '../../../js/api/variables/scope-variable.js';
import { MutationTracker } from '../../../js/api/variables/mutation-tracker.js';
import {
  UNSAVEABLE_VALUE_MESSAGE,
  coerceValueByType,
  readSaved,
  seedOfRecord,
  toSavedValue,
} from '../../../js/api/variables/saved-value.js';

const rec = (value, type = 'string', isEnabled = true) => ({ localValue: value, syncValue: '', type, isEnabled });
const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
let generated = 0;
const resolver = {
  canResolve: (name) => name === '$guid',
  resolve: () => `00000000-0000-4000-8000-${String(++generated).padStart(12, '0')}`,
  list: () => [{ name: '$guid' }],
};

// One run's scopes over a context; `raw` is the run's raw mutations.
function run(context = {}, dynamic = resolver) {
  const raw = {};
  const scopes = createRunScopes({
    info: { collectionId: null },
    environment: {},
    global: {},
    variables: {},
    iterationData: {},
    ...context,
  }, raw, dynamic);
  return { ...scopes, raw };
}
// Raw mutations as plain data, whatever the prototypes of the buckets.
const plain = (value) => JSON.parse(JSON.stringify(value));

test('the runtime scope looks through its own values, iteration data, environment, collection levels and globals', () => {
  const s = run({
    info: { collectionId: 'c1' },
    environment: { k: rec('env') },
    global: { k: rec('glob'), g: rec('g') },
    collectionChain: [{ collectionId: 'c1', variables: { c: rec('current') } }, { collectionId: 'root', variables: { c: rec('root'), r: rec('r') } }],
    iterationValues: { k: 'iter' },
    variables: { off: rec('x', 'string', false) },
  });
  assert.equal(s.variables.get('k'), 'iter');
  s.iterationData.unset('k');
  assert.equal(s.variables.get('k'), 'env');
  s.environment.unset('k');
  assert.equal(s.variables.get('k'), 'glob');
  s.variables.set('k', 'mine');
  assert.equal(s.variables.get('k'), 'mine');
  assert.deepEqual([s.variables.get('c'), s.variables.get('r'), s.variables.get('g')], ['current', 'r', 'g']);
  assert.equal(s.variables.has('off'), false, 'a disabled runtime variable is not seen');
  s.iterationData.set('it', 1);
  assert.equal(s.variables.get('it'), 1);
  assert.deepEqual(s.variables.toObject(), { k: 'mine', c: 'current', r: 'r', g: 'g', it: 1 });
  assert.deepEqual(plain(s.raw), { environment: { k: null }, runtime: { k: { value: 'mine', type: 'string' } } });
});

test('set stores by the variable type and records the saved value', () => {
  const cases = [
    ['typed set', {}, ['n', '5', 'number'], 5, { value: '5', type: 'number' }],
    ['seeded number keeps its type', { n: rec('7', 'number') }, ['n', 'abc'], NaN, { value: 'NaN', type: 'number' }],
    ['boolean of the text false', {}, ['n', 'false', 'boolean'], true, { value: 'true', type: 'boolean' }],
    ['array of a text that is not JSON', {}, ['n', 'not json', 'array'], undefined, null],
    ['array of a list', {}, ['n', [1, 'a'], 'array'], [1, 'a'], { value: '[1,"a"]', type: 'array' }],
    ['new key with an upper-case type name', {}, ['n', 5, 'Number'], 5, { value: '5', type: 'number' }],
    ['existing key with an upper-case type name', { n: rec('x') }, ['n', '5', { type: 'Number' }], 5, { value: '5', type: 'number' }],
    ['plain object', {}, ['n', { a: 1 }], { a: 1 }, { value: '{"a":1}', type: 'object' }],
    ['error inside an object', {}, ['n', { e: new TypeError('bad') }], undefined, { value: '{"e":{"type":"Error","name":"TypeError","message":"bad"}}', type: 'object' }],
    ['unknown type name keeps the seeded type', { n: rec('1', 'number') }, ['n', '2', 'decimal'], 2, { value: '2', type: 'number' }],
  ];
  for (const [name, environment, args, read, saved] of cases) {
    const s = run({ environment });
    s.environment.set(...args);
    if (read !== undefined) assert.deepEqual(s.environment.get('n'), read, name);
    assert.deepEqual(plain(s.raw.environment.n), saved, name);
  }
  const s = run();
  s.environment.set('n', 5, 'Number');
  assert.equal(s.environment.values.one('n').type, 'any', 'a new variable takes only exact type names');
});

test('empty keys throw the scope message; null and undefined values unset', () => {
  const s = run({ info: { collectionId: 'c' }, collectionVariables: {} });
  const scopes = [
    [s.globals, 'global'], [s.environment, 'environment'], [s.variables, 'runtime'],
    [s.collectionVariables, 'collection'], [s.iterationData, 'iteration data'],
  ];
  for (const [scope, name] of scopes) {
    for (const key of ['', 0, null, undefined]) {
      assert.throws(() => scope.set(key, 'v'), { message: EMPTY_KEY_MESSAGE[name] }, name);
      assert.throws(() => scope.unset(key), { message: EMPTY_KEY_MESSAGE[name] }, name);
    }
    scope.set('k', 'v');
    scope.set('k', null);
    assert.equal(scope.has('k'), false, name);
    scope.set('k', 'v');
    scope.set('k', undefined);
    assert.equal(scope.has('k'), false, name);
  }
  assert.equal(EMPTY_KEY_MESSAGE['iteration data'], 'iteration data key must be a non-empty string');
});

test('a value that cannot be saved throws, stays in the scope and is neither recorded nor tracked', () => {
  const s = run();
  const cyclic = {};
  cyclic.self = cyclic;
  for (const value of [10n, cyclic]) {
    assert.throws(() => s.environment.set('big', value), (error) => {
      assert.equal(error.message, UNSAVEABLE_VALUE_MESSAGE);
      assert.ok(error.cause instanceof TypeError);
      return true;
    });
    assert.equal(s.environment.get('big'), value);
  }
  assert.equal(s.raw.environment, undefined);
  assert.deepEqual(s.environment.mutations.stream, []);
});

test('unset and clear record every key the host must forget', () => {
  const s = run({ environment: { a: rec('1'), b: rec('2'), d: rec('off', 'string', false) } });
  s.environment.unset('never');
  assert.deepEqual(plain(s.raw.environment), { never: null });
  s.environment.values.add({ key: 'd', value: 'on' });
  s.environment.unset('d');
  assert.deepEqual(plain(s.raw.environment.d), { value: 'off', type: 'string' }, 'the disabled variable stays and its value is recorded');
  s.environment.set('c', 'x');
  s.environment.unset('c');
  s.environment.clear();
  assert.deepEqual(plain(s.raw.environment), { never: null, d: null, c: null, a: null, b: null });
  assert.deepEqual(s.environment.mutations.stream.slice(-3), [['a'], ['b'], ['d']]);
});

test('a set on a key whose only variable is disabled changes its value but keeps it hidden', () => {
  const s = run({ environment: { k: rec('old', 'string', false) } });
  s.environment.set('k', 'new');
  assert.equal(s.environment.get('k'), undefined);
  assert.deepEqual(s.environment.values.toJSON(), [{ key: 'k', value: 'new', type: 'any', disabled: true }]);
  assert.deepEqual(plain(s.raw.environment), { k: { value: 'new', type: 'string' } });
});

test('replaceIn replaces variables and dynamic variables once, leaving unknown tokens', () => {
  const s = run({ environment: { obj: rec('{"a":1}', 'object'), list: rec('[1,2]', 'array') } });
  s.variables.set('name', 'x');
  s.variables.set('loop', '{{name}}');
  s.variables.set('nothing', 'n');
  s.variables.values.one('nothing').set(undefined);
  const out = s.variables.replaceIn('{{name}}|{{ $guid }}|{{nope}}|{{$nope}}|{{obj}}|{{list}}|{{loop}}|{{nothing}}|{{}}');
  const parts = out.split('|');
  assert.equal(parts[0], 'x');
  assert.match(parts[1], GUID);
  assert.deepEqual(parts.slice(2), ['{{nope}}', '{{$nope}}', '{"a":1}', '1,2', '{{name}}', '', '{{}}']);
  assert.deepEqual(s.variables.replaceIn({ a: ['{{name}}', 1, null], b: { c: '{{name}}' } }), { a: ['x', 1, null], b: { c: 'x' } });
  assert.equal(s.variables.replaceIn(7), 7);

  s.variables.set('$guid', 'mine');
  assert.equal(s.variables.replaceIn('{{$guid}}'), 'mine', 'a variable wins over the dynamic variable');
  s.iterationData.set('$guid', 'iter');
  assert.equal(s.iterationData.replaceIn('{{$guid}}'), '{{$guid}}', 'a scope without resolver leaves dollar tokens');
  assert.equal(s.iterationData.replaceIn('{{ $guid}}'), 'iter', 'only an inner text that begins with a dollar is left');
  const { replaceIn } = s.variables;
  assert.equal(replaceIn('{{name}}'), 'x', 'a detached replaceIn still replaces through its scope');

  const bare = run({}, null);
  bare.environment.set('$guid', 'kept');
  assert.equal(bare.environment.replaceIn('{{$guid}}'), '{{$guid}}', 'without a resolver dollar tokens stay as written');
});

test('collectionVariables write the root level, or the current one, and only with a collection', () => {
  const chain = [{ collectionId: 'cur', variables: { k: rec('c') } }, { collectionId: 'root', variables: { k: rec('r'), only: rec('o') } }];
  const s = run({ info: { collectionId: 'cur' }, collectionChain: chain });
  assert.equal(s.collectionVariables.get('k'), 'c');
  assert.deepEqual(s.collectionVariables.toObject(), { k: 'c', only: 'o' });
  s.collectionVariables.set('n', 1);
  s.collectionVariables.set('m', 2, { level: 'current' });
  s.collectionVariables.unset('only');
  assert.deepEqual(plain(s.raw), { collection: { root: { n: { value: '1', type: 'number' }, only: null }, cur: { m: { value: '2', type: 'number' } } } });
  assert.deepEqual(CollectionVariableScope.levelListsOf(s.collectionVariables).map((l) => l.toObject()), [{ k: 'c', m: 2 }, { k: 'r', n: 1 }]);
  assert.equal(s.collectionVariables.values, CollectionVariableScope.levelListsOf(s.collectionVariables)[1]);

  const none = run({ info: { collectionId: null }, collectionChain: chain });
  for (const call of [() => none.collectionVariables.set('n', 1), () => none.collectionVariables.set('', 1), () => none.collectionVariables.unset(''), () => none.collectionVariables.clear()]) {
    call();
  }
  assert.deepEqual(plain(none.raw), {}, 'a request outside any collection writes nothing');
  assert.equal(none.collectionVariables.get('only'), 'o');
  const single = run({ info: { collectionId: 'c' }, collectionVariables: { v: rec('1', 'number') } });
  single.collectionVariables.clear();
  assert.deepEqual(plain(single.raw), { collection: { c: { v: null } } });
});

test('tracking: the mutations stream carries the secret flag, the raw mutations do not', () => {
  const s = run();
  s.environment.set('k', '5', { type: 'number', secret: true });
  s.environment.set('j', 'x', { secret: 'yes' });
  s.environment.unset('j');
  assert.deepEqual(s.environment.mutations.stream, [['k', '5', { secret: true }], ['j', 'x'], ['j']]);
  assert.deepEqual(plain(s.raw.environment.k), { value: '5', type: 'number' });
  s.environment.disableTracking();
  s.environment.set('off', 1);
  assert.equal(s.environment.mutations.count(), 3, 'the tracker stays readable');
  s.environment.enableTracking({ autoCompact: true });
  s.environment.set('a', 1);
  s.environment.set('a', 2);
  assert.deepEqual(s.environment.mutations.toJSON(), { stream: [], compacted: { a: ['a', 2] }, autoCompact: true });
  s.collectionVariables.set('ignored', 1, { secret: true });
  assert.equal(s.iterationData.mutations, undefined);
  s.iterationData.set('i', 1);
  assert.equal(s.iterationData.mutations, undefined, 'iteration data is not tracked');
  assert.throws(() => { s.environment.mutations.stream = []; }, TypeError);
  assert.throws(() => { s.environment.mutations = null; }, TypeError);
  s.environment.set('b', 1);
  assert.deepEqual(s.environment.mutations.compacted.b, ['b', 1], 'a script cannot swap the tracker or its lists');
});

test('MutationTracker keeps only mutations, compacts by key and replays onto a scope', () => {
  const tracker = new MutationTracker({
    stream: [['a', 1], 'no', [], ['a', 2, { secret: true }], ['b'], [1, 2, 3, 4]],
    compacted: { x: ['x', 0], y: 'no' },
  });
  assert.deepEqual(tracker.toJSON(), { stream: [['a', 1], ['a', 2, { secret: true }], ['b']], compacted: { x: ['x', 0] }, autoCompact: false });
  tracker.track('set', ['p', 'q'], 3);
  tracker.track('other', 'z');
  assert.equal(tracker.count(), 5);
  const s = run();
  tracker.applyOn(s.environment);
  assert.deepEqual(s.environment.toObject(), { x: 0, a: 2, 'p,q': 3 });
  tracker.compact();
  assert.deepEqual(tracker.toJSON(), { stream: [], compacted: { x: ['x', 0], a: ['a', 2, { secret: true }], b: ['b'], 'p.q': [['p', 'q'], 3] }, autoCompact: false });
  const calls = [];
  new MutationTracker({ stream: [['k', 1]] }).applyOn({ applyMutation(...args) { calls.push(args); } });
  assert.deepEqual(calls, [['set', 'k', 1]]);
});

test('keys named __proto__ are ordinary variables everywhere', () => {
  const host = JSON.parse('{"__proto__": {"localValue": "h", "type": "string", "isEnabled": true}}');
  const s = run({ environment: host });
  assert.equal(s.environment.get('__proto__'), 'h');
  s.environment.set('__proto__', 'x');
  s.globals.syncVariablesFrom(JSON.parse('{"__proto__": {"polluted": true}}'));
  const object = s.environment.toObject();
  assert.equal(Object.getPrototypeOf(object), Object.prototype);
  assert.ok(Object.hasOwn(object, '__proto__'));
  assert.equal(object.polluted, undefined);
  assert.deepEqual(Object.getOwnPropertyDescriptor(s.raw.environment, '__proto__').value, { value: 'x', type: 'string' });
  assert.deepEqual(Object.getOwnPropertyDescriptor(s.raw.global, '__proto__').value, { value: '{"polluted":true}', type: 'object' });
  assert.deepEqual(Object.getOwnPropertyDescriptor(s.variables.toObject(), '__proto__').value, 'x');
  assert.equal({}.polluted, undefined);

  s.applyScopeWrites(JSON.parse('{"environment": {"__proto__": null}, "runtime": {"__proto__": {"value": "1", "type": "number"}}}'));
  assert.equal(s.environment.has('__proto__'), false);
  assert.equal(s.variables.values.get('__proto__'), 1);

  const raw = {};
  mergeRawMutations(raw, JSON.parse('{"global": {"__proto__": null}, "collection": {"__proto__": {"k": null}}}'));
  assert.ok(Object.hasOwn(raw.global, '__proto__'));
  assert.ok(Object.hasOwn(raw.collection, '__proto__'));
  assert.deepEqual(plain(raw), { global: { ['__proto__']: null }, collection: { ['__proto__']: { k: null } } });
});

test('only own keys of the context become variables', () => {
  const inherited = Object.create({ planted: rec('bad') });
  inherited.own = rec('good');
  const s = run({ environment: inherited, iterationValues: Object.create({ planted: 1 }) });
  assert.deepEqual(s.environment.toObject(), { own: 'good' });
  assert.equal(s.variables.has('planted'), false);
  Object.prototype.planted = rec('bad');
  try {
    const t = run();
    assert.equal(t.variables.has('planted'), false);
    assert.equal(t.iterationData.has('planted'), false);
  } finally {
    delete Object.prototype.planted;
  }
});

test('host writes reach the live scopes without being recorded', () => {
  const s = run({ environment: { gone: rec('1', 'string', false), keep: rec('k') } });
  s.applyScopeWrites({
    environment: { gone: null, n: { value: '5', type: 'number' }, a: { value: '[1]', type: 'array' }, keep: { value: 'new', type: 'string' } },
    global: { g: { value: 'true', type: 'boolean' } },
  });
  assert.equal(s.environment.values.has('gone'), false, 'null removes disabled variables too');
  assert.deepEqual([s.environment.get('n'), s.environment.get('a'), s.environment.get('keep'), s.globals.get('g')], [5, [1], 'new', true]);
  assert.deepEqual([s.environment.values.one('n').type, s.environment.values.one('a').type], ['any', 'array']);
  assert.deepEqual(plain(s.raw), {});
  s.environment.clear();
  assert.deepEqual(Object.keys(s.raw.environment), ['gone', 'keep', 'n', 'a'], 'written keys are known to the recorder');
});

test('ScopeVariable types, casts and its JSON form', () => {
  const v = new ScopeVariable({ key: 7, value: '12', type: 'number' });
  assert.deepEqual(v.toJSON(), { key: '7', value: 12, type: 'number' });
  assert.deepEqual(Object.keys(v), ['key', 'value', 'type']);
  assert.equal(v.valueType('STRING'), 'string');
  assert.equal(v.get(), '12');
  assert.equal(v.valueType('nope'), 'string');
  assert.equal(v.valueType('array', true), 'array');
  assert.equal(v.get(), undefined, 'no recast: "12" parses to a number, not an array');
  v.update({ type: 'object', value: { a: [1] } });
  assert.deepEqual(v.get(), { a: [1] });
  assert.equal(v.valueOf('{"b":2}').b, 2);
  assert.deepEqual(v.cast([1]), undefined);
  v.update({ disabled: 1 });
  assert.deepEqual(Object.keys(v), ['key', 'value', 'disabled', 'type']);
  assert.equal(v.toJSON().disabled, true);
  const texts = [[null, 'null'], [undefined, ''], [[1, [2, null]], '1,2,'], [{ a: 1 }, '[object Object]'], [Symbol('s'), 'Symbol(s)']];
  for (const [value, text] of texts) assert.equal(String(new ScopeVariable({ value })), text);
  assert.equal(new ScopeVariable('bare').get(), 'bare');
});

test('ScopeVariableList replaces, syncs and reports in the scope list way', () => {
  const list = new ScopeVariableList(undefined, [{ key: 'a', value: 1 }, { key: 'n', value: '2', type: 'number' }, { key: 'off', value: 'x', disabled: true }]);
  assert.equal(list.replace('{{a}}{{n}}{{off}}{{o}}', { o: 'O' }), '12{{off}}O');
  assert.equal(list.replace(5), 5);
  const notes = list.syncFromObject({ a: 1, n: '3', c: 'new' }, true, true);
  assert.deepEqual(notes, { n: 'updated', c: 'created', off: 'deleted' });
  assert.equal(list.get('n'), 3);
  assert.deepEqual(list.syncToObject({ stale: 1, a: 0 }), { a: 1, n: 3, c: 'new' });
  assert.equal(list.toString(), '1,3,new');
  assert.equal(ScopeVariableList.isVariableList(list), true);
  assert.equal(ScopeVariableList.isVariableList({}), false);
});

test('scope objects: JSON form, resolved objects, layers and discontinued members', () => {
  const s = run({ environmentInfo: { id: 'env-1', name: 'Dev' }, globalsId: 'g-1', environment: { u: rec('{{host}}/x') } });
  s.environment.set('host', 'h');
  assert.equal(s.environment.id, 'env-1');
  assert.throws(() => { 'use strict'; s.environment.id = 'x'; }, TypeError);
  assert.deepEqual(Object.keys(s.environment), ['id', 'name', 'values', 'mutations']);
  assert.equal(s.globals.id, 'g-1');
  assert.match(s.variables.id, GUID);
  const json = JSON.parse(JSON.stringify(s.environment));
  assert.deepEqual(json.values, [{ key: 'u', value: '{{host}}/x', type: 'any' }, { key: 'host', value: 'h', type: 'any' }]);
  const resolved = s.environment.toObjectResolved(undefined, [{ extra: 1 }, null]);
  assert.deepEqual(resolved.values[0].value, 'h/x');
  assert.equal(resolved.extra, 1);
  assert.throws(() => s.environment.variables(), { message: '`VariableScope#variables` has been discontinued, use `VariableScope#syncVariablesTo` instead.' });
  const extra = new ScopeVariableList(undefined, [{ key: 'layered', value: 1 }]);
  s.globals.addLayer(extra);
  s.globals.addLayer({ members: [] });
  assert.equal(s.globals.get('layered'), 1);
  assert.equal(VariableScope.isVariableScope(s.collectionVariables), true);
  assert.deepEqual(s.environment.syncVariablesFrom({ host: 'h', z: 1 }, true), { z: 'created' });
  assert.deepEqual(s.environment.syncVariablesTo(), { u: '{{host}}/x', host: 'h', z: 1 });
  s.environment.applyMutation('set', 'm', '1', { type: 'number' });
  s.environment.applyMutation('other', 'm');
  assert.equal(s.environment.get('m'), 1);
});

test('seeds: effective value, coercion by record type and scope type', () => {
  const cases = [
    [{ localValue: '', syncValue: 's', type: 'string' }, { value: 's', type: 'any' }],
    [{ localValue: '7', type: 'number' }, { value: 7, type: 'number' }],
    [{ localValue: '', syncValue: '', type: 'number' }, { value: '', type: 'string' }],
    [{ localValue: 'x1', type: 'number' }, { value: 'x1', type: 'string' }],
    [{ localValue: 'TRUE', type: 'boolean' }, { value: false, type: 'boolean' }],
    [{ localValue: '[1]', type: 'array' }, { value: [1], type: 'array' }],
    [{ localValue: '{}', type: 'array' }, { value: '{}', type: 'string' }],
    [{ localValue: 'null', type: 'object' }, { value: 'null', type: 'string' }],
    [{ localValue: 'pw', type: 'secret', isEnabled: false }, { value: 'pw', type: 'string', disabled: true }],
  ];
  for (const [record, want] of cases) {
    const seed = seedOfRecord('k', record);
    assert.deepEqual({ value: seed.value, type: seed.type, ...(seed.disabled && { disabled: true }) }, want, JSON.stringify(record));
  }
  assert.equal(coerceValueByType('Infinity', 'number'), 'Infinity');
  assert.deepEqual(readSaved({ value: '5', type: 'number' }), { value: 5, type: 'any' });
  const s = run({ iterationData: { i: { localValue: '1', type: 'number', isEnabled: false } } });
  assert.deepEqual(s.iterationData.values.toJSON(), [{ key: 'i', value: '1', type: 'any', disabled: true }]);
});

test('toSavedValue', () => {
  const cases = [
    [null, null], [undefined, null], [NaN, { value: 'NaN', type: 'number' }], [-Infinity, { value: '-Infinity', type: 'number' }],
    [false, { value: 'false', type: 'boolean' }], ['', { value: '', type: 'string' }],
    [[1, undefined], { value: '[1,null]', type: 'array' }], [() => 1, null], [Symbol('s'), null],
    [{ toJSON: () => undefined }, null], [{ toJSON: () => 3 }, { value: '3', type: 'number' }],
    [new Date(0), { value: '1970-01-01T00:00:00.000Z', type: 'string' }],
  ];
  for (const [value, want] of cases) assert.deepEqual(toSavedValue(value), want, String(typeof value === 'symbol' ? 'symbol' : value));
});

test('scopes work in a realm where an earlier script replaced built-ins and planted setters', () => {
  const patches = [
    [String.prototype, ['trim', 'startsWith', 'toLowerCase', 'slice', 'indexOf', 'split']],
    [Array.prototype, ['join', 'toString', 'push', 'map', 'slice', 'indexOf', 'forEach']],
    [RegExp.prototype, ['exec', 'test']],
    [Object.prototype, ['toString', 'hasOwnProperty']],
    [JSON, ['parse', 'stringify']],
  ];
  const setters = ['key', 'value', 'type', 'disabled', 'secret', 'environment', 'runtime'];
  let touched = '';
  const saved = [];
  for (const [owner, names] of patches) {
    for (const name of names) {
      saved[saved.length] = [owner, name, Object.getOwnPropertyDescriptor(owner, name)];
      Object.defineProperty(owner, name, { __proto__: null, configurable: true, writable: true, value() { touched += ` ${name}`; throw new Error(name); } });
    }
  }
  for (const name of setters) {
    saved[saved.length] = [Object.prototype, name, undefined];
    Object.defineProperty(Object.prototype, name, { __proto__: null, configurable: true, set() { touched += ` set ${name}`; } });
  }
  let out;
  try {
    const s = run({ environment: { n: rec('7', 'number'), l: rec('[1,[2,3]]', 'array'), o: rec('{"a":1}', 'object') } });
    s.environment.set('t', ' x ', { type: 'string', secret: true });
    s.variables.set('v', [1, 'a']);
    s.environment.unset('gone');
    s.applyScopeWrites({ global: { g: { value: '{"b":2}', type: 'object' } } });
    out = {
      replaced: s.variables.replaceIn('{{ n }}|{{l}}|{{o}}|{{v}}|{{ $guid }}|{{t}}|{{g}}'),
      object: s.variables.toObject(),
      raw: s.raw,
      stream: s.environment.mutations.stream,
    };
  } finally {
    for (let i = saved.length - 1; i >= 0; i--) {
      const [owner, name, descriptor] = saved[i];
      if (descriptor) Object.defineProperty(owner, name, descriptor);
      else delete owner[name];
    }
  }
  assert.equal(touched, '');
  assert.match(out.replaced, /^7\|1,2,3\|\{"a":1\}\|1,a\|[0-9a-f-]{36}\| x \|\{"b":2\}$/);
  assert.deepEqual(out.object, { n: 7, l: [1, [2, 3]], o: { a: 1 }, t: ' x ', g: { b: 2 }, v: [1, 'a'] });
  assert.deepEqual(plain(out.raw), {
    environment: { t: { value: ' x ', type: 'string' }, gone: null },
    runtime: { v: { value: '[1,"a"]', type: 'array' } },
  });
  assert.deepEqual(out.stream, [['t', ' x ', { secret: true }], ['gone']]);
});
