// The members of the request object and of its body facade, as scripts see
// them: every own key in order with its kind, flags and function shape, and
// the shared functions behind them, which hold nothing of one object.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as chai from 'chai';
import { buildScriptHttpRequest } from '../../../js/api/request/script-request.js';
import { createScriptUrl } from '../../../js/api/request/script-url.js';
import { createScriptBody } from '../../../js/api/request/request-body.js';
import { createScriptRequestHeaders } from '../../../js/api/request/request-headers.js';

const libs = { chai, createScriptUrl, createScriptBody };

// Each member: "get/set", "get", "value" (a value of that request),
// "method/N" (a method taking N parameters) or "method/*" (an unnamed one
// declaring none, which passes on what it is given).
const REQUEST_MEMBERS = [
  ['url', 'get/set'], ['method', 'get/set'], ['headers', 'value'], ['queryParams', 'value'], ['body', 'get/set'],
  ['addHeader', 'method/1'], ['removeHeader', 'method/2'], ['upsertHeader', 'method/1'], ['id', 'get/set'],
  ['name', 'get/set'], ['description', 'get/set'], ['proxy', 'get/set'], ['certificate', 'get/set'], ['auth', 'get/set'],
  ['authorizeUsing', 'method/2'], ['to', 'get'], ['getHeaders', 'method/1'], ['forEachHeader', 'method/1'],
  ['addQueryParams', 'method/1'], ['removeQueryParams', 'method/1'], ['clone', 'method/0'], ['update', 'method/1'],
  ['size', 'method/0'], ['toJSON', 'method/0'],
];
const BODY_MEMBERS = [
  ['update', 'method/1'], ['mode', 'get/set'], ['raw', 'get/set'], ['disabled', 'get/set'], ['options', 'get/set'],
  ['urlencoded', 'get/set'], ['formdata', 'get/set'], ['graphql', 'get/set'], ['file', 'get'], ['isEmpty', 'method/0'],
  ['toString', 'method/0'], ['valueOf', 'method/0'], ['toJSON', 'method/0'],
];

const HEADER_MEMBERS = [
  ['add', 'method/1'], ['upsert', 'method/1'], ['remove', 'method/2'], ['clear', 'method/0'], ['has', 'method/*'],
  ['get', 'method/1'], ['one', 'method/1'], ['all', 'method/*'], ['count', 'method/0'], ['idx', 'method/*'],
  ['each', 'method/*'], ['eachParent', 'method/*'], ['map', 'method/*'], ['filter', 'method/*'], ['find', 'method/*'],
  ['reduce', 'method/*'], ['indexOf', 'method/1'], ['toObject', 'method/4'], ['toString', 'method/0'],
  ['toJSON', 'method/*'], ['insert', 'method/2'], ['insertAfter', 'method/*'], ['prepend', 'method/*'],
  ['append', 'method/1'], ['populate', 'method/1'], ['repopulate', 'method/1'], ['assimilate', 'method/2'],
  ['contentSize', 'method/0'],
];

const record = (extra = {}) => ({
  url: 'https://api.test/items?q=1',
  method: 'POST',
  headers: [{ key: 'Accept', value: 'a' }],
  queryParams: [{ key: 'q', value: '1' }],
  body: { contentType: 'raw', raw: 'x' },
  ...extra,
});
const details = { id: 'r1', name: 'Get', description: 'd', auth: { type: 'bearer_token', token: 't' } };

function build() {
  const collector = { mutations: [] };
  return { request: buildScriptHttpRequest(record(), libs, details, collector), ops: collector.mutations };
}

// The shape of a member as the table writes it, from its descriptor.
function kindOf(descriptor) {
  if ('get' in descriptor) return descriptor.set === undefined ? 'get' : 'get/set';
  const { value } = descriptor;
  if (typeof value !== 'function') return 'value';
  return value.name === '' && value.length === 0 ? 'method/*' : `method/${value.length}`;
}

function checkMembers(label, object, table, { locked }) {
  const keys = Reflect.ownKeys(object);
  assert.deepEqual(keys, table.map(([key]) => key), `${label}: own keys in order`);
  for (const [key, kind] of table) {
    const descriptor = Object.getOwnPropertyDescriptor(object, key);
    const where = `${label}.${key}`;
    assert.equal(kindOf(descriptor), kind, where);
    assert.equal(descriptor.enumerable, true, where);
    assert.equal(descriptor.configurable, !locked, where);
    if (!('get' in descriptor)) assert.equal(descriptor.writable, !locked, where);
    if (kind.startsWith('method/') && kind !== 'method/*') assert.equal(descriptor.value.name, key, where);
    if ('get' in descriptor) assert.equal(descriptor.get.name, `get ${key}`, where);
    if (descriptor.set !== undefined) assert.equal(descriptor.set.name, `set ${key}`, where);
    for (const fn of [descriptor.get, descriptor.set, descriptor.value]) {
      if (typeof fn === 'function') assert.equal('prototype' in fn, false, `${where}: no constructor`);
    }
  }
}

test('every member of the request, its headers and its body: key order, kind, flags and function shape', () => {
  const { request } = build();
  checkMembers('request', request, REQUEST_MEMBERS, { locked: true });
  checkMembers('request.headers', request.headers, HEADER_MEMBERS, { locked: true });
  checkMembers('request.body', request.body, BODY_MEMBERS, { locked: true });
  const alone = createScriptBody({ entryKind: 'http', body: { contentType: 'raw', raw: 'x' } }, () => {});
  checkMembers('a body made alone', alone, BODY_MEMBERS, { locked: false });
  const { headers } = createScriptRequestHeaders([], () => {});
  checkMembers('headers made alone', headers, HEADER_MEMBERS, { locked: false });
  for (const object of [request, request.headers, request.body, alone, headers]) assert.equal(Object.getPrototypeOf(object), Object.prototype);
  assert.ok(Object.isFrozen(request) && Object.isFrozen(request.headers) && Object.isFrozen(request.body));
  assert.ok(!Object.isFrozen(alone) && !Object.isFrozen(headers));
});

// Each shared function, given something that is not its own kind of object.
function sharedFunctions(object, table) {
  const out = [];
  for (const [key] of table) {
    const { get, set, value } = Object.getOwnPropertyDescriptor(object, key);
    if (get) out.push([`get ${key}`, get, []]);
    if (set) out.push([`set ${key}`, set, ['changed']]);
    if (typeof value === 'function') out.push([key, value, ['a=1', { key: 'X', value: '1' }]]);
  }
  return out;
}

// What toJSON answers for an object that is not its own: the object's own
// enumerable data, methods left out.
const ownDataKeys = (value) => Object.entries(value).filter(([, item]) => typeof item !== 'function').map(([key]) => key);

test('the functions behind the members are shared, frozen, and change nothing for another object: accessors answer undefined, methods throw, toJSON answers its receiver\'s own data', () => {
  const first = build();
  const second = build();
  const tables = [['request', REQUEST_MEMBERS, (r) => r], ['body', BODY_MEMBERS, (r) => r.body]];
  const before = JSON.stringify(first.request);
  for (const [label, table, pick] of tables) {
    const theirs = sharedFunctions(pick(second.request), table);
    const mine = sharedFunctions(pick(first.request), table);
    for (let i = 0; i < mine.length; i++) {
      const [name, fn, args] = mine[i];
      const accessor = name.startsWith('get ') || name.startsWith('set ');
      // the request's accessors are its own (see below)
      if (label === 'request' && accessor) continue;
      assert.equal(fn, theirs[i][1], `${label} ${name}: one function for every object`);
      assert.ok(Object.isFrozen(fn), `${label} ${name}: frozen`);
      // the other table's objects, a plain object and no object at all
      for (const receiver of [{}, undefined, label === 'request' ? first.request.body : first.request]) {
        if (accessor) assert.equal(Reflect.apply(fn, receiver, args), undefined, `${label} ${name}`);
        else if (name === 'toJSON' && receiver !== undefined) assert.deepEqual(Object.keys(Reflect.apply(fn, receiver, args)), ownDataKeys(receiver), `${label} ${name}`);
        else assert.throws(() => Reflect.apply(fn, receiver, args), { name: 'TypeError', message: `${name} must be called on the object it belongs to` }, `${label} ${name}`);
      }
    }
  }
  assert.equal(JSON.stringify(first.request), before);
  assert.deepEqual(first.ops, []);
  // and the request's own calls still record
  first.request.method = 'put';
  first.request.body.raw = 'y';
  assert.deepEqual(first.ops, [
    { kind: 'method-set', method: 'PUT' },
    { kind: 'body-set', body: { mode: 'raw', raw: 'y' } },
  ]);
});

test('the request\'s accessors are its own: they answer and change that request through any receiver', () => {
  const first = build();
  const second = build();
  const proxied = new Proxy(first.request, {});
  const derived = Object.create(first.request);
  for (const [key, kind] of REQUEST_MEMBERS) {
    if (!kind.startsWith('get')) continue;
    const mine = Object.getOwnPropertyDescriptor(first.request, key);
    const theirs = Object.getOwnPropertyDescriptor(second.request, key);
    assert.notEqual(mine.get, theirs.get, `get ${key}: each request's own`);
    if (key === 'to') {
      for (const receiver of [proxied, derived, {}]) assert.equal(typeof Reflect.get(first.request, key, receiver).equal, 'function', key);
      continue;
    }
    for (const receiver of [proxied, derived, {}, undefined]) assert.equal(mine.get.call(receiver), first.request[key], `get ${key}`);
  }
  proxied.method = 'patch';
  derived.name = 'Renamed';
  assert.deepEqual([first.request.method, first.request.name, second.request.method], ['PATCH', 'Renamed', 'POST']);
  assert.deepEqual(first.ops, [{ kind: 'method-set', method: 'PATCH' }]);
  // the methods stay the shared ones: a proxy is not the request they belong to
  assert.throws(() => proxied.getHeaders(), { name: 'TypeError', message: 'getHeaders must be called on the object it belongs to' });
});
