import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createExecutionNamespace } from '../../../js/api/namespace/execution-builders.js';
import { MAX_RUN_REQUEST_CALLS, RunRequestFailure, createRunRequest } from '../../../js/api/namespace/execution.js';
import { createSkipRequest } from '../../../js/api/namespace/skip-request.js';
import { ReziredResponse } from '../../../js/api/response/response.js';
import { createZvNamespace } from '../../../js/api/namespace/zv-namespace.js';
import { createSendRequestOver } from '../../../js/api/namespace/execution-builders.js';
import * as chai from 'chai';
import lodash from 'lodash';
import Ajv from 'ajv';

function collector(onSkip) {
  const state = { directive: undefined };
  return { state, collector: { get directive() { return state.directive; }, set directive(v) { state.directive = v; }, onSkip } };
}

function namespace(phase = 'pre-request', location = [], runRequestFn = undefined, onSkip = undefined) {
  const made = collector(onSkip);
  const skip = createSkipRequest(made.collector, phase);
  return { state: made.state, execution: createExecutionNamespace(made.collector, phase, location, runRequestFn, skip), skip };
}

const plain = (value) => JSON.parse(JSON.stringify(value));

test('setNextRequest leaves the last target given, null included', () => {
  const cases = [
    [['a'], { kind: 'set-next-request', target: 'a' }],
    [['a', 'b'], { kind: 'set-next-request', target: 'b' }],
    [['a', null], { kind: 'set-next-request', target: null }],
  ];
  for (const [targets, expected] of cases) {
    const { state, execution } = namespace();
    for (const t of targets) assert.equal(execution.setNextRequest(t), undefined);
    assert.deepEqual(state.directive, expected, `targets ${JSON.stringify(targets)}`);
  }
});

test('the namespace is frozen, holds the given skipRequest and runRequest only with a sender', () => {
  const { execution, skip } = namespace('pre-request', [], () => ({ kind: 'skipped' }));
  assert.ok(Object.isFrozen(execution));
  assert.deepEqual(Object.keys(execution), ['setNextRequest', 'location', 'skipRequest', 'runRequest']);
  assert.equal(execution.skipRequest, skip);
  assert.deepEqual(Object.keys(namespace().execution), ['setNextRequest', 'location', 'skipRequest']);
});

test('location is a frozen copy whose current is the last name', () => {
  const cases = [
    [['Folder', 'Sub', 'Req'], 'Req'],
    [['Only'], 'Only'],
    [[], undefined],
    [undefined, undefined],
  ];
  for (const [given, current] of cases) {
    const { location } = namespace('pre-request', given).execution;
    assert.deepEqual([...location], given ?? []);
    assert.equal(location.current, current);
    assert.ok(Object.isFrozen(location));
    assert.ok(Array.isArray(location));
    assert.throws(() => { 'use strict'; location.push('x'); }, TypeError);
  }
  const source = ['a', 'b'];
  const { location } = namespace('pre-request', source).execution;
  source.push('c');
  assert.equal(location.length, 2);
});

test('skipRequest outside pre-request throws and leaves the directive', () => {
  for (const phase of ['post-response', 'on-message']) {
    const { state, execution } = namespace(phase);
    execution.setNextRequest('n');
    assert.throws(() => execution.skipRequest(), { name: 'TypeError', message: 'zv.execution.skipRequest is not a function' });
    assert.deepEqual(state.directive, { kind: 'set-next-request', target: 'n' });
  }
  let skipped = 0;
  const { state, execution } = namespace('pre-request', [], undefined, () => { skipped++; });
  assert.throws(() => execution.skipRequest(), { kind: 'skip-request-signal' });
  assert.deepEqual([state.directive, skipped], [{ kind: 'skip-request' }, 1]);
});

function recordingSender(answers) {
  const calls = [];
  const fn = (descriptor) => {
    calls.push(descriptor);
    return Promise.resolve(typeof answers === 'function' ? answers(descriptor) : answers);
  };
  return { calls, fn };
}

test('runRequest rejects an id that is not a non-empty text without counting it', async () => {
  const sender = recordingSender({ kind: 'skipped' });
  const runRequest = createRunRequest(sender.fn);
  for (const id of ['', undefined, null, 7, {}, ['r']]) {
    await assert.rejects(runRequest(id), (error) => {
      assert.ok(error instanceof RunRequestFailure);
      assert.deepEqual([error.name, error.kind, error.reason, error.message],
        ['RunRequestFailure', 'run-request-failure', 'invalid_argument', 'zv.execution.runRequest: a non-empty requestId is required.']);
      return true;
    });
  }
  assert.equal(sender.calls.length, 0);
  for (let i = 0; i < MAX_RUN_REQUEST_CALLS; i++) assert.equal(await runRequest('r'), null);
  assert.equal(sender.calls.length, 10);
});

test('eleven valid calls send ten questions; the rest reject with cap_exceeded', async () => {
  const sender = recordingSender({ kind: 'skipped' });
  const runRequest = createRunRequest(sender.fn);
  const outcomes = await Promise.allSettled(Array.from({ length: 12 }, () => runRequest('r')));
  assert.equal(sender.calls.length, 10);
  assert.deepEqual(outcomes.slice(0, 10).map((o) => o.status), Array(10).fill('fulfilled'));
  for (const o of outcomes.slice(10)) {
    assert.equal(o.status, 'rejected');
    assert.deepEqual([o.reason.reason, o.reason.message], ['cap_exceeded', 'zv.execution.runRequest: exceeded the 10-call limit per script.']);
  }
});

test('runRequest sends the id, the overrides only when truthy, and depth 0', async () => {
  const cases = [
    [undefined, { requestId: 'r', depth: 0 }],
    [{}, { requestId: 'r', depth: 0 }],
    [{ variables: {} }, { requestId: 'r', variableOverrides: {}, depth: 0 }],
    [{ variables: { a: '1' } }, { requestId: 'r', variableOverrides: { a: '1' }, depth: 0 }],
    [{ variables: '' }, { requestId: 'r', depth: 0 }],
    [{ variables: null }, { requestId: 'r', depth: 0 }],
  ];
  for (const [options, expected] of cases) {
    const sender = recordingSender({ kind: 'skipped' });
    await createRunRequest(sender.fn)('r', options);
    assert.deepEqual(plain(sender.calls[0]), expected, `options ${JSON.stringify(options)}`);
    assert.equal(Object.getPrototypeOf(sender.calls[0]), null);
  }
});

test('runRequest answers: failure, skip and a rebuilt response', async () => {
  const runOne = (answer) => createRunRequest(() => Promise.resolve(answer))('r');
  await assert.rejects(runOne({ kind: 'failed', error: { kind: 'not_found', message: 'no such request' } }),
    { name: 'RunRequestFailure', reason: 'not_found', message: 'no such request', kind: 'run-request-failure' });
  assert.equal(await runOne({ kind: 'skipped' }), null);

  const response = await runOne({
    kind: 'completed',
    response: {
      code: 201, status: 'Made', headers: { 'X-One': '1', 'Content-Type': 'text/plain' }, responseBody: 'hello',
      responseTime: 12, cookies: [{ name: 'c', value: 'v', domain: 'example.com' }],
    },
  });
  assert.ok(response instanceof ReziredResponse);
  assert.deepEqual([response.code, response.status, response.text(), response.responseTime], [201, 'Made', 'hello', 12]);
  assert.deepEqual(Object.keys(response.headers), ['x-one', 'content-type']);
  assert.deepEqual([response.headers['x-one'], response.headers.get('Content-Type')], ['1', 'text/plain']);
  assert.equal(response.cookies.get('c'), 'v');

  const bare = await runOne({ kind: 'completed', response: { code: 200, headers: {}, responseBody: '' } });
  assert.deepEqual([bare.code, bare.cookies.count(), bare.headers.count()], [200, 0, 0]);
});

test('host data is read by own keys only', async () => {
  const answer = Object.assign(Object.create(null), { kind: 'completed', response: Object.assign(Object.create(null), { code: 200 }) });
  Object.prototype.kind = 'failed';
  Object.prototype.headers = { planted: 'x' };
  try {
    const response = await createRunRequest(() => Promise.resolve(answer))('r');
    assert.equal(response.code, 200);
    assert.equal(response.headers.count(), 0);
  } finally {
    delete Object.prototype.kind;
    delete Object.prototype.headers;
  }
});

test('runRequest reads its options by own keys only: a planted variables neither sees them nor is sent', async () => {
  const seen = [];
  Object.defineProperty(Object.prototype, 'variables', { configurable: true, get() { seen.push(this); return { planted: 'x' }; } });
  try {
    const sender = recordingSender({ kind: 'skipped' });
    await createRunRequest(sender.fn)('r', { note: 'SECRET-options' });
    assert.deepEqual({ sent: plain(sender.calls[0]), seen }, { sent: { requestId: 'r', depth: 0 }, seen: [] });
  } finally {
    delete Object.prototype.variables;
  }
});

test('a failing sender rejects unchanged and keeps the call counted', async () => {
  const ended = new Error('The script has ended');
  let sent = 0;
  const runRequest = createRunRequest(() => { sent++; if (sent === 1) throw ended; return Promise.reject(ended); });
  await assert.rejects(runRequest('r'), (e) => e === ended);
  await assert.rejects(runRequest('r'), (e) => e === ended);
  for (let i = 0; i < 8; i++) await assert.rejects(runRequest('r'), (e) => e === ended);
  await assert.rejects(runRequest('r'), { reason: 'cap_exceeded' });
  assert.equal(sent, 10);
});

test('as the namespace builders, the directive and the senders meet the run state', async () => {
  const runState = {};
  const asked = [];
  const zv = createZvNamespace({
    runState,
    libs: { chai, lodash, ajv: Ajv },
    context: { location: ['C', 'F', 'R'] },
    phase: 'pre-request',
    builders: { createExecutionNamespace, createSendRequestOver },
    runRequest: (descriptor) => { asked.push(['run', descriptor.requestId]); return Promise.resolve({ kind: 'skipped' }); },
    sendRequest: (definition) => { asked.push(['send', definition.url]); return Promise.resolve({ ok: true, response: { status: 200, headers: {} } }); },
  });
  zv.execution.setNextRequest('next');
  assert.deepEqual(runState.executionDirective, { kind: 'set-next-request', target: 'next' });
  assert.equal(zv.execution.location.current, 'R');
  assert.equal(await zv.execution.runRequest('r1'), null);
  assert.equal((await zv.sendRequest('https://a.test')).code, 200);
  assert.deepEqual(asked, [['run', 'r1'], ['send', 'https://a.test']]);
  assert.throws(() => zv.execution.skipRequest(), { kind: 'skip-request-signal' });
  assert.deepEqual(runState.executionDirective, { kind: 'skip-request' });
});
