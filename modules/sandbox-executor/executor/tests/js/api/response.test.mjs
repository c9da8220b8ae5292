import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RESPONSE_HEADER_METHODS, ResponseCore, ReziredResponse, responseJson, bytesOf } from '../../../js/api/response/response.js';
import { CookieListImpl } from '../../../js/api/cookies/cookie-list.js';

const response = (definition, options = { headerNames: 'as-received' }) => new ReziredResponse(definition, options);
const PNG = 'iVBORw0KGgo=';

test('status and details follow the sent reason only while its code holds', () => {
  const notFound = response({ code: 404, reason: '' });
  assert.equal(notFound.status, 'Not Found');
  assert.equal(notFound.reason(), 'Not Found');
  assert.deepEqual(notFound.details(), {
    name: 'Not Found', detail: 'The server has no resource at this URL.', code: 404, standardName: 'Not Found',
  });

  const fine = response({ code: 200, reason: 'All Fine' });
  assert.equal(fine.status, 'All Fine');
  assert.deepEqual(fine.details(), { name: 'All Fine', detail: 'The request succeeded.', code: 200, standardName: 'OK' });
  fine.update({ code: 201 });
  assert.equal(fine.status, 'Created');
  assert.equal(fine.details().name, 'Created');

  const odd = response({ code: 299 });
  assert.deepEqual([odd.status, odd.reason(), odd.details()], ['', undefined, { code: 299 }]);
  assert.deepEqual(response({ code: 299, reason: 'Custom' }).details(), { name: 'Custom', code: 299 });
  const kept = response({ code: 299, reason: 'Custom' });
  kept.update({ code: 599 });
  assert.deepEqual([kept.status, kept.details()], ['Custom', { code: 599 }]);
});

test('a response has its id and data members, in order', () => {
  const r = response({ code: 200, body: 'b', responseTime: 5, header: [{ key: 'A', value: '1' }], cookie: [{ name: 'c', value: 'v' }] });
  assert.deepEqual(Object.keys(r), ['id', 'status', 'code', 'body', 'responseTime', 'headers', 'cookies']);
  assert.match(r.id, /^[0-9a-f-]{36}$/);
  assert.throws(() => { 'use strict'; r.id = 'x'; }, TypeError);
  assert.ok(r.cookies instanceof CookieListImpl);
  assert.ok(r instanceof ResponseCore);
  assert.equal(ReziredResponse._rezired_propertyName, 'Response');
  assert.deepEqual(JSON.parse(JSON.stringify(r)), {
    id: r.id, status: 'OK', code: 200, header: [{ key: 'A', value: '1' }], body: 'b', cookie: [{ name: 'c', value: 'v' }], responseTime: 5,
  });
  assert.deepEqual(Object.keys(responseJson(r)), ['id', 'status', 'code', 'header', 'body', 'cookie', 'responseTime']);

  r.update({ code: 500 });
  assert.deepEqual([r.body, r.headers.count(), r.cookies.count(), r.responseTime], ['b', 0, 0, 5]);
});

test('header members follow the naming option and never shadow the facade', () => {
  const header = [
    { key: 'Content-Type', value: 'a' }, { key: 'content-type', value: 'b' }, { key: 'get', value: 'g' },
    { key: '__proto__', value: 'p' }, { key: 'X-One', value: '1' },
  ];
  const lower = response({ header }, { headerNames: 'lower-case' }).headers;
  assert.deepEqual(Object.keys(lower), ['content-type', 'x-one']);
  assert.equal(lower['content-type'], 'b');
  assert.equal(typeof lower.get, 'function');
  assert.equal(lower.get('GET'), 'g');
  assert.equal(Object.getPrototypeOf(lower), Object.prototype);
  const asReceived = response({ header }).headers;
  assert.deepEqual(Object.keys(asReceived), ['Content-Type', 'content-type', 'X-One']);
  assert.equal(asReceived.get('CONTENT-TYPE'), 'b');
  assert.equal(asReceived.count(), 5);
});

// The arguments each header list method is called with below.
const HEADER_METHOD_CALLS = {
  add: [{ key: 'X-New', value: 'n' }], upsert: [{ key: 'accept', value: 'text/plain' }], remove: ['Accept'], clear: [],
  has: ['ACCEPT'], get: ['x-one'], all: [], count: [], idx: [1], indexOf: ['Accept'], each: [(h) => h.key],
  eachParent: [() => {}], map: [(h) => h.key], filter: [(h) => h.key !== 'Accept'], find: [(h) => h.value === '1'],
  reduce: [(acc, h) => acc + h.key, ''], one: ['accept'], toObject: [], toString: [], toJSON: [],
  insert: [{ key: 'Y', value: 'y' }, 'Accept'], insertAfter: [{ key: 'Z', value: 'z' }, 'Accept'],
  prepend: [{ key: 'P', value: 'p' }], append: [{ key: 'Q', value: 'q' }], populate: [[{ key: 'R', value: 'r' }]],
  repopulate: [[{ key: 'S', value: 's' }]], assimilate: [[{ key: 'T', value: 't' }]], contentSize: [],
};

test('every header list method gives the same as its first call as after the rows were read', () => {
  assert.deepEqual(Object.keys(HEADER_METHOD_CALLS).sort(), [...RESPONSE_HEADER_METHODS].sort());
  const header = [{ key: 'Accept', value: 'a' }, { key: 'X-One', value: 1 }, { key: 'accept', value: null }];
  const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
  for (const name of RESPONSE_HEADER_METHODS) {
    const first = response({ header }).headers;
    const read = response({ header }).headers;
    read.count();
    const outcomes = [first, read].map((headers) => {
      const result = headers[name](...HEADER_METHOD_CALLS[name]);
      return { result: plain(result), rows: headers.toJSON(), text: headers.toString() };
    });
    assert.deepEqual(outcomes[0], outcomes[1], name);
  }
});

test('content info, data URI, size and encoding read the headers and the body bytes', () => {
  const png = response({ code: 200, body: PNG, header: [{ key: 'Content-Type', value: 'image/png' }] }, { bodyEncoding: 'base64' });
  assert.equal(png.dataURI(), 'data:image/png;base64, ' + PNG);
  assert.equal(png.contentInfo().fileName, 'response.png');
  assert.equal(png.size().body, 8);

  assert.equal(response({ body: 'hi' }).dataURI(), 'data:text/plain;base64, aGk=');
  assert.equal(response({ body: 'hi', header: [{ key: 'Content-Type', value: '; charset=utf-8' }] }).dataURI(), '');

  const declared = (value) => response({ code: 200, body: 'a longer body', header: [{ key: 'Content-Length', value }] }).size().body;
  assert.equal(declared('12'), 12);
  assert.equal(declared(' 4 '), 4);
  assert.equal(declared('12 bytes'), 13);
  const sized = response({ code: 200, body: '\u20ac', header: [{ key: 'A', value: '1' }] }).size();
  assert.deepEqual(sized, { body: 3, header: 'HTTP/X.X 200 OK\r\n\r\n'.length + 'A: 1\r\n'.length, total: 3 + 25 });
  assert.equal(response({ code: 299 }).size().header, 'HTTP/X.X 299 undefined\r\n\r\n'.length);

  assert.deepEqual(response({ body: 'x', header: [{ key: 'Content-Encoding', value: 'br' }] }).encoding(), { format: 'br', source: 'header' });
  assert.deepEqual(response({ body: 'H4sIAAAA' }, { bodyEncoding: 'base64' }).encoding(), { format: 'gzip', source: 'body' });
  assert.deepEqual(response({ body: 'plain' }).encoding(), { format: undefined, source: undefined });

  const broken = response({ body: '***' }, { bodyEncoding: 'base64' });
  assert.throws(() => broken.size());
  assert.throws(() => broken.encoding());
  broken.update({ body: '***' });
  assert.equal(broken.size().body, 3);
  assert.deepEqual(Array.from(bytesOf('aGk=', 'base64')), [104, 105]);
});

test('json and jsonp parse the body; mime is discontinued', () => {
  assert.deepEqual(response({ body: '\uFEFF{"a":1}' }).json(), { a: 1 });
  assert.throws(() => response({ body: '\uFEFF{}' }).json(undefined, true), { name: 'SyntaxError', message: 'Unexpected byte order mark at the start of the JSON text' });
  assert.deepEqual(response({ body: 'cb({"a":[1]});' }).jsonp(), { a: [1] });
  assert.deepEqual(response({ body: '{"a":1}' }).jsonp(), { a: 1 });
  assert.throws(() => response({ body: 'cb({"a":"x)y"})' }).jsonp(), SyntaxError);
  assert.equal(response({ body: 't' }).text(), 't');
  assert.throws(() => response({}).mime(), { message: '`Response#mime` has been discontinued, use `Response#contentInfo` instead.' });
});

test('a definition counts only its own members', () => {
  const planted = { code: 500, reason: 'Forged', body: 'forged', header: [{ key: 'X', value: '1' }], cookie: [{ name: 'f', value: '1' }], responseTime: 9 };
  const keys = Object.keys(planted);
  for (const key of keys) Object.defineProperty(Object.prototype, key, { value: planted[key], configurable: true, writable: true });
  let seen;
  try {
    const r = response({ code: 200 });
    r.update({ code: 404 });
    seen = [r.status, r.code, r.body, r.responseTime, r.headers.count(), r.cookies.count()];
  } finally {
    for (const key of keys) delete Object.prototype[key];
  }
  assert.deepEqual(seen, ['Not Found', 404, undefined, undefined, 0, 0]);
});
