// "kill" at every point of a real session's life: the process goes on, the
// end line gives the reason for that point, the slot serves its next session,
// and the process holds no more descriptors or region names than before.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { test } from 'node:test';

import { decodePanicMessage } from '../../test-host/host.mjs';
import { PHASES, WAIT_MS, assertServesAndHoldsNoMore, baselineAt, startGuestExecutor } from './fault-phases.mjs';

const GUEST_STARTS = 'guest starts: execution terminated';

// A kill that lands while the session sets up its connections fails its
// start. An idle guest still runs engine tasks and timers now and then: a kill
// that meets one ends the session "session" instead of "stopped".
const IDLE = ['stopped', 'session'];

function assertReason(line, gen, allowed, name) {
  assert.equal(line.gen, gen, `${name}: ${line.line}`);
  assert.ok(allowed.includes(line.reason), `${name}: ${line.line}`);
  if (line.reason === 'panicked') assert.equal(decodePanicMessage(line.message), GUEST_STARTS, name);
}

test('kill in every phase of a session', async (t) => {
  const { host, control } = await startGuestExecutor(t);
  const baseline = await baselineAt(host, 1);
  let gen = 1;

  // While the next session builds its runtime: the kill goes out as soon as
  // the previous session has ended. Unregistered, it is ignored and the
  // session runs; registered but not started, it fails the start.
  control.kill(0, gen);
  assertReason(await control.next(WAIT_MS), gen, IDLE, 'idle');
  control.kill(0, gen + 1);
  gen += 1;
  const line = once(control, 'line');  // leaves the line queued
  const running = host.running(0, gen, WAIT_MS).then(() => 'running', () => 'not started');
  if ((await Promise.race([line.then(() => 'ended'), running])) === 'ended') {
    const early = await control.next(WAIT_MS);
    assertReason(early, gen, ['panicked', ...IDLE], 'building');
    t.diagnostic(`building: ${early.reason}`);
    gen += 1;
  } else {
    t.diagnostic('building: ignored');
  }
  await baselineAt(host, gen);

  const cases = [
    // The guest may be setting up, evaluating or waiting for its imports.
    { phase: 'the package load', reasons: ['panicked', ...IDLE] },
    // Terminated JavaScript ends the event loop's pass: "session".
    { phase: 'a synchronous script run', reasons: ['session'] },
    // The guest waits for the reply: the stop signal ends it.
    { phase: 'a wait on a yield', reasons: IDLE },
    // The writer sees the killed flag within a poll slice; the script may
    // then fail and go idle before the termination lands.
    { phase: 'a record blocked on a full ring', reasons: IDLE },
    { phase: 'an on-message batch', reasons: ['session'] },
  ];
  for (const { phase, reasons } of cases) {
    await t.test(phase, async () => {
      // The idle session of the last case ends first, so that the phase can
      // start with a fresh one where it needs to.
      control.kill(0, gen);
      assertReason(await control.next(WAIT_MS), gen, IDLE, 'idle');
      gen += 1;
      const entered = await PHASES[phase].enter(host, gen);
      control.kill(0, gen);
      const line = await control.next(WAIT_MS);
      assertReason(line, gen, reasons, phase);
      t.diagnostic(`${phase}: ${line.reason}`);
      await assertServesAndHoldsNoMore(host, entered.session, gen + 1, baseline);
      gen += 1;
    });
  }
});
