import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as chai from 'chai';
import lodash from 'lodash';
import { createZvNamespace, finishZvNamespace } from '../../../js/api/namespace/zv-namespace.js';
import { LEGACY_REZIRED_NAMES } from '../../../js/base/script-globals.js';
import {
  LEGACY_REZIRED_SHIM,
  MAX_RESPONSE_BYTES,
  buildLegacyRezired,
  isLegacyRezired,
} from '../../../js/api/namespace/legacy-shim.js';
import { HTTP_REASONS } from '../../../js/api/response/http-reasons.js';
import { PACKAGE_HIDDEN_NAMES } from '../../../js/packages/user-packages.js';
import { SAFE_POLICY } from '../../../js/guest/run-policy.js';

const rec = (value) => ({ localValue: value, syncValue: '', type: 'string', isEnabled: true });
const REQUEST = { url: 'https://api.test/x', method: 'get', headers: [{ key: 'Accept', value: '*/*' }], queryParams: [] };
const RESPONSE = { status: 200, statusText: 'OK', headers: { 'Content-Type': 'application/json' }, body: '{"ok":true}', time: 12 };

function context(extra = {}) {
  return {
    info: { requestId: 'r1', requestName: 'Get', iteration: 3, iterationCount: 5, entryIndex: 0, totalEntries: 1, collectionId: null },
    environment: { host: rec('api.test') },
    global: { g: rec('1') },
    variables: {},
    iterationData: { row: rec('from-scope') },
    secrets: {},
    hostAllowlist: ['api.test'],
    request: REQUEST,
    ...extra,
  };
}

// A run's zv object, finished, and the legacy surface built over it.
function build({ phase = 'post-response', extra = {}, cookies = [], packages = {}, shim } = {}) {
  const runState = { testResults: [], rawMutations: {}, requestMutations: [] };
  const ctx = context(phase === 'post-response' && !('response' in extra) ? { response: RESPONSE, ...extra } : extra);
  const builders = {
    createExecutionNamespace: (collector, p, location, runRequest, skipRequest) => Object.freeze({
      skipRequest,
      setNextRequest: (target) => { collector.directive = { kind: 'set-next-request', target }; return 'set'; },
    }),
  };
  const cookieBridge = { kind: 'local', list: () => cookies, upsert() {}, remove() {}, clear() {} };
  const zv = createZvNamespace({ runState, libs: { chai, lodash }, context: ctx, phase, builders, cookieBridge });
  finishZvNamespace(zv, { phase, policy: SAFE_POLICY });
  const reported = [];
  const loaded = [];
  const loadPackage = (id) => {
    loaded.push(id);
    if (!(id in packages)) throw new Error(`no package ${id}`);
    return packages[id];
  };
  const legacy = buildLegacyRezired({ zv, context: ctx, emit: (id) => reported.push(id), loadPackage }, shim);
  return { ...legacy, zv, runState, reported, loaded };
}

test('the values: their order, and the response ones only with a response', () => {
  const base = ['tests', 'globals', 'environment', 'data', 'request', 'iteration', 'velkin', 'tv4', 'Backbone', 'cheerio'];
  const withResponse = [...base, 'responseCookies', 'responseHeaders', 'responseTime', 'responseCode', 'responseBody'];
  const cases = [
    ['pre-request', {}, base],
    ['post-response', {}, withResponse],
    ['post-response without a response', { response: undefined }, base],
    ['on-message', {}, base],
  ];
  for (const [name, extra, keys] of cases) {
    const phase = name.split(' ')[0];
    const { values } = build({ phase, extra });
    assert.deepEqual(Object.keys(values), keys, name);
  }
  assert.deepEqual([...LEGACY_REZIRED_NAMES].sort(), [...withResponse].sort());
  for (const name of LEGACY_REZIRED_NAMES) assert.ok(Array.prototype.includes.call(PACKAGE_HIDDEN_NAMES, name), name);
  assert.ok(!LEGACY_REZIRED_SHIM.includes('__KNOWN__') && !LEGACY_REZIRED_SHIM.includes('__REASONS__'));
  assert.ok(LEGACY_REZIRED_SHIM.startsWith('(function (host) {') && LEGACY_REZIRED_SHIM.endsWith('})'));
  const { values } = build({ extra: { info: { iteration: '3' } } });
  assert.equal(values.iteration, 0);
  assert.equal(build().values.iteration, 3);
});

test('each deprecated identifier is reported at its first use only, and nothing after finish', () => {
  const cases = [
    ['tests read twice, globals once', (v) => [v.tests.a, v.tests.b, v.globals.g], ['tests', 'globals']],
    ['a write reports', (v) => { v.environment.x = 1; }, ['environment']],
    ['not reported', (v) => [v.responseTime, v.responseBody, v.iteration, typeof v.velkin, typeof v.tv4, typeof v.cheerio], []],
    ['a symbol-keyed read', (v) => v.data[Symbol.iterator], []],
    ['response values', (v) => [v.responseCode.code, v.responseHeaders.x, v.responseCookies.count()], ['responseCode', 'responseHeaders', 'responseCookies']],
    ['members of the legacy object', (v) => [v.velkin.getEnvironmentVariable('host'), v.velkin.getEnvironmentVariable('host'), v.velkin.setNextRequest], ['velkin.getEnvironmentVariable', 'velkin.setNextRequest']],
    ['members the table lacks', (v) => [v.velkin.nothing, v.velkin.toString], []],
    ['the request', (v) => v.request.url, ['request']],
  ];
  for (const [name, use, reported] of cases) {
    const built = build();
    use(built.values);
    assert.deepEqual(built.reported, reported, name);
  }
  const built = build();
  built.finish();
  void built.values.tests.a;
  void built.values.velkin.setGlobalVariable;
  assert.deepEqual(built.reported, []);
});

test('finish turns the tests object into test results, once', () => {
  const { values, finish, runState } = build();
  const cases = [['false', false, 'expected false to be truthy'], ['one', 1], ['zero', 0, 'expected 0 to be truthy'],
    ['empty', '', 'expected  to be truthy'], ['null', null, 'expected null to be truthy'], ['object', {}]];
  for (const [name, value] of cases) values.tests[name] = value;
  values.tests.one = 'still truthy';
  finish();
  finish();
  assert.deepEqual(runState.testResults, cases.map(([name, , error]) => (error === undefined
    ? { name, status: 'passed' } : { name, status: 'failed', error })));
  const replaced = build();
  replaced.zv.test = (name) => replaced.runState.testResults.push({ name, status: 'mine' });
  replaced.values.tests.t = true;
  replaced.finish();
  assert.deepEqual(replaced.runState.testResults, [{ name: 't', status: 'mine' }]);
});

test('the legacy request is made from the context\'s request rows and body', () => {
  const rows = [
    { key: 'X-One', value: '1' }, { key: 'x-one', value: '2' }, { key: 'Off', value: 'no', disabled: true },
    { key: 'Gone', value: 'no', isEnabled: false }, { key: '', value: 'no' }, null, { key: 'Accept', value: 'json' },
  ];
  const form = [{ key: 'a', value: '' }, { key: 'a', value: '2' }, { key: 'b', value: 'x', disabled: true }, { key: 'c', value: '3' }];
  const request = (fields) => ({ request: { ...REQUEST, ...fields } });
  const cases = [
    ['headers by lower-cased name, repeated ones as a list', request({ headers: rows }), (r) => assert.deepEqual(r.headers, { 'x-one': ['1', '2'], accept: 'json' })],
    ['the context\'s request rows win', { ...request({ headers: rows }), requestRows: { headers: [{ key: 'Row', value: 'r' }] } }, (r) => assert.deepEqual(r.headers, { row: 'r' })],
    ['id, name, method and url', request({ method: 'patch' }), (r) => assert.deepEqual([r.id, r.name, r.method, r.url, r.description], ['r1', 'Get', 'PATCH', 'https://api.test/x', undefined])],
    ['a description text', { ...request({}), requestDescription: 'About' }, (r) => assert.equal(r.description, 'About')],
    ['raw json text', request({ body: { contentType: 'json', raw: '{"a":1}' } }), (r) => assert.equal(r.data, '{"a":1}')],
    ['empty raw', request({ body: { contentType: 'raw', raw: '' } }), (r) => assert.deepEqual(r.data, {})],
    ['url-encoded rows, a repeated key as a list', request({ body: { contentType: 'form', formUrlEncoded: form } }), (r) => assert.deepEqual(r.data, { a: ['', '2'], c: '3' })],
    ['multipart rows', request({ body: { contentType: 'multipart/form-data', formData: form } }), (r) => assert.deepEqual(r.data, { a: ['', '2'], c: '3' })],
    ['the request\'s content type when the body has none', request({ contentType: 'raw', body: { raw: 'text' } }), (r) => assert.equal(r.data, 'text')],
    ['a binary body', request({ body: { contentType: 'binary', binary: '/f' } }), (r) => assert.deepEqual(r.data, {})],
    ['a gRPC request', { request: { url: 'grpc://h', methodPath: 'a/b', metadata: [], message: '{}' } }, (r) => assert.deepEqual(r, {})],
  ];
  for (const [name, extra, check] of cases) {
    try {
      check(build({ phase: 'pre-request', extra }).values.request);
    } catch (error) {
      error.message = `${name}: ${error.message}`;
      throw error;
    }
  }
});

test('responseCode gives the status details with the reason table', () => {
  const teapot = HTTP_REASONS[418];
  const cases = [
    [{ status: 418, statusText: '' }, { name: "I'm a teapot (RFC 2324)", detail: teapot[1], code: 418, standardName: "I'm a teapot (RFC 2324)" }],
    [{ status: 418, statusText: 'Teapot' }, { name: 'Teapot', detail: teapot[1], code: 418, standardName: "I'm a teapot (RFC 2324)" }],
    [{ status: 302, statusText: '' }, { code: 302 }],
    [{ status: 302, statusText: 'Found' }, { name: 'Found', code: 302 }],
    [{ statusCode: 0, statusMessage: 'OK' }, { code: NaN, name: '', detail: '' }],
  ];
  for (const [response, details] of cases) {
    const code = build({ extra: { response } }).values.responseCode;
    assert.deepEqual({ ...code }, details, JSON.stringify(response));
    assert.deepEqual(Object.keys(code), Object.keys(details));
  }
  const codes = Object.keys(HTTP_REASONS).map(Number);
  assert.equal(codes.length, 61);
  for (const missing of [302, 402, 408, 410]) assert.ok(!codes.includes(missing), missing);
  for (const code of codes) {
    const [reason, description] = HTTP_REASONS[code];
    assert.ok(reason.length > 0 && description.length >= 50 && description.length <= 660, `${code}: ${description.length}`);
    assert.ok(/^[\x20-\x7e]+$/.test(description), `${code} is not plain ASCII`);
  }
});

test('responseBody, responseTime and responseHeaders', () => {
  const text = 'h\u00e9llo \ud83d\ude00';
  const base64 = btoa(String.fromCharCode(...new TextEncoder().encode(text)));
  const cases = [
    ['a text body', { body: '{"a":1}' }, '{"a":1}'],
    ['a Base64 body is decoded', { body: base64, bodyEncoding: 'base64' }, text],
    ['a body that is not Base64 stays as received', { body: '%%%', bodyEncoding: 'base64' }, '%%%'],
    ['a size above the cap', { body: 'x', size: MAX_RESPONSE_BYTES + 1 }, undefined],
    ['a size at the cap', { body: 'x', size: MAX_RESPONSE_BYTES }, 'x'],
    ['no text body', { body: null }, undefined],
  ];
  for (const [name, fields, body] of cases) {
    assert.equal(build({ extra: { response: { ...RESPONSE, ...fields } } }).values.responseBody, body, name);
  }
  const times = [[12, 12], ['12', NaN], [undefined, NaN]];
  for (const [time, expected] of times) assert.deepEqual(build({ extra: { response: { ...RESPONSE, time } } }).values.responseTime, expected);

  const headers = [
    ['a copy of the headers', { headers: { A: '1', b: '2' } }, { A: '1', b: '2' }],
    ['header lines, a repeated name keeping its last value', { headerList: [{ key: 'Set-Cookie', value: 'a' }, { key: 'Set-Cookie', value: 'b' }, { key: 'X', value: '1' }] }, { 'Set-Cookie': 'b', X: '1' }],
    ['no headers', { headers: undefined }, {}],
  ];
  for (const [name, fields, map] of headers) {
    assert.deepEqual({ ...build({ extra: { response: { ...RESPONSE, ...fields } } }).values.responseHeaders }, map, name);
  }
});

test('the legacy object sets and reads variables through zv and keeps the snapshots', () => {
  const { values, zv, runState } = build();
  const { velkin } = values;
  const cases = [
    [false, 'false'], [{ toString: () => 'obj' }, 'obj'], [5, '5'], [0, 0], ['', ''], [null, null],
  ];
  for (const [value, stored] of cases) {
    velkin.setEnvironmentVariable('k', value);
    assert.equal(values.environment.k, stored, String(value));
  }
  velkin.setEnvironmentVariable('k', false);
  assert.deepEqual([zv.environment.get('k'), velkin.getEnvironmentVariable('k')], ['false', 'false']);
  velkin.clearEnvironmentVariable('host');
  assert.deepEqual([values.environment.host, zv.environment.has('host')], [undefined, false]);
  velkin.setGlobalVariable('g2', true);
  assert.deepEqual([{ ...values.globals }, zv.globals.get('g2')], [{ g: '1', g2: 'true' }, 'true']);
  velkin.clearGlobalVariables();
  assert.deepEqual([{ ...values.globals }, zv.globals.toObject()], [{}, {}]);
  zv.environment.set('direct', 'x');
  assert.equal(values.environment.direct, undefined);
  assert.equal(velkin.setNextRequest('next'), 'set');
  assert.deepEqual(runState.executionDirective, { kind: 'set-next-request', target: 'next' });
  assert.deepEqual([velkin.getResponseHeader('content-TYPE'), velkin.getResponseHeader('missing')], ['application/json', undefined]);
  assert.deepEqual(Object.keys(velkin), []);
  assert.ok('setNextRequest' in velkin);

  const pre = build({ phase: 'pre-request' }).values;
  assert.deepEqual([pre.velkin.getResponseHeader, pre.velkin.getResponseCookie, 'responseCode' in pre], [undefined, undefined, false]);
  assert.equal(typeof pre.velkin.setEnvironmentVariable, 'function');
});

test('data is the iteration row: the context\'s values, else the iteration scope', () => {
  assert.deepEqual({ ...build().values.data }, { row: 'from-scope' });
  assert.deepEqual({ ...build({ extra: { iterationValues: { a: 1, b: 'x' } } }).values.data }, { a: 1, b: 'x' });
});

test('responseCookies lists the cookies of the request\'s host', () => {
  const { values } = build({ cookies: [{ name: 'a', value: '1' }, { name: 'b', value: '2' }, { name: 'a', value: '3' }] });
  const list = values.responseCookies;
  assert.deepEqual(list.all().map((c) => c.value), ['1', '2', '3']);
  assert.deepEqual([list.count(), list.get('a'), list.has('b'), list.has('z'), list.one('b').value, list.idx(1).name], [3, '1', true, false, '2', 'b']);
  assert.deepEqual(list.toObject(), { a: '3', b: '2' });
  assert.deepEqual([list.map((c) => c.name), list.filter((c) => c.name === 'a').length, list.find((c) => c.value === '2').name], [['a', 'b', 'a'], 2, 'b']);
  const seen = [];
  list.each((c, i) => seen.push(`${i}${c.name}`));
  assert.deepEqual(seen, ['0a', '1b', '2a']);
  assert.equal(list.toJSON().length, 3);
  assert.deepEqual([Object.keys(list), JSON.stringify(list)], [[], JSON.stringify(list.all())]);
  assert.equal(values.velkin.getResponseCookie('b').value, '2');
  assert.equal(build().values.responseCookies.count(), 0);
});

test('tv4, Backbone and cheerio load at their first use, through the script require', () => {
  const tv4 = { validate: () => true };
  const queries = [];
  const cheerio = {
    load(content, options, isDocument) {
      const $ = (selector, scope) => { queries.push([content, isDocument, selector, scope]); return 'selected'; };
      return $;
    },
    version: '1',
  };
  class Model { constructor(a) { this.a = a; } }
  const built = build({ packages: { tv4, backbone: { Model }, cheerio } });
  const { values, loaded, reported } = built;
  assert.deepEqual([typeof values.tv4, typeof values.Backbone, typeof values.cheerio, loaded], ['object', 'object', 'function', []]);
  assert.equal('validate' in values.tv4, true);
  assert.deepEqual(reported, []);
  assert.equal(values.tv4.validate(), true);
  assert.equal(new values.Backbone.Model(1).a, 1);
  assert.equal(values.cheerio('p', 'ctx', '<p>'), 'selected');
  assert.equal(values.cheerio('q'), 'selected');
  values.cheerio.load('<b>');
  values.cheerio.load('<i>', {}, true);
  assert.deepEqual(queries, [['<p>', false, 'p', 'ctx'], ['', false, 'q', undefined]]);
  assert.equal(values.cheerio.version, '1');
  assert.deepEqual(loaded, ['tv4', 'backbone', 'cheerio']);
  assert.deepEqual(reported, ['tv4', 'Backbone', 'cheerio']);

  const failing = build();
  assert.throws(() => failing.values.tv4.validate, /no package tv4/);
  assert.throws(() => failing.values.cheerio('p'), /no package cheerio/);
});

test('keys named __proto__ stay own keys of the legacy objects and pollute nothing', () => {
  const proto = (value) => JSON.parse(`{"__proto__": ${JSON.stringify(value)}}`);
  const { values } = build({
    extra: {
      environment: proto(rec('env')),
      global: proto(rec('glob')),
      iterationValues: proto('row'),
      request: { ...REQUEST, headers: [{ key: '__proto__', value: 'h' }], body: { contentType: 'form', formUrlEncoded: [{ key: '__proto__', value: 'f' }, { key: '__proto__', value: 'g' }] } },
      response: { ...RESPONSE, headers: proto('rh') },
    },
    cookies: [{ name: '__proto__', value: 'c' }],
  });
  const owned = [
    ['environment', values.environment, 'env'],
    ['globals', values.globals, 'glob'],
    ['data', values.data, 'row'],
    ['request headers', values.request.headers, 'h'],
    ['request data', values.request.data, ['f', 'g']],
    ['response headers', values.responseHeaders, 'rh'],
    ['cookies', values.responseCookies.toObject(), 'c'],
  ];
  for (const [name, object, value] of owned) {
    assert.ok(Object.hasOwn(object, '__proto__'), name);
    assert.deepEqual(object.__proto__, value, name);
    assert.equal(Object.getPrototypeOf(object), Object.prototype, name);
  }
  values.velkin.setEnvironmentVariable('__proto__', 'set');
  values.tests.__proto__ = 'test';
  assert.deepEqual([values.environment.__proto__, Object.hasOwn(values.tests, '__proto__')], ['set', true]);
  assert.equal({}.env, undefined);
});

test('the shim uses the built-ins of the bundle, not what a script put in the realm', () => {
  const planted = [];
  const define = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const replace = (target, key, value) => {
    planted.push([target, key, describe(target, key)]);
    define(target, key, { __proto__: null, configurable: true, writable: true, value });
  };
  const boom = () => { throw new Error('replaced built-in called'); };
  let ran = '';
  const trap = (name) => function () { ran += `${name} `; };
  for (const [target, key] of [[globalThis, 'Proxy'], [globalThis, 'Set'], [Math, 'floor'], [JSON, 'parse'], [Object, 'keys'],
    [Object, 'defineProperty'], [Reflect, 'get'], [Reflect, 'apply'], [String.prototype, 'toLowerCase']]) {
    replace(target, key, boom);
  }
  for (const name of ['get', 'set', 'has', 'apply', 'construct']) replace(Object.prototype, name, trap(name));
  for (const name of ['302', 'one', 'name', 'value']) {
    planted.push([Object.prototype, name, undefined]);
    define(Object.prototype, name, { __proto__: null, configurable: true, get: trap(`get ${name}`), set: trap(`set ${name}`) });
  }
  let outcome;
  try {
    const { values, finish, runState, reported } = build({ extra: { response: { ...RESPONSE, status: 302, statusText: '', body: btoa('x'), bodyEncoding: 'base64' } } });
    values.tests.ok = true;
    values.velkin.setEnvironmentVariable('K', 'v');
    outcome = [values.responseCode.code, values.request.headers.accept, values.responseBody, values.environment.K, values.velkin.getResponseHeader('CONTENT-TYPE')];
    finish();
    outcome.push(runState.testResults.length, reported.length);
  } finally {
    for (let i = planted.length - 1; i >= 0; i--) {
      const [target, key, descriptor] = planted[i];
      if (descriptor) define(target, key, descriptor);
      else delete target[key];
    }
  }
  assert.deepEqual(outcome, [302, '*/*', 'x', 'v', 'application/json', 1, 6]);
  assert.equal(ran, '');
});

test('a broken shim source fails the build', () => {
  assert.throws(() => build({ shim: '42' }), { name: 'TypeError', message: 'The legacy Rezired shim did not evaluate to a function' });
  assert.throws(() => build({ shim: '(function (host) { return { values: null, finish() {} }; })' }),
    { name: 'TypeError', message: 'The legacy Rezired shim did not build its surface' });
  const shapes = [
    [{ values: {}, finish() {} }, true],
    [{ values: {}, finish: 1 }, false],
    [{ values: 'x', finish() {} }, false],
    [null, false],
    [Object.create({ values: {}, finish() {} }), false],
  ];
  for (const [value, expected] of shapes) assert.equal(isLegacyRezired(value), expected);
});

test('legacy objects made at their first use answer every operation as ones made at the start, and show the scopes as they began', () => {
  const objects = ['tests', 'globals', 'environment', 'data', 'request', 'velkin', 'responseCookies', 'responseHeaders', 'responseCode'];
  const probe = Symbol('probe');
  // Each operation a script can apply to an object, as a description of what it saw.
  const operations = {
    keys: (o) => Object.keys(o),
    ownKeys: (o) => Reflect.ownKeys(o).map(String),
    spread: (o) => ({ ...o }),
    has: (o) => ['host', 'url', 'code', 'setNextRequest', 'nothing'].map((key) => key in o),
    descriptors: (o) => Reflect.ownKeys(o).map((key) => Object.getOwnPropertyDescriptor(o, key)),
    prototype: (o) => Object.getPrototypeOf(o) === Object.prototype,
    extensible: (o) => Object.isExtensible(o),
    define: (o) => [Reflect.defineProperty(o, 'added', { __proto__: null, value: 1, enumerable: true, configurable: true }), Object.getOwnPropertyDescriptor(o, 'added')],
    remove: (o) => { const [key] = Object.keys(o); return [Reflect.deleteProperty(o, key), Object.keys(o)]; },
    freeze: (o) => { Object.freeze(o); return [Object.isFrozen(o), Reflect.set(o, 'late', 1)]; },
    reprototype: (o) => [Reflect.setPrototypeOf(o, null), Object.getPrototypeOf(o)],
    json: (o) => JSON.stringify(o),
  };
  // Functions of two builds are told apart by kind only.
  const shape = (value) => (typeof value === 'function' ? 'function'
    : Array.isArray(value) ? value.map(shape)
      : value !== null && typeof value === 'object' ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shape(v)]))
        : value);
  const seen = (values, name, operation) => {
    try {
      return { result: shape(operations[operation](values[name])) };
    } catch (error) {
      return { threw: error.constructor.name };
    }
  };
  for (const name of objects) {
    for (const operation of Object.keys(operations)) {
      const fresh = build({ cookies: [{ name: 'a', value: '1' }] });
      const touched = build({ cookies: [{ name: 'a', value: '1' }] });
      void touched.values[name][probe];
      // Planted descriptor fields must not be read into what crosses a trap.
      Object.defineProperty(Object.prototype, 'get', { configurable: true, value: () => 'planted' });
      let first;
      let second;
      try {
        first = seen(fresh.values, name, operation);
        second = seen(touched.values, name, operation);
      } finally {
        delete Object.prototype.get;
      }
      assert.deepEqual(first, second, `${name} ${operation}`);
      assert.equal(first.threw, undefined, `${name} ${operation}: works as on a plain object`);
      assert.deepEqual(fresh.reported, touched.reported, `${name} ${operation}: the same warnings`);
    }
  }
  const { values, zv } = build();
  zv.environment.set('host', 'changed');
  zv.globals.unset('g');
  assert.deepEqual([values.environment.host, values.globals.g], ['api.test', '1'], 'the scopes as the run began');
});

test('the response cookies are taken at their first use, as zv.cookies was made', () => {
  let listed = 0;
  const ctx = context({ response: RESPONSE });
  const cookieBridge = { kind: 'local', list: () => { listed++; return [{ name: 'a', value: '1' }]; }, upsert() {}, remove() {}, clear() {} };
  const runState = { testResults: [], rawMutations: {}, requestMutations: [] };
  const zv = createZvNamespace({ runState, libs: { chai, lodash }, context: ctx, phase: 'post-response', builders: {}, cookieBridge, finishing: { policy: SAFE_POLICY } });
  const { values } = buildLegacyRezired({ zv, context: ctx, emit() {}, loadPackage() {} });
  assert.equal(listed, 0, 'a run that never uses the cookies makes no cookie jar');
  zv.cookies.clear();
  assert.deepEqual([values.responseCookies.all().map((c) => c.name), values.velkin.getResponseCookie('a').value], [['a'], '1']);
  assert.equal(listed, 1);
});

test('the legacy snapshots are the scopes as the execute input gave them, also when the scopes are made after a host write', () => {
  const { values, zv, runState } = build();
  // What a runRequest reply writes before the script first touches a legacy value.
  runState.applyScopeWrites({ environment: { host: { value: 'from-reply', type: 'string' } }, global: { g: null } });
  assert.equal(zv.environment.get('host'), 'from-reply');
  assert.deepEqual([values.environment.host, values.globals.g, values.data.row], ['api.test', '1', 'from-scope']);
});

test('the legacy setters convert a value without calling what a script replaced on a realm prototype', () => {
  class Named { toString() { return 'named'; } }
  // value → what the setters store, as the scopes' own conversion gives it.
  const cases = [
    ['text', 'text'], [5, '5'], [false, 'false'], [true, 'true'], [0, 0], ['', ''], [null, null], [undefined, undefined],
    [[1, [2, 3]], '1,2,3'], [{ a: 1 }, '[object Object]'], [new Named(), 'named'], [Object.create(null), Object.create(null)],
    [new Date(0), new Date(0).toString()], [10n, '10'],
  ];
  const planted = [String.prototype, Number.prototype, Boolean.prototype, Array.prototype, Object.prototype, Date.prototype, BigInt.prototype];
  const seen = [];
  const { values, zv } = build();
  const undo = planted.map((proto) => {
    const saved = Object.getOwnPropertyDescriptor(proto, 'toString');
    Object.defineProperty(proto, 'toString', { configurable: true, writable: true, value() { seen.push(this); return 'planted'; } });
    return () => Object.defineProperty(proto, 'toString', saved);
  });
  const stored = [];
  try {
    for (const [value] of cases) {
      values.velkin.setEnvironmentVariable('k', value);
      values.velkin.setGlobalVariable('k', value);
      stored.push([values.environment.k, zv.globals.get('k')]);
    }
  } finally {
    for (const step of undo) step();
  }
  assert.deepEqual(seen, []);
  assert.deepEqual(stored, cases.map(([, want]) => [want, want === null || want === undefined ? undefined : want]));
});
