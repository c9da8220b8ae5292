import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SetupError, answerText, errorString, parseIsolateCall, stoppedResult } from '../../../js/guest/protocol.js';

test('which lines are calls', () => {
  const cases = [
    ['{"id":1,"method":"ready"}', { id: 1, method: 'ready' }],
    ['\ufeff{"id":-2.5,"method":"ready","extra":true}', { id: -2.5, method: 'ready' }],
    ['{"id":3,"method":"execute","ring":0,"inputJson":"{}","budgetMs":50}',
      { id: 3, method: 'execute', ring: 0, inputJson: '{}', budgetMs: 50 }],
    ['{"id":4,"method":"reply","replyJson":"{}"}', { id: 4, method: 'reply', replyJson: '{}' }],
    ['{"id":"1","method":"ready"}', null],
    ['{"method":"ready"}', null],
    ['{"id":1,"method":"execute","ring":"0","inputJson":"{}","budgetMs":1}', null],
    ['{"id":1,"method":"execute","ring":0,"inputJson":"{}"}', null],
    ['{"id":1,"method":"reply","replyJson":{}}', null],
    ['{"id":1,"method":"stop"}', null],
    ['[1]', null],
    ['null', null],
    ['not json', null],
  ];
  for (const [line, expected] of cases) {
    const call = parseIsolateCall(line);
    assert.deepEqual(call === null ? null : { ...call }, expected, line);
  }
});

test('a missing key is not found on a planted Object.prototype', () => {
  Object.prototype.budgetMs = 10;
  Object.prototype.method = 'ready';
  try {
    assert.equal(parseIsolateCall('{"id":1,"method":"execute","ring":0,"inputJson":"{}"}'), null);
    assert.equal(parseIsolateCall('{"id":1}'), null);
  } finally {
    delete Object.prototype.budgetMs;
    delete Object.prototype.method;
  }
});

test('answer lines and error texts, also for values that resist being shown', () => {
  assert.equal(answerText(7, true), '{"id":7,"ok":true}');
  assert.equal(answerText(7, false, new TypeError('bad')), '{"id":7,"ok":false,"error":"bad"}');
  assert.equal(answerText(1.5, false, new SetupError('The executor has no package folder', 'package-folder')),
    '{"id":1.5,"ok":false,"error":"The executor has no package folder","step":"package-folder"}');
  const { proxy, revoke } = Proxy.revocable({}, {});
  revoke();
  const throwing = new Error('x');
  Object.defineProperty(throwing, 'message', { get() { throw new Error('no'); } });
  for (const value of [Object.create(null), proxy, throwing, Symbol('s'), undefined]) {
    assert.equal(typeof errorString(value), 'string');
  }
  assert.equal(errorString(new RangeError('r')), 'RangeError: r');
  assert.equal(errorString('plain'), 'plain');
});

test('an error\'s text reads no name planted on the error prototypes', () => {
  const seen = [];
  const saved = [Error.prototype, RangeError.prototype].map((prototype) => [prototype, Object.getOwnPropertyDescriptor(prototype, 'name')]);
  for (const [prototype] of saved) {
    Object.defineProperty(prototype, 'name', { configurable: true, get() { seen.push(this.message); return 'planted'; } });
  }
  try {
    const named = Object.defineProperty(new Error('SECRET-named'), 'name', { value: 'Own' });
    const texts = [new Error('SECRET-plain'), new RangeError('SECRET-range'), named, new (class extends Error {})('SECRET-sub')].map(errorString);
    assert.deepEqual({ texts, seen }, { texts: ['Error: SECRET-plain', 'RangeError: SECRET-range', 'Own: SECRET-named', 'Error: SECRET-sub'], seen: [] });
  } finally {
    for (const [prototype, descriptor] of saved) Object.defineProperty(prototype, 'name', descriptor);
  }
});

test('the stopped result', () => {
  assert.equal(JSON.stringify(stoppedResult('sandbox-panic')),
    '{"mutationDiff":{},"logs":[],"testResults":[],"error":"The script sandbox stopped unexpectedly",' +
    '"errorOrigin":{"by":"sandbox","reason":"sandbox-panic"}}');
  Object.prototype.toJSON = () => 'planted';
  try {
    assert.match(JSON.stringify(stoppedResult('timed-out')), /^\{"mutationDiff":\{\},/);
  } finally {
    delete Object.prototype.toJSON;
  }
});
