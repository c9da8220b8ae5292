// The guest's isolate-call protocol end to end through zv-executor: calls and
// their answer lines, the result record of an execute, replies, and the lines
// that end a session. Without a package folder the package load fails, so
// "ready" reports that failure and every execute writes the stopped result.
import test from 'node:test';
import assert from 'node:assert/strict';

import { TestHost } from '../../test-host/host.mjs';
import { runScript } from '../../test-host/run-script.mjs';

async function startSession(t, options = {}) {
  const host = await TestHost.listen();
  t.after(() => host.close());
  host.start({ options });
  const control = await host.control();
  const session = await host.session();
  return { host, control, session };
}

const executeInput = JSON.stringify({
  mode: 'safe', phase: 'pre-request', script: 'zv.test("t", () => {})',
  blacklistedPackages: { deniedNames: [], policy: { choice: 'allow_all', entries: [] } },
  context: { info: { requestId: 'r1', collectionId: null }, global: {}, environment: {}, variables: {} },
});

const STOPPED = {
  mutationDiff: {}, logs: [], testResults: [], error: 'The script sandbox stopped unexpectedly',
  errorOrigin: { by: 'sandbox', reason: 'sandbox-panic' },
};

test('ready reports the package load; executes write the stopped result and are answered ok', async (t) => {
  const { session } = await startSession(t);
  const ready = await session.call({ method: 'ready' });
  assert.deepEqual(ready, { id: ready.id, ok: false, error: 'The executor has no package folder', step: 'package-folder' });

  for (const inputJson of [executeInput, 'not json']) {
    const answer = session.call({ method: 'execute', ring: 1, inputJson, budgetMs: 100 });
    const [record] = await session.readRecords(1, 1);
    assert.deepEqual(JSON.parse(record), { type: 'result', result: STOPPED });
    assert.equal((await answer).ok, true);
  }
  const badRing = await session.call({ method: 'execute', ring: 99, inputJson: executeInput, budgetMs: 100 });
  assert.deepEqual([badRing.ok, badRing.error], [false, 'no such ring']);

  const replies = [
    ['{"id":1,"kind":"vaultWrite","outcome":"answered"}', 'This yield is not open: it was answered already, or its script has ended'],
    ['not json', null],
  ];
  for (const [replyJson, error] of replies) {
    const answer = await session.call({ method: 'reply', replyJson });
    assert.equal(answer.ok, false);
    if (error !== null) assert.equal(answer.error, error);
  }
  // A byte-order mark before a call leaves it a call.
  session.send('\ufeff{"id":500,"method":"ready"}');
  assert.equal(JSON.parse(await session.nextLine()).id, 500);
});

test('a line that is not a call ends the session', async (t) => {
  const lines = [
    '{"id":"1","method":"ready"}',
    '{"id":1,"method":"execute","ring":0,"inputJson":"{}"}',
    '{"id":1,"method":"execute","ring":"0","inputJson":"{}","budgetMs":1}',
    '{"id":1,"method":"shutdown"}',
    '[]',
  ];
  for (const line of lines) {
    const { control, session } = await startSession(t);
    session.send(line);
    assert.equal((await control.next()).line, 'ended 0 1 session', line);
  }
});

test('a record whose part of 131,072 units is larger than its ring arrives whole, in smaller parts', async () => {
  // 131,000 ASCII characters, then 131,072 three-byte ones: the second part
  // of the unit rule alone is larger than a 256 KiB ring.
  const line = 'a'.repeat(131000) + '\u20ac'.repeat(131072);
  const source = 'try { console.log("a".repeat(131000) + "\\u20ac".repeat(131072)); } catch (e) { zv.test(e.message, () => {}); }';
  const run = await runScript({ source, executorOptions: { '--ring-kib': '256' } });
  assert.equal(run.ready.ok, true);
  assert.deepEqual(run.events.map((e) => e.type), ['log', 'result']);
  assert.equal(run.events[0].log.args[0], line);
  assert.deepEqual(run.result.testResults, []);
});
