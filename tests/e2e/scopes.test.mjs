// Variable scopes end to end: which scope answers a read when several hold
// the key, and the mutation diff of sets and unsets in every scope.
import test from 'node:test';
import assert from 'node:assert/strict';

import { sampleContext } from '../../test-host/run-script.mjs';
import { openSession, variable } from './script-session.mjs';
import { FakeHost } from '../../test-host/fake-host.mjs';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Every scope holds some of the keys; runtime "f" is disabled.
const CONTEXT = {
  info: { ...sampleContext('pre-request').info, collectionId: 'root' },
  variables: {
    a: variable('runtime-a'),
    f: variable('runtime-f', { isEnabled: false }),
    persisted: variable('p', { isPersisted: true }),
    plain: variable('q'),
  },
  iterationData: { a: variable('iteration-a'), b: variable('iteration-b') },
  environment: {
    a: variable('environment-a'), b: variable('environment-b'), c: variable('environment-c'), f: variable('environment-f'),
    token: variable('t0', { type: 'secret' }), gone: variable('g'),
  },
  collectionChain: [
    { collectionId: 'child', variables: { a: variable('child-a'), c: variable('child-c'), d: variable('child-d') } },
    { collectionId: 'root', variables: { d: variable('root-d'), e: variable('root-e') } },
  ],
  global: { a: variable('global-a'), e: variable('global-e'), h: variable('global-h'), old: variable('o') },
};

test('a read finds the key in the nearest scope that holds it', async (t) => {
  const session = await openSession(t);
  const script = `
    const reads = {};
    for (const key of ['a', 'b', 'c', 'd', 'e', 'f', 'h', 'missing']) reads[key] = zv.variables.get(key) ?? null;
    reads.has = [zv.variables.has('h'), zv.variables.has('missing')];
    reads.own = [zv.environment.get('a'), zv.globals.get('a'), zv.collectionVariables.get('d'), zv.iterationData.get('a')];
    zv.environment.unset('c');
    zv.variables.unset('a');
    reads.after = [zv.variables.get('c'), zv.variables.get('a')];
    zv.iterationData.set('h', 'iteration-h');
    reads.after.push(zv.variables.get('h'));
    zv.test(JSON.stringify(reads), () => {});`;
  const { result } = await session.run({ script, context: CONTEXT });
  assert.equal(result.error, undefined, result.error);
  assert.deepEqual(JSON.parse(result.testResults[0].name), {
    a: 'runtime-a', b: 'iteration-b', c: 'environment-c', d: 'child-d', e: 'root-e', f: 'environment-f', h: 'global-h', missing: null,
    has: [true, false],
    own: ['environment-a', 'global-a', 'child-d', 'iteration-a'],
    after: ['child-c', 'iteration-a', 'iteration-h'],
  });
  // Iteration data never reaches the result.
  assert.deepEqual(Object.keys(result.mutationDiff), ['environment', 'runtime']);
});

// A new record, with its generated id and times checked apart.
function fresh(value, type, { runtime = false } = {}) {
  return {
    id: '<uuid>', syncValue: runtime ? '' : value, localValue: value, type, isEnabled: true, isPersisted: false, rank: null,
    createdAt: '<time>', updatedAt: '<time>', createdBy: null, updatedBy: null, valueSource: { kind: 'inline' },
    readability: 'readable', overrideMeta: null,
  };
}

// Replaces the generated fields of new records after checking them.
function stampFresh(scope) {
  for (const record of Object.values(scope ?? {})) {
    if (record === null || record.id.startsWith('var-')) continue;
    assert.match(record.id, UUID_V4);
    assert.equal(record.createdAt, record.updatedAt);
    assert.equal(new Date(record.createdAt).toISOString(), record.createdAt);
    Object.assign(record, { id: '<uuid>', createdAt: '<time>', updatedAt: '<time>' });
  }
}

test('the mutation diff holds each scope\'s sets and unsets against the context', async (t) => {
  const session = await openSession(t);
  const script = `
    zv.environment.set('added', 'v1');
    zv.environment.set('b', 42);
    zv.environment.set('token', 'rotated');
    zv.environment.unset('gone');
    zv.environment.set('__proto__', 'x');
    zv.globals.set('list', [1, 2]);
    zv.globals.unset('old');
    zv.globals.unset('never');
    zv.variables.set('flag', true);
    zv.variables.unset('persisted');
    zv.variables.unset('plain');
    zv.collectionVariables.set('shared', { k: 1 });
    zv.collectionVariables.set('mine', 'c1', { level: 'current' });
    zv.iterationData.set('it', 'never');
    zv.test(String(zv.environment.get('__proto__')), () => {});`;
  const { result } = await session.run({ script, context: CONTEXT });
  assert.equal(result.error, undefined, result.error);
  assert.deepEqual(result.testResults, [{ name: 'x', status: 'passed' }]);
  const diff = result.mutationDiff;
  assert.deepEqual(Object.keys(diff), ['global', 'environment', 'runtime', 'collections', 'collection']);
  for (const scope of [diff.global, diff.environment, diff.runtime, ...diff.collections.map((c) => c.variables), diff.collection.variables]) stampFresh(scope);
  const env = CONTEXT.environment;
  const environment = {
    added: fresh('v1', 'string'),
    b: { ...env.b, localValue: '42', type: 'number' },
    token: { ...env.token, localValue: 'rotated' },
    gone: null,
    ['__proto__']: fresh('x', 'string'),
  };
  assert.deepEqual(diff.environment, environment);
  assert.deepEqual(Object.keys(diff.environment), Object.keys(environment));
  assert.ok(Object.hasOwn(diff.environment, '__proto__'));
  assert.deepEqual(diff.global, { list: fresh('[1,2]', 'array'), old: null, never: null });
  assert.deepEqual(diff.runtime, {
    flag: fresh('true', 'boolean', { runtime: true }),
    persisted: { ...CONTEXT.variables.persisted, localValue: '' },
    plain: null,
  });
  // The levels in the order they were first written; "collection" is the root's.
  const root = { collectionId: 'root', variables: { shared: fresh('{"k":1}', 'object') } };
  assert.deepEqual(diff.collections, [root, { collectionId: 'child', variables: { mine: fresh('c1', 'string') } }]);
  assert.deepEqual(diff.collection, root);
});

// A host whose runRequest reply writes "x" in every scope it can write.
class ReplyWritesEveryScope extends FakeHost {
  answer(y) {
    if (y.kind !== 'runRequest') return super.answer(y);
    const changes = {
      environment: { x: variable('reply-environment') },
      global: { x: variable('reply-global') },
      runtime: { x: variable('reply-runtime') },
      collections: [{ collectionId: 'root', variables: { x: variable('reply-root') } }],
    };
    return { id: y.id, kind: y.kind, outcome: 'answered', result: { changes, answer: { kind: 'completed' } } };
  }
}

// The diff with the generated ids and times of new records made alike.
function stampedDiff(diff) {
  const copy = structuredClone(diff);
  const levels = [...(copy.collections ?? []).map((c) => c.variables), copy.collection?.variables];
  for (const scope of [copy.global, copy.environment, copy.runtime, ...levels]) stampFresh(scope);
  return copy;
}

test('a scope first read after a runRequest reply holds what a scope read before it holds', async (t) => {
  const session = await openSession(t);
  const context = { ...CONTEXT, environment: { ...CONTEXT.environment, x: variable('environment-x') } };
  const replied = { environment: 'reply-environment', globals: 'reply-global', collectionVariables: 'reply-root', variables: 'reply-runtime', iterationData: null };
  const scopes = Object.keys(replied);
  const after = (scope) => `
    const reads = { x: zv.${scope}.get('x') ?? null, all: zv.${scope}.toObject(), through: zv.variables.get('x') ?? null };
    zv.${scope}.set('mine', 'after');
    zv.${scope}.unset('a');
    zv.test(JSON.stringify(reads), () => {});`;
  for (const scope of scopes) {
    const runs = {};
    for (const [order, first] of [['read after', ''], ['read before', `zv.${scope}.get('a');`], ['all read before', scopes.map((s) => `zv.${s}.get('a');`).join('')]]) {
      const script = `${first}\nawait zv.execution.runRequest('other');${after(scope)}`;
      const { result } = await session.run({ script, context }, { fake: new ReplyWritesEveryScope() });
      assert.equal(result.error, undefined, `${scope}, ${order}: ${result.error}`);
      runs[order] = { reads: JSON.parse(result.testResults[0].name), diff: stampedDiff(result.mutationDiff) };
    }
    assert.deepEqual([runs['read after'].reads.x, runs['read after'].reads.through], [replied[scope], 'reply-runtime'], scope);
    assert.deepEqual(runs['read after'], runs['read before'], scope);
    assert.deepEqual(runs['read after'], runs['all read before'], scope);
  }
});
