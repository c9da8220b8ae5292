import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { SAMPLE_RESPONSE, checkRunOptions, executeInput, readResponseFile } from './run-script.mjs';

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
  assert.throws(() => readResponseFile(path.join(dir, 'missing.json')), /missing\.json: ENOENT/);
});
