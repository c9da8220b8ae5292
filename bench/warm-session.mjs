// A warm zv-executor session for the benchmarks, driven through the test
// host: executes one at a time or many in flight, their yields answered by a
// fake host, and the executor's CPU per execute.
import { performance } from 'node:perf_hooks';

import { FakeHost } from '../test-host/fake-host.mjs';
import { startGuestHost } from '../test-host/guest-host.mjs';
import { readUntilResult } from '../test-host/run-script.mjs';
import { threadCpuUs } from './figures.mjs';

const RING = 0;
const WAIT_MS = 15000;
export const WINDOW = 32;
const BUDGET_MS = 5000;

/**
 * One executor (this build's, or `executable`) with one warm safe-mode
 * session over an empty package store; `close()` ends it.
 */
export async function openSession({ executable } = {}) {
  const { host, control, close } = await startGuestHost({ '--max-threads': 1, '--mode': 'safe' }, { executable });
  try {
    const session = await host.session(WAIT_MS);
    const answer = await session.call({ method: 'ready' }, WAIT_MS);
    if (!answer.ok) throw new Error(`"ready" failed: ${answer.error}`);
    session.guestRunning = true;
    return { host, control, session, fake: new FakeHost(), close };
  } catch (error) {
    await close();
    throw error;
  }
}

const callOf = (input) => ({ method: 'execute', ring: RING, inputJson: JSON.stringify(input), budgetMs: BUDGET_MS });

function failureOf(result) {
  if (result.error) return result.error;
  const failed = (result.testResults ?? []).find((test) => test.passed === false || test.status === 'failed' || test.error);
  return failed ? `test "${failed.name}" failed: ${failed.error?.message ?? JSON.stringify(failed.error)}` : null;
}

// One execute, its yields answered by the fake host; → {ms, events}.
export async function executeOnce(bench, input) {
  const { session, fake } = bench;
  const start = performance.now();
  const id = session.sendCall(callOf(input));
  const { events } = await readUntilResult(session, fake, Date.now() + WAIT_MS);
  const ms = performance.now() - start;
  const answer = await session.answerTo(id, WAIT_MS);
  if (!answer.ok) throw new Error(`the execute call failed: ${answer.error}`);
  const failure = failureOf(events.at(-1).result);
  if (failure) throw new Error(`the script failed: ${failure}\n${input.script}`);
  return { ms, events };
}

// `count` executes of `inputOf(i)` one at a time; → executor CPU µs per execute.
export async function serialCpu(bench, count, inputOf) {
  const before = threadCpuUs(bench.host.pid);
  for (let i = 0; i < count; i++) await executeOnce(bench, inputOf(i));
  return (threadCpuUs(bench.host.pid) - before) / count;
}

// `count` executes of `inputOf(i)` with WINDOW calls in flight (no yields);
// → executor CPU µs per execute.
export async function pipelinedCpu(bench, count, inputOf) {
  const { session, host } = bench;
  const ids = [];
  const send = (calls) => {
    session.cork();
    for (let i = 0; i < calls; i++) ids.push(session.sendCall(callOf(inputOf(ids.length))));
    session.uncork();
  };
  const before = threadCpuUs(host.pid);
  send(Math.min(WINDOW, count));
  let results = 0;
  const deadline = performance.now() + WAIT_MS * 4;
  while (results < count) {
    if (performance.now() > deadline) throw new Error(`${results} of ${count} result records in time`);
    const texts = await session.readOnce(RING, 1000);
    if (texts.length === 0 && session.doorbellClosed) throw new Error('the session ended before its result record');
    let now = 0;
    for (const text of texts) {
      if (!text.includes('"type":"result"')) continue;
      const failure = failureOf(JSON.parse(text).result);
      if (failure) throw new Error(`an execute failed: ${failure}`);
      now++;
    }
    results += now;
    send(Math.min(now, count - ids.length));
  }
  const cpuUs = (threadCpuUs(host.pid) - before) / count;
  for (const id of ids) {
    const answer = await session.answerTo(id, WAIT_MS);
    if (!answer.ok) throw new Error(`an execute call failed: ${answer.error}`);
  }
  return cpuUs;
}

// Rounds of `measure` for each of `kinds`, alternated so that drift of the
// machine falls on all alike; → the samples of each kind.
export async function alternate(rounds, kinds) {
  const samples = Object.fromEntries(Object.keys(kinds).map((name) => [name, []]));
  for (let r = 0; r < rounds; r++) {
    for (const [name, measure] of Object.entries(kinds)) samples[name].push(await measure());
  }
  return samples;
}
