#!/usr/bin/env node
// Compares this build's executor with another build's on the same executes:
// one warm session each, rounds alternated between the two (this, other;
// then other, this) so that what the machine does meanwhile falls on both
// alike. For each kind of execute, prints each build's median executor CPU
// per execute and the median of the rounds' ratios with their spread; a
// difference inside that spread is the machine's, not the build's.
//
//   node bench/compare.mjs OTHER_BUILD_DIR [--rounds N] [--executes N] [--runs N]
//     --executes: executes per round of the empty and text kinds (default 400)
//     --runs: runs per round of each real script (default 12)
import path from 'node:path';
import { existsSync } from 'node:fs';

import { executorPath } from '../test-host/host.mjs';
import { readCounts } from './counts.mjs';
import { fixed, sleep, spread } from './figures.mjs';
import { ENVIRONMENT_2K, RESPONSE_2K, SCRIPTS, executeInput, uniqueText } from './user-scripts.mjs';
import { executeOnce, openSession, pipelinedCpu, serialCpu } from './warm-session.mjs';

const USAGE = 'usage: node bench/compare.mjs OTHER_BUILD_DIR [--rounds N] [--executes N] [--runs N]';

const settings = readCounts(USAGE, { rounds: 9, executes: 400, runs: 12 }, { args: 1 });
settings.other = path.join(path.resolve(settings.args[0]), 'bin/zv-executor');
if (!existsSync(settings.other)) {
  console.error(`no executor at ${settings.other}\n${USAGE}`);
  process.exit(2);
}

const TWENTY_LINES = Array.from({ length: 20 }, (_, i) => `const v${i} = ${i} * 2 + (typeof zv === 'object' ? 1 : 0);`).join('\n');
const FIRST_USES = `zv.environment.set('fresh', 'value');
zv.variables.get('setting3');
zv.request.url.query.map((param) => param.key);`;

// The kinds compared: a label, the warm-up, and one round's measure on a session.
function kinds() {
  const { executes, runs } = settings;
  const pre = executeInput('');
  const post = executeInput('', { phase: 'post-response', response: RESPONSE_2K });
  const firstUses = executeInput(FIRST_USES, { environment: ENVIRONMENT_2K });
  let serial = 0;
  const list = [
    { label: 'pre-request, empty, 32 in flight', round: (bench) => pipelinedCpu(bench, executes, () => pre) },
    { label: 'post-response, empty, 2 KB JSON', round: (bench) => pipelinedCpu(bench, executes, () => post) },
    { label: 'pre-request, empty, one at a time', round: (bench) => serialCpu(bench, executes / 4, () => pre) },
    { label: 'a new 20-line text each time', round: (bench) => pipelinedCpu(bench, executes / 4, () => executeInput(uniqueText(TWENTY_LINES, serial++))) },
    { label: 'first set, get and query of a run', round: (bench) => serialCpu(bench, executes / 4, () => firstUses) },
  ];
  for (const script of SCRIPTS) {
    const options = { phase: script.phase, response: script.response };
    list.push({ label: script.name, round: (bench) => serialCpu(bench, runs, () => executeInput(uniqueText(script.source, serial++), options)) });
  }
  return list;
}

async function compare(mine, theirs) {
  console.log(`this build (${executorPath()}) against ${settings.other}:`);
  console.log(`the executor's CPU per execute, ${settings.rounds} alternating rounds; ratio: this / other, the median of the rounds' ratios (their p10-p90)`);
  console.log(`  ${'kind'.padEnd(36)} ${'this'.padStart(9)} ${'other'.padStart(9)}   ratio`);
  for (const kind of kinds()) {
    // A first round for each, not counted: compiles, library loads, first schemas.
    await kind.round(mine);
    await kind.round(theirs);
    const ours = [];
    const other = [];
    const ratios = [];
    for (let r = 0; r < settings.rounds; r++) {
      const order = r % 2 === 0 ? [[mine, ours], [theirs, other]] : [[theirs, other], [mine, ours]];
      for (const [bench, samples] of order) samples.push(await kind.round(bench));
      ratios.push(ours[r] / other[r]);
    }
    const ratio = spread(ratios);
    console.log(`  ${kind.label.padEnd(36)} ${fixed(spread(ours).median, 1).padStart(6)} µs ${fixed(spread(other).median, 1).padStart(6)} µs` +
      `   ${fixed(ratio.median, 3)}× (${fixed(ratio.p10, 2)}-${fixed(ratio.p90, 2)})`);
  }
}

let status = 0;
let mine;
let theirs;
try {
  mine = await openSession();
  theirs = await openSession({ executable: settings.other });
  for (const bench of [mine, theirs]) for (let i = 0; i < 200; i++) await executeOnce(bench, executeInput(''));
  await compare(mine, theirs);
} catch (error) {
  console.error(error.stack);
  status = 1;
} finally {
  await mine?.close();
  await theirs?.close();
}
await sleep(0);
process.exit(status);
