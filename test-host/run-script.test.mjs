import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { SAMPLE_RESPONSE, checkRunOptions, executeInput, readDataFile, readResponseFile } from './run-script.mjs';

test('run options: one script, a known phase, a response only after the request', () => {
  const cases = [
    [{ source: 'x', phase: 'pre-request' }, null],
    [{ file: 'a.js', phase: 'post-response', response: {} }, null],
    [{ phase: 'pre-request' }, 'runScript needs a file or a source, not both'],
    [{ file: 'a.js', source: 'x', phase: 'pre-request' }, 'runScript needs a file or a source, not both'],
    [{ source: 'x', phase: 'on-message', messages: ['m'] }, null],
    [{ source: 'x', phase: 'on-request' }, 'the phase is one of pre-request, post-response, on-message, not on-request'],
    [{ source: 'x', phase: 'pre-request', response: {} }, 'a response needs the post-response phase'],
    [{ source: 'x', phase: 'post-response', messages: ['m'] }, 'messages need the on-message phase'],
    [{ source: 'x', phase: 'pre-request', mode: 'developer' }, null],
    [{ source: 'x', phase: 'pre-request', mode: 'fast' }, 'the mode is one of safe, developer, not fast'],
  ];
  for (const [options, error] of cases) {
    if (error === null) assert.doesNotThrow(() => checkRunOptions(options), JSON.stringify(options));
    else assert.throws(() => checkRunOptions(options), { message: error }, JSON.stringify(options));
  }
});

test('the execute input carries the script, a response only after the request and messages only as a batch', () => {
  const own = { status: 418, statusText: "I'm a teapot", headers: {}, body: 'short and stout', time: 1 };
  const cases = [
    ['pre-request', undefined, undefined],
    ['post-response', undefined, SAMPLE_RESPONSE],
    ['post-response', own, own],
  ];
  for (const [phase, response, expected] of cases) {
    const input = JSON.parse(executeInput({ source: 'zv.test("t", () => {})', phase, response }));
    assert.deepEqual([input.mode, input.phase, input.script], ['safe', phase, 'zv.test("t", () => {})']);
    assert.deepEqual(input.context.response, expected, phase);
    for (const key of ['info', 'environment', 'global', 'variables', 'iterationData', 'request', 'secrets', 'hostAllowlist']) {
      assert.ok(Object.hasOwn(input.context, key), `${phase}: context.${key}`);
    }
    assert.ok(input.context.hostAllowlist.includes(new URL(input.context.request.url).hostname), 'the request host may use cookies');
    assert.equal(input.messageBatch, undefined, phase);
    // The request is in a collection with variables, so collection writes are kept.
    assert.equal(input.context.info.collectionId, 'sample-collection');
    assert.ok(Object.keys(input.context.collectionVariables).length > 0);
  }
  // The mode, one iteration's values and the response's cookies as the host's known cookies.
  const cookies = [{ name: 'sid', value: '1', path: '/', domain: 'api.example.com', expiry: { type: 'session' } }];
  const given = JSON.parse(executeInput({ source: '', phase: 'post-response', mode: 'developer', data: { user: 'ada' }, response: { ...own, cookies } }));
  assert.deepEqual([given.mode, given.context.iterationValues, given.context.cookieJarSeed], ['developer', { user: 'ada' }, [{ host: 'api.example.com', cookies }]]);
  const plain = JSON.parse(executeInput({ source: '', phase: 'post-response', response: own }));
  assert.deepEqual([plain.context.iterationValues, plain.context.cookieJarSeed], [undefined, undefined]);
  const batch = JSON.parse(executeInput({ source: '', phase: 'on-message', messages: ['a', '{"b":1}'] })).messageBatch;
  assert.deepEqual(batch.map(({ index, data }) => [index, data]), [[0, 'a'], [1, '{"b":1}']]);
  assert.ok(batch.every(({ timestamp }) => typeof timestamp === 'number'));
});

test('a response file holds one JSON object', (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvresp-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const cases = [
    ['{"status": 404, "headers": {}, "body": ""}', null],
    ['not json', /^.*bad\.json: Unexpected token/],
    ['[1]', /bad\.json: a response is a JSON object/],
    ['null', /bad\.json: a response is a JSON object/],
    ['{"body": {"a": 1}}', 'bad.json: "body" must be text (a JSON body goes in as its text), not {"a":1}'],
    ['{"status": "200"}', 'bad.json: "status" must be a number, not "200"'],
    ['{"headers": [["a", "b"]]}', 'bad.json: "headers" must be an object such as {"content-type": "text/plain"}, not [["a","b"]]'],
    ['{"headers": null}', /"headers" must be an object/],
  ];
  for (const [text, error] of cases) {
    const file = path.join(dir, error === null ? 'good.json' : 'bad.json');
    writeFileSync(file, text);
    if (error === null) assert.deepEqual(readResponseFile(file), JSON.parse(text));
    else assert.throws(() => readResponseFile(file), { message: typeof error === 'string' ? path.join(dir, error) : error }, text);
  }
  assert.throws(() => readResponseFile(path.join(dir, 'missing.json')), { message: `cannot read the response file ${path.join(dir, 'missing.json')}: there is no such file or folder` });
  assert.throws(() => readResponseFile(dir), { message: `cannot read the response file ${dir}: it is a folder` });
});

test('a response file is given as the host passes it: a header sent more than once as lines, its cookies as snapshots', (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvresp-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'response.json');
  const read = (response) => {
    writeFileSync(file, JSON.stringify(response));
    return readResponseFile(file, Date.parse('2026-01-01T00:00:00Z'));
  };
  const session = { type: 'session' };
  const sid = { name: 'sid', value: 'a%20b', path: '/', secure: false, httpOnly: true, hostOnly: true, domain: 'api.example.com', expiry: session };
  const two = read({ status: 200, headers: { 'Set-Cookie': ['sid=a b; HttpOnly', 'n=1; Max-Age=60'], 'x-one': 'y' }, body: '' });
  assert.deepEqual(two.headerList, [
    { key: 'Set-Cookie', value: 'sid=a b; HttpOnly' }, { key: 'Set-Cookie', value: 'n=1; Max-Age=60' }, { key: 'x-one', value: 'y' },
  ]);
  assert.deepEqual(two.headers, { 'Set-Cookie': 'sid=a b; HttpOnly, n=1; Max-Age=60', 'x-one': 'y' });
  assert.deepEqual(two.cookies, [sid, {
    name: 'n', value: '1', path: '/', secure: false, httpOnly: false, hostOnly: true, domain: 'api.example.com',
    expiry: { type: 'absolute', date: '2026-01-01T00:01:00.000Z' }, maxAge: 60,
  }]);
  // A list of every header line is kept as it was given.
  const listed = { status: 200, headers: { 'set-cookie': 'a=1' }, headerList: [{ key: 'set-cookie', value: 'sid=a b; HttpOnly' }] };
  assert.deepEqual(read(listed), { ...listed, cookies: [sid] });
  assert.deepEqual(read({ cookies: [{ name: 'own', value: 'v' }] }).cookies.map((c) => [c.name, c.domain, c.expiry]), [['own', 'api.example.com', session]]);
  const refused = [
    [{ headers: { 'set-cookie': 7 } }, '"headers" must be an object whose values are texts, or lists of texts for a header sent more than once, not {"set-cookie":7}'],
    [{ headerList: [{ key: 'a' }] }, '"headerList" must be a list of {"key": text, "value": text}, not [{"key":"a"}]'],
    [{ headers: { 'set-cookie': 'sid=1; Domain=example.org' } }, 'the cookie "sid" of a Set-Cookie line is for the domain example.org, which does not cover the request\'s host api.example.com'],
    [{ cookies: [{ value: '1' }] }, 'cookies[0] has no "name"'],
  ];
  for (const [response, message] of refused) assert.throws(() => read(response), { message: `${file}: ${message}` }, JSON.stringify(response));
});

test('a data file holds one JSON object of an iteration\'s values', (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvdata-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'data.json');
  const cases = [
    ['{"user": "ada", "n": [1, 2], "o": {"a": null}}', null],
    ['{}', null],
    ['[{"user": "ada"}]', 'iteration data is a JSON object of names and values such as {"user": "ada", "count": 2}'],
    ['"ada"', 'iteration data is a JSON object'],
    ['{"user": ', 'Unexpected end of JSON input'],
  ];
  for (const [text, error] of cases) {
    writeFileSync(file, text);
    if (error === null) assert.deepEqual(readDataFile(file), JSON.parse(text));
    else assert.throws(() => readDataFile(file), (e) => e.message.startsWith(`${file}: ${error}`), text);
  }
  assert.throws(() => readDataFile(path.join(dir, 'none.json')), { message: `cannot read the data file ${path.join(dir, 'none.json')}: there is no such file or folder` });
});
