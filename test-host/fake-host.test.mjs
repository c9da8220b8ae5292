import test from 'node:test';
import assert from 'node:assert/strict';

import { FAKE_SEND_RESPONSE, FakeHost } from './fake-host.mjs';

const cookie = (name, value, path = '/') => ({
  name, value, path, secure: false, httpOnly: false, hostOnly: true, domain: 'api.example.com', expiry: { type: 'session' },
});
const answered = (id, kind, result) => ({ id, kind, outcome: 'answered', result });

// Each case is one fake host fed yields in order: [yield, the reply it must give].
const cases = [
  ['a vault write is answered with null', [
    [{ id: 1, kind: 'vaultWrite', call: { action: 'set', key: 'k', value: 'v' } }, answered(1, 'vaultWrite', null)],
    [{ id: 2, kind: 'vaultWrite', call: { action: 'unset', key: 'k' } }, answered(2, 'vaultWrite', null)],
  ]],
  ['a host starts without cookies', [
    [{ id: 1, kind: 'cookieRead', call: { host: 'api.example.com' } }, answered(1, 'cookieRead', [])],
  ]],
  ['cookie writes upsert by name and path, per host, and reads see them', [
    [{ id: 1, kind: 'cookieWrite', call: { kind: 'upsert', host: 'api.example.com', cookie: cookie('a', '1') } },
      answered(1, 'cookieWrite', [cookie('a', '1')])],
    [{ id: 2, kind: 'cookieWrite', call: { kind: 'upsert', host: 'api.example.com', cookie: cookie('a', '1', '/x') } },
      answered(2, 'cookieWrite', [cookie('a', '1'), cookie('a', '1', '/x')])],
    [{ id: 3, kind: 'cookieWrite', call: { kind: 'upsert', host: 'api.example.com', cookie: cookie('a', '2') } },
      answered(3, 'cookieWrite', [cookie('a', '2'), cookie('a', '1', '/x')])],
    [{ id: 4, kind: 'cookieRead', call: { host: 'API.example.com' } },
      answered(4, 'cookieRead', [cookie('a', '2'), cookie('a', '1', '/x')])],
    [{ id: 5, kind: 'cookieRead', call: { host: 'other.example.com' } }, answered(5, 'cookieRead', [])],
  ]],
  ['a remove takes the cookie of that name and path only; a clear takes all', [
    [{ id: 1, kind: 'cookieWrite', call: { kind: 'upsert', host: 'h', cookie: cookie('a', '1') } }, answered(1, 'cookieWrite', [cookie('a', '1')])],
    [{ id: 2, kind: 'cookieWrite', call: { kind: 'upsert', host: 'h', cookie: cookie('b', '2') } },
      answered(2, 'cookieWrite', [cookie('a', '1'), cookie('b', '2')])],
    [{ id: 3, kind: 'cookieWrite', call: { kind: 'remove', host: 'h', name: 'a', path: '/other' } },
      answered(3, 'cookieWrite', [cookie('a', '1'), cookie('b', '2')])],
    [{ id: 4, kind: 'cookieWrite', call: { kind: 'remove', host: 'h', name: 'a', path: '/' } }, answered(4, 'cookieWrite', [cookie('b', '2')])],
    [{ id: 5, kind: 'cookieWrite', call: { kind: 'clear', host: 'h' } }, answered(5, 'cookieWrite', [])],
  ]],
  ['every sendRequest gets the fixed envelope', [
    [{ id: 1, kind: 'sendRequest', call: { url: 'https://a.test/', method: 'GET', header: [] } },
      answered(1, 'sendRequest', FAKE_SEND_RESPONSE)],
    [{ id: 2, kind: 'sendRequest', call: { url: 'https://b.test/x', method: 'POST', header: [], body: { mode: 'raw', raw: 'x' } } },
      answered(2, 'sendRequest', FAKE_SEND_RESPONSE)],
  ]],
  ['runRequest is refused', [
    [{ id: 1, kind: 'runRequest', call: { requestId: 'r2' } },
      { id: 1, kind: 'runRequest', outcome: 'refused', reason: 'runRequest is not available in the test host' }],
  ]],
];

test('the fake host answers each kind of yield', () => {
  for (const [name, steps] of cases) {
    const fake = new FakeHost();
    for (const [i, [yieldRecord, reply]] of steps.entries()) {
      assert.deepEqual(fake.answer(yieldRecord), reply, `${name}, step ${i + 1}`);
    }
  }
});

test('answers are copies: a script cannot change what the fake knows through them', () => {
  const fake = new FakeHost();
  fake.answer({ id: 1, kind: 'cookieWrite', call: { kind: 'upsert', host: 'h', cookie: cookie('a', '1') } }).result[0].value = 'changed';
  fake.answer({ id: 2, kind: 'sendRequest', call: {} }).result.response.status = 500;
  assert.deepEqual(fake.cookies('h'), [cookie('a', '1')]);
  assert.equal(fake.answer({ id: 3, kind: 'sendRequest', call: {} }).result.response.status, 200);
});
