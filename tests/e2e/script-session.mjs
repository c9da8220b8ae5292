// One executor session that runs several scripts: an empty package store,
// "ready", then executes built from a small input description, each read on
// its ring up to its result while the fake host answers its yields.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { FakeHost } from '../../test-host/fake-host.mjs';
import { TestHost } from '../../test-host/host.mjs';
import { readUntilResult, sampleContext } from '../../test-host/run-script.mjs';

export const NO_GATE = { deniedNames: [], policy: { choice: 'allow_all', entries: [] } };
const SLACK_MS = 15000;

// A variable record of the host's model holding `value`.
export function variable(value, fields = {}) {
  return {
    id: `var-${value}`, syncValue: value, localValue: value, type: 'string',
    isEnabled: true, isPersisted: false, ...fields,
  };
}

// The execute input: the sample context of the phase with `context` keys over it.
export function executeInput({ script, phase = 'pre-request', mode = 'safe', context = {}, messageBatch, entryType, gate = NO_GATE }) {
  const input = { mode, phase, script, blacklistedPackages: gate, context: { ...sampleContext(phase), ...context } };
  if (messageBatch !== undefined) input.messageBatch = messageBatch;
  if (entryType !== undefined) input.entryType = entryType;
  return input;
}

export class ScriptSession {
  // `host` and `control` are the executor's, for tests that end sessions.
  constructor(session, { host = null, control = null } = {}) {
    this.session = session;
    this.host = host;
    this.control = control;
  }

  // Sends one execute without waiting; `input` is an executeInput description.
  start(input, { ring = 0, budgetMs = 5000 } = {}) {
    const id = this.session.sendCall({ method: 'execute', ring, inputJson: JSON.stringify(executeInput(input)), budgetMs });
    return { id, ring, budgetMs };
  }

  // Reads the execute's records up to its result, then its answer.
  async finish({ id, ring, budgetMs }, fake = new FakeHost()) {
    const { events, yields } = await readUntilResult(this.session, fake, Date.now() + budgetMs + SLACK_MS, ring);
    const answer = await this.session.answerTo(id, SLACK_MS);
    return { events, yields, answer, result: events.at(-1).result, logs: events.filter((e) => e.type === 'log').map((e) => e.log) };
  }

  async run(input, { fake, ...options } = {}) {
    return this.finish(this.start(input, options), fake);
  }
}

// Starts an executor and one session whose "ready" succeeded; everything is
// ended after the test. `storeFiles` (path in the store -> text) fill the
// package store; `stderr` goes to TestHost.start.
export async function openSession(t, { options = {}, storeFiles = {}, stderr } = {}) {
  const packagesDir = mkdtempSync(path.join(tmpdir(), 'zvpkg-'));
  writeFileSync(path.join(packagesDir, 'package.json'), '{}\n');
  for (const [name, text] of Object.entries(storeFiles)) {
    mkdirSync(path.dirname(path.join(packagesDir, name)), { recursive: true });
    writeFileSync(path.join(packagesDir, name), text);
  }
  const host = await TestHost.listen();
  let control = null;
  t.after(async () => {
    if (control) {
      control.end();
      await host.waitExit().catch(() => {});
    }
    await host.close();
    rmSync(packagesDir, { recursive: true, force: true });
  });
  host.start({ options: { '--packages': packagesDir, ...options }, stderr });
  control = await host.control();
  const session = await host.session();
  const ready = await session.call({ method: 'ready' }, SLACK_MS);
  if (!ready.ok) throw new Error(`ready failed: ${JSON.stringify(ready)}`);
  return new ScriptSession(session, { host, control });
}

// The names and statuses of a result's tests, in order.
export const testsOf = (result) => result.testResults.map(({ name, status }) => `${status}:${name}`);

// A script fragment for a run that collects what an earlier run's trap caught:
// it gathers into `texts` every text reachable from the realm global `loot`
// (strings, own keys and data values, Map and Set entries).
export const GATHER_LOOT_TEXTS = `
  const texts = new Set();
  const seen = new Set();
  const stack = [loot];
  while (stack.length > 0) {
    const value = stack.pop();
    if (typeof value === 'string') { texts.add(value); continue; }
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value)) continue;
    seen.add(value);
    if (value instanceof Map) for (const entry of value) stack.push(entry);
    if (value instanceof Set) for (const item of value) stack.push(item);
    for (const key of Reflect.ownKeys(value)) {
      if (typeof key === 'string') texts.add(key);
      const descriptor = Reflect.getOwnPropertyDescriptor(value, key);
      if (descriptor !== undefined && 'value' in descriptor) stack.push(descriptor.value);
    }
  }`;
