// The script runner end to end: how a single script or an on-message batch
// ends (completed, timed out, failed, skipped), what its result carries, and
// the stack-trace lock that a safe-mode run leaves for the rest of the session.
import test from 'node:test';
import assert from 'node:assert/strict';

import { openSession, testsOf } from './script-session.mjs';

const TIMED_OUT = 'The script timed out before its asynchronous work finished';
const MESSAGE_TIMEOUT = 'On-message script exceeded the per-message execution timeout';

test('single scripts end completed, timed out, failed or skipped', async (t) => {
  const session = await openSession(t);
  const cases = [
    {
      name: 'completed without error',
      script: 'zv.test("a", () => {});\nawait new Promise((resolve) => setTimeout(resolve, 10));\nzv.test("b", () => {});',
      expected: { mutationDiff: {}, logs: [], testResults: [{ name: 'a', status: 'passed' }, { name: 'b', status: 'passed' }] },
    },
    {
      name: 'a timer beyond the budget never runs',
      script: 'setTimeout(() => { console.log("late"); zv.test("late", () => {}); }, 5000);',
      budgetMs: 1000,
      expected: { mutationDiff: {}, logs: [], testResults: [], error: TIMED_OUT, errorOrigin: { by: 'script' } },
    },
    {
      name: 'a throw wins over a pending timer',
      script: 'setTimeout(() => {}, 5000);\nthrow new TypeError("boom");',
      budgetMs: 1000,
      expected: {
        mutationDiff: {}, logs: [], testResults: [], error: 'TypeError: boom', errorOrigin: { by: 'script' },
        errorLocation: { line: 2, column: 7, stack: 'TypeError: boom\n    at eval (pre-request-script.js:2:7)' },
      },
    },
    {
      // The engine's syntax error has no frame in the script, so no location.
      name: 'a syntax error fails the run before any line runs',
      script: 'zv.test("never", () => {});\nlet x = ;',
      expected: { mutationDiff: {}, logs: [], testResults: [], error: "SyntaxError: Unexpected token ';'", errorOrigin: { by: 'script' } },
    },
    {
      name: 'skipRequest ends the run at once',
      script: 'zv.test("before", () => {});\nsetTimeout(() => zv.test("timer", () => {}), 0);\nzv.execution.skipRequest();\nzv.test("after", () => {});',
      expected: { mutationDiff: {}, logs: [], testResults: [{ name: 'before', status: 'passed' }], executionDirective: { kind: 'skip-request' } },
    },
    {
      name: 'a caught skip still ends the run',
      script: 'try { zv.execution.skipRequest(); } catch {}\nzv.environment.set("after", "1");\nzv.test("after", () => {});',
      expected: { mutationDiff: {}, logs: [], testResults: [], executionDirective: { kind: 'skip-request' } },
    },
    {
      name: 'skipRequest outside pre-request is a TypeError',
      phase: 'post-response',
      script: 'zv.execution.skipRequest();',
      expected: {
        mutationDiff: {}, logs: [], testResults: [], error: 'TypeError: zv.execution.skipRequest is not a function', errorOrigin: { by: 'script' },
        errorLocation: { line: 1, column: 14, stack: 'TypeError: zv.execution.skipRequest is not a function\n    at eval (post-response-script.js:1:14)' },
      },
    },
  ];
  for (const { name, script, phase, budgetMs, expected } of cases) {
    const { result, logs, answer } = await session.run({ script, phase }, { budgetMs });
    assert.deepEqual(result, expected, name);
    assert.deepEqual(logs, [], name);
    assert.equal(answer.ok, true, name);
  }
});

test('an on-message batch stamps tests with the message index and stops at a message past its budget', async (t) => {
  const session = await openSession(t);
  // The namespace is shared by the batch's messages, so a runtime counter
  // tells them apart: the second throws, the third outlives its budget.
  const script = [
    'const n = (zv.variables.get("n") ?? 0) + 1;',
    'zv.variables.set("n", n);',
    'zv.test("message " + n, () => {});',
    'if (n === 2) null.x;',
    'if (n === 3) await new Promise((resolve) => setTimeout(resolve, 5000));',
    'zv.test("done " + n, () => {});',
  ].join('\n');
  const batches = [
    { name: 'indexes from 0', indexes: [0, 1, 2, 3] },
    { name: 'indexes of their own', indexes: [10, 11, 12, 13] },
  ];
  for (const { name, indexes } of batches) {
    await t.test(name, async () => {
      const messageBatch = indexes.map((index, i) => ({ index, timestamp: 1000 + i, data: `m${i}` }));
      const { result, logs } = await session.run({ phase: 'on-message', script, messageBatch }, { budgetMs: 300 });
      const [first, second, third] = indexes;
      assert.deepEqual(result.testResults, [
        { name: 'message 1', status: 'passed', messageIndex: first },
        { name: 'done 1', status: 'passed', messageIndex: first },
        { name: 'message 2', status: 'passed', messageIndex: second },
        { name: 'message 3', status: 'passed', messageIndex: third },
      ]);
      assert.deepEqual(result.messageErrors, [
        {
          messageIndex: second,
          error: "TypeError: Cannot read properties of null (reading 'x')",
          errorLocation: { line: 4, column: 19, stack: "TypeError: Cannot read properties of null (reading 'x')\n    at eval (on-message-script.js:4:19)" },
        },
        { messageIndex: third, error: MESSAGE_TIMEOUT },
      ]);
      assert.equal(result.messagesCompleted, 3);
      assert.equal(result.mutationDiff.runtime.n.localValue, '3');
      assert.deepEqual(Object.keys(result), ['mutationDiff', 'logs', 'testResults', 'messageErrors', 'messagesCompleted']);
      // The third message's timer is still held when the batch ends.
      assert.deepEqual(logs.map(({ level, args }) => [level, args]), [
        ['warn', ['The script ended with 1 unfinished async operation(s) after 300 ms']],
      ]);
    });
  }
});

test('a safe-mode run locks Error.prepareStackTrace for later developer-mode runs', async (t) => {
  // Each script tries to replace the formatter and reports what it saw.
  const probe = [
    'const before = Error.prepareStackTrace;',
    'const mine = () => "mine";',
    'try { Error.prepareStackTrace = mine; } catch {}',
    'let defined = true;',
    'try { Object.defineProperty(Error, "prepareStackTrace", { value: mine }); } catch { defined = false; }',
    'zv.test("changed " + (Error.prepareStackTrace === mine), () => {});',
    'zv.test("defined " + defined, () => {});',
    'Error.prepareStackTrace = before;',
    'zv.test("isSafeMode " + zv.isSafeMode + ", globalThis " + typeof globalThis, () => {});',
  ].join('\n');
  // Only the exact text "developer" is developer mode; every other mode is
  // safe mode in every respect: the lock, isSafeMode and the hidden globals.
  const sessions = [
    { name: 'developer mode alone', modes: ['developer'], changed: true },
    { name: 'developer mode after safe mode', modes: ['safe', 'developer'], changed: false },
    { name: 'developer mode twice after safe mode', modes: ['safe', 'developer', 'developer'], changed: false },
    { name: 'developer mode after a mode "SAFE"', modes: ['SAFE', 'developer'], changed: false },
    { name: 'developer mode after a mode "Developer"', modes: ['Developer', 'developer'], changed: false },
  ];
  for (const { name, modes, changed } of sessions) {
    const session = await openSession(t);
    let result;
    for (const mode of modes) {
      ({ result } = await session.run({ script: probe, mode }));
      const safe = mode !== 'developer';
      assert.equal(testsOf(result)[2], `passed:isSafeMode ${safe}, globalThis ${safe ? 'undefined' : 'object'}`, `${name}: ${mode}`);
    }
    assert.deepEqual(testsOf(result).slice(0, 2), [`passed:changed ${changed}`, `passed:defined ${changed}`], name);
    // A script error keeps its location under the lock.
    const failed = await session.run({ script: '\nthrow new RangeError("r");', mode: 'developer' });
    assert.deepEqual(failed.result.errorLocation, { line: 2, column: 7, stack: 'RangeError: r\n    at eval (pre-request-script.js:2:7)' }, name);
  }
});

test('zv.message is the message object: each message of a batch in turn, the context\'s message or null in a single run', async (t) => {
  const session = await openSession(t);
  // Reads every part of the message object a script relies on.
  const script = [
    'const m = zv.message;',
    'if (m === null) { zv.test("no message", () => {}); return; }',
    'zv.test(`message ${m.index} at ${m.timestamp}: ${m.text()}`, () => m.to.be.present);',
    'zv.test("json", () => zv.expect(m.json()).to.deep.equal({ n: m.index }));',
    'zv.test("path", () => m.to.have.jsonBody("n", m.index));',
    'zv.test("not", () => m.to.not.have.body("absent"));',
    'zv.test("toJSON", () => zv.expect(JSON.stringify(m)).to.equal(JSON.stringify({ index: m.index, timestamp: m.timestamp, data: m.data })));',
    'zv.test("same object while handled", () => zv.expect(zv.message).to.equal(m));',
  ].join('\n');
  const checks = ['json', 'path', 'not', 'toJSON', 'same object while handled'];
  const messageOf = (index) => ({ index, timestamp: 100 + index, data: JSON.stringify({ n: index }) });

  const batch = await session.run({ phase: 'on-message', script, messageBatch: [messageOf(4), messageOf(7)] });
  assert.deepEqual(batch.result.testResults.map(({ name, status, error, messageIndex }) => [messageIndex, status, name, error]), [4, 7].flatMap((index) => [
    [index, 'passed', `message ${index} at ${100 + index}: {"n":${index}}`, undefined],
    ...checks.map((name) => [index, 'passed', name, undefined]),
  ]));
  assert.equal(batch.result.messageErrors, undefined);

  const single = await session.run({ phase: 'on-message', script, context: { message: messageOf(2) } });
  assert.deepEqual(testsOf(single.result), ['passed:message 2 at 102: {"n":2}', ...checks.map((name) => `passed:${name}`)]);
  const none = await session.run({ phase: 'on-message', script });
  assert.deepEqual(testsOf(none.result), ['passed:no message']);
  // A message that is not JSON fails json() with the message object's own text.
  const text = await session.run({ phase: 'on-message', script: 'zv.test("t", () => zv.message.json());',
    messageBatch: [{ index: 0, timestamp: 1, data: 'plain' }] });
  assert.deepEqual(text.result.testResults, [{ name: 't', status: 'failed', error: 'Message is not valid JSON', messageIndex: 0 }]);
});

test('a test that returns a promise is recorded when it settles; one whose done never comes fails at the end', async (t) => {
  const session = await openSession(t);
  const script = [
    'zv.test("async passes", async () => { await new Promise((resolve) => setTimeout(resolve, 30)); });',
    'zv.test("async fails", async () => { await null; zv.expect(1).to.equal(2); });',
    'zv.test("rejects with a text", () => Promise.reject("no"));',
    'zv.test("sync", () => {});',
    'zv.test("done later", (done) => setTimeout(done, 10));',
  ].join('\n');
  const { result, logs } = await session.run({ script });
  assert.deepEqual(result.testResults, [
    { name: 'sync', status: 'passed' },
    { name: 'rejects with a text', status: 'failed', error: 'no' },
    { name: 'async fails', status: 'failed', error: 'expected 1 to equal 2' },
    { name: 'done later', status: 'passed' },
    { name: 'async passes', status: 'passed' },
  ]);
  assert.equal(result.error, undefined);
  // A rejection that a test reported is no unhandled rejection as well.
  assert.deepEqual(logs, []);

  const never = await session.run({ script: 'zv.test("waits", (done) => {});\nzv.test("hangs", () => new Promise(() => {}));' }, { budgetMs: 300 });
  assert.deepEqual(never.result.testResults, [
    { name: 'waits', status: 'failed', error: 'The test did not call done() before the script ended' },
    { name: 'hangs', status: 'failed', error: 'The promise of the test did not settle before the script ended' },
  ]);
  // Nothing else is left that could finish them: the run completes.
  assert.equal(never.result.error, undefined);

  // In a batch each message waits for its own tests.
  const batch = await session.run({
    phase: 'on-message',
    script: 'zv.test("m" + zv.message.index, async () => { await new Promise((resolve) => setTimeout(resolve, 10)); if (zv.message.index === 1) throw new Error("one"); });',
    messageBatch: [0, 1].map((index) => ({ index, timestamp: index, data: '' })),
  });
  assert.deepEqual(batch.result.testResults, [
    { name: 'm0', status: 'passed', messageIndex: 0 },
    { name: 'm1', status: 'failed', error: 'one', messageIndex: 1 },
  ]);
});
