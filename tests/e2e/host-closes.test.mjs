// The host closes a real session's connection, its doorbell, or both, at each
// point of its life. Closing the session connection ends the session
// "session" once the guest's receive loop gets to run; closing the doorbell
// alone leaves the session serving, and a writer that waits for space learns
// that the reader is gone. Afterwards the slot serves its next session and the
// process holds no more than before.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { writerWaiting } from '../../test-host/process-state.mjs';
import { PHASES, WAIT_MS, assertServesAndHoldsNoMore, baselineAt, startGuestExecutor, takeEvents } from './fault-phases.mjs';

const IDLE = ['stopped', 'session'];
const CLOSES = {
  session: (session) => session.close(),
  doorbell: (session) => session.closeDoorbell(),
  both: (session) => {
    session.closeDoorbell();
    session.close();
  },
};

// What the session's execute (or "ready") answers once it may finish with the
// doorbell closed, and whether its result record reaches the ring.
const DOORBELL_ONLY = {
  'the package load': { ok: true, result: false },
  'a synchronous script run': { ok: true, result: true },
  'a wait on a yield': { ok: true, result: true },
  // The reader is gone while the ring is full: the log call fails, and so does
  // the result record, which finds the ring still full.
  'a record blocked on a full ring': { ok: false, error: 'the reader is gone', result: false },
  'an on-message batch': { ok: true, result: true },
};

test('the host closes the session connection, the doorbell or both', async (t) => {
  const { host, control } = await startGuestExecutor(t);
  const baseline = await baselineAt(host, 1);
  let gen = 1;
  const endedAs = async (reasons) => {
    const line = await control.next(WAIT_MS);
    assert.equal(line.gen, gen, line.line);
    assert.ok(reasons.includes(line.reason), line.line);
  };

  for (const phase of Object.keys(PHASES)) {
    for (const [close, closeIt] of Object.entries(CLOSES)) {
      await t.test(`${close} during ${phase}`, async () => {
        control.kill(0, gen);
        await endedAs(IDLE);
        gen += 1;
        // Runs that end by themselves, so that the session can get back to
        // its receive loop or finish its execute.
        const entered = await PHASES[phase].enter(host, gen, { finite: true });
        const { session } = entered;
        closeIt(session);
        if (close === 'doorbell') {
          const want = DOORBELL_ONLY[phase];
          const answer = await PHASES[phase].finish(session, entered.id, entered);
          assert.equal(answer.ok, want.ok, JSON.stringify(answer));
          if (!want.ok) assert.equal(answer.error, want.error);
          const events = takeEvents(session);
          assert.equal(events.at(-1)?.type === 'result', want.result, JSON.stringify(events.at(-1)));
          control.kill(0, gen);
          await endedAs(IDLE);
        } else if (close === 'session' && phase === 'a record blocked on a full ring') {
          // The writer waits for space or a sign from the reader, not for
          // the session connection: the session goes on until the doorbell
          // closes too.
          assert.ok(await control.quietFor(300));
          assert.ok(writerWaiting(session.hello, 0));
          session.closeDoorbell();
          await endedAs(['session']);
        } else {
          await endedAs(['session']);
        }
        await assertServesAndHoldsNoMore(host, session, gen + 1, baseline);
        gen += 1;
      });
    }
  }
});
