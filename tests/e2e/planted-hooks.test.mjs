// Runs of one session share a realm. A first run plants a recording wrapper
// on everything it can reach from the global object and the built-in
// libraries, and accessors for every name the engine and the system look up
// on a value (recording-hooks.mjs); later runs carry unique secrets through
// every path of the system; after each, a run collects what the hooks saw. No secret may reach a wrapper through
// the system's own work, and every reply and result must be what the host
// sent.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createHash, createHmac, pbkdf2Sync, randomBytes } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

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
  'rejectedError', 'rejectedObject', 'timerError', 'microtaskError', 'thrown', 'skip', 'log', 'arrayReply', 'keyReply',
  'objectVariable', 'arrayVariable', 'savedObject', 'legacy', 'thrownType', 'thrownOwnLimit', 'schemaBody', 'jsonBody', 'visualized'].map((tag) => [tag, secret(tag)]));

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
  // Planted on every prototype: the names that the engine's protocols and the
  // system's code look up on a value, and the well-known symbols.
  lookedUpNames: ['toJSON', 'constructor', 'name', 'message', 'stack', 'toString', 'valueOf', 'then', 'length'],
  // Planted on every error constructor.
  errorStatics: ['stackTraceLimit', 'captureStackTrace', 'prepareStackTrace'],
};

// The built-in libraries behind the system's own assertions and visualizer.
const LIBRARIES = ['lodash', 'handlebars', 'ajv', 'chai'];

// The attacker: everything the system's objects carry names the accessors.
const PLANT = `
const plant = (0, eval)(${JSON.stringify(`(${plantRecordingHooks})\n//# sourceURL=${SOURCE_NAME}`)});
const roots = [zv, pm, zv.request, zv.request.url, zv.request.headers, zv.request.body, zv.response, zv.response.headers,
  zv.response.json(), zv.response.cookies, zv.cookies, zv.cookies.jar(), zv.environment, zv.variables, zv.vault, zv.execution, zv.info,
  zv.request.toJSON(), zv.response.toJSON(), zv.expect(1)];
for (const name of ['request', 'responseBody', 'responseHeaders', 'responseCookies', 'responseCode', 'tests', 'environment', 'globals']) {
  try { roots.push(eval(name)); } catch {}
}
const libraries = ${JSON.stringify(LIBRARIES)}.map((id) => ({ path: 'require(' + JSON.stringify(id) + ')', value: require(id) }));
const counts = plant(${JSON.stringify(CONFIG)}, roots, libraries);
zv.test('planted ' + counts.wrapped + ' ' + counts.planted, () => {});`;

const COLLECT = `
const log = Function('return this')().${LOG_NAME};
log.stop();
console.log(JSON.stringify(log.entries()));`;

// What the hooks saw since the last take, as hex: the log line carries no
// secret for the hooks to see.
const TAKE = `
const text = JSON.stringify(Function('return this')().${LOG_NAME}.take());
let hex = '';
for (let i = 0; i < text.length; i++) hex += text.charCodeAt(i).toString(16).padStart(4, '0');
console.log(hex);`;
const fromHex = (hex) => JSON.parse(String.fromCharCode(...hex.match(/.{4}/g).map((unit) => parseInt(unit, 16))));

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
    name: 'object and array variables, saved objects and replaceIn',
    phase: 'pre-request',
    context: {
      environment: {
        profile: variable(JSON.stringify({ password: S.objectVariable }), { type: 'object' }),
        list: variable(JSON.stringify([S.arrayVariable]), { type: 'array' }),
      },
    },
    script: `
zv.environment.set('copied', zv.environment.get('profile').password + ' ' + zv.environment.get('list')[0]);
zv.environment.set('saved', { token: '${S.savedObject}', at: [1] });
zv.globals.set('savedList', ['${S.savedObject}'], 'array');
zv.environment.set('replaced', zv.variables.replaceIn('{{profile}} {{list}}'));`,
    check({ result }) {
      const env = result.mutationDiff.environment;
      assert.deepEqual(['copied', 'saved', 'replaced'].map((key) => env[key].localValue), [
        `${S.objectVariable} ${S.arrayVariable}`, JSON.stringify({ token: S.savedObject, at: [1] }),
        `${JSON.stringify({ password: S.objectVariable })} ${S.arrayVariable}`,
      ]);
      assert.equal(result.mutationDiff.global.savedList.localValue, JSON.stringify([S.savedObject]));
    },
  },
  {
    name: 'the legacy setters',
    phase: 'pre-request',
    script: `
velkin.setEnvironmentVariable('legacy', '${S.legacy}');
rezired.setGlobalVariable('legacy', { toString() { return '${S.legacy}'; } });`,
    check({ result }) {
      assert.equal(result.mutationDiff.environment.legacy.localValue, S.legacy);
      assert.equal(result.mutationDiff.global.legacy.localValue, S.legacy);
    },
  },
  {
    name: 'jsonSchema on a parsed body',
    phase: 'post-response',
    response: { ...RESPONSE, headers: { 'content-type': 'application/json' }, body: JSON.stringify({ token: S.schemaBody }), bodyEncoding: undefined, size: undefined },
    // Needs the system's own references to the validator and its data; the
    // validator also asks with "in" for names planted on Object.prototype.
    resultTodo: 'the schema validator meets names planted on Object.prototype',
    // The validator's compile meets a hook at almost every step.
    budgetMs: 60000,
    script: `
zv.test('schema', () => zv.expect(zv.response.json()).to.have.jsonSchema({ type: 'object', properties: { token: { type: 'string' } }, required: ['token'] }));
zv.test('schema of the response', () => zv.response.to.have.jsonSchema({ type: 'object', required: ['token'] }));`,
    check({ result }) { assert.deepEqual(result.testResults.map((r) => r.error ?? r.status), ['passed', 'passed']); },
  },
  {
    name: 'jsonBody',
    phase: 'post-response',
    response: { ...RESPONSE, headers: { 'content-type': 'application/json' }, body: JSON.stringify({ token: S.jsonBody }), bodyEncoding: undefined, size: undefined },
    script: `zv.test('body', () => zv.response.to.have.jsonBody('token', '${S.jsonBody}'));`,
    check({ result }) { assert.deepEqual(result.testResults.map((r) => r.error ?? r.status), ['passed']); },
  },
  {
    name: 'the visualizer',
    phase: 'post-response',
    script: `zv.visualizer.set('<p>{{token}}</p>', { token: '${S.visualized}' });`,
    check({ result }) { assert.ok(result.visualizerOutput.html.includes(S.visualized)); },
  },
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
    check({ result }) {
      assert.equal(result.error, S.thrown);
      assert.deepEqual(result.errorLocation, { line: 1, column: 7, stack: `Error: ${S.thrown}\n    at eval (pre-request-script.js:1:7)` });
    },
  },
  {
    name: 'a thrown TypeError',
    phase: 'pre-request',
    script: `\nnull.x;\nthrow new TypeError('${S.thrownType}');`,
    check({ result }) {
      assert.equal(result.error, "TypeError: Cannot read properties of null (reading 'x')");
      assert.equal(result.errorLocation.line, 2);
    },
  },
  {
    // Its error has frames whatever limit an earlier run left: the stack is
    // written, with the error's name, when the system first reads it.
    name: 'an error thrown under a stack-trace limit of its own',
    phase: 'pre-request',
    script: `Object.defineProperty(Error, 'stackTraceLimit', { value: 10, writable: true, enumerable: true, configurable: true });
throw new RangeError('${S.thrownOwnLimit}');`,
    check({ result }) {
      assert.equal(result.error, `RangeError: ${S.thrownOwnLimit}`);
      assert.deepEqual(result.errorLocation, { line: 2, column: 7, stack: `RangeError: ${S.thrownOwnLimit}\n    at eval (pre-request-script.js:2:7)` });
    },
  },
  {
    name: 'skipRequest',
    phase: 'pre-request',
    script: `zv.environment.set('skipped', '${S.skip}');\nzv.execution.skipRequest();`,
    check({ result }) { assert.equal(result.mutationDiff.environment.skipped.localValue, S.skip); },
  },
];

const describe = (entry) => `${entry.where} (${entry.role}) from ${entry.caller}: ${entry.secret}`;

// The built-in libraries' own code reads their shared objects and calls
// built-ins as they are when it runs: a session's runs share them by design
// (README, "What it does not do"). A hook counts when the system's own code
// called it; these are the library functions through which the victims reach
// a hook, by the name the engine gives their frame (chai's flags and proxies,
// handlebars' runtime, lodash's own `has`). No system function has one of
// these names (checked below), so none of its calls is let through.
const LIBRARY_FRAMES = ['flag', 'proxify', 'Object.proxyGetter', '_Assertion2.propertyGetter', 'Proxy.methodWrapper',
  'Object.escapeExpression', 'lookupProperty', 'main', 'ret', 'baseHas'];
const frameName = (caller) => caller.slice(0, caller.indexOf(' (')).replace(/ \[as \w+\]$/, '');
const byLibrary = (entry) => LIBRARY_FRAMES.includes(frameName(entry.caller));
const bySystem = (entries) => entries.filter((entry) => !byLibrary(entry));

test('hooks planted on everything the realm reaches see no secret of a later run', async (t) => {
  const session = await openSession(t);
  const fake = new ReplyingHost();
  const planted = await session.run({ script: PLANT, phase: 'post-response' }, { fake, budgetMs: 20000 });
  assert.equal(planted.result.error, undefined, planted.result.error);
  const [, wrapped, accessors] = planted.result.testResults[0].name.split(' ').map(Number);
  assert.ok(wrapped > 1000 && accessors > 50, planted.result.testResults[0].name);
  t.diagnostic(planted.result.testResults[0].name);

  for (const victim of VICTIMS) {
    const response = victim.phase === 'post-response' ? victim.response ?? RESPONSE : undefined;
    const run = await session.run({ script: victim.script, phase: victim.phase, context: { ...CONTEXT, ...victim.context, response } }, { fake, budgetMs: victim.budgetMs ?? 10000 });
    await t.test(`the host's replies and the result: ${victim.name}`, { todo: victim.resultTodo }, () => victim.check(run));
    const taken = await session.run({ script: TAKE });
    assert.equal(taken.result.error, undefined, taken.result.error);
    const seen = fromHex(taken.logs.at(-1).args[0]);
    await t.test(`no hook saw a secret: ${victim.name}`, { todo: victim.todo }, () => assert.deepEqual(bySystem(seen).map(describe), []));
  }

  const collected = await session.run({ script: COLLECT });
  assert.equal(collected.result.error, undefined, collected.result.error);
  const entries = JSON.parse(collected.logs.at(-1).args[0]);

  await t.test('no wrapper saw a secret', () => {
    assert.deepEqual(bySystem(entries).map(describe), []);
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

test('no function of the system has the name of a library frame that the hook check lets through', () => {
  const repo = fileURLToPath(new URL('../../', import.meta.url));
  const roots = ['modules/sandbox-executor/executor/js', 'modules/sandbox-executor/runtime/js'].map((root) => path.join(repo, root));
  const files = roots.flatMap((root) => readdirSync(root, { recursive: true }).filter((file) => file.endsWith('.js')).map((file) => path.join(root, file)));
  const defined = [];
  for (const name of LIBRARY_FRAMES.map((frame) => frame.slice(frame.lastIndexOf('.') + 1))) {
    const definition = new RegExp(`\\bfunction\\s+${name}\\s*\\(|\\b${name}\\s*[=:]\\s*(async\\s+)?(function\\b|\\([^)]*\\)\\s*=>|\\w+\\s*=>)|^\\s*(static\\s+)?(async\\s+)?${name}\\s*\\([^)]*\\)\\s*\\{`, 'm');
    for (const file of files) if (definition.test(readFileSync(file, 'utf8'))) defined.push(`${name} in ${file}`);
  }
  assert.deepEqual(defined, []);
});
