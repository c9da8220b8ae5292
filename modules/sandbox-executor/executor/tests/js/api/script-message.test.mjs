import { test } from 'node:test';
import assert from 'node:assert/strict';
import lodash from 'lodash';
import Ajv from 'ajv';
import { buildScriptMessage } from '../../../js/api/response/script-message.js';
import { fails, outcome } from './failure-outcome.mjs';

const libs = { lodash, ajv: Ajv };
const message = (data) => buildScriptMessage({ index: 3, timestamp: 1700000000000, data }, libs);


test('a message shows its record, reads it and writes it as JSON', () => {
  const m = message('{"a":[1,2]}');
  assert.deepEqual(Object.keys(m), ['index', 'timestamp', 'data', 'to', 'json', 'text', 'toJSON']);
  assert.equal(Object.isFrozen(m), false);
  assert.deepEqual([m.index, m.timestamp, m.data, m.text()], [3, 1700000000000, '{"a":[1,2]}', '{"a":[1,2]}']);
  assert.deepEqual(m.json(), { a: [1, 2] });
  assert.deepEqual(JSON.parse(JSON.stringify(m)), { index: 3, timestamp: 1700000000000, data: '{"a":[1,2]}' });
  assert.deepEqual(Object.keys(m.to), ['be', 'have', 'not']);
  assert.equal(m.to.not.not, undefined);
  assert.deepEqual(outcome(() => message('nope').json()), fails('Message is not valid JSON', 'SyntaxError'));
  const hostile = buildScriptMessage(JSON.parse('{"__proto__": {"polluted": true}, "index": 0, "timestamp": 0, "data": ""}'), libs);
  assert.equal(hostile.polluted, undefined);
  assert.equal(({}).polluted, undefined);
});

test('message assertions and their failures', () => {
  const json = message('{"user":{"id":7}}');
  const text = message('hello world');
  const empty = message('');
  const cases = [
    [json, (to) => to.be.json, null],
    [text, (to) => to.be.json, fails('Expected message to be valid JSON')],
    [text, (to) => to.not.be.json, null],
    [json, (to) => to.not.be.json, fails('Not expected: Expected message to be valid JSON')],
    [text, (to) => to.be.present, null],
    [empty, (to) => to.be.present, fails('Expected message to be non-empty')],
    [empty, (to) => to.not.be.present, null],
    [text, (to) => to.have.body('world'), null],
    [text, (to) => to.have.body('moon'), fails('Expected message to include "moon"')],
    [text, (to) => to.not.have.body('hello'), fails('Not expected: Expected message to include "hello"')],
    [text, (to) => to.have.body(/world/), fails('Expected message to include "/world/"')],
    [json, (to) => to.have.jsonBody(), null],
    [text, (to) => to.have.jsonBody(), fails('Expected message to be valid JSON')],
    [json, (to) => to.have.jsonBody('user.id'), null],
    [json, (to) => to.have.jsonBody('user.name'), fails('Expected message to have path "user.name"')],
    [json, (to) => to.not.have.jsonBody('user.id'), fails('Not expected: Expected message to have path "user.id"')],
    [json, (to) => to.have.jsonBody('user', { id: 7 }), null],
    [json, (to) => to.have.jsonBody('user.id', '7'), fails('Expected message path "user.id" to equal "7", got 7')],
    [text, (to) => to.have.jsonBody('a'), fails('Expected message to be valid JSON', 'SyntaxError')],
    [text, (to) => to.not.have.jsonBody('a', 1), fails('Expected message to be valid JSON', 'SyntaxError')],
  ];
  for (const [m, fn, expected] of cases) assert.deepEqual(outcome(() => fn(m.to)), expected, fn.toString());
});

test('data that is not text is read as text by the assertions', () => {
  const cases = [[undefined, ''], [null, ''], [42, '42']];
  for (const [data, shown] of cases) {
    const m = message(data);
    assert.equal(outcome(() => m.to.have.body(shown)), null, String(data));
    assert.equal(outcome(() => m.to.be.present) === null, shown !== '', String(data));
  }
});
