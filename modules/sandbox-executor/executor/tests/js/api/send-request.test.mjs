import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSendRequestOver } from '../../../js/api/namespace/execution-builders.js';
import { OAUTH2_TOKEN_KEYS, SendRequestError, SendRequestInvalidArgs, toJsonValue } from '../../../js/api/namespace/send-request.js';
import { ReziredResponse } from '../../../js/api/response/response.js';
import { CookieListImpl } from '../../../js/api/cookies/cookie-list.js';
import { createScriptUrl } from '../../../js/api/request/script-url.js';
import { createScriptBody } from '../../../js/api/request/request-body.js';
import { buildScriptHttpRequest } from '../../../js/api/request/script-request.js';

const plain = (value) => JSON.parse(JSON.stringify(value));
const OK = { ok: true, response: { status: 200, statusText: 'OK', headers: {}, body: '' } };

function sender(reply = OK) {
  const calls = [];
  const send = (definition) => {
    calls.push(definition);
    return typeof reply === 'function' ? reply(definition) : Promise.resolve(reply);
  };
  return { calls, sendRequest: createSendRequestOver(send) };
}

async function sentDefinition(request) {
  const { calls, sendRequest } = sender();
  await sendRequest(request);
  assert.equal(calls.length, 1);
  return plain(calls[0]);
}

test('request definitions as sent', async () => {
  const cases = [
    ['a URL text', 'https://a.test/x', { url: 'https://a.test/x', method: 'GET', header: [] }],
    ['own keys first, method and header added',
      { url: 'u', body: { mode: 'raw', raw: 'x' }, extra: 1 },
      { url: 'u', body: { mode: 'raw', raw: 'x' }, extra: 1, method: 'GET', header: [] }],
    ['given keys keep their place', { header: { A: 'b' }, method: 'POST', url: 'u' },
      { header: [{ key: 'A', value: 'b' }], method: 'POST', url: 'u' }],
    ['list rows: disabled dropped, a later same key wins',
      { url: 'u', header: [{ key: 'A', value: '1' }, { key: 'B', value: '2', disabled: true }, { key: 'A', value: '3' }, { key: 'a', value: 4 }] },
      { url: 'u', header: [{ key: 'A', value: '3' }, { key: 'a', value: 4 }], method: 'GET' }],
    ['object header values become texts', { url: 'u', header: { N: 5, T: true, Z: null } },
      { url: 'u', header: [{ key: 'N', value: '5' }, { key: 'T', value: 'true' }, { key: 'Z', value: 'null' }], method: 'GET' }],
    ['a "__proto__" header is an ordinary row', { url: 'u', header: JSON.parse('{"__proto__":"p"}') },
      { url: 'u', header: [{ key: '__proto__', value: 'p' }], method: 'GET' }],
    ['falsy header gives none', { url: 'u', header: '' }, { url: 'u', header: [], method: 'GET' }],
    ['oauth2 keeps only the token rows',
      { url: 'u', auth: { type: 'oauth2', extra: 1, oauth2: [{ key: 'accessToken', value: 't' }, { key: 'clientSecret', value: 's' }, { key: 'addTokenTo', value: 'header' }] } },
      { url: 'u', auth: { type: 'oauth2', oauth2: [{ key: 'accessToken', value: 't' }, { key: 'addTokenTo', value: 'header' }] }, method: 'GET', header: [] }],
    ['oauth2 as text passes', { url: 'u', auth: { type: 'oauth2', oauth2: 'x' } },
      { url: 'u', auth: { type: 'oauth2', oauth2: 'x' }, method: 'GET', header: [] }],
    ['bearer passes unchanged', { url: 'u', auth: { type: 'bearer', bearer: [{ key: 'token', value: 't' }] } },
      { url: 'u', auth: { type: 'bearer', bearer: [{ key: 'token', value: 't' }] }, method: 'GET', header: [] }],
    ['values JSON cannot hold', { url: 'u', f() {}, u: undefined, n: NaN, i: -Infinity, s: Symbol('s'), b: 1n, list: [undefined, () => 1, 2] },
      { url: 'u', n: null, i: null, list: [null, null, 2], method: 'GET', header: [] }],
  ];
  for (const [name, request, expected] of cases) {
    const definition = await sentDefinition(request);
    assert.deepEqual(definition, expected, name);
    assert.deepEqual(Object.keys(definition), Object.keys(expected), name);
  }
  assert.deepEqual(OAUTH2_TOKEN_KEYS, ['accessToken', 'headerPrefix', 'addTokenTo']);
});

test('only the script request object goes as its JSON; any other object as its own keys, a Url-like url as its URL text', async () => {
  const url = createScriptUrl('https://a.test/p', [{ key: 'q', value: '1' }], [], () => {});
  const foreign = { getPathWithQuery: () => '/f', update() {}, toString: () => 'https://f.test/f' };
  class Saved {
    constructor(target) { this.url = target; }
    toJSON() { return { url: 'https://a.test/j', method: 'PATCH', header: [{ key: 'k', value: 'v' }] }; }
  }
  const scriptRequest = buildScriptHttpRequest({ url: 'https://a.test/r?x=1', method: 'PUT', headers: [{ key: 'A', value: 'b' }], queryParams: [{ key: 'x', value: '1' }] },
    { createScriptUrl, createScriptBody }, {}, { mutations: [] });
  const cases = [
    ['the script request: its Request JSON, the URL as text', scriptRequest,
      { url: 'https://a.test/r?x=1', header: [{ key: 'A', value: 'b' }], method: 'PUT', auth: { type: 'noauth', noauth: [] }, headers: { A: 'b' }, queryParams: { x: '1' } }],
    ['an object of a class with toJSON: its own keys', new Saved('u'), { url: 'u', method: 'GET', header: [] }],
    ['a JSON text of a toJSON is not the URL', { url: 'https://a.test/o', toJSON: () => 'https://a.test/j' }, { url: 'https://a.test/o', method: 'GET', header: [] }],
    ['a Url', { url, method: 'POST' }, { url: 'https://a.test/p?q=1', method: 'POST', header: [] }],
    ['a foreign Url-like', { url: foreign }, { url: 'https://f.test/f', method: 'GET', header: [] }],
    ['a Url behind an accessor', { get url() { return url; }, toJSON() { return { url: { host: ['parts'] } }; } },
      { url: 'https://a.test/p?q=1', method: 'GET', header: [] }],
  ];
  for (const [name, request, expected] of cases) {
    const definition = await sentDefinition(request);
    assert.deepEqual(definition, expected, name);
    assert.deepEqual(Object.keys(definition), Object.keys(expected), name);
  }
  for (const request of [{ toJSON: () => 'https://a.test/j' }, { toJSON: () => ({ url: 'u' }) }]) {
    await assert.rejects(sender().sendRequest(request), SendRequestInvalidArgs);
  }
});

test('members planted on Object.prototype are never read from a plain definition', async () => {
  const planted = ['toJSON', 'url', 'method', 'header', 'auth', 'disabled', 'key', 'value', 'type', 'oauth2', 'getPathWithQuery', 'update'];
  const seen = [];
  for (const name of planted) {
    Object.defineProperty(Object.prototype, name, { __proto__: null, configurable: true, get() { seen.push(name); return () => 'planted'; } });
  }
  let calls;
  try {
    const made = sender();
    calls = made.calls;
    await made.sendRequest({ url: 'u', header: [{ key: 'k', value: 'v' }], auth: { type: 'oauth2', oauth2: [{ key: 'accessToken', value: 't' }] } });
    await made.sendRequest('u');
  } finally {
    for (const name of planted) delete Object.prototype[name];
  }
  assert.deepEqual(seen, []);
  assert.deepEqual(plain(calls), [
    { url: 'u', header: [{ key: 'k', value: 'v' }], auth: { type: 'oauth2', oauth2: [{ key: 'accessToken', value: 't' }] }, method: 'GET' },
    { url: 'u', method: 'GET', header: [] },
  ]);
});

test('the sent definition has no prototypes and ignores planted members', async () => {
  const { calls, sendRequest } = sender();
  Array.prototype.toJSON = () => 'planted';
  try {
    await sendRequest({ url: 'u', list: [1], header: [{ key: 'k', value: 'v' }] });
  } finally {
    delete Array.prototype.toJSON;
  }
  const definition = calls[0];
  assert.equal(Object.getPrototypeOf(definition), null);
  assert.equal(Object.getPrototypeOf(definition.header), null);
  assert.equal(Object.getPrototypeOf(definition.header[0]), null);
  assert.equal(JSON.stringify(definition.list), '[1]');
});

test('a cyclic request converts its cycle to nothing instead of exhausting the stack', async () => {
  const request = { url: 'u', list: [] };
  request.self = request;
  request.list.push(request.list, 1);
  const shared = { a: 1 };
  request.twice = [shared, shared];
  assert.deepEqual(await sentDefinition(request), { url: 'u', list: [null, 1], twice: [{ a: 1 }, { a: 1 }], method: 'GET', header: [] });
  assert.equal(toJsonValue(undefined), undefined);
});

test('rows that cannot be read throw synchronously', () => {
  const { calls, sendRequest } = sender();
  const cases = [
    { url: 'u', header: [null] },
    { url: 'u', header: [undefined] },
    { url: 'u', auth: { type: 'oauth2', oauth2: {} } },
    { url: 'u', auth: { type: 'oauth2', oauth2: 5 } },
  ];
  for (const request of cases) assert.throws(() => sendRequest(request), TypeError, JSON.stringify(request));
  assert.equal(calls.length, 0);
});

test('a missing URL rejects and reaches the callback without sending', async () => {
  for (const request of [undefined, null, '', 5, {}, { url: '' }, { url: 0 }]) {
    const { calls, sendRequest } = sender();
    await assert.rejects(sendRequest(request), (error) => {
      assert.ok(error instanceof SendRequestInvalidArgs);
      assert.deepEqual([error.name, error.kind, error.message], ['Error', 'send-request-invalid-args', 'sendRequest: a non-empty url is required.']);
      return true;
    });
    const seen = [];
    const promise = sendRequest(request, (...args) => seen.push(args));
    assert.equal(seen.length, 0, 'the callback waits for a later microtask');
    await promise.catch(() => {});
    assert.equal(seen.length, 1);
    assert.equal(seen[0].length, 1);
    assert.ok(seen[0][0] instanceof SendRequestInvalidArgs);
    assert.equal(calls.length, 0);
  }
});

test('host and yield failures give SendRequestError with the cause', async () => {
  const ended = new Error('The script has ended');
  const hostError = { message: 'connection refused' };
  const cases = [
    ['host failure', () => Promise.resolve({ ok: false, error: hostError }), (cause) => cause === hostError],
    ['yield rejection', () => Promise.reject(ended), (cause) => cause === ended],
    ['sender throws', () => { throw ended; }, (cause) => cause === ended],
    ['bad Base64', () => Promise.resolve({ ok: true, response: { status: 200, body: '***', bodyEncoding: 'base64' } }), (cause) => cause instanceof Error],
    ['no envelope', () => Promise.resolve(undefined), (cause) => cause === undefined],
  ];
  for (const [name, reply, causeOk] of cases) {
    const { sendRequest } = sender(reply);
    const seen = [];
    const promise = sendRequest({ url: 'https://a.test' }, (...args) => seen.push(args));
    const error = await promise.then(() => assert.fail(name), (e) => e);
    assert.ok(error instanceof SendRequestError, name);
    assert.deepEqual([error.name, error.kind, error.message, error.url],
      ['Error', 'send-request-network-error', 'sendRequest: the request could not be sent.', 'https://a.test'], name);
    assert.ok(causeOk(error.cause), name);
    await Promise.resolve();
    assert.deepEqual(seen, [[error]], name);
  }
});

test('with a callback an unawaited failure raises no unhandled rejection', async () => {
  const { sendRequest } = sender(() => Promise.resolve({ ok: false, error: { message: 'x' } }));
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on('unhandledRejection', onUnhandled);
  try {
    let called;
    sendRequest('https://a.test', (error) => { called = error; });
    sendRequest('', () => {});
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.ok(called instanceof SendRequestError);
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
  assert.deepEqual(unhandled, []);
});

test('a sent response becomes a ReziredResponse', async () => {
  const cases = [
    ['text body', { status: 201, statusText: 'Made', headers: { 'X-A': '1' }, body: 'hi' }, { code: 201, status: 'Made', text: 'hi', headers: ['x-a'] }],
    ['Base64 body', { status: 200, statusText: 'OK', headers: {}, body: Buffer.from('héllo').toString('base64'), bodyEncoding: 'base64' }, { code: 200, status: 'OK', text: 'héllo', headers: [] }],
    ['Base64 with a mark and a broken byte', { status: 200, headers: {}, body: Buffer.from([0xef, 0xbb, 0xbf, 0x61, 0xff]).toString('base64'), bodyEncoding: 'base64' }, { code: 200, status: 'OK', text: 'a\uFFFD', headers: [] }],
  ];
  for (const [name, response, expected] of cases) {
    const { sendRequest } = sender({ ok: true, response });
    const result = await sendRequest('u');
    assert.ok(result instanceof ReziredResponse, name);
    assert.deepEqual({ code: result.code, status: result.status, text: result.text(), headers: Object.keys(result.headers) }, expected, name);
    assert.equal(typeof result.responseTime, 'number');
    assert.ok(result.responseTime >= 0);
  }
  const { sendRequest } = sender({ ok: true, response: { status: 200, headers: {}, body: '', cookies: [{ name: 'sid', value: '1', domain: 'a.test' }] } });
  const result = await sendRequest('u');
  assert.equal(result.cookies.get('sid'), '1');
});

test('the callback gets the history when there is one; the promise the response alone', async () => {
  const withHistory = { status: 200, headers: {}, body: '', history: { cookies: [{ name: 'h', value: '2' }] } };
  const cases = [
    ['no history', OK.response, 2],
    ['history', withHistory, 3],
  ];
  for (const [name, response, arity] of cases) {
    const { sendRequest } = sender({ ok: true, response });
    const seen = [];
    const result = await sendRequest('u', (...args) => seen.push(args));
    await Promise.resolve();
    assert.equal(seen.length, 1, name);
    assert.equal(seen[0].length, arity, name);
    assert.equal(seen[0][0], null);
    assert.equal(seen[0][1], result);
    if (arity === 3) {
      assert.ok(seen[0][2].cookies instanceof CookieListImpl);
      assert.equal(seen[0][2].cookies.get('h'), '2');
    }
  }
});

test('a callback that throws on the response is called again with the thrown value', async () => {
  const { sendRequest } = sender();
  const thrown = new Error('in callback');
  const seen = [];
  const result = await sendRequest('u', (...args) => {
    seen.push(args);
    if (seen.length === 1) throw thrown;
  });
  await Promise.resolve();
  assert.equal(seen.length, 2);
  assert.deepEqual(seen[1], [thrown]);
  assert.ok(result instanceof ReziredResponse);
});
