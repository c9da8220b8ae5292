// The points of a real session's life at which the fault tests strike, each
// entered through the real guest and proven by what the host can see (a
// record, a yield, the writer's waiting flag), and the check that a fault left
// the process serving and holding nothing more than before.
import assert from 'node:assert/strict';

import { WAIT_MS, serve, startGuestHost } from '../../test-host/guest-host.mjs';
import { pollUntil, processState, writerWaiting } from '../../test-host/process-state.mjs';
import { executeInput } from './script-session.mjs';

export { WAIT_MS, serve };
export const RING_KIB = 4;
// A log record this long fills a ring of RING_KIB in a few lines.
const FILLER = 1500;

// An executor running the real guest over an empty package store, with small
// rings; it goes after the test.
export async function startGuestExecutor(t, options = {}) {
  const { host, control, close } = await startGuestHost({ '--ring-kib': RING_KIB, ...options });
  t.after(close);
  return { host, control };
}

// Sends an execute of `script` (an executeInput description's fields) on `ring`.
export function sendExecute(session, fields, { ring = 0, budgetMs = 60000 } = {}) {
  return session.sendCall({ method: 'execute', ring, inputJson: JSON.stringify(executeInput(fields)), budgetMs });
}

const parsed = (texts) => texts.map((text) => JSON.parse(text));
const logArgs = (event) => (event.type === 'log' ? event.log.args : undefined);

// Records read but not yet looked at, per session (a read may bring several).
const unread = new WeakMap();

export async function nextEvent(session, ring = 0) {
  const queue = unread.get(session) ?? [];
  unread.set(session, queue);
  if (queue.length === 0) queue.push(...parsed(await session.readRecords(ring, 1, WAIT_MS)));
  return queue.shift();
}

// Message n of a batch logs "message n"; the second one does `second`.
function batchScript(second) {
  return [
    'const n = (zv.variables.get("n") ?? 0) + 1;',
    'zv.variables.set("n", n);',
    'console.log("message " + n);',
    `if (n === 2) { ${second} }`,
  ].join('\n');
}
const BATCH = [0, 1, 2].map((index) => ({ index, timestamp: 1000 + index, data: `m${index}` }));

// Each phase: `enter(host, gen)` puts session `gen` of slot 0 there and
// returns {session, id} (the execute's call id, when there is one); `finish`
// lets a session that was left alive complete its execute and returns its
// answer. The synchronous run and the batch's second message loop for ever
// unless `finite`: then the run ends by itself and the batch's second message
// asks the host a question.
export const PHASES = {
  'the package load': {
    async enter(host, gen) {
      const session = await host.paired(0, gen, WAIT_MS);
      return { session, id: session.sendCall({ method: 'ready' }) };
    },
    finish: (session, id) => session.answerTo(id, WAIT_MS),
  },
  'a synchronous script run': {
    async enter(host, gen, { finite = false } = {}) {
      const session = await host.running(0, gen, WAIT_MS);
      const loop = finite ? 'const t = Date.now(); while (Date.now() - t < 300) {}' : 'for (;;) {}';
      const id = sendExecute(session, { script: `console.log("busy"); ${loop}` });
      assert.deepEqual(logArgs(await nextEvent(session)), ['busy']);
      return { session, id };
    },
    finish: (session, id) => session.answerTo(id, WAIT_MS),
  },
  'a wait on a yield': {
    async enter(host, gen) {
      const session = await host.running(0, gen, WAIT_MS);
      const id = sendExecute(session, { script: 'await zv.vault.set("k", "v");\nconsole.log("answered");' });
      const event = await nextEvent(session);
      assert.equal(event.type, 'yield');
      return { session, id, yield: event.yield };
    },
    async finish(session, id, entered) {
      const reply = { id: entered.yield.id, kind: entered.yield.kind, outcome: 'answered', result: null };
      assert.equal((await session.call({ method: 'reply', replyJson: JSON.stringify(reply) }, WAIT_MS)).ok, true);
      return session.answerTo(id, WAIT_MS);
    },
  },
  'a record blocked on a full ring': {
    async enter(host, gen) {
      const session = await host.running(0, gen, WAIT_MS);
      // The test makes the result record too long for the space a full ring has left.
      const script = `zv.test("t".repeat(${2 * FILLER}), () => {});\nfor (;;) console.log("x".repeat(${FILLER}));`;
      const id = sendExecute(session, { script });
      await pollUntil(() => writerWaiting(session.hello, 0), 'the writer to wait for space', WAIT_MS);
      return { session, id };
    },
    finish: (session, id) => session.answerTo(id, WAIT_MS),
  },
  'an on-message batch': {
    async enter(host, gen, { finite = false } = {}) {
      const session = await host.running(0, gen, WAIT_MS);
      const second = finite ? 'await zv.vault.set("k", "v");' : 'for (;;) {}';
      const id = sendExecute(session, { phase: 'on-message', script: batchScript(second), messageBatch: BATCH });
      assert.deepEqual(logArgs(await nextEvent(session)), ['message 1']);
      assert.deepEqual(logArgs(await nextEvent(session)), ['message 2']);
      if (!finite) return { session, id };
      const event = await nextEvent(session);
      assert.equal(event.type, 'yield');
      return { session, id, yield: event.yield };
    },
    async finish(session, id, entered) {
      return PHASES['a wait on a yield'].finish(session, id, entered);
    },
  },
};

// The records that reached `ring` so far and were not looked at, taken
// without waiting for a bell.
export function takeEvents(session, ring = 0) {
  const queue = unread.get(session) ?? [];
  return [...queue.splice(0), ...parsed(session.reader.take(ring, -1))];
}

// What the process holds with slot 0's session `gen` idle after an execute.
export async function baselineAt(host, gen) {
  await serve(host, 0, gen);
  return processState(host.pid);
}

// After a fault of session `faulted`: slot 0 serves again with session `gen`
// and the process holds what it held at `baseline`. The host opens every
// session's region, which removes its name, so no name may be left.
export async function assertServesAndHoldsNoMore(host, faulted, gen, baseline) {
  void faulted.reader;
  await serve(host, 0, gen);
  assert.deepEqual(processState(host.pid), baseline);
}
