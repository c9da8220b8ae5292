import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as chai from 'chai';
import lodash from 'lodash';
import Ajv from 'ajv';
import {
  PHASE_RESTRICTED,
  createZvNamespace,
  finishZvNamespace,
  scriptResponseOf,
} from '../../../js/api/namespace/zv-namespace.js';
import { PHASE_DESCRIPTORS } from '../../../js/base/contracts.js';
import { SkipRequestSignal } from '../../../js/api/namespace/skip-request.js';
import { DONE_NOT_CALLED_ERROR, TEST_NOT_SETTLED_ERROR } from '../../../js/api/assertions/zv-test.js';
import { VAULT_DENIAL_MESSAGES } from '../../../js/api/variables/vault.js';
import { DEVELOPER_POLICY, SAFE_POLICY, runPolicyOf } from '../../../js/guest/run-policy.js';

const libs = { chai, lodash, ajv: Ajv };
const rec = (value, isEnabled = true) => ({ localValue: value, syncValue: '', type: 'string', isEnabled });

function context(extra = {}) {
  return {
    info: { requestId: 'r1', requestName: 'Get', iteration: 0, iterationCount: 1, entryIndex: 0, totalEntries: 1, collectionId: null },
    environment: {},
    global: {},
    variables: {},
    iterationData: {},
    secrets: {},
    hostAllowlist: [],
    request: { url: 'https://api.test/x', method: 'GET', headers: [], queryParams: [] },
    ...extra,
  };
}

// Builders of the pieces built elsewhere, each recording the arguments it got.
function stubBuilders(calls) {
  const stub = (name, make) => (...args) => {
    calls[name] = args;
    return make(...args);
  };
  return {
    buildScriptRequest: stub('request', () => ({ kind: 'request' })),
    buildScriptResponse: stub('response', (response) => ({ kind: 'response', code: response.status })),
    buildEmptyScriptResponse: stub('emptyResponse', () => ({ kind: 'response', code: 0 })),
    buildScriptMessage: stub('message', (message) => ({ kind: 'message', data: message.data })),
    createExecutionNamespace: stub('execution', (collector, phase, location, runRequest, skipRequest) => Object.freeze({ skipRequest, setNextRequest: (target) => { collector.directive = { kind: 'set-next-request', target }; } })),
    createSendRequestOver: stub('sendRequest', (send) => (definition) => send(definition)),
    createVisualizer: stub('visualizer', (collector) => ({ clear: () => { collector.output = { kind: 'cleared' }; } })),
  };
}

// A yield client that keeps every question and answers when told to.
function yieldClient() {
  const asked = [];
  return {
    asked,
    ask(request, emit) {
      let settle;
      const answer = new Promise((resolve, reject) => { settle = { resolve, reject }; });
      asked.push({ request, emit, ...settle });
      return answer;
    },
    answer(i, result = null) {
      asked[i].resolve(Object.assign(Object.create(null), { outcome: 'answered', result }));
    },
  };
}

function build({ phase = 'post-response', extra = {}, builders, runState = { testResults: [], rawMutations: {}, requestMutations: [] }, ...options } = {}) {
  const calls = {};
  const zv = createZvNamespace({ runState, libs, context: context(extra), phase, builders: builders === undefined ? stubBuilders(calls) : builders, ...options });
  return { zv, runState, calls };
}

test('members exist in the phases that list them, in the namespace order', () => {
  const cases = [
    ['pre-request', ['test', 'expect', 'info', 'environment', 'globals', 'collectionVariables', 'variables', 'iterationData', 'request', 'vault', 'cookies', 'sendRequest', 'execution', 'visualizer', 'isSafeMode']],
    ['post-response', ['test', 'expect', 'info', 'environment', 'globals', 'collectionVariables', 'variables', 'iterationData', 'request', 'response', 'vault', 'cookies', 'sendRequest', 'execution', 'visualizer', 'isSafeMode']],
    ['on-message', ['test', 'expect', 'info', 'environment', 'globals', 'collectionVariables', 'variables', 'iterationData', 'request', 'vault', 'cookies', 'sendRequest', 'execution', 'message', 'isSafeMode']],
  ];
  for (const [phase, members] of cases) {
    const { zv } = build({ phase, yields: yieldClient() });
    finishZvNamespace(zv, { phase, policy: SAFE_POLICY });
    assert.deepEqual(Object.keys(zv), members, phase);
  }
  assert.deepEqual(PHASE_RESTRICTED.visualizer, ['pre-request', 'post-response']);
  assert.throws(() => build({ phase: 'test' }), /no script phase "test"/);
});

test('without the builders of later pieces their members are absent, and skipRequest still exists', () => {
  const { zv, runState } = build({ phase: 'pre-request', builders: {} });
  finishZvNamespace(zv, { phase: 'pre-request', policy: SAFE_POLICY });
  assert.deepEqual(Object.keys(zv), ['test', 'expect', 'info', 'environment', 'globals', 'collectionVariables', 'variables', 'iterationData', 'vault', 'cookies', 'execution', 'isSafeMode']);
  assert.deepEqual(Object.keys(zv.execution), ['skipRequest']);
  let skipped = 0;
  runState.onSkip = () => { skipped++; };
  assert.throws(() => zv.execution.skipRequest(), (error) => error instanceof SkipRequestSignal
    && error.message === 'zv.execution.skipRequest()' && error.name === 'SkipRequestSignal' && error.kind === 'skip-request-signal');
  assert.deepEqual([runState.executionDirective, skipped], [{ kind: 'skip-request' }, 1]);

  for (const phase of ['post-response', 'on-message']) {
    const other = build({ phase, builders: {} });
    other.runState.executionDirective = { kind: 'set-next-request', target: 'n' };
    assert.throws(() => other.zv.execution.skipRequest(), { name: 'TypeError', message: 'zv.execution.skipRequest is not a function' });
    assert.deepEqual(other.runState.executionDirective, { kind: 'set-next-request', target: 'n' });
  }
});

test('the builders of later pieces get the run state collectors and context details', async () => {
  const yields = yieldClient();
  const emit = () => {};
  const runState = { testResults: [], rawMutations: {} };
  const runRequest = () => {};
  const { zv, calls } = build({
    runState,
    yields,
    emit,
    runRequest,
    extra: {
      sentAuth: { type: 'bearer_token', token: 't' },
      auth: { type: 'basic_auth', username: 'u', password: 'p' },
      requestRows: { headers: [], queryParams: [] },
      requestDescription: 'About',
      location: ['Folder', 'Get'],
      message: { index: 0, timestamp: 1, data: 'hi' },
      response: { status: 201 },
    },
  });
  assert.equal(calls.request, undefined, 'the request is built on first read');
  assert.equal(zv.request, zv.request);
  const [request, entryType, givenLibs, details, grpcContext, collector] = calls.request;
  assert.equal(request.url, 'https://api.test/x');
  assert.throws(() => { 'use strict'; zv.request = {}; }, TypeError);
  assert.equal(entryType, 'http');
  assert.equal(givenLibs, libs);
  assert.deepEqual({ ...details, auth: details.auth.type }, { id: 'r1', name: 'Get', rows: { headers: [], queryParams: [] }, description: 'About', auth: 'bearer_token' });
  assert.equal(grpcContext, undefined);
  assert.equal(collector.mutations, runState.requestMutations, 'the request records into the run state');
  assert.deepEqual(zv.response, { kind: 'response', code: 201 });
  assert.deepEqual(zv.message, { kind: 'message', data: 'hi' });

  const [executionCollector, phase, location, givenRunRequest] = calls.execution;
  assert.deepEqual([phase, location, givenRunRequest], ['post-response', ['Folder', 'Get'], runRequest]);
  zv.execution.setNextRequest('Next');
  assert.deepEqual(runState.executionDirective, { kind: 'set-next-request', target: 'Next' });
  assert.equal(executionCollector.onSkip, undefined);
  zv.visualizer.clear();
  assert.deepEqual(runState.visualizerOutput, { kind: 'cleared' });
  assert.equal(typeof runState.applyScopeWrites, 'function');

  const sent = zv.sendRequest({ url: 'https://x.test' });
  assert.deepEqual(yields.asked[0].request, { kind: 'sendRequest', call: { url: 'https://x.test' } });
  assert.equal(yields.asked[0].emit, emit);
  yields.answer(0, { ok: true });
  assert.deepEqual({ ...(await sent) }, { ok: true });

  const grpc = build({ extra: { auth: { type: 'inherit' } }, entryType: 'grpc' });
  assert.deepEqual(grpc.zv.request, { kind: 'request' });
  assert.deepEqual(grpc.calls.request[4], { auth: { type: 'inherit' } });
  assert.equal(grpc.calls.request[3].auth.type, 'inherit');
  assert.equal(build({ phase: 'on-message' }).zv.message, null);
});

test('scriptResponseOf: built, empty or null', () => {
  const builders = stubBuilders({});
  const cases = [
    [{ status: 200 }, 'http', 'pre-request', { kind: 'response', code: 200 }],
    [undefined, 'http', 'post-response', { kind: 'response', code: 0 }],
    [null, 'graphql', 'post-response', { kind: 'response', code: 0 }],
    [undefined, 'grpc', 'post-response', null],
    [undefined, 'http', 'pre-request', null],
    [undefined, 'http', 'post-response', undefined, {}],
  ];
  for (const [received, entryType, phase, want, given = builders] of cases) {
    assert.deepEqual(scriptResponseOf(received, libs, entryType, phase, given), want, `${entryType} ${phase}`);
  }
});

test('zv.info shows the context info and the phase event', () => {
  const cases = [['pre-request', 'prerequest'], ['post-response', 'test'], ['on-message', 'on-message']];
  for (const [phase, eventName] of cases) {
    const { zv } = build({ phase, extra: { info: { requestId: 'r', collectionId: 'c', iteration: undefined } } });
    assert.deepEqual(zv.info, { requestId: 'r', eventName });
    assert.ok(Object.isFrozen(zv.info));
  }
});

test('zv.test records one result per outcome and never throws; a returned thenable or done decides later', async () => {
  const revocable = Proxy.revocable({}, {});
  revocable.revoke();
  const brokenMessage = new Error('hidden');
  Object.defineProperty(brokenMessage, 'message', { get() { throw new Error('no'); } });
  const cases = [
    ['no function', 'plain', undefined, [['passed']]],
    ['returns', 'ok', () => 1, [['passed']]],
    ['throws an Error', 'e', () => { throw new RangeError('bad'); }, [['failed', 'bad']]],
    ['throws a text', 't', () => { throw 'oops'; }, [['failed', 'oops']]],
    ['throws a prototype-less object', 'n', () => { throw Object.create(null); }, [['failed', '[object Object]']]],
    ['throws a revoked Proxy', 'p', () => { throw revocable.proxy; }, [['failed', '[object Object]']]],
    ['throws an Error whose message throws', 'm', () => { throw brokenMessage; }, [['failed', '[object Error]']]],
    ['returns a promise that rejects later', 'a', () => {
      const later = Promise.reject(new Error('later'));
      later.catch(() => {});
      return later;
    }, [['failed', 'later']]],
    ['an async function that fulfils', 'af', async () => { await null; }, [['passed']]],
    ['an async function that throws a text', 'at', async () => { await null; throw 'nope'; }, [['failed', 'nope']]],
    ['returns a promise that never settles', 'ns', () => new Promise(() => {}), [['failed', TEST_NOT_SETTLED_ERROR]]],
    ['returns a thenable of its own', 'th', () => ({ then(resolve) { resolve(); resolve(); } }), [['passed']]],
    ['returns a thenable whose then throws', 'tt', () => ({ then() { throw new Error('then'); } }), [['failed', 'then']]],
    ['done twice', 'd', (done) => { done(); done(new Error('second')); }, [['passed'], ['failed', 'second']]],
    ['done never', 'never', (done) => {}, [['failed', DONE_NOT_CALLED_ERROR]]],
    ['done later', 'dl', (done) => { setTimeout(done, 1); }, [['passed']]],
    ['an async callback test that rejects before done', 'ar', async (done) => { await null; setTimeout(done, 5); throw new Error('async'); },
      [['failed', 'async']]],
    ['done with a text', 'dt', (done) => done('why'), [['failed', 'why']]],
    ['throws before done', 'tb', (done) => { setTimeout(done, 0); throw new Error('first'); }, [['failed', 'first']]],
  ];
  for (const [label, name, fn, want] of cases) {
    let held = 0;
    const { zv, runState } = build({ runState: { testResults: [], holdWork: () => { held++; let once = true; return () => { if (once) held--; once = false; }; } } });
    assert.equal(zv.test(name, fn), undefined, label);
    await new Promise((resolve) => setTimeout(resolve, 20));
    runState.endPendingTests();
    assert.equal(held, 0, label);
    assert.deepEqual(runState.testResults.map((r) => [r.status, ...(r.status === 'failed' ? [r.error] : [])]), want, label);
    for (const r of runState.testResults) assert.equal(r.name, name, label);
  }
  const { zv, runState } = build({ runState: {} });
  let late;
  zv.test('late', (done) => { late = done; throw new Error('sync'); });
  late();
  zv.test(Object.create(null), () => {});
  zv.test.skip('s', () => { throw new Error('never called'); });
  zv.test(42);
  assert.deepEqual(runState.testResults, [
    { name: 'late', status: 'failed', error: 'sync' },
    { name: '[object Object]', status: 'passed' },
    { name: 's', status: 'skipped' },
    { name: '42', status: 'passed' },
  ]);
  assert.equal(zv.test.index(), 4);
});

test('asynchronous tests are recorded in the order their outcomes are known, through no then a script planted', async () => {
  const { zv, runState } = build({ runState: { testResults: [] } });
  let planted = 0;
  Object.defineProperty(Object.prototype, 'then', { configurable: true, get() { planted++; return undefined; } });
  try {
    zv.test('slow', () => new Promise((resolve) => setTimeout(resolve, 10)));
    zv.test('sync', () => {});
    zv.test('fast', async () => {});
    zv.test('plain object', () => ({}));
    zv.test('never', (done) => {});
  } finally {
    delete Object.prototype.then;
  }
  await new Promise((resolve) => setTimeout(resolve, 30));
  runState.endPendingTests();
  assert.deepEqual(runState.testResults.map((r) => r.name), ['sync', 'plain object', 'fast', 'slow', 'never']);
  assert.equal(planted, 0);
});

test('vault reads secrets and written values', async () => {
  const yields = yieldClient();
  const { zv } = build({ yields, extra: { secrets: { a: rec('1'), off: rec('x', false), s: { localValue: '', syncValue: 'synced', isEnabled: true } } } });
  assert.deepEqual([zv.vault.get('a'), zv.vault.get('off'), zv.vault.get('s'), zv.vault.has('off'), zv.vault.get('missing')], ['1', undefined, 'synced', false, undefined]);
  const set = zv.vault.set('__proto__', 'p');
  const unset = zv.vault.unset('a');
  assert.deepEqual(yields.asked.map((a) => a.request), [
    { kind: 'vaultWrite', call: { action: 'set', key: '__proto__', value: 'p' } },
    { kind: 'vaultWrite', call: { action: 'unset', key: 'a' } },
  ]);
  assert.equal(zv.vault.get('__proto__'), undefined, 'nothing lands before the host answers');
  yields.answer(0);
  yields.answer(1);
  assert.equal(await set, undefined);
  await unset;
  assert.equal(zv.vault.has('a'), false);
  const all = zv.vault.toObject();
  assert.deepEqual(Object.keys(all), ['s', '__proto__']);
  assert.equal(Object.getPrototypeOf(all), Object.prototype);
  assert.equal(Object.getOwnPropertyDescriptor(all, '__proto__').value, 'p');
});

test('overlapping vault writes of one key end with the one called last', async () => {
  const yields = yieldClient();
  const { zv } = build({ yields });
  const first = zv.vault.set('k', 'one');
  const second = zv.vault.set('k', 'two');
  yields.answer(1);
  await second;
  yields.answer(0);
  await first;
  assert.equal(zv.vault.get('k'), 'two');
  const failed = zv.vault.set('k', 'three');
  yields.asked[2].reject(new Error('refused'));
  await assert.rejects(failed, { message: 'refused' });
  assert.equal(zv.vault.get('k'), 'two');
});

test('vault failures: argument types, denials and a run without a yield client', async () => {
  const yields = yieldClient();
  const { zv } = build({ yields });
  await assert.rejects(zv.vault.set('k', 5), { name: 'TypeError', message: 'zv.vault: value must be a string' });
  await assert.rejects(zv.vault.unset(5), { name: 'TypeError', message: 'zv.vault: key must be a string' });
  assert.equal(yields.asked.length, 0);

  const denials = [
    ['no-vault', VAULT_DENIAL_MESSAGES['no-vault']],
    ['setting-off', 'Vault access from scripts is disabled on this device. Turn on "Allow scripts to access vault secrets" in Settings \u2192 Vault to read vault secrets in scripts.'],
    ['other', ''],
  ];
  for (const [denial, message] of denials) {
    const denied = build({ yields, extra: { vaultAccessDenial: denial, secrets: { a: rec('1') } } }).zv;
    for (const read of [() => denied.vault.get('a'), () => denied.vault.has('a'), () => denied.vault.toObject()]) {
      assert.throws(read, { name: 'Error', message }, denial);
    }
    await assert.rejects(denied.vault.set('a', 'b'), { message }, denial);
    await assert.rejects(denied.vault.unset('a'), { message }, denial);
  }
  assert.equal(yields.asked.length, 0);
  await assert.rejects(build().zv.vault.set('k', 'v'), { name: 'Error', message: 'This script engine cannot write to the vault.' });
});

test('finishing: safe mode, dynamic variables, locked members and the current message', () => {
  const calls = [];
  const resolver = {
    canResolve: () => true,
    resolve: (name, ...args) => { calls.push([name, ...args]); return name === '$randomInt' ? 2 : 'g'; },
    list: () => [{ name: '$guid' }, { name: '$randomInt' }],
  };
  let current = { data: 'first' };
  const { zv } = build({ phase: 'on-message', resolver, yields: yieldClient() });
  finishZvNamespace(zv, { phase: 'on-message', policy: DEVELOPER_POLICY, resolver, currentMessage: () => current });
  assert.equal(zv.isSafeMode, false);
  assert.deepEqual([zv.$guid(), zv.$randomInt(1, 3)], ['g', 2]);
  assert.deepEqual(calls, [['$guid'], ['$randomInt', 1, 3]]);
  assert.equal(zv.message.data, 'first');
  current = { data: 'second' };
  assert.equal(zv.message.data, 'second');

  const environment = zv.environment;
  for (const name of ['environment', 'info', 'vault', 'request', 'execution', 'message', 'sendRequest', 'cookies']) {
    assert.throws(() => { zv[name] = 1; }, TypeError, name);
    assert.throws(() => delete zv[name], TypeError, name);
  }
  assert.equal(zv.environment, environment);
  const replaced = () => {};
  zv.test = replaced;
  zv.isSafeMode = 'x';
  zv.$guid = null;
  assert.deepEqual([zv.test, zv.isSafeMode, zv.$guid], [replaced, 'x', null]);

  for (const [mode, safe] of [['safe', true], ['developer', false], ['Developer', true], [undefined, true]]) {
    const other = build({ phase: 'pre-request' }).zv;
    finishZvNamespace(other, { phase: 'pre-request', policy: runPolicyOf(mode) });
    assert.equal(other.isSafeMode, safe, String(mode));
    assert.equal('response' in other, false);
  }
});

test('dynamic-variable functions: what one run does to them, the next run does not see', () => {
  let lists = 0;
  const resolver = {
    resolve: (name, ...args) => `${name}(${args.join(',')})`,
    list: () => { lists++; return [{ name: '$guid' }, { name: '$randomInt' }, { label: 'no name' }]; },
  };
  const finished = () => {
    const { zv } = build({ phase: 'pre-request', resolver, yields: yieldClient() });
    return finishZvNamespace(zv, { phase: 'pre-request', policy: SAFE_POLICY, resolver });
  };
  const first = finished();
  assert.deepEqual(Object.keys(first).filter((key) => key.startsWith('$')), ['$guid', '$randomInt']);
  assert.throws(() => { first.$guid.planted = 1; }, TypeError);
  assert.throws(() => Object.setPrototypeOf(first.$guid, null), TypeError);
  assert.throws(() => new first.$randomInt(), TypeError);
  assert.equal(first.$guid.prototype, undefined);
  assert.equal(first.$guid.name, '$guid');
  first.$randomInt = () => 'replaced';
  resolver.resolve = () => 'changed later';

  const second = finished();
  assert.deepEqual([second.$randomInt(1, 2), second.$guid()], ['$randomInt(1,2)', '$guid()']);
  assert.equal(Object.getPrototypeOf(second.$guid), Function.prototype);
  assert.equal(lists, 1, 'the catalogue is listed once per resolver');
});

test('dynamic-variable members: own writable data members after the others, defined past planted setters', () => {
  const resolver = {
    resolve: (name) => name,
    list: () => [{ name: '$b' }, { name: '__proto__' }, { name: '$a' }, { name: '$b' }],
  };
  const planted = [];
  Object.defineProperty(Object.prototype, '$a', { __proto__: null, configurable: true, set() { planted.push('$a'); } });
  try {
    for (let run = 0; run < 2; run++) {
      const { zv } = build({ phase: 'pre-request', resolver, yields: yieldClient() });
      const before = Object.keys(zv);
      finishZvNamespace(zv, { phase: 'pre-request', policy: SAFE_POLICY, resolver });
      const keys = Object.keys(zv);
      assert.deepEqual(keys.slice(-3), ['$b', '__proto__', '$a']);
      assert.deepEqual(keys.slice(0, -3), before.filter((key) => keys.includes(key)));
      for (const name of ['$a', '$b', '__proto__']) {
        const { value, ...attributes } = Object.getOwnPropertyDescriptor(zv, name);
        assert.deepEqual(attributes, { writable: true, enumerable: true, configurable: true }, name);
        assert.equal(value(), name);
      }
      assert.equal(Object.getPrototypeOf(zv), Object.prototype);
      zv.$a = 'changed';
      delete zv.$b;
    }
  } finally {
    delete Object.prototype.$a;
  }
  assert.deepEqual(planted, []);
});

test('the namespace builds and records in a realm where scripts planted setters and getters', async () => {
  build(); // chai installs its plugin once, before any script runs
  const planted = new Set();
  const names = ['then', 'toJSON', 'vaultAccessDenial', 'executionDirective', 'environment', 'global', 'runtime', 'collection', 'mutations', 'error', 'type', 'value'];
  for (const name of names) {
    Object.defineProperty(Object.prototype, name, { __proto__: null, configurable: true, get() { planted.add(`get ${name}`); return undefined; }, set() { planted.add(`set ${name}`); } });
  }
  // swallows what is written at index 0: a result written through it would be lost
  Object.defineProperty(Array.prototype, 0, { __proto__: null, configurable: true, get() { planted.add('get 0'); }, set() {} });
  // one question at a time: the test's own arrays would meet the planted index setter
  let reply;
  const yields = { ask: () => new Promise((resolve) => { reply = resolve; }) };
  let zv;
  let runState;
  try {
    // no request URL: the realm's own URL parser reads Array.prototype as it is
    ({ zv, runState } = build({ yields, extra: { secrets: { a: rec('1') }, request: {} } }));
    zv.test('fails', () => { throw new Error('x'); });
    zv.environment.set('e', 'v');
    zv.collectionVariables.set('c', 'v');
    zv.vault.get('a');
    const written = zv.vault.set('k', 'v');
    reply(Object.create(null));
    await written;
  } finally {
    for (const name of names) delete Object.prototype[name];
    delete Array.prototype[0];
  }
  assert.deepEqual([...planted], []);
  assert.deepEqual(runState.testResults, [{ name: 'fails', status: 'failed', error: 'x' }]);
  assert.deepEqual(JSON.parse(JSON.stringify(runState.rawMutations)), { environment: { e: { value: 'v', type: 'string' } } });
  assert.equal(zv.vault.get('k'), 'v');
});

// What a script can tell of a member without reading it: its place, whether
// it enumerates, whether an assignment or a redefinition takes.
function shapeOf(zv) {
  return Reflect.ownKeys(zv).map((key) => {
    const descriptor = Object.getOwnPropertyDescriptor(zv, key);
    const writable = 'value' in descriptor ? descriptor.writable : descriptor.set !== undefined;
    return [key, { enumerable: descriptor.enumerable, writable, configurable: descriptor.configurable }];
  });
}

test('built finished at once: the keys, order and locks of create-then-finish, before and after every first read', () => {
  const resolver = { resolve: (name) => name, list: () => [{ name: '$guid' }, { name: '$randomInt' }] };
  const options = (phase, calls, current) => ({
    runState: { testResults: [], rawMutations: {}, requestMutations: [] },
    libs,
    context: context({ response: { status: 200 }, message: { index: 0, data: 'm' }, location: ['A'] }),
    phase,
    builders: stubBuilders(calls),
    yields: yieldClient(),
    resolver,
    finishing: { policy: SAFE_POLICY, resolver, currentMessage: () => current },
  });
  for (const phase of Object.keys(PHASE_DESCRIPTORS)) {
    const { finishing, ...rest } = options(phase, {});
    const reference = createZvNamespace(rest);
    finishZvNamespace(reference, { phase, ...finishing });
    const calls = {};
    const zv = createZvNamespace(options(phase, calls, { data: 'current' }));
    assert.deepEqual(Reflect.ownKeys(zv), Reflect.ownKeys(reference), phase);
    assert.deepEqual(Object.keys(calls).filter((name) => name !== 'response' && name !== 'emptyResponse' && name !== 'message'), [],
      `${phase}: nothing that a script may never read is built before its first read`);
    const before = shapeOf(zv);
    assert.deepEqual(before, shapeOf(reference), phase);
    for (const [key] of before) {
      const value = zv[key];
      assert.equal(zv[key], value, `${phase} ${key}: one value per run`);
      assert.deepEqual(shapeOf(zv), before, `${phase}: after the first read of ${key}`);
      const { writable, configurable } = Object.fromEntries(before)[key];
      if (!writable) {
        assert.throws(() => { zv[key] = 1; }, TypeError, `${phase} ${key}`);
        assert.throws(() => { delete zv[key]; }, TypeError, `${phase} ${key}`);
        assert.equal(zv[key], value);
      }
      assert.equal(configurable, writable, `${phase} ${key}: locked members are neither writable nor configurable`);
    }
    if (phase === 'on-message') assert.deepEqual(zv.message, { data: 'current' });
    // Every member reads the same through any receiver; the one getter
    // (message) cannot be changed for the runs after.
    const other = createZvNamespace(options(phase, {}, undefined));
    for (const key of Reflect.ownKeys(zv)) {
      assert.equal(Object.create(zv)[key], zv[key], `${phase} ${key}`);
      assert.equal(new Proxy(zv, {})[key], zv[key], `${phase} ${key}`);
      const { get } = Object.getOwnPropertyDescriptor(zv, key);
      if (get === undefined) continue;
      assert.ok(Object.isFrozen(get), key);
      assert.equal(get.call({}), undefined, key);
      assert.equal(get.call(other), other[key], key);
    }
  }
});
