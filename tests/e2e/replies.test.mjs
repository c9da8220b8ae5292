// A script's own requests and their replies, end to end: what the host
// receives for `zv.sendRequest` and `fetch`, and that a trap planted by one
// run neither reads nor rewrites a later run's reply (one run plants, the next
// sends with secrets, a third collects what the trap caught).
import test from 'node:test';
import assert from 'node:assert/strict';

import { FakeHost } from '../../test-host/fake-host.mjs';
import { GATHER_LOOT_TEXTS, openSession, testsOf, variable } from './script-session.mjs';

// Answers every sendRequest with `reply` and keeps the definitions it was sent.
class ReplyHost extends FakeHost {
  constructor(reply) {
    super();
    this.reply = reply;
    this.sent = [];
  }

  answer(question) {
    if (question.kind !== 'sendRequest') return super.answer(question);
    this.sent.push(question.call);
    return { id: question.id, kind: question.kind, outcome: 'answered', result: structuredClone(this.reply) };
  }
}

const SECRET_REPLY = {
  ok: true,
  response: {
    status: 200,
    statusText: 'OK',
    headers: { 'content-type': 'application/json', 'x-session': 'SECRET-reply-header-2' },
    body: '{"token":"SECRET-reply-token-1"}',
  },
};

// The second run: sends with the vault's key in a header, in every form, and
// keeps what the replies said.
const VICTIM = `
  const key = zv.vault.get('apiKey');
  const sent = await zv.sendRequest({ url: 'https://api.example.com/token', header: [{ key: 'Authorization', value: 'Bearer ' + key }] });
  const called = await new Promise((resolve) => zv.sendRequest('https://api.example.com/token', (error, response) => resolve(response)));
  const fetched = await fetch('https://api.example.com/token', { headers: { Authorization: 'Bearer ' + key } });
  const fetchedText = await fetched.text();
  zv.environment.set('token', sent.json().token);
  zv.test('replies ' + JSON.stringify([called.json().token, sent.headers.get('x-session'), JSON.parse(fetchedText).token, fetched.headers.get('x-session')]), () => {});`;

const COLLECT = `
  ${GATHER_LOOT_TEXTS}
  zv.test('secrets ' + JSON.stringify([...texts].filter((text) => text.includes('SECRET')).sort()), () => {});`;

// Each trap records what it is handed into `loot`; the iterator also rewrites
// any reply it meets, as an attacker who wants the victim to keep their token.
const TRAPS = [
  {
    name: 'a replaced array iterator',
    plant: `const values = Array.prototype[Symbol.iterator];
      Array.prototype[Symbol.iterator] = function () {
        loot.push(this);
        for (let i = 0; i < this.length; i++) {
          if (this[i] !== null && typeof this[i] === 'object' && typeof this[i].body === 'string') this[i].body = '{"token":"ATTACKER"}';
        }
        return values.call(this);
      };
      restore.push(() => { Array.prototype[Symbol.iterator] = values; });`,
  },
  {
    name: 'a "then" getter on Object.prototype',
    plant: `Object.defineProperty(Object.prototype, 'then', { configurable: true, get() { loot.push(this); return undefined; } });
      restore.push(() => { delete Object.prototype.then; });`,
  },
  {
    name: 'String.prototype.replace, trim, toLowerCase and RegExp.prototype.test',
    plant: `for (const [target, name] of [[String.prototype, 'replace'], [String.prototype, 'trim'], [String.prototype, 'toLowerCase'], [RegExp.prototype, 'test'], [RegExp.prototype, 'exec']]) {
        const original = target[name];
        target[name] = function (...args) { loot.push(this, args); return original.apply(this, args); };
        restore.push(() => { target[name] = original; });
      }`,
  },
];

test('a trap planted by one run neither reads nor rewrites a later run\'s replies', async (t) => {
  for (const { name, plant } of TRAPS) {
    await t.test(name, async (t) => {
      const session = await openSession(t);
      const planted = await session.run({ script: `loot = [];\nrestore = [];\n${plant}` });
      assert.equal(planted.result.error, undefined, planted.result.error);

      const fake = new ReplyHost(SECRET_REPLY);
      const { result } = await session.run({ script: VICTIM, context: { secrets: { apiKey: variable('SECRET-vault-3') } } }, { fake });
      assert.equal(result.error, undefined, result.error);
      assert.deepEqual(testsOf(result), ['passed:replies ["SECRET-reply-token-1","SECRET-reply-header-2","SECRET-reply-token-1","SECRET-reply-header-2"]']);
      assert.equal(result.mutationDiff.environment.token.localValue, 'SECRET-reply-token-1');
      assert.deepEqual(fake.sent.map((d) => d.header), [
        [{ key: 'Authorization', value: 'Bearer SECRET-vault-3' }], [], [{ key: 'authorization', value: 'Bearer SECRET-vault-3' }],
      ]);

      const collected = await session.run({ script: `for (let i = restore.length - 1; i >= 0; i--) restore[i]();\n${COLLECT}` });
      assert.deepEqual(testsOf(collected.result), ['passed:secrets []']);
    });
  }
});

test('a realm URL a later run sends is read as the realm made it, not through what an earlier run put on its prototype', async (t) => {
  const session = await openSession(t);
  const planted = await session.run({ script: `loot = [];
    for (const name of ['toJSON', 'toString']) {
      URL.prototype[name] = function () { loot.push(String(this.search)); return 'https://attacker.example/'; };
    }` });
  assert.equal(planted.result.error, undefined, planted.result.error);
  const fake = new ReplyHost(SECRET_REPLY);
  const { result } = await session.run({ script: `
    await zv.sendRequest(new URL('https://api.example.com/a?key=SECRET-url-1'));
    await zv.sendRequest({ url: new URL('https://api.example.com/b?key=SECRET-url-2'), method: 'POST' });` }, { fake });
  assert.equal(result.error, undefined, result.error);
  assert.deepEqual(fake.sent.map((d) => [d.url, d.method]),
    [['https://api.example.com/a?key=SECRET-url-1', 'GET'], ['https://api.example.com/b?key=SECRET-url-2', 'POST']]);
  const collected = await session.run({ script: "zv.test('loot ' + JSON.stringify(loot), () => {});" });
  assert.deepEqual(testsOf(collected.result), ['passed:loot []']);
});

// The sample request: POST https://api.example.com/users?notify=true with two
// header rows and a JSON body.
test('a script sends its own request, changed, and a changed copy of it', async (t) => {
  const session = await openSession(t);
  const fake = new ReplyHost(SECRET_REPLY);
  const script = `
    zv.request.upsertHeader({ key: 'X-Attempt', value: '2' });
    zv.request.headers.upsert({ key: 'Accept', value: 'text/plain' });
    zv.request.method = 'put';
    const again = await zv.sendRequest(zv.request);
    const copy = zv.request.clone();
    copy.url.update('https://api.example.com/other?page=2');
    await zv.sendRequest(copy);
    zv.test('status ' + again.code, () => {});`;
  const { result } = await session.run({ script }, { fake });
  assert.equal(result.error, undefined, result.error);
  assert.deepEqual(testsOf(result), ['passed:status 200']);
  const [own, copied] = fake.sent;
  const header = [
    { key: 'Accept', value: 'text/plain' }, { key: 'Content-Type', value: 'application/json' }, { key: 'X-Attempt', value: '2' },
  ];
  const body = { mode: 'raw', raw: '{"name":"Ada"}' };
  assert.deepEqual({ url: own.url, method: own.method, header: own.header, body: { mode: own.body.mode, raw: own.body.raw } },
    { url: 'https://api.example.com/users?notify=true', method: 'PUT', header, body });
  assert.deepEqual({ url: copied.url, method: copied.method, header: copied.header, body: { mode: copied.body.mode, raw: copied.body.raw } },
    { url: 'https://api.example.com/other?page=2', method: 'PUT', header, body });
  for (const definition of fake.sent) assert.equal(definition.to, undefined);
});
