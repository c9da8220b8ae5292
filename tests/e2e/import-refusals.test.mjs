// A safe-mode run's dynamic imports of Node modules are refused with the texts
// of its own package gate, also while runs with other gates go on beside it
// in the same session.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { NO_GATE, openSession } from './script-session.mjs';

const ORG_GATE = { ...NO_GATE, safeModeRequiredByOrg: true };
const ORG_NOTE = 'Your organization requires Safe mode, so Developer mode is not available to you.';

// Waits `ms` first (a continuation of the run), then logs how import() of `name` failed.
const importAfter = (ms, name) => `await new Promise((resolve) => setTimeout(resolve, ${ms}));
try { await import("node:${name}"); console.log("imported"); } catch (error) { console.log(error.message); }`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('overlapping executes with different gates each get their own import refusals', async (t) => {
  const session = await openSession(t);
  const refusals = (run) => run.logs.map((log) => log.args[0]);
  // The org run waits while a run without the org's rule starts, imports and
  // ends; then the org run imports, and the other way round.
  for (const [first, second] of [[ORG_GATE, NO_GATE], [NO_GATE, ORG_GATE]]) {
    const waiting = session.start({ script: importAfter(400, 'fs'), gate: first }, { ring: 0 });
    await sleep(100);
    const quick = await session.run({ script: importAfter(0, 'child_process'), gate: second }, { ring: 1 });
    const late = await session.finish(waiting);
    for (const [run, gate, name] of [[late, first, 'fs'], [quick, second, 'child_process']]) {
      const [text] = refusals(run);
      assert.match(text, new RegExp(`^Package '${name}' cannot be used in Safe mode`));
      assert.equal(text.endsWith(ORG_NOTE), gate === ORG_GATE, text);
    }
  }
});

// The callback imports; it is scheduled before the other run starts or after
// it ended, and runs after it ended either way.
const SCHEDULES = {
  'setTimeout': 'setTimeout(go, 400);',
  'setInterval': 'await wait; const id = setInterval(() => { clearInterval(id); go(); }, 1);',
  'setImmediate': 'await wait; setImmediate(go);',
  'queueMicrotask': 'await wait; queueMicrotask(go);',
};
const importFromCallback = (schedule) => `const wait = new Promise((resolve) => setTimeout(resolve, 400));
await new Promise(async (resolve) => {
  const go = () => import("node:fs").then(() => console.log("imported"), (error) => console.log(error.message)).then(resolve);
  ${schedule}
});`;

test('a run\'s timer and microtask callbacks import with its own refusals', async (t) => {
  const session = await openSession(t);
  const seen = [];
  const expected = [];
  for (const [name, schedule] of Object.entries(SCHEDULES)) {
    for (const [first, second] of [[ORG_GATE, NO_GATE], [NO_GATE, ORG_GATE]]) {
      const waiting = session.start({ script: importFromCallback(schedule), gate: first }, { ring: 0 });
      await sleep(100);
      await session.run({ script: importAfter(0, 'child_process'), gate: second }, { ring: 1 });
      const [text] = (await session.finish(waiting)).logs.map((log) => log.args[0]);
      seen.push([name, /^Package 'fs' cannot be used in Safe mode/.test(text), text.endsWith(ORG_NOTE)]);
      expected.push([name, true, first === ORG_GATE]);
    }
  }
  assert.deepEqual(seen, expected);
});
