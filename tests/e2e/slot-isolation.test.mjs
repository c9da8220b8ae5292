// One slot's runaway script does not reach the others: a heap exhausted in
// the middle of a run ends only that session ("memory") while runs of other
// slots are in progress, and a synchronous endless loop in one slot leaves the
// other slots serving executes until the host kills it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { processState } from '../../test-host/process-state.mjs';
import { WAIT_MS, nextEvent, sendExecute, serve, startGuestExecutor } from './fault-phases.mjs';

const logArgs = (event) => (event.type === 'log' ? event.log.args : event.type);

async function startSlots(t, count) {
  const { host, control } = await startGuestExecutor(t, { '--max-threads': count });
  for (let slot = 1; slot < count; slot++) control.grow();
  for (let slot = 0; slot < count; slot++) await serve(host, slot, 1);
  return { host, control, baseline: processState(host.pid) };
}

// Answers the question that `session` asked with an empty answer.
async function answerQuestion(session) {
  const asked = await nextEvent(session);
  assert.equal(asked.type, 'yield');
  const reply = { id: asked.yield.id, kind: asked.yield.kind, outcome: 'answered', result: null };
  assert.equal((await session.call({ method: 'reply', replyJson: JSON.stringify(reply) }, WAIT_MS)).ok, true);
}

test('a heap exhausted in one slot ends that session only, while other slots run', async (t) => {
  const { host, control, baseline } = await startSlots(t, 3);
  const [bomb, waiting, batch] = await Promise.all([0, 1, 2].map((slot) => host.running(slot, 1, WAIT_MS)));

  // Slot 1 waits on a question to the host; slot 2 is in the middle of a batch.
  const waitingId = sendExecute(waiting, { script: 'console.log("asking");\nawait zv.vault.set("k", "v");\nconsole.log("answered");' });
  assert.deepEqual(logArgs(await nextEvent(waiting)), ['asking']);
  const batchScript = 'console.log("message");\nawait zv.vault.set("m", "1");';
  const batchId = sendExecute(batch, {
    phase: 'on-message', script: batchScript,
    messageBatch: [0, 1].map((index) => ({ index, timestamp: index, data: `m${index}` })),
  });
  assert.deepEqual(logArgs(await nextEvent(batch)), ['message']);

  const bombId = sendExecute(bomb, { script: 'console.log("allocating");\nconst keep = [];\nfor (;;) keep.push(new Array(1e5).fill(1.5));' });
  assert.deepEqual(logArgs(await nextEvent(bomb)), ['allocating']);
  assert.equal((await control.next(60000)).line, 'ended 0 1 memory');
  await assert.rejects(bomb.answerTo(bombId, WAIT_MS), /the session connection ended|no session line/);

  // The other runs go on where they were.
  await answerQuestion(waiting);
  assert.deepEqual(logArgs(await nextEvent(waiting)), ['answered']);
  assert.equal((await nextEvent(waiting)).result.error, undefined);
  assert.equal((await waiting.answerTo(waitingId, WAIT_MS)).ok, true);
  await answerQuestion(batch);
  assert.deepEqual(logArgs(await nextEvent(batch)), ['message']);
  await answerQuestion(batch);
  const { result } = await nextEvent(batch);
  assert.deepEqual([result.messagesCompleted, result.messageErrors], [2, undefined]);
  assert.equal((await batch.answerTo(batchId, WAIT_MS)).ok, true);

  await serve(host, 0, 2);
  assert.deepEqual(processState(host.pid), baseline);
  assert.ok(await control.quietFor(100));
});

test('an endless loop in one slot leaves the other slots serving', async (t) => {
  const { host, control, baseline } = await startSlots(t, 3);
  const looping = await host.running(1, 1, WAIT_MS);
  sendExecute(looping, { script: 'console.log("looping");\nfor (;;) {}' });
  assert.deepEqual(logArgs(await nextEvent(looping)), ['looping']);

  for (let round = 0; round < 10; round++) {
    await Promise.all([0, 2].map((slot) => serve(host, slot, 1)));
  }
  assert.ok(await control.quietFor(100));
  control.kill(1, 1);
  assert.equal((await control.next(WAIT_MS)).line, 'ended 1 1 session');
  await serve(host, 1, 2);
  assert.deepEqual(processState(host.pid), baseline);
});
