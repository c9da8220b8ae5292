// What a script can tell of the `zv` members and of copies of its request,
// through a real session: every member's attributes in every phase, the
// same values through any receiver, and copies, proxies and derived objects
// of the request that serialise and send as plain data.
import test from 'node:test';
import assert from 'node:assert/strict';

import { openSession } from './script-session.mjs';

const PHASES = ['pre-request', 'post-response', 'on-message'];

// The members locked read-only, as the namespace's contract lists them.
const READ_ONLY = new Set(['info', 'vault', 'datasets', 'globals', 'environment', 'collectionVariables', 'variables',
  'iterationData', 'request', 'response', 'message', 'cookies', 'visualizer', 'sendRequest', 'execution', 'require']);

// The attributes the contract gives a member: `message` an enumerable
// accessor without setter that cannot be redefined, every other read-only
// member an enumerable data property that can be neither written nor
// redefined, and the rest (test, expect, isSafeMode, the dynamic variables)
// writable data.
function expectedShape(name) {
  if (name === 'message') return { kind: 'accessor', enumerable: true, configurable: false, setter: false };
  if (READ_ONLY.has(name)) return { kind: 'data', enumerable: true, writable: false, configurable: false };
  return { kind: 'data', enumerable: true, writable: true };
}

// The read-only members each phase has.
const PHASE_ONLY = { response: ['post-response'], visualizer: ['pre-request', 'post-response'], message: ['on-message'] };
const readOnlyIn = (phase) => [...READ_ONLY].filter((name) => !['datasets', 'require'].includes(name)
  && (PHASE_ONLY[name] === undefined || PHASE_ONLY[name].includes(phase)));

// Every own member's descriptor, and whether reading it through another
// receiver gives the value `zv` itself gives.
const DESCRIBE_MEMBERS = `
  const shapes = {};
  for (const name of Object.getOwnPropertyNames(zv)) {
    const d = Object.getOwnPropertyDescriptor(zv, name);
    const shape = 'value' in d
      ? { kind: 'data', enumerable: d.enumerable, writable: d.writable, configurable: d.configurable }
      : { kind: 'accessor', enumerable: d.enumerable, configurable: d.configurable, setter: d.set !== undefined };
    const value = zv[name];
    shape.receivers = {
      derived: Object.create(zv)[name] === value,
      proxied: new Proxy(zv, {})[name] === value,
      reflected: Reflect.get(zv, name, {}) === value,
      again: zv[name] === value,
    };
    shapes[name] = shape;
  }
  console.log(JSON.stringify(shapes));`;

test('every zv member has its contract attributes in every phase and the same value through any receiver', async (t) => {
  const session = await openSession(t);
  for (const phase of PHASES) {
    const messageBatch = phase === 'on-message' ? [{ index: 0, timestamp: 1, data: 'm' }] : undefined;
    const { logs, result } = await session.run({ script: DESCRIBE_MEMBERS, phase, messageBatch });
    assert.equal(result.error, undefined, phase);
    const shapes = JSON.parse(logs[0].args[0]);
    const names = Object.keys(shapes);
    assert.deepEqual(names.filter((name) => READ_ONLY.has(name)).sort(), readOnlyIn(phase).sort(), `${phase}: the read-only members`);
    assert.ok(names.includes('$guid') && names.includes('isSafeMode'), phase);
    for (const name of names) {
      const { receivers, ...shape } = shapes[name];
      const expected = expectedShape(name);
      if (expected.kind === 'data' && expected.writable) delete shape.configurable;
      assert.deepEqual(shape, expected, `${phase}: zv.${name}`);
      assert.deepEqual(receivers, { derived: true, proxied: true, reflected: true, again: true }, `${phase}: zv.${name} through another receiver`);
    }
  }
});

test('locked members stay as they are when a script assigns, redefines or deletes them', async (t) => {
  const session = await openSession(t);
  const script = `
    const names = Object.getOwnPropertyNames(zv).filter((name) => {
      const d = Object.getOwnPropertyDescriptor(zv, name);
      return !d.configurable;
    });
    const kept = [];
    for (const name of names) {
      const before = zv[name];
      let threw = 0;
      try { (function () { 'use strict'; zv[name] = 1; })(); } catch (e) { threw += e instanceof TypeError ? 1 : 0; }
      try { (function () { 'use strict'; delete zv[name]; })(); } catch (e) { threw += e instanceof TypeError ? 1 : 0; }
      try { Object.defineProperty(zv, name, { value: 2 }); } catch (e) { threw += e instanceof TypeError ? 1 : 0; }
      kept.push([name, threw, zv[name] === before]);
    }
    console.log(JSON.stringify(kept));`;
  for (const phase of PHASES) {
    const { logs } = await session.run({ script, phase });
    const kept = JSON.parse(logs[0].args[0]);
    assert.ok(kept.length >= readOnlyIn(phase).length, phase);
    for (const [name, threw, same] of kept) assert.deepEqual([name, threw, same], [name, 3, true], `${phase}: zv.${name}`);
  }
});
