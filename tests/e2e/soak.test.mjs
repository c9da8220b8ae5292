// A short soak: one session runs a couple of thousand mixed executes, each
// answered as its kind must be; no timer outlives its run and no yield stays
// open. `node bench/soak.mjs` runs the long one and prints the memory figures.
import test from 'node:test';
import assert from 'node:assert/strict';

import { SOAK_CYCLE, SOAK_KINDS, soak } from '../../test-host/soak.mjs';
import { openSession } from './script-session.mjs';

const EXECUTES = 100 * SOAK_CYCLE.length;

test('a session answers every execute of a long mix and leaves no yield or timer behind', async (t) => {
  const { session } = await openSession(t);
  const outcome = await soak(session, { executes: EXECUTES });
  assert.deepEqual(outcome.byKind, Object.fromEntries(SOAK_KINDS.map((kind) => [kind.name, 100 * kind.weight])));
  const perCycle = SOAK_CYCLE.reduce((sum, kind) => sum + kind.expect.yields, 0);
  assert.equal(outcome.yields, 100 * perCycle);
});
