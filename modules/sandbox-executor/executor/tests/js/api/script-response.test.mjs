import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as chai from 'chai';
import lodash from 'lodash';
import Ajv from 'ajv';
import Handlebars from 'handlebars';
import {
  HttpScriptResponse,
  buildEmptyScriptResponse,
  buildScriptResponse,
  cookieInitOf,
} from '../../../js/api/response/script-response.js';
import { ResponseCore } from '../../../js/api/response/response.js';
import { outcome } from './failure-outcome.mjs';

const libs = { chai, lodash, ajv: Ajv, handlebars: Handlebars };
const record = (extra = {}) => ({ status: 200, statusText: 'OK', headers: {}, body: '', time: 12, ...extra });
const http = (extra) => buildScriptResponse(record(extra), libs, 'http');


test('every entry type but gRPC gets the HTTP response', () => {
  const grpc = { statusCode: 0, statusMessage: 'OK', metadata: {}, trailers: {}, messages: [], responseTime: 1 };
  const cases = [
    ['http', record(), true],
    ['graphql', record(), true],
    ['websocket', record(), true],
    [undefined, record(), true],
    ['grpc', grpc, false],
  ];
  for (const [entryType, received, isHttp] of cases) {
    const response = buildScriptResponse(received, libs, entryType);
    assert.equal(response instanceof HttpScriptResponse, isHttp, String(entryType));
    assert.equal(response instanceof ResponseCore, isHttp, String(entryType));
    assert.equal(Object.isFrozen(response), !isHttp, String(entryType));
  }
});

test('an HTTP response adds its members after the base ones, each of its kind', () => {
  const r = http({ bodyEncoding: 'base64', body: 'AAEC' });
  assert.deepEqual(Object.keys(r), [
    'id', 'status', 'code', 'body', 'responseTime', 'headers', 'cookies',
    'statusText', 'responseSize', 'bodyEncoding', 'time', 'to',
  ]);
  assert.deepEqual(Object.keys(http()).filter((k) => k === 'bodyEncoding'), []);
  const to = Object.getOwnPropertyDescriptor(r, 'to');
  assert.equal(typeof to.get, 'function');
  assert.deepEqual([to.enumerable, to.configurable], [true, false]);
  const stream = Object.getOwnPropertyDescriptor(r, 'stream');
  assert.deepEqual([typeof stream.get, typeof stream.set, stream.enumerable, stream.configurable], ['function', 'function', false, false]);
  for (const name of ['statusText', 'responseSize', 'bodyEncoding', 'time']) {
    const d = Object.getOwnPropertyDescriptor(r, name);
    assert.deepEqual([d.writable, d.enumerable], [true, true], name);
  }
  assert.deepEqual([r.code, r.status, r.statusText, r.time, r.responseTime], [200, 'OK', 'OK', 12, 12]);
  assert.ok(Object.isFrozen(HttpScriptResponse.prototype));
});

test('responseSize counts the body bytes as received', () => {
  const cases = [
    ['plain text', { body: 'abc' }, 3],
    ['UTF-8 text', { body: 'é€' }, 5],
    ['Base64', { body: 'AAECAw==', bodyEncoding: 'base64' }, 4],
    ['another encoding reads the body as text', { body: 'AAEC', bodyEncoding: 'hex' }, 4],
    ['no body', { body: undefined }, 0],
    // the host's claim is wrong: the response still builds
    ['invalid Base64', { body: 'not base64!', bodyEncoding: 'base64' }, 11],
  ];
  for (const [name, extra, size] of cases) assert.equal(http(extra).responseSize, size, name);
});

test('the empty post-response response', () => {
  const r = buildEmptyScriptResponse(libs);
  assert.ok(r instanceof HttpScriptResponse);
  assert.deepEqual([r.code, r.status, r.body, r.responseSize, r.time, r.statusText], [0, '', '', 0, 0, '']);
  assert.equal(r.headers.count(), 0);
  assert.equal(r.stream.length, 0);
  assert.deepEqual(JSON.parse(JSON.stringify(r)), {
    status: 0, statusText: '', headers: {}, body: '', time: 0, id: r.id, code: 0, header: [], cookie: [], responseTime: 0,
  });
});

test('a Base64 body: stream holds the decoded bytes, text() the text as received', () => {
  const r = http({ body: 'AAEC/w==', bodyEncoding: 'base64', headers: { 'Content-Type': 'image/png' } });
  assert.equal(r.text(), 'AAEC/w==');
  assert.ok(Buffer.isBuffer(r.stream));
  assert.deepEqual([...r.stream], [0, 1, 2, 255]);
  assert.equal(r.size().body, 4);
  assert.deepEqual([...http({ body: 'hé' }).stream], [0x68, 0xc3, 0xa9]);
  assert.notEqual(r.stream, r.stream, 'each read is a new buffer');
});

test('stream keeps what a script assigns unless it is null or undefined', () => {
  const r = http({ body: 'ab' });
  const cases = [['text', 'mine', 'mine'], ['object', { a: 1 }, { a: 1 }], ['null', null, 'ab'], ['undefined', undefined, 'ab']];
  for (const [name, value, read] of cases) {
    r.stream = value;
    const got = Buffer.isBuffer(r.stream) ? r.stream.toString('utf8') : r.stream;
    assert.deepEqual(got, read, name);
  }
  assert.ok(!Object.keys(r).includes('stream'));
  assert.ok(!('stream' in JSON.parse(JSON.stringify(r))));
});

test('header rows come from headerList when given, else from headers', () => {
  const listed = http({
    headers: { 'X-A': '2' },
    headerList: [{ key: 'X-A', value: '1', extra: true }, { key: 'X-A', value: '2' }, null, { key: 'Set-Cookie', value: 'c=1' }],
  });
  assert.deepEqual(listed.headers.toJSON(), [{ key: 'X-A', value: '1' }, { key: 'X-A', value: '2' }, { key: 'Set-Cookie', value: 'c=1' }]);
  assert.equal(listed.headers['X-A'], '2');

  const plain = http({ headers: { 'Content-Type': 'text/html', 'content-length': '3' } });
  assert.deepEqual(Object.keys(plain.headers), ['Content-Type', 'content-length'], 'names as received');
  assert.equal(plain.headers.get('CONTENT-TYPE'), 'text/html');

  const hostile = JSON.parse('{"__proto__": "x", "get": "g", "A": "1"}');
  const odd = http({ headers: hostile });
  assert.equal(Object.getPrototypeOf(odd.headers), Object.prototype);
  assert.equal(odd.headers.get('get'), 'g');
  assert.equal(odd.headers.get('__proto__'), 'x');
});

test('cookieInitOf keeps set flags and an absolute expiry only', () => {
  const base = { name: 'n', value: 'v', domain: 'a.test', path: '/' };
  const cases = [
    ['flags set', { ...base, secure: true, httpOnly: true, expiry: { type: 'session' } },
      { name: 'n', value: 'v', domain: 'a.test', path: '/', secure: true, httpOnly: true }],
    ['flags false', { ...base, secure: false, httpOnly: false, hostOnly: true, maxAge: 5, expiry: { type: 'session' } },
      { name: 'n', value: 'v', domain: 'a.test', path: '/', secure: undefined, httpOnly: undefined }],
    ['absolute expiry', { name: 'n', value: 'v', expiry: { type: 'absolute', date: '2030-01-01T00:00:00.000Z' } },
      { name: 'n', value: 'v', domain: undefined, path: undefined, secure: undefined, httpOnly: undefined, expires: '2030-01-01T00:00:00.000Z' }],
  ];
  for (const [name, snapshot, init] of cases) assert.deepEqual(cookieInitOf(snapshot), init, name);

  const r = http({ cookies: [{ ...base, secure: true, expiry: { type: 'absolute', date: '2030-01-01T00:00:00.000Z' } }, 7] });
  assert.equal(r.cookies.count(), 1);
  const cookie = r.cookies.one('n');
  assert.deepEqual([cookie.secure, cookie.httpOnly, cookie.domain, cookie.expires.toISOString()], [true, undefined, 'a.test', '2030-01-01T00:00:00.000Z']);
  assert.equal(http().cookies.count(), 0);
});

test('toJSON gives the record as received, then the base JSON members', () => {
  const headers = { 'Content-Type': 'text/plain' };
  const r = http({ status: 201, statusText: '', headers, headerList: [{ key: 'Content-Type', value: 'text/plain' }], body: 'QQ==', bodyEncoding: 'base64', time: 4, size: 99 });
  const json = r.toJSON();
  assert.deepEqual(Object.keys(json), ['status', 'statusText', 'headers', 'body', 'bodyEncoding', 'time', 'id', 'code', 'header', 'cookie', 'responseTime']);
  assert.deepEqual(json, {
    status: 201, statusText: '', headers, body: 'QQ==', bodyEncoding: 'base64', time: 4,
    id: r.id, code: 201, header: [{ key: 'Content-Type', value: 'text/plain' }], cookie: [], responseTime: 4,
  });
  json.headers.X = 'changed';
  assert.equal(r.toJSON().headers.X, undefined, 'the JSON form is a copy');
  assert.equal(r.status, 'Created', 'the member is the reason text, the JSON one the number');
});

test('to is chai expect with the response vocabulary', () => {
  const r = http({ status: 404, statusText: 'Not Found', headers: { 'Content-Type': 'application/json' }, body: '{"a":1}' });
  const cases = [
    [() => r.to.have.status(404), null],
    [() => r.to.be.notFound, null],
    [() => r.to.have.jsonBody('a', 1), null],
    [() => r.to.have.status(200), 'AssertionError'],
    [() => r.to.not.have.status(404), 'AssertionError'],
  ];
  for (const [fn, failure] of cases) assert.equal(outcome(fn)?.[0] ?? null, failure, fn.toString());
  assert.throws(() => buildEmptyScriptResponse({}).to, TypeError);
});
