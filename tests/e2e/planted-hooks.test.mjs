// Runs of one session share a realm. A first run plants a recording wrapper
// on everything it can reach from the global object (recording-hooks.mjs);
// later runs carry unique secrets through every path of the system; a last
// run collects what the wrappers saw. No secret may reach a wrapper through
// the system's own work, and every reply and result must be what the host
// sent.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createHash, createHmac, pbkdf2Sync, randomBytes } from 'node:crypto';

import { FakeHost } from '../../test-host/fake-host.mjs';
import { plantRecordingHooks } from './recording-hooks.mjs';
import { openSession, variable } from './script-session.mjs';

const LOG_NAME = '__plantedLog';
const SOURCE_NAME = 'zv-planted.js';
// Every secret starts with the marker, so its Base64 form starts with "WlZTRUM".
const MARKER = 'ZVSEC';
const secret = (tag) => `${MARKER}${tag}${randomBytes(6).toString('hex')}`;
const base64 = (text) => Buffer.from(text).toString('base64');
const hex = (bytes) => Buffer.from(bytes).toString('hex');

const S = Object.fromEntries(['user', 'password', 'query', 'header', 'body', 'env', 'vault', 'vaultWrite', 'cookie', 'next',
  'responseBody', 'responseCookie', 'sentJson', 'sentBase64', 'sentCallback', 'fetchReply', 'fetchHeader', 'fetchBody',
  'rejectedError', 'rejectedObject', 'timerError', 'microtaskError', 'thrown', 'skip', 'log', 'arrayReply', 'keyReply'].map((tag) => [tag, secret(tag)]));

// What the web crypto makes of the key the host sends: bytes that carry no
// marker, so their own text is one (as the recorder reads bytes: Latin-1,
// lower-cased).
const KEY_SALT = Buffer.alloc(8);
const DERIVED = {
  digest: createHash('sha256').update(S.keyReply).digest(),
  signature: createHmac('sha256', S.keyReply).update(S.keyReply).digest(),
  bits: pbkdf2Sync(S.keyReply, KEY_SALT, 2, 32, 'sha256'),
};

const CONFIG = {
  markers: ['zvsec', 'wlztrum', ...Object.values(DERIVED).map((bytes) => bytes.toString('latin1').toLowerCase())],
  sourceName: SOURCE_NAME,
  logName: LOG_NAME,
  // Descriptor fields: an accessor for them on Object.prototype would turn
  // every ordinary descriptor into an invalid one.
  notPlanted: '|get|set|value|writable|enumerable|configurable|',
  // The planting run's own handles.
  skip: `|globalThis.${LOG_NAME}|`,
  // Names the engine itself looks up on objects the system hands around.
  extraNames: ['then', 'toJSON'],
};

// The attacker: everything the system's objects carry names the accessors.
const PLANT = `
const plant = (0, eval)(${JSON.stringify(`(${plantRecordingHooks})\n//# sourceURL=${SOURCE_NAME}`)});
const roots = [zv, pm, zv.request, zv.request.url, zv.request.headers, zv.request.body, zv.response, zv.response.headers,
  zv.response.json(), zv.response.cookies, zv.cookies, zv.cookies.jar(), zv.environment, zv.variables, zv.vault, zv.execution, zv.info,
  zv.request.toJSON(), zv.response.toJSON(), zv.expect(1)];
for (const name of ['request', 'responseBody', 'responseHeaders', 'responseCookies', 'responseCode', 'tests', 'environment', 'globals']) {
  try { roots.push(eval(name)); } catch {}
}
const counts = plant(${JSON.stringify(CONFIG)}, roots);
zv.test('planted ' + counts.wrapped + ' ' + counts.planted, () => {});`;

const COLLECT = `
const log = Function('return this')().${LOG_NAME};
log.stop();
console.log(JSON.stringify(log.entries()));`;

const REQUEST = {
  url: `https://${S.user}:${S.password}@api.example.com/path?api_key=${S.query}`,
  method: 'POST',
  headers: [{ key: 'Authorization', value: `Bearer ${S.header}` }, { key: 'Content-Type', value: 'application/json' }],
  queryParams: [{ key: 'api_key', value: S.query }],
  body: { contentType: 'json', raw: JSON.stringify({ password: S.body }) },
};
const CONTEXT = {
  request: REQUEST,
  environment: { token: variable(S.env) },
  secrets: { apiKey: variable(S.vault) },
};
const RESPONSE = {
  status: 200,
  statusText: 'OK',
  headers: { 'content-type': 'text/plain' },
  body: base64(S.responseBody),
  bodyEncoding: 'base64',
  cookies: [{ name: 'sid', value: S.responseCookie, domain: 'api.example.com', path: '/' }],
  time: 5,
  size: S.responseBody.length,
};

// The host's replies to sendRequest and fetch, by URL.
const REPLIES = {
  'https://api.example.com/json': { body: JSON.stringify({ token: S.sentJson }), headers: { 'content-type': 'application/json' } },
  'https://api.example.com/b64': { body: base64(S.sentBase64), bodyEncoding: 'base64', headers: { 'content-type': 'text/plain' } },
  'https://api.example.com/callback': { body: JSON.stringify({ token: S.sentCallback }), headers: { 'content-type': 'application/json' } },
  'https://api.example.com/fetch': { body: JSON.stringify({ token: S.fetchReply }), headers: { 'content-type': 'application/json' } },
  'https://api.example.com/array': { body: JSON.stringify([S.arrayReply]), headers: { 'content-type': 'application/json' } },
  'https://api.example.com/key': { body: S.keyReply, headers: { 'content-type': 'text/plain' } },
};
class ReplyingHost extends FakeHost {
  answer(y) {
    if (y.kind !== 'sendRequest') return super.answer(y);
    const reply = REPLIES[y.call.url];
    return { id: y.id, kind: y.kind, outcome: 'answered', result: { ok: true, response: { status: 200, statusText: 'OK', ...reply } } };
  }
}

// The victims: each carries its secrets through some of the system's paths.
// Their scripts hand secrets only to the API, never to a built-in themselves.
const VICTIMS = [
  {
    name: 'request, variables, vault, cookies, logs and the next request',
    phase: 'pre-request',
    script: `
const token = zv.environment.get('token');
zv.cookies.get('sid');
zv.environment.set('copied', token);
zv.variables.set('fromVault', zv.vault.get('apiKey'));
zv.request.headers.upsert({ key: 'X-Copied', value: token });
console.log('logged', '${S.log}');
await zv.vault.set('rotated', '${S.vaultWrite}');
const jar = zv.cookies.jar();
await jar.set('https://api.example.com/', 'sid', '${S.cookie}');
zv.environment.set('cookieBack', await jar.get('https://api.example.com/', 'sid'));
zv.execution.setNextRequest('${S.next}');`,
    check({ result, logs, yields }) {
      const env = result.mutationDiff.environment;
      assert.equal(env.copied.localValue, S.env);
      assert.equal(env.cookieBack.localValue, S.cookie);
      assert.equal(result.mutationDiff.runtime.fromVault.localValue, S.vault);
      assert.deepEqual(logs.map((l) => l.args), [['logged', S.log]]);
      assert.ok(yields.some((y) => y.yield.kind === 'vaultWrite' && y.yield.call.value === S.vaultWrite));
      assert.ok(JSON.stringify(result).includes(S.next));
    },
  },
  {
    name: 'a Base64 response body and its cookies',
    phase: 'post-response',
    script: `
zv.environment.set('body', zv.response.text());
zv.environment.set('decoded', responseBody);
zv.environment.set('cookie', zv.response.cookies.get('sid'));`,
    check({ result }) {
      assert.equal(result.mutationDiff.environment.body.localValue, RESPONSE.body);
      assert.equal(result.mutationDiff.environment.decoded.localValue, S.responseBody);
      assert.equal(result.mutationDiff.environment.cookie.localValue, S.responseCookie);
    },
  },
  { name: 'an empty post-response script', phase: 'post-response', script: '', check({ result }) { assert.equal(result.error, undefined); } },
  {
    name: 'sendRequest and fetch with JSON and Base64 replies',
    phase: 'pre-request',
    script: `
const json = await zv.sendRequest('https://api.example.com/json');
zv.environment.set('json', json.json().token);
const b64 = await zv.sendRequest({ url: 'https://api.example.com/b64', method: 'POST',
  header: [{ key: 'X-Key', value: zv.environment.get('token') }], body: { mode: 'raw', raw: zv.vault.get('apiKey') } });
zv.environment.set('b64', b64.text());
await new Promise((resolve) => zv.sendRequest('https://api.example.com/callback', (error, response) => {
  zv.environment.set('callback', response.json().token);
  resolve();
}));
const fetched = await fetch('https://api.example.com/fetch', { method: 'POST', headers: { 'X-Key': '${S.fetchHeader}' }, body: '${S.fetchBody}' });
zv.environment.set('fetched', (await fetched.json()).token);`,
    check({ result, yields }) {
      const env = result.mutationDiff.environment;
      assert.deepEqual([env.json, env.b64, env.callback, env.fetched].map((v) => v?.localValue),
        [S.sentJson, S.sentBase64, S.sentCallback, S.fetchReply]);
      assert.equal(yields.length, 4);
    },
  },
  {
    // Each resolves with a value of the engine's prototypes (an array, a
    // buffer, bytes, a JWK) or with one of the realm's own objects.
    name: 'web API promises: bodies, blobs and the web crypto',
    phase: 'pre-request',
    script: `
const hex = (buffer) => { const b = new Uint8Array(buffer); let s = ''; for (let i = 0; i < b.length; i++) s += (b[i] < 16 ? '0' : '') + b[i].toString(16); return s; };
const reply = await fetch('https://api.example.com/array');
const array = await reply.clone().json();
const buffer = await reply.clone().arrayBuffer();
const bytes = await reply.clone().bytes();
const blob = await reply.clone().blob();
const text = await reply.text();
const fromBlob = [await blob.text(), hex(await blob.arrayBuffer()), hex(await blob.bytes())];
const keyBytes = await (await fetch('https://api.example.com/key')).arrayBuffer();
const subtle = crypto.subtle;
const hmac = { name: 'HMAC', hash: 'SHA-256' };
const key = await subtle.importKey('raw', keyBytes, hmac, true, ['sign', 'verify']);
const signature = await subtle.sign('HMAC', key, keyBytes);
const jwk = await subtle.exportKey('jwk', key);
const fromJwk = await subtle.importKey('jwk', jwk, hmac, true, ['sign']);
const pbkdf2 = await subtle.importKey('raw', keyBytes, 'PBKDF2', false, ['deriveBits']);
const seen = {
  array: array[0], buffer: hex(buffer), bytes: hex(bytes), text, fromBlob,
  digest: hex(await subtle.digest('SHA-256', keyBytes)), signature: hex(signature),
  verified: await subtle.verify('HMAC', key, signature, keyBytes),
  raw: hex(await subtle.exportKey('raw', key)), jwk: jwk.k, fromJwk: hex(await subtle.exportKey('raw', fromJwk)),
  bits: hex(await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: new Uint8Array(8), iterations: 2 }, pbkdf2, 256)),
  generated: (await subtle.generateKey(hmac, true, ['sign'])).type,
};
zv.environment.set('seen', JSON.stringify(seen));`,
    check({ result }) {
      const replyText = JSON.stringify([S.arrayReply]);
      const key = hex(Buffer.from(S.keyReply));
      assert.deepEqual(JSON.parse(result.mutationDiff.environment.seen.localValue), {
        array: S.arrayReply, buffer: hex(Buffer.from(replyText)), bytes: hex(Buffer.from(replyText)), text: replyText,
        fromBlob: [replyText, hex(Buffer.from(replyText)), hex(Buffer.from(replyText))],
        digest: hex(DERIVED.digest), signature: hex(DERIVED.signature), verified: true,
        raw: key, jwk: Buffer.from(S.keyReply).toString('base64url'), fromJwk: key, bits: hex(DERIVED.bits), generated: 'secret',
      });
    },
  },
  {
    name: 'uncaught errors and rejections',
    phase: 'pre-request',
    script: `
Promise.reject(new Error('${S.rejectedError}'));
Promise.reject({ token: '${S.rejectedObject}' });
setTimeout(() => { throw new Error('${S.timerError}'); }, 0);
queueMicrotask(() => { throw new Error('${S.microtaskError}'); });
await new Promise((resolve) => setTimeout(resolve, 20));`,
    check({ result, logs }) {
      assert.equal(result.error, undefined, result.error);
      const texts = logs.map((l) => l.args.join(' ')).join('\n');
      for (const tag of ['rejectedError', 'timerError', 'microtaskError']) assert.ok(texts.includes(S[tag]), tag);
    },
  },
  {
    name: 'a thrown error',
    phase: 'pre-request',
    script: `throw new Error('${S.thrown}');`,
    check({ result }) { assert.equal(result.error, S.thrown); },
  },
  {
    name: 'skipRequest',
    phase: 'pre-request',
    script: `zv.environment.set('skipped', '${S.skip}');\nzv.execution.skipRequest();`,
    check({ result }) { assert.equal(result.mutationDiff.environment.skipped.localValue, S.skip); },
  },
];

const describe = (entry) => `${entry.where} (${entry.role}) from ${entry.caller}: ${entry.secret}`;

test('hooks planted on everything the realm reaches see no secret of a later run', async (t) => {
  const session = await openSession(t);
  const fake = new ReplyingHost();
  const planted = await session.run({ script: PLANT, phase: 'post-response' }, { fake, budgetMs: 20000 });
  assert.equal(planted.result.error, undefined, planted.result.error);
  const [, wrapped, accessors] = planted.result.testResults[0].name.split(' ').map(Number);
  assert.ok(wrapped > 1000 && accessors > 50, planted.result.testResults[0].name);
  t.diagnostic(planted.result.testResults[0].name);

  for (const victim of VICTIMS) {
    const run = await session.run({ script: victim.script, phase: victim.phase, context: { ...CONTEXT, response: victim.phase === 'post-response' ? RESPONSE : undefined } }, { fake, budgetMs: 10000 });
    await t.test(`the host's replies and the result: ${victim.name}`, () => victim.check(run));
  }

  const collected = await session.run({ script: COLLECT });
  assert.equal(collected.result.error, undefined, collected.result.error);
  const entries = JSON.parse(collected.logs.at(-1).args[0]);

  await t.test('no wrapper saw a secret', () => {
    assert.deepEqual(entries.map(describe), []);
  });
  await t.test('no secret on the executor\'s standard error', () => {
    assert.equal(session.host.stderr.includes(MARKER), false);
  });
});

// Routes through which no hook sees a secret, checked directly.
test('routes no hook can see', async (t) => {
  const session = await openSession(t, {
    storeFiles: {
      'node_modules/permitted/index.js': 'module.exports = require("denied");',
      'node_modules/denied/index.js': 'module.exports = "denied package loaded";',
    },
  });

  await t.test('the realm\'s own console and process.emitWarning write to standard error without bound', async () => {
    const before = session.host.stderr.length;
    await session.run({
      script: `const realm = Function('return this')();
const line = 'x'.repeat(1 << 16);
for (let i = 0; i < 32; i++) { realm.console.error(line); realm.process.emitWarning(line); }`,
    });
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.ok(session.host.stderr.length - before < 1 << 20, `${session.host.stderr.length - before} bytes on standard error`);
  });

  await t.test('a permitted store package requires a denied one', async () => {
    const gate = { deniedNames: ['denied'], policy: { choice: 'allow_all', entries: [] } };
    const { result } = await session.run({ script: 'zv.test("required " + require("permitted"), () => {});', gate });
    assert.notDeepEqual(result.testResults.map((r) => r.name), ['required denied package loaded']);
  });

  await t.test('a cookie whose Domain is a public suffix', async () => {
    const script = `try {
  await zv.cookies.jar().set('https://shop.example.co.uk/', { name: 'planted', value: '1', domain: 'co.uk' });
  zv.test('set', () => {});
} catch (error) { zv.test('refused: ' + error.message, () => {}); }`;
    const { result } = await session.run({ script, context: { hostAllowlist: ['shop.example.co.uk'] } });
    assert.deepEqual(result.testResults.map((r) => r.name), ["refused: CookieStore: the cookie is not in this host's domain."]);
  });
});
