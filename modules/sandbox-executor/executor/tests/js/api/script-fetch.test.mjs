import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fetchOver } from '../../../js/api/namespace/execution-builders.js';
import { NULL_BODY_STATUSES, bodyOfBytes } from '../../../js/api/namespace/script-fetch.js';

const plain = (value) => JSON.parse(JSON.stringify(value));
const OK = { ok: true, response: { status: 200, statusText: 'OK', headers: {}, body: '' } };

function fetchWith(reply = OK) {
  const calls = [];
  const fetch = fetchOver((definition) => {
    calls.push(definition);
    return typeof reply === 'function' ? reply(definition) : Promise.resolve(reply);
  });
  return { calls, fetch };
}

const bytes = (...list) => new Uint8Array(list);
const base64 = (list) => Buffer.from(list).toString('base64');

test('request definitions as sent', async () => {
  const cases = [
    ['a URL without init', ['https://a.test/p?q=1'], { url: 'https://a.test/p?q=1', method: 'GET', header: [] }],
    ['a URL object', [new URL('https://a.test')], { url: 'https://a.test/', method: 'GET', header: [] }],
    ['headers sorted, lower-case, combined', ['https://a.test', { headers: [['X-B', '1'], ['x-a', '2'], ['X-B', '3']] }],
      { url: 'https://a.test/', method: 'GET', header: [{ key: 'x-a', value: '2' }, { key: 'x-b', value: '1, 3' }] }],
    ['a POST with text', ['https://a.test', { method: 'POST', body: 'héllo' }],
      { url: 'https://a.test/', method: 'POST', header: [{ key: 'content-type', value: 'text/plain;charset=UTF-8' }], body: { mode: 'raw', raw: 'héllo' } }],
    ['bytes that are not UTF-8', ['https://a.test', { method: 'PUT', body: bytes(0x61, 0xff, 0x00) }],
      { url: 'https://a.test/', method: 'PUT', header: [], body: { mode: 'raw', raw: base64([0x61, 0xff, 0x00]) }, bodyEncoding: 'base64' }],
    ['an empty body is a body', ['https://a.test', { method: 'POST', body: bytes() }],
      { url: 'https://a.test/', method: 'POST', header: [], body: { mode: 'raw', raw: '' } }],
  ];
  for (const [name, args, expected] of cases) {
    const { calls, fetch } = fetchWith();
    await fetch(...args);
    assert.deepEqual(plain(calls[0]), expected, name);
    assert.equal(Object.getPrototypeOf(calls[0]), null, name);
  }
  const { calls, fetch } = fetchWith();
  await fetch(new Request('https://a.test/r', { method: 'DELETE', headers: { A: 'b' } }));
  assert.deepEqual(plain(calls[0]), { url: 'https://a.test/r', method: 'DELETE', header: [{ key: 'a', value: 'b' }] });
});

test('body bytes go as text only when they are exactly that text', () => {
  const cases = [
    [bytes(0x68, 0x69), { mode: 'raw', raw: 'hi' }, undefined],
    [bytes(0xef, 0xbb, 0xbf, 0x68), { mode: 'raw', raw: '\uFEFFh' }, undefined],
    [bytes(0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf), { mode: 'raw', raw: '\uFEFF\uFEFF' }, undefined],
    [bytes(0xc3), { mode: 'raw', raw: base64([0xc3]) }, 'base64'],
    [bytes(0xef, 0xbf, 0xbd), { mode: 'raw', raw: '\uFFFD' }, undefined],
  ];
  for (const [input, body, encoding] of cases) {
    const made = bodyOfBytes(input);
    assert.deepEqual(plain(made.body), body);
    assert.equal(made.encoding, encoding);
  }
  const large = new Uint8Array(70000).map((_, i) => (i % 2 ? 0xff : 0x41));
  assert.equal(bodyOfBytes(large).body.raw, Buffer.from(large).toString('base64'));
});

test('envelopes become standard responses', async () => {
  const cases = [
    ['text', { status: 201, statusText: 'Made', headers: { 'X-A': '1' }, body: 'hi' }, { status: 201, statusText: 'Made', xa: '1', text: 'hi' }],
    ['Base64', { status: 200, statusText: 'OK', headers: {}, body: base64([0x68, 0xc3, 0xa9]), bodyEncoding: 'base64' }, { status: 200, statusText: 'OK', xa: null, text: 'hé' }],
    ['no body status', { status: 204, statusText: 'No Content', headers: {}, body: 'ignored' }, { status: 204, statusText: 'No Content', xa: null, text: '' }],
    ['absent status text', { status: 200, headers: {}, body: 'x' }, { status: 200, statusText: '', xa: null, text: 'x' }],
  ];
  for (const [name, response, expected] of cases) {
    const { fetch } = fetchWith({ ok: true, response, cookies: [] });
    const result = await fetch('https://a.test');
    assert.ok(result instanceof Response, name);
    if (NULL_BODY_STATUSES.includes(response.status)) assert.equal(result.body, null, name);
    assert.deepEqual({ status: result.status, statusText: result.statusText, xa: result.headers.get('x-a'), text: await result.text() }, expected, name);
  }
});

test('failures reject: constructor errors, host failures, yield failures', async () => {
  const ended = new Error('The script has ended');
  const cases = [
    ['bad URL', 'not a url', OK, (e) => e instanceof TypeError],
    ['GET with body', ['https://a.test', { body: 'x' }], OK, (e) => e instanceof TypeError],
    ['host failure', 'https://a.test', { ok: false, error: { message: 'refused by host' } },
      (e) => e instanceof TypeError && e.message === 'refused by host'],
    ['yield failure', 'https://a.test', () => Promise.reject(ended), (e) => e === ended],
    ['status not accepted', 'https://a.test', { ok: true, response: { status: 99, headers: {}, body: '' } }, (e) => e instanceof RangeError],
  ];
  for (const [name, args, reply, check] of cases) {
    const { calls, fetch } = fetchWith(reply);
    const result = fetch(...(Array.isArray(args) ? args : [args]));
    assert.ok(result instanceof Promise, name);
    await assert.rejects(result, check, name);
    if (name === 'bad URL' || name === 'GET with body') assert.equal(calls.length, 0, name);
  }
});

test('replaced globals and planted members do not reach fetch', async () => {
  const saved = { Request: globalThis.Request, Response: globalThis.Response };
  const { calls, fetch } = fetchWith(Object.assign(Object.create(null), { ok: true, response: Object.assign(Object.create(null), { status: 200, headers: Object.create(null) }) }));
  globalThis.Request = function Request() { throw new Error('replaced'); };
  globalThis.Response = function Response() { throw new Error('replaced'); };
  // members the platform's Request init does not read
  Object.prototype.statusText = 'planted';
  Object.prototype.bodyEncoding = 'base64';
  try {
    const result = await fetch('https://a.test');
    assert.deepEqual([result.status, result.statusText, await result.text()], [200, '', '']);
    assert.deepEqual(plain(calls[0]), { url: 'https://a.test/', method: 'GET', header: [] });
  } finally {
    delete Object.prototype.statusText;
    delete Object.prototype.bodyEncoding;
    globalThis.Request = saved.Request;
    globalThis.Response = saved.Response;
  }
});
