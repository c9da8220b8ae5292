import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as chai from 'chai';
import {
  bodyDefinitionOf,
  buildScriptGrpcRequest,
  buildScriptHttpRequest,
  buildScriptRequest,
  kvpToRecord,
  sentHeaders,
} from '../../../js/api/request/script-request.js';
import { createScriptUrl } from '../../../js/api/request/script-url.js';
import { createScriptBody } from '../../../js/api/request/request-body.js';
import { isScriptRequest } from '../../../js/api/assertions/script-objects.js';
import { createZvNamespace } from '../../../js/api/namespace/zv-namespace.js';

const libs = { chai, createScriptUrl, createScriptBody };
const plain = (value) => JSON.parse(JSON.stringify(value));

function httpRecord(extra = {}) {
  return {
    url: 'https://api.test/items?q=1',
    method: 'get',
    headers: [{ key: 'Accept', value: 'a' }, { key: 'X-Off', value: 'o', disabled: true }],
    queryParams: [{ key: 'q', value: '1' }],
    body: { contentType: 'json', raw: '{"a":1}' },
    ...extra,
  };
}

function build(extra = {}, details = { id: 'r1', name: 'Get' }) {
  const collector = { mutations: [] };
  const request = buildScriptHttpRequest(httpRecord(extra), libs, details, collector);
  return { request, ops: collector.mutations };
}

function withWarnings(t) {
  const warnings = [];
  t.mock.method(console, 'warn', (message) => warnings.push(message));
  return warnings;
}

test('buildScriptRequest picks the builder by entry type', () => {
  const grpc = { url: 'grpc.test:443', methodPath: 'pkg.Svc/Call', metadata: [{ key: 'm', value: '1' }, { key: 'm', value: '2' }], message: '{}' };
  const cases = [
    ['http', httpRecord(), undefined, (r) => typeof r.clone === 'function'],
    ['graphql', { url: 'https://g.test/', method: 'POST', headers: [], queryParams: [], query: '{a}' }, undefined, (r) => r.body.mode === 'graphql'],
    ['websocket', httpRecord(), undefined, (r) => typeof r.clone === 'function'],
    ['grpc', grpc, { auth: { type: 'bearer_token', token: 't' } }, (r) => r.auth.token === 't' && Object.isFrozen(r.auth)],
    ['grpc', grpc, undefined, (r) => r.auth === null && r.methodPath === 'pkg.Svc/Call'],
  ];
  for (const [entryType, record, grpcContext, check] of cases) {
    const collector = { mutations: [] };
    const request = buildScriptRequest(record, entryType, libs, {}, grpcContext, collector);
    assert.ok(Object.isFrozen(request), entryType);
    assert.ok(check(request), entryType);
    assert.equal(isScriptRequest(request), entryType !== 'grpc', entryType);
    assert.deepEqual(collector.mutations, [], entryType);
  }
});

test('the gRPC request shows its record and serialises without auth', () => {
  const auth = { type: 'api_key', key: 'k', value: 'v', addTo: 'header' };
  const request = buildScriptGrpcRequest({ url: 'u', methodPath: 'p', metadata: [{ key: 'a', value: '1' }, { key: '__proto__', value: 'x' }], message: 'm' }, auth);
  assert.deepEqual(request.metadata, Object.defineProperty({ a: '1' }, '__proto__', { value: 'x', enumerable: true, writable: true, configurable: true }));
  assert.ok(Object.isFrozen(request.metadata));
  assert.notEqual(request.auth, auth);
  assert.deepEqual(request.auth, auth);
  assert.deepEqual(request.toJSON(), { url: 'u', methodPath: 'p', metadata: request.metadata, message: 'm' });
  assert.throws(() => { 'use strict'; request.url = 'x'; }, TypeError);
});

test('row helpers and the body definition', () => {
  const rows = [{ key: 'a', value: '1' }, { key: 'b', value: '2', disabled: true }, { key: 'a', value: '3' }];
  assert.deepEqual(kvpToRecord(rows), { a: '3', b: '2' });
  assert.deepEqual(sentHeaders(rows), { a: '3' });
  assert.deepEqual(kvpToRecord('nope'), {});
  const cases = [
    [undefined, undefined],
    [{ mode: undefined, raw: 'x' }, undefined],
    [{ mode: 'file', file: {} }, undefined],
    [{ disabled: true, options: 'o', raw: 'r', mode: 'raw', graphql: undefined }, { mode: 'raw', raw: 'r', options: 'o', disabled: true }],
  ];
  for (const [facade, want] of cases) assert.deepEqual(bodyDefinitionOf(facade), want, JSON.stringify(facade));
});

test('a script-style sequence of edits is recorded in order', (t) => {
  withWarnings(t);
  const { request, ops } = build({}, { id: 'r1', name: 'Get', auth: { type: 'bearer_token', token: 't' } });
  request.method = 'post';
  request.addHeader({ key: 'X-New', value: 'n' });
  request.headers.upsert({ key: 'accept', value: 'json' });
  request.removeHeader('X-Off');
  request.upsertHeader({ key: 'X-Trace', value: 7 });
  request.url.addQueryParams('page=2');
  request.url.query.remove('q');
  request.body.raw = '{"b":2}';
  request.auth.update({ token: 'u' });
  request.authorizeUsing('basic', { username: 'me', password: 'pw' });
  request.update({ method: null, header: 'H: v' });
  request.id = 'changed';
  request.description = 'text';
  request.proxy = { host: 'proxy.test', port: 3128 };
  assert.deepEqual(ops, [
    { kind: 'method-set', method: 'POST' },
    { kind: 'add', name: 'X-New', value: 'n' },
    { kind: 'upsert', name: 'accept', value: 'json' },
    { kind: 'remove', name: 'X-Off', matchCase: true },
    { kind: 'upsert', name: 'X-Trace', value: '7', matchCase: true },
    { kind: 'query-add', key: 'page', value: '2' },
    { kind: 'query-remove', key: 'q' },
    { kind: 'body-set', body: { mode: 'raw', raw: '{"b":2}', language: 'json' } },
    { kind: 'auth-set', auth: { type: 'bearer_token', token: 'u' } },
    { kind: 'auth-set', auth: { type: 'basic_auth', username: 'me', password: 'pw' } },
    { kind: 'clear' },
    { kind: 'add', name: 'H', value: 'v' },
    { kind: 'method-set', method: 'GET' },
  ]);
  assert.equal(request.url.toString(), 'https://api.test/items?page=2');
  assert.deepEqual(request.getHeaders(), { H: 'v' });
});

test('a script cannot stop recording by replacing members', (t) => {
  withWarnings(t);
  const { request, ops } = build({}, { auth: { type: 'bearer_token', token: 't' } });
  const replacements = [
    () => { request.addHeader = () => {}; },
    () => Object.defineProperty(request, 'method', { value: 'X' }),
    () => { request.headers.add = () => {}; },
    () => { request.body.update = () => {}; },
    () => { request.url.update = () => {}; },
  ];
  for (const replace of replacements) assert.throws(replace, TypeError);
  // Members defined over an instance's inherited ones are not what the request calls.
  Object.defineProperty(request.url, 'update', { value: () => {} });
  Object.defineProperty(request.url, 'toJSON', { value: () => ({}) });
  Object.defineProperty(request.auth, 'use', { value: () => {} });
  Object.defineProperty(request.auth, 'clear', { value: () => {} });
  request.addHeader({ key: 'A', value: '1' });
  request.body = 'x';
  request.update({ url: 'https://other.test/' });
  request.authorizeUsing('bearer', { token: 'z' });
  request.url = request.url;
  assert.deepEqual(ops.map((op) => op.kind), [
    'add', 'body-set', 'query-clear', 'url-set', 'auth-set', 'query-clear', 'url-set',
  ]);
  assert.deepEqual(ops[4], { kind: 'auth-set', auth: { type: 'bearer_token', token: 'z' } });
  assert.deepEqual(ops.at(-1), { kind: 'url-set', url: 'https://other.test/' });
});

test('URL replacement', () => {
  const foreign = {
    toJSON: () => ({ protocol: 'http', host: ['f', 'test'], path: ['p'], query: [{ key: 'z', value: '9', disabled: true }] }),
    getPathWithQuery: () => '/p',
    update() {},
  };
  const cases = [
    ['text', 'https://t.test/x?a=1', 'same',
      [{ kind: 'query-clear' }, { kind: 'query-add', key: 'a', value: '1' }, { kind: 'url-set', url: 'https://t.test/x?a=1' }]],
    ['number', 42, 'same', []],
    ['null', null, 'same', []],
    ['plain object', { host: 'o.test', path: '/p', query: [{ key: 'k', value: null }] }, 'same',
      [{ kind: 'query-clear' }, { kind: 'query-add', key: 'k', value: '' }, { kind: 'url-set', url: 'o.test/p?k' }]],
    ['foreign Url-like', foreign, 'own',
      [{ kind: 'query-clear' }, { kind: 'query-add', key: 'z', value: '9', disabled: true }, { kind: 'url-set', url: 'http://f.test/p' }]],
  ];
  for (const [name, value, readsBack, want] of cases) {
    const { request, ops } = build();
    const own = request.url;
    request.url = value;
    assert.deepEqual(ops, want, name);
    assert.equal(request.url, readsBack === 'same' ? value : own, name);
  }
});

test('a replaced URL value records nothing more and Url members need a Url', () => {
  const { request, ops } = build();
  const own = request.url;
  request.url = 'https://t.test/?a=1';
  ops.length = 0;
  own.addQueryParams('x=1');
  own.host = 'other.test';
  assert.deepEqual(ops, []);
  const members = [
    ['getPathWithQuery', () => request.size()],
    ['addQueryParams', () => request.addQueryParams('a=1')],
    ['removeQueryParams', () => request.removeQueryParams('a')],
    ['update', () => request.update({ url: 'x' })],
  ];
  for (const [member, call] of members) {
    assert.throws(call, { name: 'TypeError', message: `zv.request.url.${member} is not a function` }, member);
  }
  assert.deepEqual(ops, []);
  // Assigning the own Url back makes it current again.
  request.url = own;
  request.addQueryParams('b=2');
  assert.deepEqual(ops.slice(-1), [{ kind: 'query-add', key: 'b', value: '2' }]);
  assert.equal(ops[0].kind, 'query-clear');
});

test('the queryParams snapshot keeps the rows the request was built with', () => {
  const { request } = build();
  request.url.addQueryParams('more=1');
  request.url.query.clear();
  assert.deepEqual(request.queryParams, { q: '1' });
  assert.ok(Object.isFrozen(request.queryParams));
  const rows = buildScriptHttpRequest(httpRecord(), libs, { rows: { queryParams: [{ key: 'shown', value: 's' }], headers: [{ key: 'S', value: 'h' }] } });
  assert.equal(rows.url.toString(), 'https://api.test/items?shown=s');
  assert.deepEqual(rows.queryParams, { q: '1' });
  assert.deepEqual(rows.getHeaders(), { S: 'h' });
});

test('header removal and upsert match names exactly', () => {
  const seed = [{ key: 'x-a', value: '1' }, { key: 'X-A', value: '2' }, { key: 'x-a', value: '3', disabled: true }];
  const cases = [
    ['exact', (r) => r.removeHeader('x-a'), [{ key: 'X-A', value: '2' }], [{ kind: 'remove', name: 'x-a', matchCase: true }]],
    ['no match still records', (r) => r.removeHeader({ key: 'x-A' }), seed, [{ kind: 'remove', name: 'x-A', matchCase: true }]],
    ['ignoreCase', (r) => r.removeHeader('X-a', { ignoreCase: true }), [], [{ kind: 'remove', name: 'X-a' }]],
    ['empty name', (r) => r.removeHeader(''), seed, []],
    ['not a name', (r) => r.removeHeader(5), seed, []],
    ['upsert exact first', (r) => r.upsertHeader({ key: 'X-A', value: null }),
      [seed[0], { key: 'X-A', value: '' }, seed[2]], [{ kind: 'upsert', name: 'X-A', value: '', matchCase: true }]],
    ['upsert keeps disabled', (r) => r.upsertHeader({ key: 'x-a', value: 'v' }),
      [{ key: 'x-a', value: 'v' }, seed[1], seed[2]], [{ kind: 'upsert', name: 'x-a', value: 'v', matchCase: true }]],
    ['upsert appends', (r) => r.upsertHeader({ key: 'X-a', value: 1 }),
      [...seed, { key: 'X-a', value: '1' }], [{ kind: 'upsert', name: 'X-a', value: '1', matchCase: true }]],
    ['upsert ignores', (r) => { r.upsertHeader('A: b'); r.upsertHeader({ key: '' }); r.upsertHeader(null); }, seed, []],
  ];
  for (const [name, act, rows, want] of cases) {
    const { request, ops } = build({ headers: seed });
    act(request);
    assert.deepEqual(request.toJSON().header ?? [], rows, name);
    assert.deepEqual(ops, want, name);
  }
});

test('getHeaders options and forEachHeader', () => {
  const seed = [{ key: 'A', value: '1' }, { key: 'a', value: '2', disabled: true }, { key: '', value: 'e' }];
  const cases = [
    [undefined, { A: '1', a: '2', '': 'e' }],
    [{ ignoreCase: true }, { a: ['1', '2'], '': 'e' }],
    [{ ignoreCase: 1 }, { A: '1', a: '2', '': 'e' }],
    [{ enabled: true, ignoreCase: true, sanitizeKeys: true }, { a: '1' }],
  ];
  for (const [options, want] of cases) {
    const { request } = build({ headers: seed });
    assert.deepEqual(request.getHeaders(options), want, JSON.stringify(options));
  }
  const { request } = build({ headers: seed });
  const seen = [];
  request.forEachHeader((header, owner) => seen.push([String(header), owner === request]));
  assert.deepEqual(seen, [['A: 1', true], ['a: 2', true], [': e', true]]);
});

test('auth: shown forms, assignment and authorizeUsing', (t) => {
  const warnings = withWarnings(t);
  const bearer = { type: 'bearer_token', token: 't' };
  const cases = [
    ['no auth shows noauth', {}, (r) => r.auth.type, 'noauth', []],
    ['inherited has none', { auth: { type: 'inherit' } }, (r) => r.auth, undefined, []],
    ['assigning null records nothing', { auth: bearer }, (r) => { r.auth = null; return r.auth; }, undefined, []],
    ['authorizeUsing(null) records inherit', { auth: bearer }, (r) => { r.authorizeUsing(null); return r.auth; }, undefined,
      [{ kind: 'auth-set', auth: { type: 'inherit' } }]],
    ['object form is one op', {}, (r) => { r.authorizeUsing({ type: 'bearer', token: 'x' }); return r.auth.type; }, 'bearer',
      [{ kind: 'auth-set', auth: { type: 'bearer_token', token: 'x' } }]],
    ['type "type" is ignored', { auth: bearer }, (r) => { r.authorizeUsing('type'); r.authorizeUsing(3); return r.auth.type; }, 'bearer', []],
    ['assigning an auth object', {}, (r) => { r.auth = { type: 'bearer', bearer: [{ key: 'token', value: 'y' }] }; return r.auth.type; }, 'bearer',
      [{ kind: 'auth-set', auth: { type: 'bearer_token', token: 'y' } }]],
    ['noauth records auth-none', { auth: bearer }, (r) => { r.authorizeUsing('noauth'); return r.auth.type; }, 'noauth', [{ kind: 'auth-none' }]],
    ['unsupported type inherits', {}, (r) => { r.authorizeUsing('edgegrid', { a: 1 }); return r.auth; }, undefined,
      [{ kind: 'auth-set', auth: { type: 'inherit' } }]],
  ];
  for (const [name, details, act, want, ops] of cases) {
    const built = build({}, details);
    assert.deepEqual(act(built.request), want, name);
    assert.deepEqual(built.ops, ops, name);
  }
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /edgegrid/);
});

test('a replaced auth object records nothing more', () => {
  const { request, ops } = build({}, { auth: { type: 'bearer_token', token: 't' } });
  const old = request.auth;
  request.auth = { type: 'bearer', bearer: [{ key: 'token', value: 'new' }] };
  ops.length = 0;
  old.update({ token: 'stale' });
  assert.deepEqual(ops, []);
  request.auth.update({ token: 'fresh' });
  assert.deepEqual(ops, [{ kind: 'auth-set', auth: { type: 'bearer_token', token: 'fresh' } }]);
});

test('request size', () => {
  const cases = [
    ['computed', [], { contentType: 'raw', raw: 'h\u00e9' }, { body: 3, source: 'COMPUTED' }],
    ['no body', [], undefined, { body: 0, source: 'COMPUTED' }],
    ['digits then letters', [{ key: 'Content-Length', value: '12abc' }], { contentType: 'raw', raw: 'abcd' }, { body: 4, source: 'COMPUTED' }],
    ['blanks around', [{ key: 'content-length', value: ' 12 ' }], undefined, { body: 12, source: 'CONTENT-LENGTH' }],
    ['exponent', [{ key: 'CONTENT-LENGTH', value: '1e3' }], undefined, { body: 1, source: 'CONTENT-LENGTH' }],
    ['last row wins, disabled too', [{ key: 'Content-Length', value: '5' }, { key: 'Content-Length', value: '7', disabled: true }], undefined,
      { body: 7, source: 'CONTENT-LENGTH' }],
    ['empty', [{ key: 'Content-Length', value: '' }], undefined, { body: 0, source: 'COMPUTED' }],
  ];
  for (const [name, headers, body, want] of cases) {
    const { request } = build({ url: 'https://s.test/p?a=1', method: 'GET', headers, body });
    const line = 'GET /p?a=1 HTTP/X.X\r\n\r\n'.length;
    const headerBytes = headers.filter((h) => !h.disabled).reduce((n, h) => n + `${h.key}: ${h.value}\r\n`.length, 0);
    assert.deepEqual(request.size(), { body: want.body, header: line + headerBytes, total: want.body + line + headerBytes, source: want.source }, name);
  }
});

test('update runs its steps and ignores what it does not take', () => {
  const { request, ops } = build({ body: undefined });
  request.update('nothing');
  request.update({ header: '' });
  assert.deepEqual(ops, []);
  request.update({ url: null, method: 'patch', body: { mode: 'raw', raw: 'r' }, proxy: { host: 'p.test' }, certificate: { name: 'c' } });
  assert.deepEqual(ops, [
    { kind: 'query-clear' }, { kind: 'url-set', url: '' }, { kind: 'method-set', method: 'PATCH' },
    { kind: 'body-set', body: { mode: 'raw', raw: 'r' } },
  ]);
  assert.equal(request.proxy.host, 'p.test');
  assert.equal(request.certificate.name, 'c');
});

test('body assignment creates a missing body and disables on null', () => {
  const cases = [
    ['null without body', undefined, null, { mode: 'none' }],
    ['text without body', undefined, 'x', { mode: 'raw', raw: 'x' }],
    ['undefined with body', { contentType: 'raw', raw: 'x' }, undefined, { mode: 'none' }],
  ];
  for (const [name, body, value, want] of cases) {
    const { request, ops } = build({ body });
    request.body = value;
    assert.deepEqual(ops, [{ kind: 'body-set', body: want }], name);
  }
});

test('description, proxy, certificate, id and name record nothing', () => {
  const details = {
    id: 'r1', name: 'n', description: '# doc', proxy: { host: 'proxy.test', port: 1, username: 'u' },
    certificate: { host: 'c.test', port: 443, format: 'pem', keyPath: '/k', certPath: '/c' },
  };
  const { request, ops } = build({}, details);
  assert.deepEqual(plain(request.description), { content: '# doc', type: 'text/markdown' });
  assert.equal(request.proxy.getProxyUrl(), 'http://u@proxy.test:1');
  assert.equal(request.certificate.cert.src, '/c');
  const cases = [
    ['description', 'plain', (d) => assert.deepEqual(plain(d), { content: 'plain', type: 'text/plain' })],
    ['description', { content: 'c', type: 'text/html' }, (d) => assert.deepEqual(plain(d), { content: 'c', type: 'text/html' })],
    ['description', { content: 'c' }, (d) => assert.equal(d.type, 'text/plain')],
    ['description', 5, (d) => assert.equal(d, undefined)],
    ['proxy', request.proxy, (p) => assert.equal(p.getProxyUrl(), 'http://u@proxy.test:1')],
    ['proxy', 'text', (p) => assert.equal(p, undefined)],
    ['certificate', request.certificate, (c) => assert.equal(c.cert.src, '/c')],
    ['certificate', { name: 'n2' }, (c) => assert.equal(c.name, 'n2')],
    ['certificate', null, (c) => assert.equal(c, undefined)],
    ['id', 'x', (v) => assert.equal(v, 'x')],
    ['name', '', (v) => assert.equal(v, '')],
  ];
  for (const [member, value, check] of cases) {
    request[member] = value;
    check(request[member]);
  }
  assert.deepEqual(ops, []);
});

test('toJSON keys and order', () => {
  const { request } = build({}, { id: '', name: 'n', auth: { type: 'bearer_token', token: 't' }, description: 'd' });
  const json = request.toJSON();
  assert.deepEqual(Object.keys(json), ['name', 'description', 'url', 'header', 'method', 'body', 'auth', 'headers', 'queryParams']);
  assert.deepEqual(json.url.query, [{ key: 'q', value: '1' }]);
  assert.deepEqual(json.headers, { Accept: 'a' });
  assert.equal(json.method, 'get');
  const bare = buildScriptHttpRequest({ url: 'x', method: 'GET', headers: [], queryParams: [] }, libs, { id: 'i' }).toJSON();
  assert.deepEqual(Object.keys(bare), ['id', 'url', 'method', 'body', 'auth', 'headers', 'queryParams']);
  assert.equal(bare.body, undefined);
  assert.deepEqual(plain(bare.auth), { type: 'noauth', noauth: [] });
  request.url = 5;
  assert.equal('url' in request.toJSON(), false);
  request.url = { host: 'h.test' };
  assert.deepEqual(request.toJSON().url.host, ['h', 'test']);
});

test('clone copies the request, records nothing and shares no working state', () => {
  const details = {
    id: 'r1', name: 'n', description: 'd', auth: { type: 'bearer_token', token: 't' },
    proxy: { host: 'proxy.test', port: 1 }, certificate: { host: 'c.test', port: 443, format: 'pfx', pfxPath: '/p' },
  };
  const { request, ops } = build({}, details);
  request.method = 'PUT';
  ops.length = 0;
  const copy = request.clone();
  assert.equal(isScriptRequest(copy), true);
  const same = (a) => {
    const json = plain(a.toJSON());
    json.url = String(a.url);
    return json;
  };
  assert.deepEqual(same(copy), same(request));
  assert.notEqual(copy.certificate, request.certificate);
  copy.method = 'DELETE';
  copy.addHeader({ key: 'C', value: '1' });
  copy.url.addQueryParams('c=1');
  copy.body = 'changed';
  copy.authorizeUsing('basic', { username: 'x' });
  assert.deepEqual(ops, []);
  assert.equal(request.method, 'PUT');
  assert.equal(String(request.url), 'https://api.test/items?q=1');
});

test('clone of a disabled body, and of GraphQL variables', () => {
  const disabled = build().request;
  disabled.body = null;
  assert.equal(disabled.clone().body.disabled, true);
  const empty = build({ body: undefined }).request;
  empty.body = null;
  assert.equal(empty.clone().body.disabled, true);

  const collector = { mutations: [] };
  const graphql = buildScriptHttpRequest({ url: 'https://g.test/', method: 'POST', headers: [], queryParams: [], query: '{a}', variables: { id: 1 } },
    libs, {}, collector);
  const copy = graphql.clone();
  copy.body.graphql.variables.id = 2;
  assert.deepEqual(collector.mutations, []);
  assert.equal(graphql.body.graphql.variables.id, 1);
  graphql.body.graphql.variables.id = 3;
  assert.equal(collector.mutations.length, 1);
});

test('without a collector nothing is recorded and to() asserts on the request', () => {
  const request = buildScriptHttpRequest(httpRecord(), libs, {});
  request.method = 'post';
  request.authorizeUsing('bearer', { token: 'x' });
  assert.equal(request.auth.type, 'bearer');
  request.to.have.header('Accept');
  assert.throws(() => request.to.have.header('Missing'));
});

test('clone of form bodies keeps its rows apart', () => {
  const bodies = [
    { contentType: 'form', formUrlEncoded: [{ key: 'a', value: '1' }] },
    { contentType: 'multipart/form-data', formData: [{ key: 'a', value: '1' }] },
  ];
  for (const body of bodies) {
    const { request, ops } = build({ body });
    const mode = request.body.mode;
    const copy = request.clone();
    copy.body[mode].each((row) => { row.value = '2'; });
    copy.body[mode].add({ key: 'b', value: '3' });
    assert.deepEqual(ops, [], mode);
    assert.deepEqual(plain(request.body[mode]), [{ key: 'a', value: '1' }], mode);
    assert.deepEqual(plain(copy.body[mode]).map((row) => row.value), ['2', '3'], mode);
  }
});

test('through the zv namespace, edits land in the run\'s request mutations', () => {
  const info = { requestId: 'r1', requestName: 'Get', iteration: 0, iterationCount: 1, entryIndex: 0, totalEntries: 1, collectionId: null };
  const base = { info, environment: {}, global: {}, variables: {}, iterationData: {}, secrets: {}, hostAllowlist: [] };
  const cases = [
    ['http', { ...base, request: httpRecord(), sentAuth: { type: 'bearer_token', token: 's' }, auth: { type: 'basic_auth', username: 'u', password: 'p' } },
      (zv) => { zv.request.auth.update({ token: 'n' }); zv.request.method = 'head'; },
      [{ kind: 'auth-set', auth: { type: 'bearer_token', token: 'n' } }, { kind: 'method-set', method: 'HEAD' }]],
    ['grpc', { ...base, request: { url: 'g', methodPath: 'p', metadata: [], message: '' }, auth: { type: 'bearer_token', token: 't' } },
      (zv) => assert.equal(zv.request.auth.token, 't'), []],
  ];
  for (const [entryType, context, act, want] of cases) {
    const runState = {};
    const zv = createZvNamespace({ runState, libs, context, phase: 'pre-request', entryType, builders: { buildScriptRequest } });
    assert.equal(zv.request.id ?? 'r1', 'r1', entryType);
    act(zv);
    assert.deepEqual(runState.requestMutations, want, entryType);
  }
});
