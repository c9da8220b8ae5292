import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createExecutionNamespace, createSendRequestOver, fetchOver } from '../../../js/api/namespace/execution-builders.js';
import { createCookieCallerBridge, createCookiesNamespace } from '../../../js/api/cookies/cookie-jar.js';
import { parseHostJson } from '#primordials';

// A run may replace the array iterator or plant `then` getters for every later
// run of its session. What the system builds for a reply (responses, cookie
// lists, histories) must not be spread through the iterator, and no promise
// the system settles may look up a `then` that reaches the planted one.
// Recorded values are checked for the replies' secrets only, so whatever the
// test runner itself iterates or resolves meanwhile does not count.

// fetch of the realm; in node the platform's own, which this test does not judge
const realmFetch = typeof globalThis.process?.versions?.node !== 'string';

const SECRET = 'SECRET-reply';
const cookie = (name) => ({ name, value: `${SECRET}-${name}`, domain: 'api.test', path: '/', expiry: { type: 'session' } });
const ENVELOPE = {
  ok: true,
  response: {
    status: 200,
    statusText: 'OK',
    headers: { 'content-type': 'application/json', 'x-token': `${SECRET}-header` },
    body: `{"token":"${SECRET}-body"}`,
    cookies: [cookie('c')],
    history: { cookies: [cookie('h')] },
  },
};
const BASE64 = { ok: true, response: { status: 200, headers: {}, body: btoa(`${SECRET}-base64`), bodyEncoding: 'base64' } };
// host replies arrive as JSON without prototypes
const copy = (value) => parseHostJson(JSON.stringify(value));
// what the work gives back: a holder without a prototype, so that the test's
// own promises look up no planted `then` on it
const held = (values) => ({ __proto__: null, values });

async function trapped(work) {
  const seen = [];
  const arrayIterator = Array.prototype[Symbol.iterator];
  const saved = [[Array.prototype, Symbol.iterator], [Object.prototype, 'then'], [Array.prototype, 'then']]
    .map(([target, key]) => [target, key, Object.getOwnPropertyDescriptor(target, key)]);
  Object.defineProperty(Array.prototype, Symbol.iterator, {
    configurable: true,
    writable: true,
    value: function values() {
      seen[seen.length] = this;
      return Reflect.apply(arrayIterator, this, []);
    },
  });
  for (const target of [Object.prototype, Array.prototype]) {
    Object.defineProperty(target, 'then', { configurable: true, get() { seen[seen.length] = this; return undefined; } });
  }
  let result;
  try {
    result = (await work()).values;
  } finally {
    for (const [target, key, descriptor] of saved) {
      if (descriptor === undefined) delete target[key];
      else Object.defineProperty(target, key, descriptor);
    }
  }
  return { result, leaked: secretsIn(seen) };
}

function secretsIn(values) {
  const found = new Set();
  const walked = new Set();
  const stack = [...values];
  while (stack.length > 0) {
    const value = stack.pop();
    if (typeof value === 'string') {
      if (value.includes(SECRET)) found.add(value);
      continue;
    }
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || walked.has(value)) continue;
    walked.add(value);
    if (ArrayBuffer.isView(value) || value instanceof ArrayBuffer) stack.push(new TextDecoder().decode(value));
    for (const key of Reflect.ownKeys(value)) {
      const descriptor = Reflect.getOwnPropertyDescriptor(value, key);
      if (descriptor !== undefined && 'value' in descriptor) stack.push(descriptor.value);
    }
  }
  return [...found].sort();
}

test('sendRequest replies, in both forms, reach the script through no iterator and no planted then', async () => {
  const cases = [
    ['promise', copy(ENVELOPE), async (sendRequest) => {
      const response = await sendRequest('https://api.test/');
      return held([response.json().token, response.headers.get('x-token'), response.cookies.get('c')]);
    }],
    ['callback with history', copy(ENVELOPE), (sendRequest) => new Promise((resolve) => {
      sendRequest({ url: 'https://api.test/', header: [{ key: 'a', value: 'b' }] }, (error, response, history) => {
        resolve(held([error, response.json().token, history.cookies.get('h')]));
      });
    })],
    ['base64', copy(BASE64), async (sendRequest) => held([(await sendRequest('https://api.test/')).text()])],
  ];
  const expected = {
    promise: [`${SECRET}-body`, `${SECRET}-header`, `${SECRET}-c`],
    'callback with history': [null, `${SECRET}-body`, `${SECRET}-h`],
    base64: [`${SECRET}-base64`],
  };
  for (const [name, envelope, use] of cases) {
    const sendRequest = createSendRequestOver(async () => envelope);
    const { result, leaked } = await trapped(() => use(sendRequest));
    assert.deepEqual({ result, leaked }, { result: expected[name], leaked: [] }, name);
  }
});

test('runRequest answers and cookie jar results resolve through no planted then', async () => {
  const answer = {
    kind: 'completed',
    response: { code: 200, status: 'OK', headers: {}, responseBody: `${SECRET}-run`, responseTime: 1, cookies: [cookie('r')] },
  };
  const collector = { directive: undefined, onSkip: () => {} };
  const execution = createExecutionNamespace(collector, 'pre-request', ['r'], async () => copy(answer), () => {});
  const seed = [{ host: 'api.test', cookies: [cookie('s')] }];
  // the runner hands the jar its lists without a prototype
  const ask = async (kind, call) => Object.setPrototypeOf(copy(kind === 'cookieRead' ? seed[0].cookies : [call.cookie]), null);
  const jar = createCookiesNamespace({ hostAllowlist: ['api.test'], bridge: createCookieCallerBridge(seed, ask), requestUrl: 'https://api.test/' }).jar();
  const { result, leaked } = await trapped(async () => {
    const response = await execution.runRequest('r');
    const all = await jar.getAll('https://api.test/');
    const set = await jar.set('https://api.test/', { name: 'n', value: `${SECRET}-set` });
    return held([response.text(), all.get('s'), await jar.get('https://api.test/', 's'), set.value]);
  });
  assert.deepEqual({ result, leaked }, { result: [`${SECRET}-run`, `${SECRET}-s`, `${SECRET}-s`, `${SECRET}-set`], leaked: [] });
});

test('fetch replies and the bodies read from them resolve through no planted then', { skip: !realmFetch }, async () => {
  const fetch = fetchOver(async () => copy(ENVELOPE));
  const fetchBase64 = fetchOver(async () => copy(BASE64));
  const { result, leaked } = await trapped(async () => {
    const response = await fetch('https://api.test/', { headers: { authorization: `${SECRET}-sent` } });
    const blob = await response.clone().blob();
    return held([await response.text(), response.headers.get('x-token'), await (await fetchBase64('https://api.test/')).text(), blob.size]);
  });
  assert.deepEqual({ result, leaked }, {
    result: [`{"token":"${SECRET}-body"}`, `${SECRET}-header`, `${SECRET}-base64`, `{"token":"${SECRET}-body"}`.length],
    leaked: [],
  });
});
