import { test } from 'node:test';
import assert from 'node:assert/strict';
import lodash from 'lodash';
import Ajv from 'ajv';
import { buildResponseHeaders, buildScriptGrpcResponse } from '../../../js/api/response/grpc-response.js';
import { assertCondition } from '../../../js/api/assertions/script-assertions.js';
import { fails, outcome } from './failure-outcome.mjs';

const libs = { lodash, ajv: Ajv };
const grpc = (extra = {}) => buildScriptGrpcResponse({
  statusCode: 0, statusMessage: 'OK', metadata: { 'Content-Type': 'application/grpc' }, trailers: { 'Grpc-Status': '0' },
  messages: [{ data: 'first' }, { data: '{"user":{"id":7,"tags":["a"]}}' }], responseTime: 9, ...extra,
}, libs);


test('assertCondition throws the message, prefixed when negated', () => {
  const cases = [
    [true, false, null],
    [false, false, fails('m')],
    [false, true, null],
    [true, true, fails('Not expected: m')],
    [1, false, null],
    ['', true, null],
  ];
  for (const [condition, negate, expected] of cases) {
    assert.deepEqual(outcome(() => assertCondition(condition, 'm', negate)), expected, `${condition} ${negate}`);
  }
});

test('the header facade: methods first, entries as members, methods hidden, frozen', () => {
  const headers = buildResponseHeaders({ 'X-Id': '1', 'x-id': '2', other: 'o' });
  assert.deepEqual(Object.keys(headers), ['X-Id', 'x-id', 'other']);
  assert.deepEqual([headers.get('X-ID'), headers.get('missing'), headers.has('OTHER'), headers.has('none')], ['1', undefined, true, false]);
  assert.deepEqual(headers.all(), { 'X-Id': '1', 'x-id': '2', other: 'o' });
  headers.all().other = 'changed';
  assert.equal(headers.get('other'), 'o');
  assert.ok(Object.isFrozen(headers));

  const shadowed = buildResponseHeaders(JSON.parse('{"get": "g", "__proto__": "p", "A": "1"}'));
  assert.equal(shadowed.get, 'g', 'an entry named "get" replaces the method');
  assert.equal(typeof shadowed.has, 'function');
  assert.equal(shadowed.has('get'), true);
  assert.equal(shadowed.__proto__, 'p');
  assert.equal(Object.getPrototypeOf(shadowed), Object.prototype);
  assert.deepEqual(Object.keys(shadowed), ['__proto__', 'A']);

  for (const missing of [undefined, null, 'text']) {
    const empty = buildResponseHeaders(missing);
    assert.deepEqual([Object.keys(empty), empty.has('a'), empty.all()], [[], false, {}]);
  }
});

test('a gRPC response is frozen, with frozen copies of its messages', () => {
  const received = [{ data: 'm', seq: 1 }];
  const r = buildScriptGrpcResponse({ statusCode: 5, statusMessage: 'NOT_FOUND', metadata: {}, trailers: {}, messages: received, responseTime: 3 }, libs);
  assert.deepEqual(Object.keys(r), ['statusCode', 'statusMessage', 'metadata', 'trailers', 'messages', 'responseTime', 'json', 'text', 'toJSON', 'to']);
  assert.ok(Object.isFrozen(r) && Object.isFrozen(r.messages) && Object.isFrozen(r.messages[0]));
  assert.notEqual(r.messages[0], received[0]);
  assert.deepEqual(r.messages, received);
  const to = Object.getOwnPropertyDescriptor(r, 'to');
  assert.deepEqual([typeof to.get, to.enumerable, to.configurable], ['function', true, false]);
  assert.notEqual(r.to, r.to, 'built afresh at each read');
  assert.deepEqual(JSON.parse(JSON.stringify(r)), { statusCode: 5, statusMessage: 'NOT_FOUND', metadata: {}, trailers: {}, messages: received, responseTime: 3 });
  const json = r.toJSON();
  json.metadata.added = 'x';
  json.messages[0].data = 'changed';
  assert.deepEqual([r.toJSON().metadata, r.text()], [{}, 'm']);
});

test('text() and json() read the last message', () => {
  const cases = [
    ['two messages', grpc(), () => grpc().text(), null],
    ['json', grpc(), (r) => assert.deepEqual(r.json(), { user: { id: 7, tags: ['a'] } }), null],
    ['no messages: text', grpc({ messages: [] }), (r) => r.text(), fails('No messages received')],
    ['no messages: json', grpc({ messages: [] }), (r) => r.json(), fails('No messages received \u2014 cannot parse JSON')],
    ['no messages field', grpc({ messages: undefined }), (r) => r.text(), fails('No messages received')],
    ['not JSON', grpc({ messages: [{ data: 'x' }] }), (r) => r.json(), ['SyntaxError', outcome(() => JSON.parse('x'))[1], null]],
  ];
  for (const [name, r, fn, expected] of cases) assert.deepEqual(outcome(() => fn(r)), expected, name);
  assert.equal(grpc().text(), '{"user":{"id":7,"tags":["a"]}}');
});

test('gRPC assertions and their failures', () => {
  const ok = grpc();
  const failed = grpc({ statusCode: 14 });
  const empty = grpc({ messages: [] });
  const text = grpc({ messages: [{ data: 'plain' }] });
  const schema = { type: 'object', required: ['user'] };
  const cases = [
    [ok, (to) => to.be.ok, null],
    [ok, (to) => to.be.success, null],
    [failed, (to) => to.be.ok, fails('Expected gRPC status 0 (OK), got 14')],
    [failed, (to) => to.be.success, fails('Expected gRPC status 0 (OK), got 14')],
    [ok, (to) => to.not.be.ok, fails('Not expected: Expected gRPC status 0 (OK), got 0')],
    [failed, (to) => to.be.error, null],
    [ok, (to) => to.be.error, fails('Expected gRPC error status (non-zero), got 0')],
    [failed, (to) => to.have.status(14), null],
    [failed, (to) => to.have.status('14'), fails('Expected gRPC status 14, got 14')],
    [failed, (to) => to.not.have.status(14), fails('Not expected: Expected gRPC status 14, got 14')],
    [ok, (to) => to.have.metadata('content-type'), null],
    [ok, (to) => to.have.metadata('grpc-status'), fails('Expected metadata "grpc-status" to be present')],
    [ok, (to) => to.not.have.metadata('x'), null],
    [ok, (to) => to.have.trailer('GRPC-STATUS'), null],
    [ok, (to) => to.have.trailer('content-type'), fails('Expected trailer "content-type" to be present')],
    [ok, (to) => to.have.message('"id":7'), null],
    [ok, (to) => to.have.message('first'), fails('Expected last message to include "first"')],
    [empty, (to) => to.have.message(''), null],
    [ok, (to) => to.have.message(Symbol('s')), fails('Expected last message to include "Symbol(s)"')],
    [ok, (to) => to.have.jsonMessage(), null],
    [text, (to) => to.have.jsonMessage(), fails('Expected last message to be valid JSON')],
    [text, (to) => to.not.have.jsonMessage(), null],
    [ok, (to) => to.have.jsonMessage('user.tags[0]'), null],
    [ok, (to) => to.have.jsonMessage('user.name'), fails('Expected JSON path "user.name" to exist in last message')],
    [ok, (to) => to.not.have.jsonMessage('user.name'), null],
    [ok, (to) => to.have.jsonMessage('user', { id: 7, tags: ['a'] }), null],
    [ok, (to) => to.have.jsonMessage('user.id', 8), fails('Expected JSON path "user.id" to equal 8, got 7')],
    [ok, (to) => to.have.jsonMessage('user.id', 10n), fails('Expected JSON path "user.id" to equal 10, got 7')],
    [ok, (to) => to.have.jsonMessage('user.none', 1), fails('Expected JSON path "user.none" to equal 1, got undefined')],
    [text, (to) => to.have.jsonMessage('a'), fails('Expected last message to be valid JSON', 'SyntaxError')],
    [text, (to) => to.not.have.jsonMessage('a', 1), fails('Expected last message to be valid JSON', 'SyntaxError')],
    [ok, (to) => to.have.jsonSchema(schema), null],
    [ok, (to) => to.have.jsonSchema({ type: 'array' }), fails('Last message does not match JSON schema')],
    [ok, (to) => to.not.have.jsonSchema(schema), fails('Not expected: Last message does not match JSON schema')],
    [ok, (to) => to.have.jsonSchema({ type: 'object', properties: { user: { type: 'object', format: 'odd' } } }, { strict: false, validateFormats: false }), null],
    [text, (to) => to.not.have.jsonSchema(schema), fails('Expected last message to be valid JSON for schema validation', 'SyntaxError')],
    [empty, (to) => to.have.jsonMessage(), fails('Expected last message to be valid JSON')],
  ];
  for (const [r, fn, expected] of cases) assert.deepEqual(outcome(() => fn(r.to)), expected, fn.toString());
});

test('only the plain assertions have not', () => {
  const to = grpc().to;
  const not = Object.getOwnPropertyDescriptor(to, 'not');
  assert.deepEqual([typeof not.get, not.enumerable, not.configurable], ['function', true, false]);
  assert.equal(to.not.not, undefined);
  assert.ok(Object.isFrozen(to) && Object.isFrozen(to.be) && Object.isFrozen(to.have));
});

test('gRPC metadata named "get" replaces the facade method for that response', () => {
  const r = grpc({ metadata: { get: 'value' } });
  assert.equal(r.metadata.get, 'value');
  assert.equal(r.metadata.has('GET'), true);
  assert.equal(outcome(() => r.to.have.metadata('Get')), null);
  assert.equal(typeof grpc().metadata.get, 'function');
});
