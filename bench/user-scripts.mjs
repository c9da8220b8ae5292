// The benchmarks' inputs: responses, variables and messages in the host's
// shapes, the execute input of a script in the run command's shape, and
// eight scripts of the kinds users write.
import { randomUUID } from 'node:crypto';

import { runContext } from '../test-host/run-script.mjs';

const users = (count) => Array.from({ length: count }, (_, i) => ({
  id: i + 1, name: `User ${i + 1}`, email: `user${i + 1}@example.com`, active: i % 3 !== 0,
  roles: i % 2 ? ['reader'] : ['reader', 'writer'], createdAt: '2026-01-15T10:00:00Z',
}));

// A JSON body of about `bytes` bytes: a page of users.
function usersBody(bytes) {
  let count = 1;
  while (JSON.stringify({ page: 1, items: users(count + 1) }).length <= bytes) count++;
  return JSON.stringify({ page: 1, items: users(count) });
}

const jsonResponse = (body) => ({
  status: 200, statusText: 'OK', time: 31, size: body.length,
  headers: { 'content-type': 'application/json; charset=utf-8', 'cache-control': 'no-cache', 'x-request-id': 'a1b2c3',
    'set-cookie': 'session=abc; Path=/; HttpOnly', date: 'Fri, 18 Dec 2026 10:00:00 GMT', server: 'bench' },
  body,
});

const HTML_BODY = `<!doctype html><html><head><title>Users</title></head><body><ul class="users">${
  users(20).map((u) => `<li class="item" data-id="${u.id}"><a href="/users/${u.id}">${u.name}</a> <span>${u.email}</span></li>`).join('')
}</ul></body></html>`;

export const RESPONSE_2K = jsonResponse(usersBody(2048));
export const RESPONSE_5K = jsonResponse(usersBody(5120));
export const HTML_RESPONSE = { ...jsonResponse(HTML_BODY), headers: { 'content-type': 'text/html; charset=utf-8' } };

// About 2 KB of environment variables in the host's record shape.
const variable = (value) => ({ id: randomUUID(), syncValue: value, localValue: value, type: 'string', isEnabled: true });
export const ENVIRONMENT_2K = Object.fromEntries(Array.from({ length: 12 }, (_, i) =>
  [`setting${i}`, variable(`value-${i}-${'x'.repeat(30)}`)]));

export const MESSAGES = Array.from({ length: 10 }, (_, i) =>
  JSON.stringify({ type: i % 4 === 0 ? 'deleted' : 'updated', id: i + 1, payload: { name: `User ${i + 1}`, tags: ['a', 'b'] } }));

// An execute call's input: the run command's context, with `response`,
// `environment` or `messages` of the caller's.
export function executeInput(source, { phase = 'pre-request', response, environment, messages } = {}) {
  const context = runContext(phase, response);
  if (environment) context.environment = environment;
  const input = { mode: 'safe', phase, script: source, blacklistedPackages: { deniedNames: [], policy: { choice: 'allow_all', entries: [] } }, context };
  if (phase === 'on-message') input.messageBatch = (messages ?? MESSAGES).map((data, index) => ({ index, timestamp: Date.now(), data }));
  return input;
}

// A text of its own for run `i`: the same script after a unique comment.
export const uniqueText = (source, i) => `// run ${i} ${randomUUID()}\n${source}`;

// ---- the eight scripts -----------------------------------------------------

const SCHEMA = {
  type: 'object', required: ['page', 'items'],
  properties: {
    page: { type: 'integer' },
    items: { type: 'array', items: { type: 'object', required: ['id', 'name', 'email'],
      properties: { id: { type: 'integer' }, name: { type: 'string' }, email: { type: 'string' }, active: { type: 'boolean' },
        roles: { type: 'array', items: { type: 'string' } }, createdAt: { type: 'string' } } } },
  },
};

export const SCRIPTS = [
  {
    name: 'token chain, sendRequest',
    source: `const reply = await zv.sendRequest({ url: 'https://api.example.com/token', method: 'POST',
  header: { 'Content-Type': 'application/json' }, body: { mode: 'raw', raw: JSON.stringify({ client: 'bench' }) } });
const token = reply.json().fake ? 'token-' + reply.code : '';
zv.environment.set('token', token);
zv.request.headers.upsert({ key: 'Authorization', value: 'Bearer ' + token });
zv.test('the token request went through', () => { zv.expect(reply.code).to.equal(200); });`,
  },
  {
    name: 'jsonSchema checks',
    phase: 'post-response',
    response: RESPONSE_5K,
    source: `const schema = ${JSON.stringify(SCHEMA)};
zv.test('the page matches its schema', () => { zv.response.to.have.jsonSchema(schema); });
zv.test('the first user matches', () => { zv.expect(zv.response.json().items[0]).to.have.jsonSchema(schema.properties.items.items); });
zv.test('the status is 200', () => { zv.response.to.have.status(200); });`,
  },
  {
    name: '20 legacy tests[...]',
    phase: 'post-response',
    response: RESPONSE_5K,
    source: `const data = JSON.parse(responseBody);
${Array.from({ length: 20 }, (_, i) => i % 2
    ? `tests['user ${i} has a name'] = data.items[${i % 10}].name === 'User ${(i % 10) + 1}';`
    : `tests['check ${i}'] = responseCode.code === 200 && data.items.length > ${i % 5};`).join('\n')}`,
  },
  {
    name: 'CryptoJS HMAC signing',
    source: `const CryptoJS = require('crypto-js');
const timestamp = '1766052000';
const body = zv.request.body.raw;
const signature = CryptoJS.HmacSHA256(timestamp + body, 'bench-secret').toString(CryptoJS.enc.Base64);
zv.request.headers.upsert({ key: 'X-Signature', value: signature });
zv.request.headers.upsert({ key: 'X-Timestamp', value: timestamp });
zv.environment.set('lastSignature', signature);`,
  },
  {
    name: 'cheerio on an HTML body',
    phase: 'post-response',
    response: HTML_RESPONSE,
    source: `const cheerio = require('cheerio');
const $ = cheerio.load(zv.response.text());
const names = $('li.item a').map((i, el) => $(el).text()).get();
zv.test('the page lists 20 users', () => { zv.expect(names).to.have.lengthOf(20); });
zv.environment.set('firstUser', names[0]);`,
  },
  {
    name: 'visualizer table',
    phase: 'post-response',
    response: RESPONSE_5K,
    source: `const template = '<table><tr><th>id</th><th>name</th><th>email</th></tr>' +
  '{{#each items}}<tr><td>{{id}}</td><td>{{name}}</td><td>{{email}}</td></tr>{{/each}}</table>';
zv.visualizer.set(template, { items: zv.response.json().items });`,
  },
  {
    name: 'on-message JSON batch',
    phase: 'on-message',
    source: `const event = JSON.parse(zv.message.data);
zv.test('message ' + zv.message.index + ' has an id', () => { zv.expect(event).to.have.property('id'); });
if (event.type === 'deleted') zv.environment.set('lastDeleted', String(event.id));`,
  },
  {
    name: '10 tests on a 5 KB body',
    phase: 'post-response',
    response: RESPONSE_5K,
    source: `const body = pm.response.json();
${Array.from({ length: 10 }, (_, i) => `pm.test('item ${i}', () => {
  pm.expect(body.items[${i}]).to.have.property('email');
  pm.expect(body.items[${i}].id).to.equal(${i + 1});
});`).join('\n')}`,
  },
];
