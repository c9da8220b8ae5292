// Mutated call lines through real sessions (seeded): a line that is a call by
// the protocol's rule is answered with its id, an answered execute has written
// exactly one result record, and any other line ends the session "session",
// after which the slot's next session takes the following lines.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { CALLS, callOf, generator } from '../../modules/sandbox-executor/executor/tests/js/guest/host-json-mutations.mjs';
import { WAIT_MS, startGuestExecutor } from './fault-phases.mjs';

const RINGS = 4;

test('mutated call lines are answered when they are calls and end the session when not', async (t) => {
  // Rings large enough for the result of a script that is a long string.
  const { host, control } = await startGuestExecutor(t, { '--rings': RINGS, '--ring-kib': 8192 });
  const { mutate, text, pick } = generator(20261219);
  let gen = 1;
  let session = await host.running(0, gen, WAIT_MS);
  const seen = { calls: 0, others: 0 };
  for (let i = 0; i < 100; i++) {
    const line = text(mutate(pick(CALLS)));
    const call = callOf(line);
    const label = `line ${i}: ${line.slice(0, 160)}`;
    session.send(line);
    if (call === null) {
      seen.others += 1;
      assert.equal((await control.next(WAIT_MS)).line, `ended 0 ${gen} session`, label);
      gen += 1;
      session = await host.running(0, gen, WAIT_MS);
      continue;
    }
    seen.calls += 1;
    const answer = JSON.parse(await session.nextLine(WAIT_MS));
    // An id that reads as no finite number (1e999) cannot be written back as JSON.
    assert.equal(answer.id, Number.isFinite(call.id) ? call.id : null, label);
    const results = [];
    for (let ring = 0; ring < RINGS; ring++) {
      let parts = '';
      for (const record of session.reader.take(ring, -1)) {
        if (record.startsWith('+')) {
          parts += record.slice(1);
          continue;
        }
        if (JSON.parse(parts + record).type === 'result') results.push(ring);
        parts = '';
      }
    }
    if (call.method === 'ready') assert.equal(answer.ok, true, label);
    if (call.method === 'execute') {
      assert.equal(results.length, answer.ok ? 1 : 0, `${label}: ${JSON.stringify(answer)}`);
      if (!answer.ok) assert.equal(answer.error, 'no such ring', label);
    } else {
      assert.equal(results.length, 0, label);
    }
  }
  t.diagnostic(`${seen.calls} calls, ${seen.others} other lines`);
  assert.ok(seen.calls > 0 && seen.others > 0);
});
