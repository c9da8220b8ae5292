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

test('locked members stay as they are when a script assigns, redefines or deletes them, and a script may freeze the namespace', async (t) => {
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
    const keys = Object.keys(zv).join();
    Object.freeze(zv);
    const frozen = [Object.isFrozen(zv), Object.keys(zv).join() === keys, typeof zv.environment.get, typeof zv.vault.get];
    console.log(JSON.stringify({ kept, frozen }));`;
  for (const phase of PHASES) {
    const { logs } = await session.run({ script, phase });
    const { kept, frozen } = JSON.parse(logs[0].args[0]);
    assert.ok(kept.length >= readOnlyIn(phase).length, phase);
    for (const [name, threw, same] of kept) assert.deepEqual([name, threw, same], [name, 3, true], `${phase}: zv.${name}`);
    assert.deepEqual(frozen, [true, true, 'function', 'function'], `${phase}: a frozen namespace keeps its members`);
  }
});

const SAMPLE_URL = 'https://api.example.com/users?notify=true';
const SAMPLE_BODY = '{"name":"Ada"}';

// What a row's script logged (its one JSON line), and the definition of
// its sendRequest yield, when it sent one.
async function observe(session, script, phase = 'pre-request') {
  const { logs, yields, result } = await session.run({ script, phase });
  const sent = yields.find((y) => y.yield.kind === 'sendRequest');
  // the script's own line, not the deprecation warning of `pm`
  const own = logs.filter((log) => !String(log.args[0]).startsWith('Using "'));
  return {
    error: result.error,
    logged: own.length > 0 ? JSON.parse(own[0].args[0]) : undefined,
    sent: sent?.yield.call,
    allSent: yields.filter((y) => y.yield.kind === 'sendRequest').map((y) => y.yield.call),
  };
}

// Copies, proxies and derived objects of the request: each is plain data to
// send or serialise, and a proxy or a derived object reads the request's
// own state through its accessors.
const COPY_ROWS = [
  {
    name: 'a spread of the request sent with another URL goes as its own keys',
    script: 'const r = await zv.sendRequest({ ...zv.request, url: "https://x.test/" }); console.log(JSON.stringify(r.code));',
    expect: ({ logged, sent }) => [logged, sent.url, sent.method, sent.header, sent.body.mode, sent.body.raw, 'toJSON' in sent],
    expected: [200, 'https://x.test/', 'POST', [], 'raw', SAMPLE_BODY, false],
  },
  {
    name: 'Object.assign of pm.request sent through pm: its Url as the URL text',
    script: 'const r = await pm.sendRequest(Object.assign({}, pm.request, { method: "GET" })); console.log(JSON.stringify(r.code));',
    expect: ({ logged, sent }) => [logged, sent.url, sent.method, sent.id, sent.name],
    expected: [200, SAMPLE_URL, 'GET', 'sample-request', 'Create user'],
  },
  {
    name: 'a proxy of the request sent: its own keys read through the proxy',
    script: 'const r = await zv.sendRequest(new Proxy(zv.request, {})); console.log(JSON.stringify(r.code));',
    expect: ({ logged, sent }) => [logged, sent.url, sent.method],
    expected: [200, SAMPLE_URL, 'POST'],
  },
  {
    name: 'a spread of the body serialised: the copy\'s own data',
    script: 'console.log(JSON.stringify(JSON.parse(JSON.stringify({ ...zv.request.body }))));',
    expect: ({ logged }) => [logged.mode, logged.raw, 'toJSON' in logged],
    expected: ['raw', SAMPLE_BODY, false],
  },
  {
    name: 'a spread and an Object.assign copy of the request serialised',
    script: `const spread = JSON.parse(JSON.stringify({ ...zv.request }));
      const assigned = JSON.parse(JSON.stringify(Object.assign({}, zv.request)));
      console.log(JSON.stringify([spread.method, spread.id, spread.body.raw, assigned.name, assigned.url.host]));`,
    expect: ({ logged }) => logged,
    expected: ['POST', 'sample-request', SAMPLE_BODY, 'Create user', ['api', 'example', 'com']],
  },
  {
    name: 'a proxy of the request: its accessors read and write the request',
    script: `const p = new Proxy(zv.request, {});
      const read = [p.method, String(p.url), p.id, p.name, p.body.raw, p.headers.get('Accept')];
      p.method = 'put';
      console.log(JSON.stringify([...read, zv.request.method, JSON.parse(JSON.stringify(p)).method]));`,
    expect: ({ logged }) => logged,
    expected: ['POST', SAMPLE_URL, 'sample-request', 'Create user', SAMPLE_BODY, 'application/json', 'PUT', 'PUT'],
  },
  {
    name: 'an object derived from the request, and the request of one derived from zv',
    script: `const d = Object.create(zv.request);
      console.log(JSON.stringify([d.method, String(d.url), d.body.raw, Object.create(zv).request === zv.request, Object.create(zv).info.eventName]));`,
    expect: ({ logged }) => logged,
    expected: ['POST', SAMPLE_URL, SAMPLE_BODY, true, 'prerequest'],
  },
];

test('copies, proxies and derived objects of the request send and serialise as plain data', async (t) => {
  const session = await openSession(t);
  for (const row of COPY_ROWS) {
    const observed = await observe(session, row.script);
    assert.equal(observed.error, undefined, row.name);
    assert.deepEqual(row.expect(observed), row.expected, row.name);
  }
});

test('the script\'s own request still goes as its JSON, the URL as text', async (t) => {
  const session = await openSession(t);
  const { error, sent, allSent } = await observe(session, 'await zv.sendRequest(zv.request); zv.request.url = "https://other.test/p?a=1"; await zv.sendRequest(pm.request);');
  assert.equal(error, undefined);
  assert.deepEqual(allSent.map((definition) => definition.url), [SAMPLE_URL, 'https://other.test/p?a=1']);
  assert.deepEqual([sent.url, sent.method, sent.header, sent.body], [SAMPLE_URL, 'POST',
    [{ key: 'Accept', value: 'application/json' }, { key: 'Content-Type', value: 'application/json' }], { mode: 'raw', raw: SAMPLE_BODY, options: { raw: { language: 'json' } } }]);
});
