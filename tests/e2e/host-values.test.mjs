// Host values a script is handed (iteration values, the legacy `data`, the
// received response, replies of the host) are values of the realm: objects
// and arrays with the realm's prototypes, so that String(o) and
// o.hasOwnProperty work on them as on any object of the script's own.
import test from 'node:test';
import assert from 'node:assert/strict';

import { openSession, variable } from './script-session.mjs';
import { FAKE_SEND_RESPONSE, FakeHost } from '../../test-host/fake-host.mjs';

// Walks what a script reaches from its roots: own and inherited members up to
// the realm's built-in prototypes (getters called on the object they serve),
// and what every method without parameters returns. Names each object
// without a prototype by the first path that reaches it.
const WALK = `
const builtIns = new Set([Object, Function, Array, Error, TypeError, RangeError, Date, RegExp, Map, Set, WeakMap, WeakSet, Promise,
  Boolean, Number, String, Symbol, BigInt, ArrayBuffer, DataView, Object.getPrototypeOf(Uint8Array), Uint8Array, Buffer,
  Object.getPrototypeOf(async function () {}).constructor, Object.getPrototypeOf(function* () {}).constructor,
  Object.getPrototypeOf(async function* () {}).constructor].map((ctor) => ctor.prototype));
const skipped = new Set(SKIPPED);
const found = [];
const seen = new Set();
const queue = ROOTS;
for (let i = 0; i < queue.length && seen.size < 100000; i++) {
  const [path, value] = queue[i];
  if (value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value) || builtIns.has(value)) continue;
  seen.add(value);
  if (Reflect.getPrototypeOf(value) === null) found.push(path);
  const members = new Map();
  for (let level = value; level !== null && !builtIns.has(level); level = Reflect.getPrototypeOf(level)) {
    for (const key of Reflect.ownKeys(level)) if (typeof key === 'string' && !members.has(key)) members.set(key, Reflect.getOwnPropertyDescriptor(level, key));
  }
  for (const [key, descriptor] of members) {
    const at = path + '.' + key;
    if (skipped.has(at) || skipped.has(key)) continue;
    let member;
    try { member = 'value' in descriptor ? descriptor.value : descriptor.get?.call(value); } catch { continue; }
    queue.push([at, member]);
    // Results of results of calls (a clone's clone) hold nothing new.
    if (typeof member !== 'function' || /^[A-Z]/.test(key) || at.split('(').length > 3) continue;
    // Methods are called with no argument, or with each key the host gave.
    for (const args of member.length === 0 ? [[]] : ARGUMENTS.map((arg) => [arg])) {
      try {
        let out = Reflect.apply(member, value, args);
        if (out && typeof out.then === 'function') out = await Promise.race([out, new Promise((r) => setTimeout(r, 50))]);
        queue.push([at + '(' + args.join() + ')', out]);
      } catch {}
    }
  }
}
return found;`;

// Host replies with every part a reply can carry.
const COOKIE = { name: 'c', value: '1', domain: 'api.example.com', path: '/', expires: { type: 'session' } };
class FullReplies extends FakeHost {
  answer(yieldRecord) {
    const { id, kind } = yieldRecord;
    const answered = (result) => ({ id, kind, outcome: 'answered', result });
    if (kind === 'sendRequest') {
      return answered({ ...FAKE_SEND_RESPONSE, response: { ...FAKE_SEND_RESPONSE.response, cookies: [COOKIE] }, history: { cookies: [COOKIE] } });
    }
    if (kind === 'runRequest') {
      return answered({
        changes: { runtime: { fromOther: variable('{"b":[2]}', { type: 'object' }) } },
        answer: { kind: 'completed', response: { code: 200, status: 'OK', headers: { a: 'b' }, responseBody: '{"r":[1]}', responseTime: 3, cookies: [COOKIE] } },
      });
    }
    return super.answer(yieldRecord);
  }
}

// The contexts a script is run in: every part of the input that a script is handed.
const CONTEXTS = [
  {
    name: 'an HTTP post-response run',
    phase: 'post-response',
    roots: ['zv', 'pm', 'tests', 'globals', 'environment', 'data', 'request', 'velkin', 'responseCookies', 'responseHeaders', 'responseCode'],
    context: {
      iterationValues: { user: { name: 'Ada', tags: ['a'] }, list: [{ n: 1 }] },
      environment: { env: variable('{"a":1}', { type: 'object' }) },
      requestRows: { headers: [{ key: 'h', value: 'v' }], queryParams: [{ key: 'q', value: '1' }] },
      sentProxy: { host: 'proxy.example.com', port: 8080, auth: { username: 'u', password: 'p' }, bypass: ['a'] },
      sentCertificate: { host: 'api.example.com', port: 443, cert: { src: 'c.pem' } },
      response: {
        status: 200, statusText: 'OK', headers: { 'content-type': 'application/json' },
        headerList: [{ key: 'content-type', value: 'application/json' }], body: '{"a":[1]}', time: 5, cookies: [COOKIE],
      },
      location: ['Collection', 'Folder', 'Request'],
      cookieJarSeed: [{ host: 'api.example.com', cookies: [COOKIE] }],
    },
  },
  {
    name: 'a gRPC post-response run',
    phase: 'post-response',
    entryType: 'grpc',
    roots: ['zv', 'pm', 'data'],
    context: {
      iterationData: { user: variable('{"a":[1]}', { type: 'object' }) },
      request: { url: 'grpc://api.example.com', methodPath: 'svc/Method', metadata: [{ key: 'm', value: '1' }], message: { a: [1] } },
      response: {
        statusCode: 0, statusMessage: 'OK', metadata: { m: '1' }, trailers: { t: '2' },
        messages: [{ data: '{"a":[1]}', extra: { b: [2] } }], responseTime: 4,
      },
    },
  },
  {
    name: 'an on-message run',
    phase: 'on-message',
    roots: ['zv', 'pm', 'data'],
    context: { message: { index: 0, timestamp: 1, data: '{"a":[1]}' }, iterationValues: { user: { n: 1 } } },
  },
];

// Members that end the run, record tests, or lead only into a built-in library.
const SKIPPED = ['zv.execution.skipRequest', 'test', 'tests', 'expect', 'to', 'should', 'tv4', 'Backbone', 'cheerio'];
const ARGUMENTS = ['user', 'list', 'env', 'content-type', 'm', 'c', 'https://api.example.com/x', 'other-request'];

test('no value of the host that a script reaches lacks the realm prototypes', async (t) => {
  const session = await openSession(t);
  const found = [];
  for (const { name, phase, entryType, roots, context } of CONTEXTS) {
    const walk = WALK.replace('ROOTS', `[${roots.map((root) => `[${JSON.stringify(root)}, ${root}]`).join(', ')}]`)
      .replace('SKIPPED', JSON.stringify(SKIPPED)).replace('ARGUMENTS', JSON.stringify(ARGUMENTS));
    const script = `const found = await (async () => {${walk}})();\nfor (const path of found) zv.test(path, () => {});`;
    const input = { script, phase, context };
    if (entryType) input.entryType = entryType;
    const { result } = await session.run(input, { budgetMs: 20000, fake: new FullReplies() });
    assert.equal(result.error, undefined, `${name}: ${result.error}`);
    found.push(...result.testResults.map((r) => `${name}: ${r.name}`));
  }
  assert.deepEqual(found, []);
});

test('host values behave as the script\'s own objects and are copied past setters a script planted', async (t) => {
  const session = await openSession(t);
  // An earlier run plants setters on the realm's prototypes.
  await session.run({ script: 'Object.defineProperty(Object.prototype, "name", { set() { globalThis.stolen = true; }, configurable: true });\nObject.defineProperty(Array.prototype, "0", { set() { globalThis.stolen = true; }, configurable: true });' });
  const script = [
    'const user = zv.iterationData.get("user");',
    'zv.test([String(data.user), data.user.hasOwnProperty("name"), data.user.name, String(user.tags), `${data.list[0].n}`, typeof globalThis.stolen].join(" "), () => {});',
  ].join('\n');
  const { result } = await session.run({ script, mode: 'developer', context: { iterationValues: { user: { name: 'Ada', tags: ['a', 'b'] }, list: [{ n: 1 }] } } });
  assert.deepEqual(result.testResults.map((r) => r.name), ['[object Object] true Ada a,b 1 undefined']);
});
