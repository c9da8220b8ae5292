// Runs one script through a real zv-executor session as the host application
// would: an empty package store for the run, "ready", one "execute" whose
// yields are answered by the fake host while it runs, and its records up to
// the result record. The core of scripts/run.sh.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { FakeHost } from './fake-host.mjs';
import { TestHost } from './host.mjs';

export const PHASES = ['pre-request', 'post-response'];

// The request every run sees: a JSON POST with a header and a query parameter.
export const SAMPLE_REQUEST = Object.freeze({
  url: 'https://api.example.com/users?notify=true',
  method: 'POST',
  headers: [
    { key: 'Accept', value: 'application/json' },
    { key: 'Content-Type', value: 'application/json' },
  ],
  queryParams: [{ key: 'notify', value: 'true' }],
  body: { contentType: 'json', raw: '{"name":"Ada"}' },
});

// The response of a post-response run unless the user gives one.
export const SAMPLE_RESPONSE = Object.freeze({
  status: 201,
  statusText: 'Created',
  headers: { 'content-type': 'application/json' },
  body: '{"id":7,"name":"Ada"}',
  time: 42,
  size: 21,
});

const NO_GATE = { deniedNames: [], policy: { choice: 'allow_all', entries: [] } };
const RING = 0;
// Time allowed beyond the script's budget for start-up and the records.
const SLACK_MS = 15000;

// The script context of the run (the response only after the request).
export function sampleContext(phase, response = SAMPLE_RESPONSE) {
  const context = {
    info: {
      requestId: 'sample-request', requestName: 'Create user', iteration: 0, iterationCount: 1,
      entryIndex: 0, totalEntries: 1, collectionId: null,
    },
    environment: {},
    global: {},
    variables: {},
    iterationData: {},
    request: SAMPLE_REQUEST,
    secrets: {},
    hostAllowlist: ['api.example.com'],
  };
  if (phase === 'post-response') context.response = response;
  return context;
}

export function executeInput({ source, phase, response }) {
  return JSON.stringify({
    mode: 'safe', phase, script: source, blacklistedPackages: NO_GATE, context: sampleContext(phase, response),
  });
}

// Reads a response of the user's own (the context's response shape).
export function readResponseFile(file) {
  let response;
  try {
    response = JSON.parse(readFileSync(file, 'utf8'));
  } catch (error) {
    throw new Error(`${file}: ${error.message}`);
  }
  if (response === null || typeof response !== 'object' || Array.isArray(response)) {
    throw new Error(`${file}: a response is a JSON object such as {"status": 200, "headers": {}, "body": ""}`);
  }
  return response;
}

export function checkRunOptions({ file, source, phase, response }) {
  if ((file === undefined) === (source === undefined)) throw new Error('runScript needs a file or a source, not both');
  if (!PHASES.includes(phase)) throw new Error(`the phase is one of ${PHASES.join(', ')}, not ${phase}`);
  if (response !== undefined && phase !== 'post-response') throw new Error('a response needs the post-response phase');
}

// → {ready, events, result, answer, yields, source, packagesDir}: the "ready"
// answer, every record of the execute parsed (the result record last), the
// result, the execute's answer, each yield with the fake's reply and the
// reply's answer, the script's text and the package store that was removed.
export async function runScript({
  file, source, phase = 'pre-request', response, budgetMs = 5000, fake = new FakeHost(), executorOptions = {},
} = {}) {
  checkRunOptions({ file, source, phase, response });
  const script = source ?? readFileSync(file, 'utf8');
  const packagesDir = mkdtempSync(path.join(tmpdir(), 'zvpkg-'));
  writeFileSync(path.join(packagesDir, 'package.json'), '{}\n');
  const host = new TestHost();
  let control = null;
  try {
    await host.listen();
    host.start({ options: { ...executorOptions, '--packages': packagesDir } });
    control = await host.control();
    const session = await host.session();
    const ready = await session.call({ method: 'ready' }, SLACK_MS);
    const id = session.sendCall({ method: 'execute', ring: RING, inputJson: executeInput({ source: script, phase, response }), budgetMs });
    const { events, yields } = await readUntilResult(session, fake, Date.now() + budgetMs + SLACK_MS);
    const answer = await session.answerTo(id, SLACK_MS);
    return { ready, events, result: events.at(-1).result, answer, yields, source: script, packagesDir };
  } catch (error) {
    if (host.stderr) error.message += `\nzv-executor said:\n${host.stderr}`;
    throw error;
  } finally {
    // Closing the control connection ends the executor with status 0.
    if (control) {
      control.end();
      await host.waitExit().catch(() => {});
    }
    await host.close();
    rmSync(packagesDir, { recursive: true, force: true });
  }
}

// Takes records from the run's ring, answering each yield as it comes (the
// run waits for it), until the result record.
export async function readUntilResult(session, fake, deadline, ring = RING) {
  const events = [];
  const yields = [];
  for (;;) {
    const left = deadline - Date.now();
    if (left <= 0) throw new Error(`no result record after ${events.length} records`);
    const texts = await session.readOnce(ring, Math.min(left, 1000));
    if (texts.length === 0 && session.doorbellClosed) throw new Error('the session ended before its result record');
    for (const text of texts) {
      const event = JSON.parse(text);
      events.push(event);
      if (event.type === 'result') return { events, yields };
      if (event.type === 'yield') {
        const reply = fake.answer(event.yield);
        const answer = await session.call({ method: 'reply', replyJson: JSON.stringify(reply) }, SLACK_MS);
        yields.push({ yield: event.yield, reply, answer });
      }
    }
  }
}
