// How a run ends when what it waits for can no longer come, and which execute
// calls never start one: open tests fail as soon as the run has no other work
// left, and an execute whose ring is not one of the session's is refused
// before its script runs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openSession } from './script-session.mjs';

const NEVER_DONE = 'The test did not call done() before the script ended';
const NEVER_SETTLED = 'The promise of the test did not settle before the script ended';

// Each script leaves one test that cannot finish beside tests that finish
// through the run's own work, given the budget by default.
const OPEN_TESTS = [
  {
    name: 'a callback test whose done is never called',
    script: 'zv.test("never", (done) => {}); zv.test("sync", () => {});',
    tests: [['sync', 'passed'], ['never', 'failed', NEVER_DONE]],
  },
  {
    name: 'a test whose promise never settles',
    script: 'zv.test("pending", () => new Promise(() => {})); zv.test("async", async () => { await null; });',
    tests: [['async', 'passed'], ['pending', 'failed', NEVER_SETTLED]],
  },
  {
    name: 'done called from a timer still counts',
    script: 'zv.test("later", (done) => setTimeout(() => done(), 30)); zv.test("never", (done) => {});',
    tests: [['later', 'passed'], ['never', 'failed', NEVER_DONE]],
  },
  {
    name: 'done called from a timer that a timer made',
    script: 'zv.test("twice later", (done) => setTimeout(() => setTimeout(done, 10), 10)); zv.test("never", (done) => {});',
    tests: [['twice later', 'passed'], ['never', 'failed', NEVER_DONE]],
  },
  {
    name: 'done called from a sendRequest callback still counts',
    script: 'zv.test("sent", (done) => zv.sendRequest("https://api.example.com/ping", (error) => done(error))); zv.test("never", (done) => {});',
    tests: [['sent', 'passed'], ['never', 'failed', NEVER_DONE]],
  },
  {
    name: 'a promise settled after a long chain of reactions',
    script: `zv.test("chain", () => { let p = Promise.resolve(); for (let i = 0; i < 200; i++) p = p.then(() => null); return p; });
      zv.test("never", (done) => {});`,
    tests: [['chain', 'passed'], ['never', 'failed', NEVER_DONE]],
  },
  {
    name: 'a promise that a store package settles from its own timer still counts',
    script: 'zv.test("store delay", async () => { await require("later")(30); }); zv.test("never", (done) => {});',
    tests: [['store delay', 'passed'], ['never', 'failed', NEVER_DONE]],
  },
  {
    name: 'done called from a timer of the global object still counts',
    script: 'zv.test("global timer", (done) => { Function("return this")().setTimeout(() => done(), 30); }); zv.test("never", (done) => {});',
    tests: [['global timer', 'passed'], ['never', 'failed', NEVER_DONE]],
  },
  {
    name: 'a test opened by a timer callback',
    script: 'setTimeout(() => zv.test("late", (done) => {}), 20); zv.test("now", (done) => done());',
    tests: [['now', 'passed'], ['late', 'failed', NEVER_DONE]],
  },
];

// Developer mode: Node's own pending work (a file read, a child process) may
// still finish a test, and keeps it open until it is done.
const NODE_OPEN_TESTS = [
  {
    name: 'done called from a Node file read still counts',
    script: 'zv.test("read", (done) => require("fs").readFile("/etc/hostname", (e) => done(e))); zv.test("never", (done) => {});',
    tests: [['read', 'passed'], ['never', 'failed', NEVER_DONE]],
  },
  {
    name: 'a promise of Node\'s timers still counts',
    script: 'zv.test("timer", async () => { await require("timers/promises").setTimeout(30); }); zv.test("never", (done) => {});',
    tests: [['timer', 'passed'], ['never', 'failed', NEVER_DONE]],
  },
  {
    name: 'done called when a child process ends still counts',
    script: 'zv.test("child", (done) => { require("child_process").execFile("true", (e) => done(e)); }); zv.test("pending", () => new Promise(() => {}));',
    tests: [['child', 'passed'], ['pending', 'failed', NEVER_SETTLED]],
  },
  {
    name: 'an idle Node environment holds nothing',
    script: 'require("fs"); zv.test("never", (done) => {});',
    tests: [['never', 'failed', NEVER_DONE]],
  },
];

const testsOf = (result) => result.testResults.map(({ name, status, error }) => (error === undefined ? [name, status] : [name, status, error]));

async function runOpenTests(t, session, rows, mode) {
  for (const { name, script, tests } of rows) {
    await t.test(name, async () => {
      const { result, logs, answer } = await session.run({ script, mode });
      assert.equal(answer.ok, true);
      assert.deepEqual(testsOf(result), tests);
      assert.equal(result.error, undefined);
      assert.deepEqual(logs, []);
    });
  }
}

// A store package that waits on the realm's own timers, as packages do.
const STORE = { 'node_modules/later/index.js': 'module.exports = (ms) => new Promise((resolve) => setTimeout(resolve, ms));' };

test('an open test that nothing can finish fails once the run has no other work, and the run completes', async (t) => {
  await runOpenTests(t, await openSession(t, { storeFiles: STORE }), OPEN_TESTS, 'safe');
});

test('in developer mode an open test waits for Node\'s own pending work, and no longer', async (t) => {
  await runOpenTests(t, await openSession(t, { options: { '--mode': 'developer' } }), NODE_OPEN_TESTS, 'developer');
});

test('in an on-message batch each message ends its open tests when it has no work left', async (t) => {
  const session = await openSession(t);
  // A message that held the batch for its budget would make the next one
  // start long after the first: the first message notes when it began (the
  // batch's messages share one namespace).
  const script = `
    if (zv.message.index === 0) zv.variables.set("startedAt", Date.now());
    zv.test("never " + zv.message.index, (done) => {});
    zv.test("later " + zv.message.index, (done) => setTimeout(done, 10));
    zv.test("prompt " + zv.message.index, () => {
      if (Date.now() - zv.variables.get("startedAt") > 10000) throw new Error("the message waited for its budget");
    });`;
  const messageBatch = [0, 1, 2].map((index) => ({ index, timestamp: index, data: `m${index}` }));
  const { result, logs } = await session.run({ phase: 'on-message', script, messageBatch }, { budgetMs: 20000 });
  assert.deepEqual(result.testResults, [0, 1, 2].flatMap((index) => [
    { name: `prompt ${index}`, status: 'passed', messageIndex: index },
    { name: `later ${index}`, status: 'passed', messageIndex: index },
    { name: `never ${index}`, status: 'failed', error: NEVER_DONE, messageIndex: index },
  ]));
  assert.equal(result.messageErrors, undefined);
  assert.equal(result.messagesCompleted, 3);
  assert.deepEqual(logs, []);
});

test('an open test beside work held past the budget still ends the run timed out', async (t) => {
  const session = await openSession(t);
  const { result } = await session.run({ script: 'zv.test("never", (done) => {}); setTimeout(() => {}, 60000);' }, { budgetMs: 300 });
  assert.deepEqual(testsOf(result), [['never', 'failed', NEVER_DONE]]);
  assert.equal(result.error, 'The script timed out before its asynchronous work finished');
});

const RINGS = 2;
// Ring indexes that name no ring of a session of two: the emit operation
// would take several of them modulo 2^32 onto ring 0 or 1.
const NOT_RINGS = [
  ['the ring count', 2],
  ['-1', -1],
  ['2^32', 2 ** 32],
  ['2^32 + 1', 2 ** 32 + 1],
  ['-(2^32 - 1)', -(2 ** 32 - 1)],
  ['1e300', 1e300],
  ['1.5', 1.5],
  ['0.5', 0.5],
  ['Infinity (1e999)', '1e999'],
  ['-Infinity (-1e999)', '-1e999'],
];

test('an execute whose ring is not one of the session\'s is refused before its script runs', async (t) => {
  const session = await openSession(t, { options: { '--rings': String(RINGS) } });
  const { reader } = session.session;
  // A script whose first act, a question to the host, takes a yield id (the
  // session counts them across its executes) even when its record cannot be
  // written; then records of every kind.
  const script = 'await zv.sendRequest("https://api.example.com/x"); console.log("ran"); zv.test("ran", () => {});';
  const probe = 'await zv.sendRequest("https://api.example.com/y"); zv.test("asked", () => {});';
  const inputJson = JSON.stringify({
    mode: 'safe', phase: 'pre-request', script,
    blacklistedPackages: { deniedNames: [], policy: { choice: 'allow_all', entries: [] } },
    context: { info: { requestId: 'r', collectionId: null }, global: {}, environment: {}, variables: {} },
  });
  for (const [i, [name, ring]] of NOT_RINGS.entries()) {
    await t.test(name, async () => {
      const id = 9000 + i;
      // JSON has no infinities: the line spells a number that parses to one.
      const line = `{"id":${id},"method":"execute","ring":${typeof ring === 'string' ? ring : JSON.stringify(ring)},"inputJson":${JSON.stringify(inputJson)},"budgetMs":5000}`;
      session.session.send(line);
      const answer = await session.session.answerTo(id, 15000);
      // Read whatever arrived before judging, so one row's records do not reach the next.
      const written = Array.from({ length: RINGS }, (_, r) => reader.take(r, -1));
      assert.deepEqual(answer, { id, ok: false, error: 'no such ring' });
      assert.deepEqual(written, Array.from({ length: RINGS }, () => []));
      // The rings still serve executes, and the refused script asked nothing:
      // the only yields so far are the probes'.
      const after = await session.run({ script: probe }, { ring: i % RINGS });
      assert.equal(after.answer.ok, true);
      assert.deepEqual(testsOf(after.result), [['asked', 'passed']]);
      assert.deepEqual(after.yields.map((y) => y.yield.id), [i + 1]);
    });
  }
});
