import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ASYNC_TIMEOUT_ERROR, buildBatchResult, buildCompileFailureResult, buildScriptResult, createBatchOutcome,
  messageErrorOf, stampMessageIndex, timeoutFailure,
} from '../../../js/guest/results.js';
import { inflateMutations } from '../../../js/guest/mutation-diff.js';
import { asJson, assertNoPrototypes, fixedServices, withPlantedTraps } from './fixtures.mjs';

const passed = (name) => ({ name, status: 'passed', error: null });
const LOCATION = { line: 2, column: 7, stack: 'Error: boom\n    at pre-request-script.js:2:7' };
const THROWN = { error: 'boom', errorOrigin: { by: 'script' }, errorLocation: LOCATION };
const REFUSED = {
  error: 'PackageError: no', errorOrigin: { by: 'script' },
  errorDetails: { kind: 'script_package_unsupported', reason: 'blacklisted', packageId: 'x' },
};
const HEAD = { mutationDiff: {}, logs: [], testResults: [] };

test('a script result has its keys in order, optional ones only when set', () => {
  const header = { kind: 'add', name: 'X', value: '1' };
  const cases = [
    ['a run that changed nothing', {}, HEAD],
    ['test results keep their order',
      { testResults: [passed('a'), { name: 'b', status: 'failed', error: 'no' }] },
      { ...HEAD, testResults: [passed('a'), { name: 'b', status: 'failed', error: 'no' }] }],
    ['request mutations that make no diff leave no key', { requestMutations: [{ kind: 'method' }] }, HEAD],
    ['everything set',
      {
        failure: REFUSED, visualizerOutput: { kind: 'cleared' }, executionDirective: { kind: 'set-next-request', target: null },
        requestMutations: [{ kind: 'method-set', method: 'PUT' }, header], testResults: [passed('t')],
        mutationDiff: { global: { g: null } },
      },
      {
        mutationDiff: { global: { g: null } }, logs: [], testResults: [passed('t')],
        requestMutationDiff: { headers: [header], method: [{ kind: 'method-set', method: 'PUT' }] },
        executionDirective: { kind: 'set-next-request', target: null }, visualizerOutput: { kind: 'cleared' },
        error: 'PackageError: no', errorOrigin: { by: 'script' },
        errorDetails: { kind: 'script_package_unsupported', reason: 'blacklisted', packageId: 'x' },
      }],
    ['a thrown error with its location', { failure: THROWN, executionDirective: { kind: 'skip-request' } },
      { ...HEAD, executionDirective: { kind: 'skip-request' }, ...THROWN }],
    ['a timed-out run', { failure: timeoutFailure() },
      { ...HEAD, error: 'The script timed out before its asynchronous work finished', errorOrigin: { by: 'script' } }],
  ];
  for (const [name, parts, want] of cases) {
    const got = buildScriptResult(parts);
    assert.deepEqual(asJson(got), want, name);
    assert.deepEqual(JSON.stringify(got), JSON.stringify(want), `${name}: key order`);
    assertNoPrototypes(got, name);
  }
  assert.equal(timeoutFailure().error, ASYNC_TIMEOUT_ERROR);
});

test('the result holds copies: later changes of the run state do not reach it', () => {
  const testResults = [passed('a')];
  const got = buildScriptResult({ testResults });
  testResults.push(passed('b'));
  testResults[0].status = 'failed';
  assert.deepEqual(asJson(got.testResults), [passed('a')]);
});

test('a batch result gathers the messages\' tests, mutations and errors', () => {
  const outcome = createBatchOutcome();
  assert.deepEqual(asJson(outcome), { testResults: [], requestMutations: [], messageErrors: [], messagesCompleted: 0 });
  // message index 4 records a test and a header; message index 9 records nothing and fails
  outcome.testResults[outcome.testResults.length] = stampMessageIndex(passed('first'), 4);
  outcome.requestMutations[outcome.requestMutations.length] = { kind: 'clear' };
  outcome.messagesCompleted += 1;
  outcome.messageErrors[outcome.messageErrors.length] = messageErrorOf(9, THROWN);
  outcome.messagesCompleted += 1;
  const diff = inflateMutations({ runtime: { n: null } }, {}, fixedServices());
  const got = buildBatchResult(outcome, diff);
  const want = {
    mutationDiff: { runtime: { n: null } }, logs: [],
    testResults: [{ ...passed('first'), messageIndex: 4 }],
    requestMutationDiff: { headers: [{ kind: 'clear' }] },
    messageErrors: [{ messageIndex: 9, error: 'boom', errorLocation: LOCATION }],
    messagesCompleted: 2,
  };
  assert.deepEqual(asJson(got), want);
  assert.deepEqual(JSON.stringify(got), JSON.stringify(want));
  assertNoPrototypes(got);

  const quiet = buildBatchResult(createBatchOutcome(), {});
  assert.deepEqual(JSON.stringify(quiet), JSON.stringify({ ...HEAD, messagesCompleted: 0 }));
});

test('message errors and stamped test results', () => {
  const cases = [
    ['an error with a location', messageErrorOf(0, THROWN), { messageIndex: 0, error: 'boom', errorLocation: LOCATION }],
    ['a per-message timeout has no location',
      messageErrorOf(3, { error: 'On-message script exceeded the per-message execution timeout', errorOrigin: { by: 'script' } }),
      { messageIndex: 3, error: 'On-message script exceeded the per-message execution timeout' }],
    ['the index goes at the end', stampMessageIndex(passed('t'), 2), { name: 't', status: 'passed', error: null, messageIndex: 2 }],
    ['an index already there moves to the end',
      stampMessageIndex({ messageIndex: 1, name: 't' }, 5), { name: 't', messageIndex: 5 }],
  ];
  for (const [name, got, want] of cases) {
    assert.deepEqual(JSON.stringify(got), JSON.stringify(want), name);
    assertNoPrototypes(got, name);
  }
  const original = passed('t');
  stampMessageIndex(original, 1);
  assert.deepEqual(Object.keys(original), ['name', 'status', 'error']);
});

test('a batch whose script does not compile has the failure and no message count', () => {
  const failure = { error: 'SyntaxError: Unexpected token', errorOrigin: { by: 'script' } };
  const got = buildCompileFailureResult(failure);
  assert.deepEqual(JSON.stringify(got), JSON.stringify({ ...HEAD, ...failure }));
  assertNoPrototypes(got);
});

test('results never run what a script planted, and building them never throws', () => {
  const revoked = Proxy.revocable({}, {});
  revoked.revoke();
  const hostileTarget = { get name() { throw new Error('getter ran'); }, id: 'r' };
  hostileTarget.self = hostileTarget;
  const planted = ['then', 'toJSON', 'requestMutationDiff', 'executionDirective', 'visualizerOutput', 'errorDetails',
    'errorLocation', 'messageErrors', 'failure', 'mutationDiff', 'messageIndex', 'value'];
  const result = withPlantedTraps(planted, () => {
    const got = buildScriptResult({
      testResults: [passed('a'), revoked.proxy],
      requestMutations: [{ kind: 'body-set', body: { mode: 'urlencoded', params: [{ key: 'k', value: 'v' }] } }],
      executionDirective: { kind: 'set-next-request', target: hostileTarget },
      visualizerOutput: { kind: 'compiled', html: '<p>', data: { rows: [1, { fn() {} }] } },
      failure: { error: 'x', errorOrigin: { by: 'script' }, errorDetails: revoked.proxy },
    });
    // what the writer of the result does: settle a promise with it and write its JSON text
    Promise.resolve(got);
    return { got, text: JSON.stringify(got) };
  });
  assert.deepEqual(JSON.parse(result.text), {
    ...HEAD,
    testResults: [passed('a'), null],
    requestMutationDiff: { body: [{ kind: 'body-set', body: { mode: 'urlencoded', params: [{ key: 'k', value: 'v' }] } }] },
    executionDirective: { kind: 'set-next-request', target: { id: 'r', self: null } },
    visualizerOutput: { kind: 'compiled', html: '<p>', data: { rows: [1, {}] } },
    error: 'x', errorOrigin: { by: 'script' },
  });
  assertNoPrototypes(result.got);
});
