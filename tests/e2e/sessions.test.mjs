// Sessions back to back, ended every way a session can end, leave the
// executor holding no more descriptors or region names than before (the short
// form of bench/sessions.mjs).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { churnSessions } from '../../test-host/session-churn.mjs';

test('60 sessions ended every way leave nothing behind', async () => {
  const { before, after, endings } = await churnSessions({ sessions: 60, slots: 3 });
  assert.deepEqual(after, before);
  const total = Object.values(endings).flatMap(Object.values).reduce((a, b) => a + b, 0);
  assert.equal(total, 60);
  assert.deepEqual(Object.keys(endings).sort(),
    ['heap runs out', 'host closes', 'kill a full ring', 'kill a loop', 'kill at start', 'kill idle', 'retire']);
});
