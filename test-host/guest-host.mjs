// A test host with an executor that runs the real guest over an empty package
// store, and the calls that show a session serves.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { TestHost } from './host.mjs';
import { executeInput } from './run-script.mjs';

export const WAIT_MS = 15000;

// Starts the executor (this build's, or `executable`) with `options` over its
// command-line defaults; `close` ends it and removes the store.
export async function startGuestHost(options = {}, { executable } = {}) {
  const packagesDir = mkdtempSync(path.join(tmpdir(), 'zvpkg-'));
  writeFileSync(path.join(packagesDir, 'package.json'), '{}\n');
  const host = await TestHost.listen();
  host.start({ options: { '--packages': packagesDir, ...options }, ...(executable ? { executable } : {}) });
  let control = null;
  const close = async () => {
    if (control) {
      control.end();
      await host.waitExit().catch(() => {});
    }
    await host.close();
    rmSync(packagesDir, { recursive: true, force: true });
  };
  try {
    control = await host.control();
  } catch (error) {
    await close();
    throw error;
  }
  return { host, control, close };
}

// Sends a pre-request execute of `source` on ring 0 without waiting.
export function sendScript(session, source, budgetMs = 60000) {
  return session.sendCall({ method: 'execute', ring: 0, inputJson: executeInput({ source, phase: 'pre-request' }), budgetMs });
}

// Session `gen` of `slot` serves: it answers "ready" and an execute whose
// test passes. Reading its ring opens its region, which removes the name.
export async function serve(host, slot, gen) {
  const session = await host.running(slot, gen, WAIT_MS);
  const id = sendScript(session, 'zv.test("serves", () => {});');
  const records = await session.readRecords(0, 1, WAIT_MS);
  const { result } = JSON.parse(records.at(-1));
  if (records.length !== 1 || result.testResults[0]?.status !== 'passed') {
    throw new Error(`session ${slot}/${gen} did not serve: ${records.join('\n')}`);
  }
  const answer = await session.answerTo(id, WAIT_MS);
  if (answer.ok !== true) throw new Error(`session ${slot}/${gen} answered ${JSON.stringify(answer)}`);
  return session;
}
