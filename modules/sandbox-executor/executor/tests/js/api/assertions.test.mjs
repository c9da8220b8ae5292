import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as chai from 'chai';
import lodash from 'lodash';
import Ajv from 'ajv';
import { reziredExpect, reziredAssertions } from '../../../js/api/assertions/assertions.js';
import { HttpVocabulary, NAMED_STATUSES, STATUS_CLASSES } from '../../../js/api/assertions/http-vocabulary.js';
import { markScriptRequest, isScriptRequest } from '../../../js/api/assertions/script-objects.js';
import { ReziredResponse } from '../../../js/api/response/response.js';
import { createScriptRequestHeaders } from '../../../js/api/request/request-headers.js';

const libs = { chai, lodash, ajv: Ajv };
const expect = reziredExpect(libs);
const response = (definition) => new ReziredResponse({ code: 200, ...definition }, { headerNames: 'as-received' });

// Runs an assertion; returns null when it passes, else [error class name, message].
function outcome(fn) {
  try {
    fn();
    return null;
  } catch (error) {
    return [error.constructor.name, error.message];
  }
}
const failed = (message) => ['AssertionError', message];

test('the plugin installs once per chai and needs a chai with plugins', () => {
  assert.equal(reziredExpect(libs), chai.expect);
  let uses = 0;
  const counted = { ...libs, chai: { expect: chai.expect, Assertion: chai.Assertion, use: (fn) => { uses++; return chai.use(fn); } } };
  reziredExpect(counted);
  assert.equal(uses, 0);
  for (const bad of [undefined, {}, { expect() {}, use() {} }]) {
    assert.throws(() => reziredExpect({ ...libs, chai: bad }), { name: 'TypeError', message: 'The chai library lacks its plugin interface' });
  }
  assert.equal(typeof reziredAssertions(libs), 'function');
});

test('status vocabulary', () => {
  const cases = [
    ['ok with reason ok', () => expect(response({ reason: 'ok' })).to.be.ok, null],
    ['status is exact', () => expect(response({ reason: 'ok' })).to.have.status('OK'),
      failed("expected response to have status reason 'OK' but got 'ok'")],
    ['status code', () => expect(response({ code: 201 })).to.have.status(201), null],
    ['statusCode text', () => expect(response({ code: 201 })).to.have.statusCode('201'), null],
    ['statusReason compares texts', () => expect(response({ code: 404 })).to.have.statusReason({ toString: () => 'Not Found', valueOf: () => 404 }), null],
    ['statusReason', () => expect(response({ code: 404 })).to.have.statusReason('not found'),
      failed("expected response to have status reason 'not found' but got 'Not Found'")],
    ['unauthorised accepts both spellings', () => expect(response({ code: 401, reason: 'Unauthorised' })).to.be.unauthorised, null],
    ['unauthorized accepts one', () => expect(response({ code: 401, reason: 'Unauthorised' })).to.be.unauthorized,
      failed("expected response to have status reason 'UNAUTHORIZED' but got 'Unauthorised'")],
    ['named status checks the code', () => expect(response({ code: 200, reason: 'Not Found' })).to.be.notFound,
      failed('expected response to have status code 404 but got 200')],
    ['not.notFound fails on the reason alone', () => expect(response({ code: 200, reason: 'Not Found' })).to.not.be.notFound,
      failed("expected response to not have status reason 'Not Found'")],
    ['truthy value', () => expect(1).to.be.ok, null],
    ['falsy value', () => expect(0).to.be.ok, failed('expected +0 to be truthy')],
    ['class 2 on 204', () => expect(response({ code: 204 })).to.have.statusCodeClass(2), null],
    ['success on 302', () => expect(response({ code: 302 })).to.be.success, failed('expected response code to be 2XX but found 302')],
    ['error on 404', () => expect(response({ code: 404 })).to.be.error, null],
    ['error on 503', () => expect(response({ code: 503 })).to.be.error, null],
    ['error on 302', () => expect(response({ code: 302 })).to.be.error, failed('expected response code to be 4XX or 5XX but found 302')],
    ['not.clientError on 404', () => expect(response({ code: 404 })).to.not.be.clientError, failed('expected response code to not be 4XX')],
    ['a plain object is no response', () => expect({ code: 200 }).to.have.status(200),
      failed('expecting a rezired response object but got { code: 200 }')],
    ['not does not excuse a non-response', () => expect('x').to.not.be.success, failed("expecting a rezired response object but got 'x'")],
  ];
  for (const [name, fn, expected] of cases) assert.deepEqual(outcome(fn), expected, name);
  const noCode = response({});
  noCode.code = '200';
  assert.deepEqual(outcome(() => expect(noCode).to.be.success)[0], 'AssertionError');
  assert.match(outcome(() => expect(noCode).to.be.success)[1], /to have a numeric code$/);
});

test('headers of responses and registered requests', () => {
  const r = response({ header: [{ key: 'Content-Type', value: 'a' }, { key: 'content-type', value: 'b' }] });
  const { headers } = createScriptRequestHeaders([{ key: 'X-Req', value: '1' }], () => {});
  const request = markScriptRequest(Object.freeze({ headers }));
  const cases = [
    ['present', () => expect(r).to.have.header('CONTENT-TYPE'), null],
    ['last value', () => expect(r).to.have.header('content-type', 'b'), null],
    ['wrong value', () => expect(r).to.have.header('content-type', 'a'), failed("expected 'content-type' response header to be 'a' but got 'b'")],
    ['absent', () => expect(r).to.have.header('X-Nope'), failed("expected response to have header with key 'X-Nope'")],
    ['absent with a value', () => expect(r).to.have.header('X-Nope', 'v'),
      ['TypeError', 'Header "X-Nope" is not in the response, so its value cannot be checked.']],
    ['not, absent with a value', () => expect(r).to.not.have.header('X-Nope', 'v'),
      ['TypeError', 'Header "X-Nope" is not in the response, so its value cannot be checked.']],
    ['not, other value', () => expect(r).to.not.have.header('content-type', 'a'), null],
    ['request header', () => expect(request).to.have.header('x-req', '1'), null],
    ['request absent', () => expect(request).to.have.header('Y'), failed("expected request to have header with key 'Y'")],
    ['neither', () => expect({ headers: 1 }).to.have.header('x-req'),
      failed('expecting a rezired request or response object but got { headers: 1 }')],
    ['no header list', () => expect(markScriptRequest({ headers: 'x' })).to.have.header('x-req'),
      failed("expected { headers: 'x' } to have headers")],
  ];
  for (const [name, fn, expected] of cases) assert.deepEqual(outcome(fn), expected, name);
});

test('request and response recognition', () => {
  function Base() {}
  Base._rezired_propertyName = 'Request';
  function Derived() {}
  Derived.super_ = Base;
  Base.super_ = Derived; // a loop ends the walk
  function Lone() {}
  Lone.super_ = Lone;
  assert.equal(isScriptRequest(new Derived()), true);
  assert.equal(isScriptRequest(new Lone()), false);
  const cases = [
    [() => expect(new Derived()).to.be.reziredRequest, null],
    [() => expect(response({})).to.be.reziredResponse, null],
    [() => expect(response({})).to.be.reziredRequestOrResponse, null],
    [() => expect({}).to.be.reziredRequest, failed('expecting a rezired request object but got {}')],
    [() => expect(response({})).to.not.be.reziredResponse, failed('not expecting a rezired response object')],
  ];
  for (const [fn, expected] of cases) assert.deepEqual(outcome(fn), expected, fn.toString());
});

test('recognition reads the constructor chain from own data: a planted accessor is never called', () => {
  class Request {
    static _rezired_propertyName = 'Request';
  }
  class Subclass extends Request {}
  const seen = [];
  const accessor = (name) => ({ configurable: true, get() { seen.push([name, this]); return Request; } });
  const targets = [
    ['a plain object', {}, false],
    ['an instance of a marked class', new Request(), true],
    ['an instance of its subclass (the mark inherited)', new Subclass(), true],
    ['a response', response({ body: '{}' }), false],
  ];
  Object.defineProperty(Object.prototype, 'constructor', accessor('constructor'));
  Object.defineProperty(Function.prototype, '_rezired_propertyName', accessor('mark'));
  try {
    for (const [name, target, request] of targets) {
      assert.equal(isScriptRequest(target), request, name);
      assert.equal(outcome(() => expect(target).to.have.jsonSchema({ type: 'object' })), null, name);
    }
  } finally {
    Object.defineProperty(Object.prototype, 'constructor', { value: Object, writable: true, configurable: true, enumerable: false });
    delete Function.prototype._rezired_propertyName;
  }
  assert.deepEqual(seen, []);
});

test('the library functions are those of the record when it was first used, not the shared objects\' later members', () => {
  const shared = { ...lodash, isEqual: lodash.isEqual, get: lodash.get, has: lodash.has };
  const taken = { ...libs, lodash: shared, ajv: class extends Ajv {} };
  const check = reziredAssertions(taken);
  const plugged = { Assertion: class {}, AssertionError: Error };
  const added = {};
  plugged.Assertion.addProperty = () => {};
  plugged.Assertion.addChainableMethod = () => {};
  plugged.Assertion.addMethod = (name, fn) => { added[name] = fn; };
  check(plugged, { flag: (self) => self.target, inspect: String });
  shared.isEqual = () => true;
  shared.has = () => true;
  shared.get = () => 1;
  taken.ajv.prototype.validate = () => true;
  taken.ajv.prototype.compile = () => () => true;
  const target = (body) => ({ target: response({ body }), assert(ok, message) { if (!ok) throw new Error(message); } });
  const failures = [
    ['body', () => added.body.call(target('{"a":1}'), { a: 2 })],
    ['jsonBody', () => added.jsonBody.call(target('{"a":1}'), 'b')],
    ['jsonBody with a value', () => added.jsonBody.call(target('{"a":1}'), 'a', 2)],
    ['jsonSchema', () => added.jsonSchema.call(target('{"a":1}'), { type: 'object', required: ['b'] })],
  ];
  for (const [name, fn] of failures) assert.throws(fn, Error, name);
});

test('body, JSON body, response time and size', () => {
  const json = response({ body: '{"a":{"b":1}}', responseTime: 150 });
  const cases = [
    ['withBody', () => expect(json).to.have.withBody, null],
    ['empty body', () => expect(response({ body: '' })).to.have.body(), failed('expected response to have content in body')],
    ['json', () => expect(json).to.be.json, null],
    ['invalid json', () => expect(response({ body: 'x' })).to.be.json,
      failed('expected response body to be a valid json but got error SyntaxError: ' + (() => { try { JSON.parse('x'); } catch (e) { return e.message; } })())],
    ['body regexp', () => expect(response({ body: 'all ok' })).to.have.body(/ok/), null],
    ['body object', () => expect(json).to.have.body({ a: { b: 1 } }), null],
    ['body object differs', () => expect(json).to.have.body({ a: 2 }), failed('expected response body json to equal { a: 2 } but got { a: { b: 1 } }')],
    ['body text', () => expect(response({ body: 'x' })).to.have.body('y'), failed("expected response body to equal 'y' but got 'x'")],
    ['jsonBody path value', () => expect(json).to.have.jsonBody('a.b', 1), null],
    ['jsonBody wrong value', () => expect(json).to.have.jsonBody('a.b', 2), failed('expected response body json at "a.b" to contain 2 but got 1')],
    ['jsonBody missing path', () => expect(json).to.have.jsonBody('a.c'), failed("expected { a: { b: 1 } } in response to contain property 'a.c'")],
    ['jsonBody non-text path', () => expect(response({ body: 'x' })).to.have.jsonBody(42), null],
    ['responseTime below', () => expect(json).to.have.responseTime.below(200), null],
    ['responseTime above', () => expect(json).to.have.responseTime.above(200), failed('expected 150 to be above 200')],
    ['responseTime()', () => expect(json).to.have.responseTime(), null],
    ['responseTime(n)', () => expect(json).to.have.responseTime(5), failed('expected response response time to equal 5 but got 150')],
    ['no responseTime', () => expect(response({})).to.have.responseTime(), failed('expected response to have a valid response time but got undefined')],
    ['responseSize', () => expect(response({ body: 'abc' })).to.have.responseSize('HTTP/X.X 200 OK\r\n\r\n'.length + 3), null],
    ['responseSize below', () => expect(response({ body: 'abc' })).to.have.responseSize.below(10), failed('expected 22 to be below 10')],
  ];
  for (const [name, fn, expected] of cases) assert.deepEqual(outcome(fn), expected, name);
  const timeless = response({});
  delete timeless.responseTime;
  assert.match(outcome(() => expect(timeless).to.have.responseTime())[1], /to have a responseTime$/);
});

test('jsonSchema validates responses by their body and other values themselves', () => {
  const schema = { type: 'object', required: ['a'], properties: { a: { type: 'string' } } };
  const draft4 = { $schema: 'http://json-schema.org/draft-04/schema#', type: 'object' };
  const cases = [
    ['value passes', () => expect({ a: 'x' }).to.have.jsonSchema(schema), null],
    ['value fails', () => expect({ a: 1 }).to.have.jsonSchema(schema),
      failed('expected data to satisfy schema but found following errors: \ndata/a must be string')],
    ['all errors', () => expect({}).to.have.jsonSchema({ ...schema, required: ['a', 'b'] }),
      failed("expected data to satisfy schema but found following errors: \ndata must have required property 'a', data must have required property 'b'")],
    ['response body', () => expect(response({ body: '{"a":"x"}' })).to.have.jsonSchema(schema), null],
    ['negated', () => expect({ a: 'x' }).to.not.have.jsonSchema(schema), failed('expected data to not satisfy schema')],
    ['options reach ajv', () => expect({ a: 'x' }).to.have.jsonSchema({ type: 'object', foo: 1 }, { strict: false }), null],
    ['schema must be an object', () => expect({}).to.have.jsonSchema('x'), failed("expected 'x' to be an object")],
    // a schema ajv cannot compile fails the assertion, also when negated
    ['draft-04 schema', () => expect({}).to.have.jsonSchema(draft4),
      failed('expected data to satisfy schema but found following errors: \nError: no schema with key or ref "http://json-schema.org/draft-04/schema#"')],
    ['negated draft-04 schema', () => expect({}).to.not.have.jsonSchema(draft4),
      failed('expected data to satisfy schema but found following errors: \nError: no schema with key or ref "http://json-schema.org/draft-04/schema#"')],
  ];
  for (const [name, fn, expected] of cases) assert.deepEqual(outcome(fn), expected, name);
  assert.throws(() => expect(response({ body: 'x' })).to.have.jsonSchema(schema), SyntaxError);
});

test('jsonSchema refuses a validator that did not load', () => {
  // the real chai's Assertion carries the plugin already, so this runs it on a minimal stand-in
  const methods = {};
  class StandIn {
    constructor(target) {
      this.target = target;
      this.to = { be: { an() {} } };
    }
    static addProperty() {}
    static addChainableMethod() {}
    static addMethod(name, fn) { methods[name] = fn; }
  }
  for (const ajv of [function NotAjv() {}, undefined]) {
    reziredAssertions({ ...libs, ajv })(
      { Assertion: StandIn, AssertionError: Error },
      { flag: (self) => self.target, inspect: String },
    );
    assert.throws(() => methods.jsonSchema.call(new StandIn({ a: 1 }), {}), {
      name: 'TypeError', message: 'The JSON schema validator did not load',
    });
  }
});

test('the plugin registers every member as the kind it has, in group order, and puts nothing on chai\'s objects', () => {
  const registered = [];
  const record = (kind) => (name, ...functions) => {
    registered.push([kind, name, functions.map((fn) => fn.length)]);
  };
  class Assertion {
    static addProperty = record('property');
    static addMethod = record('method');
    static addChainableMethod = record('chainable');
  }
  const plugged = { Assertion, AssertionError: Error };
  const utils = { flag: () => {}, inspect: String };
  const holders = [plugged, Assertion, Assertion.prototype, utils];
  const keysBefore = holders.map((holder) => Reflect.ownKeys(holder));
  reziredAssertions(libs)(plugged, utils);
  assert.deepEqual(holders.map((holder) => Reflect.ownKeys(holder)), keysBefore);

  const property = (name) => ['property', name, [0]];
  const method = (name, length = 1) => ['method', name, [length]];
  const chainable = (name) => ['chainable', name, [0, 0]];
  assert.deepEqual(registered, [
    property('reziredRequest'), property('reziredResponse'), property('reziredRequestOrResponse'),
    method('statusCodeClass'), ...Object.keys(STATUS_CLASSES).map(property), property('error'),
    ...Object.keys(NAMED_STATUSES).map(property), property('ok'),
    method('status'), method('statusCode'), method('statusReason'),
    method('header'),
    property('withBody'), property('json'), method('body', 0), method('jsonBody', 0),
    chainable('responseTime'), chainable('responseSize'),
    method('jsonSchema', 2),
  ]);
});

test('nothing reachable from chai or from a used assertion is the vocabulary behind it', () => {
  const used = [
    expect(response({ code: 404, body: '{"a":1}', responseTime: 3 })).to.be.notFound,
    expect(response({ body: '{"a":1}', responseTime: 3 })).to.have.responseTime.below(5),
    expect(response({ body: '{"a":1}', responseTime: 3 })).to.have.responseTime(3),
    expect(response({ body: 'abc' })).to.have.responseSize,
    expect(response({ body: '{"a":1}' })).to.have.jsonBody('a', 1),
  ];
  const seen = new Set();
  const queue = [chai, ...used];
  for (let i = 0; i < queue.length; i++) {
    const value = queue[i];
    assert.equal(value instanceof HttpVocabulary, false);
    for (const key of Reflect.ownKeys(value)) {
      const own = Reflect.getOwnPropertyDescriptor(value, key);
      for (const next of [own.value, own.get, own.set, Reflect.getPrototypeOf(value)]) {
        if (next !== null && (typeof next === 'object' || typeof next === 'function') && !seen.has(next)) {
          seen.add(next);
          queue.push(next);
        }
      }
    }
  }
  assert.ok(seen.has(chai.Assertion.prototype) && seen.size > 100, `${seen.size} values walked`);
});

// A response recognized by its class name whose member reads (and those of its
// header list and size record) are logged, in order.
function loggedResponse(reads) {
  class Response {
    static _rezired_propertyName = 'Response';
  }
  const logged = (target, prefix) => new Proxy(target, {
    get(object, key, receiver) {
      reads.push(prefix + String(key));
      return Reflect.get(object, key, receiver);
    },
    has(object, key) {
      reads.push(`${prefix}in ${String(key)}`);
      return Reflect.has(object, key);
    },
  });
  const headers = logged({ has: (key) => key === 'a', one: () => ({ value: 'v' }) }, 'headers.');
  const size = logged({ header: 3, body: 4 }, 'size.');
  return logged(Object.assign(new Response(), {
    code: 404,
    reason: () => 'Not Found',
    details: () => ({ code: 404 }),
    text: () => '{"a":{"b":1}}',
    json: () => ({ a: { b: 1 } }),
    headers,
    size: () => size,
    responseTime: 150,
  }), '');
}

test('each member reads the response\'s members as often as it did and in the same order', () => {
  const cases = [
    ['clientError', (r) => expect(r).to.be.clientError, 'code code'],
    ['statusCodeClass', (r) => expect(r).to.have.statusCodeClass(4), 'code code'],
    ['status with a code', (r) => expect(r).to.have.status(404), 'code code code code'],
    ['status with a reason', (r) => expect(r).to.have.status('Not Found'), 'reason reason'],
    ['statusCode', (r) => expect(r).to.have.statusCode('404'), 'code code code code'],
    ['statusReason', (r) => expect(r).to.have.statusReason('Not Found'), 'reason reason'],
    ['named status', (r) => expect(r).to.be.notFound, 'code code reason details reason details'],
    ['ok', (r) => expect(r).to.not.be.ok, 'code code reason details reason details'],
    ['header', (r) => expect(r).to.have.header('a'), 'headers headers.has'],
    ['header with a value', (r) => expect(r).to.have.header('a', 'v'), 'headers headers.has headers.one'],
    ['withBody', (r) => expect(r).to.have.withBody, 'text text'],
    ['json', (r) => expect(r).to.be.json, 'json json'],
    ['body', (r) => expect(r).to.have.body(), 'text text'],
    ['body as JSON', (r) => expect(r).to.have.body({ a: { b: 1 } }), 'json json'],
    ['body as text', (r) => expect(r).to.have.body('{"a":{"b":1}}'), 'text text'],
    ['body matched', (r) => expect(r).to.have.body(/b/), 'text text'],
    ['jsonBody', (r) => expect(r).to.have.jsonBody('a.b', 1), 'json json'],
    ['jsonBody of no path', (r) => expect(r).to.have.jsonBody(1), ''],
    ['responseTime', (r) => expect(r).to.have.responseTime.below(200), 'in responseTime responseTime'],
    ['responseSize', (r) => expect(r).to.have.responseSize(7), 'size size size.header size.header size.body size.body'],
    ['jsonSchema', (r) => expect(r).to.have.jsonSchema({ type: 'object' }), 'json'],
  ];
  for (const [name, check, expected] of cases) {
    const reads = [];
    const target = loggedResponse(reads);
    assert.equal(outcome(() => check(target)), null, name);
    assert.equal(reads.join(' '), expected, name);
  }
});
