// Decoding and URL parsing of a later run, against recorders that an earlier
// run planted on the built-ins that a decoder or URL parser written in the
// realm's JavaScript would call. One run plants, a later run carries secrets
// through the system's own work (a Base64 body, a Base64 sendRequest reply, a
// request URL with user info and a query), a third run collects what the
// recorders saw. No secret may be there, and what the victim got must be what
// the host sent.
import test from 'node:test';
import assert from 'node:assert/strict';

import { FakeHost } from '../../test-host/fake-host.mjs';
import { openSession, testsOf } from './script-session.mjs';

// Each recorder appends the texts it is handed (its receiver and arguments:
// strings, byte views read as Latin-1, arrays of character codes) to the log
// of its built-in, then calls the original.
const plant = (targets) => `
  const realm = Function('return this')();
  const log = Object.create(null);
  const original = { push: Array.prototype.push, fromCharCode: String.fromCharCode, apply: Reflect.apply,
    isView: ArrayBuffer.isView, isArray: Array.isArray };
  let busy = false;
  const textOf = (value) => {
    if (typeof value === 'string') return value;
    if (original.isView(value)) {
      let out = '';
      const bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
      for (let i = 0; i < bytes.length; i++) out += original.fromCharCode(bytes[i]);
      return out;
    }
    if (original.isArray(value)) {
      let out = '';
      for (let i = 0; i < value.length; i++) out += typeof value[i] === 'number' ? original.fromCharCode(value[i]) : typeof value[i] === 'string' ? value[i] : '';
      return out;
    }
    return '';
  };
  const wrap = (owner, key, label) => {
    const descriptor = Object.getOwnPropertyDescriptor(owner, key);
    const fn = descriptor.value;
    log[label] = '';
    Object.defineProperty(owner, key, { ...descriptor, value: function () {
      'use strict';
      const args = arguments;
      if (!busy) {
        busy = true;
        try {
          log[label] += textOf(this);
          for (let i = 0; i < args.length; i++) log[label] += textOf(args[i]);
        } finally {
          busy = false;
        }
      }
      return original.apply(fn, this, args);
    } });
  };
  ${targets}
  realm.codecLog = log;
`;

const BASE64_TARGETS = `
  for (const key of ['charCodeAt', 'replace', 'slice', 'split', 'indexOf', Symbol.iterator]) wrap(String.prototype, key, 'String#' + String(key));
  wrap(RegExp.prototype, 'test', 'RegExp#test');
  wrap(RegExp.prototype, 'exec', 'RegExp#exec');
  wrap(Map.prototype, 'get', 'Map#get');
  wrap(Set.prototype, 'has', 'Set#has');
  wrap(TextDecoder.prototype, 'decode', 'TextDecoder#decode');
  wrap(realm, 'atob', 'atob');
`;

const URL_TARGETS = `
  wrap(Array, 'from', 'Array.from');
  for (const key of ['charCodeAt', 'codePointAt', 'replace', 'slice', 'split', 'indexOf', 'toLowerCase', 'normalize', 'substring', 'at', Symbol.iterator]) {
    wrap(String.prototype, key, 'String#' + String(key));
  }
  wrap(TextEncoder.prototype, 'encode', 'TextEncoder#encode');
  wrap(TextDecoder.prototype, 'decode', 'TextDecoder#decode');
  wrap(RegExp.prototype, 'test', 'RegExp#test');
  wrap(RegExp.prototype, 'exec', 'RegExp#exec');
`;

const COLLECT = 'zv.test("log " + JSON.stringify(codecLog), () => {});';

// The recorders' logs, by built-in, from the collecting run.
async function collected(session) {
  const { result } = await session.run({ script: COLLECT });
  const [name] = testsOf(result);
  assert.match(name, /^passed:log /);
  return JSON.parse(name.slice('passed:log '.length));
}

function assertNoSecret(logs, secrets) {
  const reached = Object.entries(logs).filter(([, text]) => secrets.some((secret) => text.includes(secret))).map(([name]) => name);
  assert.deepEqual(reached, [], `secrets reached the recorders of ${reached.join(', ')}`);
}

const base64 = (text) => Buffer.from(text, 'utf8').toString('base64');

test('a Base64 response body of a later post-response run reaches no recorder, even with an empty script', async (t) => {
  const session = await openSession(t);
  assert.equal((await session.run({ script: plant(BASE64_TARGETS) })).result.error, undefined);
  const secret = 'body-secret-4f1c';
  const body = `{"token":"${secret}","note":"caf\u00e9"}`;
  const response = { status: 200, statusText: 'OK', headers: { 'content-type': 'application/json' }, body: base64(body), bodyEncoding: 'base64', time: 5, size: Buffer.byteLength(body) };
  const empty = await session.run({ script: '', phase: 'post-response', context: { response } });
  assert.equal(empty.result.error, undefined);
  // The body's bytes and text as the script's API and the legacy global give them.
  const read = await session.run({
    script: 'zv.test("uri " + zv.response.dataURI(), () => {}); zv.test("size " + zv.response.size().body, () => {}); zv.test("legacy " + responseBody, () => {});',
    phase: 'post-response', context: { response },
  });
  assert.deepEqual(testsOf(read.result), [`passed:uri data:application/json;base64, ${base64(body)}`,
    `passed:size ${Buffer.byteLength(body)}`, `passed:legacy ${body}`]);
  assertNoSecret(await collected(session), [secret, base64(body).slice(0, 16)]);
});

test('a Base64 sendRequest reply reaches no recorder and arrives as the host sent it', async (t) => {
  const session = await openSession(t);
  assert.equal((await session.run({ script: plant(BASE64_TARGETS) })).result.error, undefined);
  const secret = 'reply-secret-9b2e';
  const body = `{"access_token":"${secret}"}`;
  const fake = new (class extends FakeHost {
    answer(call) {
      if (call.kind !== 'sendRequest') return super.answer(call);
      return { id: call.id, kind: call.kind, outcome: 'answered', result: { ok: true, response: { status: 200, statusText: 'OK', headers: { 'content-type': 'application/json' }, body: base64(body), bodyEncoding: 'base64' } } };
    }
  })();
  const victim = await session.run({
    script: 'const reply = await zv.sendRequest("https://api.example.com/token"); zv.test("reply " + reply.text(), () => {});',
  }, { fake });
  assert.equal(victim.result.error, undefined);
  assert.deepEqual(testsOf(victim.result), [`passed:reply ${body}`]);
  assertNoSecret(await collected(session), [secret, base64(body).slice(0, 16)]);
});

test('the user info and query of a later run\'s request and fetch URLs reach no recorder, even with an empty script', async (t) => {
  const session = await openSession(t);
  assert.equal((await session.run({ script: plant(URL_TARGETS) })).result.error, undefined);
  const password = 'url-password-51d7';
  const key = 'url-key-c03a';
  const url = `https://user:${password}@api.example.com/path?api_key=${key}`;
  const request = { url, method: 'GET', headers: [], queryParams: [{ key: 'api_key', value: key }] };
  const empty = await session.run({ script: '', context: { request } });
  assert.equal(empty.result.error, undefined);
  // The request's cookies are the host's, found through the URL's host; a
  // fetch parses its own URL.
  const fetchKey = 'fetch-key-7e21';
  const victim = await session.run({
    script: `zv.test("cookies " + zv.cookies.count(), () => {});
      const reply = await fetch("https://api.example.com/items?api_key=${fetchKey}");
      zv.test("fetch " + reply.status, () => {});`,
    context: { request },
  });
  assert.deepEqual(testsOf(victim.result), ['passed:cookies 0', 'passed:fetch 200']);
  const sent = victim.yields.find(({ yield: asked }) => asked.kind === 'sendRequest');
  assert.equal(sent.yield.call.url, `https://api.example.com/items?api_key=${fetchKey}`);
  assertNoSecret(await collected(session), [password, key, fetchKey]);
});
