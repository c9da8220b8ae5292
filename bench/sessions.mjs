#!/usr/bin/env node
// Sessions back to back through real zv-executor sessions, ended every way a
// session can end (kills at start, idle, in a loop and on a full ring;
// retires; heaps run out; the host closing the connection), over several
// slots at once. Prints how they ended and the executor's open descriptors
// and region names before and after: both must be unchanged.
//
//   node bench/sessions.mjs [--sessions N] [--slots N]   (after scripts/build.sh)
import { parseArgs } from 'node:util';

import { churnSessions } from '../test-host/session-churn.mjs';

const USAGE = 'usage: node bench/sessions.mjs [--sessions N] [--slots N]';

function positive(name, text) {
  const n = Number(text);
  if (!Number.isInteger(n) || n < 1) throw new Error(`--${name} takes a whole number of at least 1, not ${text}`);
  return n;
}

let settings;
try {
  const { values } = parseArgs({
    options: { sessions: { type: 'string', default: '1000' }, slots: { type: 'string', default: '4' } },
  });
  settings = { sessions: positive('sessions', values.sessions), slots: positive('slots', values.slots) };
} catch (error) {
  console.error(`${error.message}\n${USAGE}`);
  process.exit(2);
}

const { before, after, endings, ms } = await churnSessions(settings);
console.log(`${settings.sessions} sessions over ${settings.slots} slots in ${(ms / 1000).toFixed(1)} s ` +
  `(${(settings.sessions / (ms / 1000)).toFixed(1)} sessions/s)`);
for (const [kind, reasons] of Object.entries(endings).sort()) {
  const text = Object.entries(reasons).map(([reason, n]) => `${reason} ${n}`).join(', ');
  console.log(`  ${kind.padEnd(18)} ${text}`);
}
console.log(`open descriptors: ${before.descriptors} before, ${after.descriptors} after`);
console.log(`region names in /dev/shm: ${before.regions.length} before, ${after.regions.length} after`);
const held = after.descriptors !== before.descriptors || after.regions.length !== before.regions.length;
if (held) console.log('LEAK: the executor holds more after the sessions than before');
process.exitCode = held ? 1 : 0;
