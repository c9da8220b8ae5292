#!/usr/bin/env node
// Sessions back to back through real zv-executor sessions, ended every way a
// session can end (kills at start, idle, in a loop and on a full ring;
// retires; heaps run out; the host closing the connection), over several
// slots at once. Prints how they ended and the executor's open descriptors
// and region names before and after: both must be unchanged.
//
//   node bench/sessions.mjs [--sessions N] [--slots N]   (after scripts/build.sh)
import { churnSessions } from '../test-host/session-churn.mjs';
import { readCounts } from './counts.mjs';

const USAGE = 'usage: node bench/sessions.mjs [--sessions N] [--slots N]';

const settings = readCounts(USAGE, { sessions: 1000, slots: 4 });

const { before, after, endings, ms, rssKiB } = await churnSessions(settings);
console.log(`${settings.sessions} sessions over ${settings.slots} slots in ${(ms / 1000).toFixed(1)} s ` +
  `(${(settings.sessions / (ms / 1000)).toFixed(1)} sessions/s)`);
for (const [kind, reasons] of Object.entries(endings).sort()) {
  const text = Object.entries(reasons).map(([reason, n]) => `${reason} ${n}`).join(', ');
  console.log(`  ${kind.padEnd(18)} ${text}`);
}
console.log(`open descriptors: ${before.descriptors} before, ${after.descriptors} after`);
console.log(`region names in /dev/shm: ${before.regions.length} before, ${after.regions.length} after`);
console.log(`resident memory: ${(rssKiB[0] / 1024).toFixed(1)} MiB before, ${(rssKiB[1] / 1024).toFixed(1)} MiB after`);
const held = after.descriptors !== before.descriptors || after.regions.length !== before.regions.length;
if (held) console.log('LEAK: the executor holds more after the sessions than before');
process.exitCode = held ? 1 : 0;
