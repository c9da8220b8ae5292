#!/usr/bin/env node
// The soak benchmark: one real zv-executor session runs a long mix of executes
// (pass, fail, throw, logs, sendRequest and vault answered by the fake host,
// timeouts holding timers, timeouts with a question left open), each checked,
// and prints the executor's memory at the start, at every checkpoint and at
// the end. Goal: memory at the end within 10 % of the first checkpoint (after
// the engine has warmed up); every execute answered, no yield or timer left.
//
//   node bench/soak.mjs [--executes N] [--every N]   (after scripts/build.sh)
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { TestHost } from '../test-host/host.mjs';
import { anonymousKiB, openDescriptors, residentKiB } from '../test-host/process-state.mjs';
import { SOAK_CYCLE, soak } from '../test-host/soak.mjs';
import { readCounts } from './counts.mjs';

const USAGE = 'usage: node bench/soak.mjs [--executes N] [--every N]';
const WAIT_MS = 15000;
const FLAT = 0.10;

const settings = readCounts(USAGE, { executes: 100000, every: 10000 });

// The executor's resident memory and, of it, private anonymous memory (the
// engine's heaps and malloc), in MiB, and its open descriptors.
function memory(pid) {
  return { rss: residentKiB(pid) / 1024, anon: anonymousKiB(pid) / 1024, fds: openDescriptors(pid) };
}

const packagesDir = mkdtempSync(path.join(tmpdir(), 'zvpkg-'));
writeFileSync(path.join(packagesDir, 'package.json'), '{}\n');
const host = await TestHost.listen();
let status = 0;
try {
  host.start({ options: { '--packages': packagesDir } });
  const control = await host.control(WAIT_MS);
  const session = await host.session(WAIT_MS);
  const ready = await session.call({ method: 'ready' }, WAIT_MS);
  if (!ready.ok) throw new Error(`"ready" failed: ${ready.error}`);

  const { executes, every } = settings;
  console.log(`soak: ${executes} executes through one session, one at a time, in a mix of ${SOAK_CYCLE.length}: ` +
    [...new Set(SOAK_CYCLE.map((kind) => kind.name))].join(', '));
  console.log(`  ${'executes'.padStart(9)} ${'RSS MiB'.padStart(9)} ${'anon MiB'.padStart(9)} ${'fds'.padStart(5)} ${'executes/s'.padStart(11)}`);
  const points = [];
  const start = performance.now();
  let last = { done: 0, at: start };
  const outcome = await soak(session, {
    executes,
    every,
    onCheckpoint: async (done) => {
      const now = performance.now();
      const figures = memory(host.pid);
      points.push({ done, ...figures });
      const rate = done > last.done ? ((done - last.done) / ((now - last.at) / 1000)).toFixed(0) : '';
      console.log(`  ${String(done).padStart(9)} ${figures.rss.toFixed(1).padStart(9)} ${figures.anon.toFixed(1).padStart(9)} ` +
        `${String(figures.fds).padStart(5)} ${rate.padStart(11)}`);
      last = { done, at: now };
    },
  });
  const seconds = (performance.now() - start) / 1000;
  const base = points.find((point) => point.done >= every) ?? points[0];
  const end = points.at(-1);
  const growth = (key) => (end[key] - base[key]) / base[key];
  const flat = growth('rss') <= FLAT && growth('anon') <= FLAT && end.fds === base.fds;
  console.log(`  every execute answered as its kind must be (${Object.entries(outcome.byKind).map(([k, n]) => `${k} ${n}`).join(', ')}); ` +
    `${outcome.yields} yields, none left open; no timer outlived its run; ${seconds.toFixed(1)} s`);
  console.log(`  from ${base.done} executes to the end: RSS ${(growth('rss') * 100).toFixed(1)} %, anon ${(growth('anon') * 100).toFixed(1)} %, ` +
    `descriptors ${base.fds} → ${end.fds}   goal: memory within ${FLAT * 100} %, descriptors unchanged (${flat ? 'met' : 'MISSED'})`);
  control.end();
  await host.waitExit().catch(() => {});
} catch (error) {
  console.error(error.message);
  if (host.stderr) console.error(`zv-executor said:\n${host.stderr}`);
  status = 1;
} finally {
  await host.close();
  rmSync(packagesDir, { recursive: true, force: true });
}
process.exit(status);
