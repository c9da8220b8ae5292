// Runs one script through a real zv-executor session as the host application
// would: an empty package store for the run (or the user's), "ready", one "execute" whose
// yields are answered by the fake host while it runs, and its records up to
// the result record. A script still running after its budget and a short
// grace gets its session killed, as the host does; a session that ends
// without a result is reported with its end reason. The core of scripts/run.sh.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { readTextFile } from './command-line.mjs';
import { FakeHost } from './fake-host.mjs';
import { TestHost } from './host.mjs';
import { responseCookies } from './response-cookies.mjs';

export const PHASES = ['pre-request', 'post-response', 'on-message'];
export const MODES = ['safe', 'developer'];

// The request every run sees: a JSON POST with a header and a query parameter.
const SAMPLE_HOST = 'api.example.com';
export const SAMPLE_REQUEST = Object.freeze({
  url: `https://${SAMPLE_HOST}/users?notify=true`,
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

// The messages of an on-message run unless the user gives some.
export const SAMPLE_MESSAGES = Object.freeze(['{"event":"created","id":7}']);

// The variables of the sample request's collection.
export const SAMPLE_COLLECTION = Object.freeze({
  id: 'sample-collection',
  variables: Object.freeze({
    apiVersion: Object.freeze({ id: 'cv1', syncValue: 'v1', localValue: 'v1', type: 'string', isEnabled: true }),
  }),
});

const NO_GATE = { deniedNames: [], policy: { choice: 'allow_all', entries: [] } };
const RING = 0;
// Time allowed for start-up, answers and the end of a killed session.
const SLACK_MS = 15000;
// Time a script gets beyond its budget before its session is killed: enough
// for the guest to write the result of a run that it ended at its deadline.
export const GRACE_MS = 1000;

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
    hostAllowlist: [SAMPLE_HOST],
  };
  if (phase === 'post-response') context.response = response;
  return context;
}

// The run command's context: the sample one, its request in the sample
// collection, with one iteration's values and the cookies known for the
// request's host when given.
export function runContext(phase, response, { iterationValues, cookies } = {}) {
  const context = sampleContext(phase, response);
  const run = { ...context, info: { ...context.info, collectionId: SAMPLE_COLLECTION.id }, collectionVariables: SAMPLE_COLLECTION.variables };
  if (iterationValues !== undefined) run.iterationValues = iterationValues;
  if (cookies !== undefined) run.cookieJarSeed = [{ host: SAMPLE_HOST, cookies }];
  return run;
}

// An on-message run gets its messages as one batch. The response's cookies
// are the cookies known for the request's host, as the host has stored them.
export function executeInput({ source, phase, response, messages = SAMPLE_MESSAGES, mode = 'safe', data }) {
  const context = runContext(phase, response, { iterationValues: data, cookies: response?.cookies });
  const input = { mode, phase, script: source, blacklistedPackages: NO_GATE, context };
  if (phase === 'on-message') input.messageBatch = messages.map((data, index) => ({ index, timestamp: Date.now(), data }));
  return JSON.stringify(input);
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isText = (value) => typeof value === 'string';

// The fields of a response that the script context needs of a given type.
const RESPONSE_FIELDS = [
  ['status', 'a number', (v) => typeof v === 'number'],
  ['headers', 'an object such as {"content-type": "text/plain"}', isObject],
  ['headers', 'an object whose values are texts, or lists of texts for a header sent more than once',
    (v) => Object.values(v).every((value) => isText(value) || (Array.isArray(value) && value.every(isText)))],
  ['headerList', 'a list of {"key": text, "value": text}', (v) => Array.isArray(v) && v.every((row) => isObject(row) && isText(row.key) && isText(row.value))],
  ['body', 'text (a JSON body goes in as its text)', isText],
];

// A JSON file of the user's; throws "FILE: why" when it is not JSON.
function readJsonFile(file, what) {
  const text = readTextFile(file, what);
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new Error(`${file}: ${error.message}`);
  }
}

// Reads a response of the user's own (the context's response shape) and
// gives it as the host passes it: a header with a list of values is sent as
// one line per value (`headerList`, and the values joined in `headers`), and
// its Set-Cookie lines and `cookies` become the response's cookie snapshots.
export function readResponseFile(file, now = Date.now()) {
  const response = readJsonFile(file, 'the response file');
  if (!isObject(response)) {
    throw new Error(`${file}: a response is a JSON object such as {"status": 200, "headers": {}, "body": ""}`);
  }
  for (const [key, what, valid] of RESPONSE_FIELDS) {
    if (Object.hasOwn(response, key) && !valid(response[key])) throw new Error(`${file}: "${key}" must be ${what}, not ${JSON.stringify(response[key])}`);
  }
  const entries = Object.entries(response.headers ?? {});
  const passed = { ...response };
  if (!Object.hasOwn(response, 'headerList') && entries.some(([, value]) => Array.isArray(value))) {
    passed.headerList = entries.flatMap(([key, value]) => [value].flat().map((line) => ({ key, value: line })));
    passed.headers = Object.fromEntries(entries.map(([key, value]) => [key, [value].flat().join(', ')]));
  }
  let cookies;
  try {
    cookies = responseCookies(passed, SAMPLE_REQUEST.url, now);
  } catch (error) {
    throw new Error(`${file}: ${error.message}`);
  }
  if (cookies.length > 0) passed.cookies = cookies;
  return passed;
}

// Reads one iteration's data: a JSON object of names and values.
export function readDataFile(file) {
  const data = readJsonFile(file, 'the data file');
  if (!isObject(data)) throw new Error(`${file}: iteration data is a JSON object of names and values such as {"user": "ada", "count": 2}`);
  return data;
}

export function checkRunOptions({ file, source, phase, response, messages, mode = 'safe' }) {
  if ((file === undefined) === (source === undefined)) throw new Error('runScript needs a file or a source, not both');
  if (!PHASES.includes(phase)) throw new Error(`the phase is one of ${PHASES.join(', ')}, not ${phase}`);
  if (!MODES.includes(mode)) throw new Error(`the mode is one of ${MODES.join(', ')}, not ${mode}`);
  if (response !== undefined && phase !== 'post-response') throw new Error('a response needs the post-response phase');
  if (messages !== undefined && phase !== 'on-message') throw new Error('messages need the on-message phase');
}

// → {ready, events, result, answer, yields, ended, source, packagesDir}: the
// "ready" answer, every record of the execute parsed (the result record last),
// the result, the execute's answer, each yield with the fake's reply and the
// reply's answer, the script's text and the package store (an empty one made
// for the run and removed after it, unless `packages` names a store folder).
// `mode` is the executor's and the execute's; `data` one iteration's values.
// When the session ended without a result, `result` and `answer` are null and
// `ended` is {reason, overBudget}: the reason of its end line, and whether the
// run command killed it for running past its budget. When `signal` aborts, the
// executor is killed, what the run made is removed and the promise rejects
// with the signal's reason.
export async function runScript({
  file, source, phase = 'pre-request', mode = 'safe', response, messages, data, packages, budgetMs = 5000, fake = new FakeHost(),
  executorOptions = {}, signal,
} = {}) {
  checkRunOptions({ file, source, phase, response, messages, mode });
  const script = source ?? readFileSync(file, 'utf8');
  const step = (promise) => unlessAborted(promise, signal);
  // The host has stored the response's cookies before the script asks for them.
  if (response?.cookies !== undefined) fake.keepCookies(SAMPLE_HOST, response.cookies);
  let packagesDir = packages;
  let host;
  let control = null;
  try {
    if (packages === undefined) {
      packagesDir = mkdtempSync(path.join(tmpdir(), 'zvpkg-'));
      writeFileSync(path.join(packagesDir, 'package.json'), '{}\n');
    }
    host = new TestHost();
    await step(host.listen());
    host.start({ options: { ...executorOptions, '--mode': mode, '--packages': path.resolve(packagesDir) } });
    control = await step(host.control());
    const session = await step(host.session());
    const ready = await step(session.call({ method: 'ready' }, SLACK_MS));
    const inputJson = executeInput({ source: script, phase, mode, response, messages, data });
    const id = session.sendCall({ method: 'execute', ring: RING, inputJson, budgetMs });
    const { events, yields, stop } = await readRecords(session, fake, Date.now() + runTimeMs(phase, budgetMs, messages) + GRACE_MS, RING, signal);
    const run = { ready, events, yields, source: script, packagesDir };
    if (stop === 'result') return { ...run, result: events.at(-1).result, answer: await step(session.answerTo(id, SLACK_MS)), ended: null };
    // As the host does: a session past its budget is killed.
    const { slot, gen } = session.hello;
    const end = await step(stop === 'deadline' ? control.repeatUntilNext(`kill ${slot} ${gen}`, { timeoutMs: SLACK_MS }) : control.next(SLACK_MS));
    if (end?.kind !== 'ended') throw new Error(`the session ended without a result, and the executor said ${end?.line ?? 'nothing'}`);
    return { ...run, result: null, answer: null, ended: { reason: end.reason, overBudget: stop === 'deadline', budgetMs } };
  } catch (error) {
    if (host?.stderr && !signal?.aborted) error.message += `\nzv-executor said:\n${host.stderr}`;
    throw error;
  } finally {
    // Closing the control connection ends the executor with status 0; an
    // interrupted run does not wait for that.
    if (control && !signal?.aborted) {
      control.end();
      await host.waitExit().catch(() => {});
    }
    await host?.close();
    if (packages === undefined && packagesDir !== undefined) rmSync(packagesDir, { recursive: true, force: true });
  }
}

// `promise`, or a rejection with the signal's reason once `signal` aborts:
// an interrupted run stops at the step it was waiting on.
function unlessAborted(promise, signal) {
  if (signal === undefined) return promise;
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    if (signal.aborted) onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

// The longest a run may take: a script has its budget; each message of a batch
// has it for its call and again for the work it leaves.
function runTimeMs(phase, budgetMs, messages = SAMPLE_MESSAGES) {
  return phase === 'on-message' ? 2 * budgetMs * messages.length : budgetMs;
}

// Takes records from the run's ring, answering each yield as it comes (the
// run waits for it), until the result record.
export async function readUntilResult(session, fake, deadline, ring = RING) {
  const { events, yields, stop } = await readRecords(session, fake, deadline, ring);
  if (stop === 'deadline') throw new Error(`no result record after ${events.length} records`);
  if (stop === 'closed') throw new Error('the session ended before its result record');
  return { events, yields };
}

// → {events, yields, stop}: the records up to the result record, the deadline
// or the session's end (stop "result", "deadline" or "closed"); rejects once
// `signal` aborts.
async function readRecords(session, fake, deadline, ring = RING, signal = undefined) {
  const step = (promise) => unlessAborted(promise, signal);
  const events = [];
  const yields = [];
  for (;;) {
    const left = deadline - Date.now();
    if (left <= 0) return { events, yields, stop: 'deadline' };
    const texts = await step(session.readOnce(ring, Math.min(left, 1000)));
    if (texts.length === 0 && session.doorbellClosed) return { events, yields, stop: 'closed' };
    for (const text of texts) {
      const event = JSON.parse(text);
      events.push(event);
      if (event.type === 'result') return { events, yields, stop: 'result' };
      if (event.type === 'yield') {
        const reply = fake.answer(event.yield);
        const answer = await step(session.call({ method: 'reply', replyJson: JSON.stringify(reply) }, SLACK_MS));
        yields.push({ yield: event.yield, reply, answer });
      }
    }
  }
}
