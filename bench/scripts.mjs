#!/usr/bin/env node
// The scripts benchmark: what the executes of real scripts cost, measured on
// one warm zv-executor session driven through the test host. Prints:
//   - an empty post-response execute carrying a 2 KB JSON response against the
//     empty pre-request execute (the executor's CPU per execute);
//   - a 20-line script text the session has not seen against the same text
//     again (CPU per execute);
//   - the first zv.environment.set, zv.variables.get (2 KB of variables) and
//     zv.request.url.query.map of a run, timed inside the script;
//   - eight scripts of the kinds users write, each with a text of its own per
//     run, as the executor's CPU per execute against Node's vm running the
//     same text over a small hand-written stub of the API, in a brand-new
//     context and in a kept one (the stub does less: no records, no diff, no
//     deprecations, nothing crosses a process);
//   - the empty execute's CPU one call at a time against 32 calls in flight.
// Goals are printed beside the figures; a missed goal is not an error.
//
//   node bench/scripts.mjs [--runs N] [--executes N]   (after scripts/build.sh)
import { createRequire } from 'node:module';
import vm from 'node:vm';

import { readCounts } from './counts.mjs';
import { cpuSplitMs, fixed, printFigure, printSpread, sleep, spread, verdict } from './figures.mjs';
import { ENVIRONMENT_2K, RESPONSE_2K, SCRIPTS, executeInput, uniqueText } from './user-scripts.mjs';
import { WINDOW, alternate, executeOnce, openSession, pipelinedCpu, serialCpu } from './warm-session.mjs';

const USAGE = 'usage: node bench/scripts.mjs [--runs N] [--executes N]';
const settings = readCounts(USAGE, { runs: 60, executes: 2000 });

const requireHere = createRequire(import.meta.url);

const ROUNDS = 7;

// ---- figures: the response and the script text ---------------------------

const TWENTY_LINES = Array.from({ length: 20 }, (_, i) => `const v${i} = ${i} * 2 + (typeof zv === 'object' ? 1 : 0);`).join('\n');

async function responseFigures(bench) {
  const { executes } = settings;
  const pre = executeInput('', { phase: 'pre-request' });
  const post = executeInput('', { phase: 'post-response', response: RESPONSE_2K });
  await pipelinedCpu(bench, executes, () => pre);
  await pipelinedCpu(bench, executes, () => post);
  const cpu = await alternate(ROUNDS, {
    pre: () => pipelinedCpu(bench, executes / 4, () => pre),
    post: () => pipelinedCpu(bench, executes / 4, () => post),
  });
  console.log(`\nthe response: the executor's CPU per empty execute, ${WINDOW} calls in flight, ${ROUNDS} alternating rounds of ${executes / 4}`);
  printSpread('pre-request, empty', cpu.pre, 'µs', null, 'no response in the input', 1);
  printSpread('post-response, empty', cpu.post, 'µs', null, `a ${RESPONSE_2K.body.length}-byte JSON response with ${Object.keys(RESPONSE_2K.headers).length} headers in the input`, 1);
  const ratio = spread(cpu.post).median / spread(cpu.pre).median;
  printFigure('post / pre', `${fixed(ratio, 2)}×`, `≤ 1.25× (${verdict(ratio <= 1.25)})`, 'median over median');
}

async function scriptTextFigures(bench) {
  const { executes } = settings;
  const cached = executeInput(TWENTY_LINES);
  const fresh = (i) => executeInput(uniqueText(TWENTY_LINES, i));
  await pipelinedCpu(bench, executes / 4, fresh);
  const cpu = await alternate(ROUNDS, {
    cached: () => pipelinedCpu(bench, executes / 4, () => cached),
    fresh: () => pipelinedCpu(bench, executes / 4, fresh),
  });
  console.log(`\nscript texts: a 20-line pre-request script, the executor's CPU per execute, ${WINDOW} calls in flight`);
  printSpread('the same text each time', cpu.cached, 'µs', null, 'compiled once, then the session\'s wrapper is reused', 1);
  printSpread('a new text each time', cpu.fresh, 'µs', null, 'the same lines after a unique comment', 1);
  const more = spread(cpu.fresh).median - spread(cpu.cached).median;
  printFigure('a new text costs', `${fixed(more, 1)} µs more`, `≤ 30 µs (${verdict(more <= 30)})`, 'median less median');
}

// ---- figures: first uses in a run ----------------------------------------

const FIRST_USES = `const clock = Function('return this')().performance;
  const t0 = clock.now(); zv.environment.set('fresh', 'value');
  const t1 = clock.now(); zv.variables.get('setting3');
  const t2 = clock.now(); zv.request.url.query.map((param) => param.key);
  const t3 = clock.now();
  console.log(JSON.stringify({ set: (t1 - t0) * 1000, get: (t2 - t1) * 1000, query: (t3 - t2) * 1000 }));`;

async function firstUseFigures(bench) {
  const lists = { set: [], get: [], query: [] };
  for (let i = 0; i < settings.runs * 2; i++) {
    const { events } = await executeOnce(bench, executeInput(FIRST_USES, { environment: ENVIRONMENT_2K }));
    const log = events.find((event) => event.type === 'log');
    const figures = JSON.parse(log.log.args[0]);
    for (const key of Object.keys(lists)) lists[key].push(figures[key]);
  }
  console.log('\nfirst uses in a run: timed inside the script with the realm\'s performance.now(), warm session, the same text');
  printSpread('zv.environment.set', lists.set, 'µs', 25, 'the run\'s first write to a scope', 1);
  printSpread('zv.variables.get', lists.get, 'µs', 25, `then a read through the scopes, ${JSON.stringify(ENVIRONMENT_2K).length} bytes of environment records`, 1);
  printSpread('zv.request.url.query.map', lists.query, 'µs', 25, 'the run\'s first use of the request URL\'s query', 1);
}

// ---- the eight scripts and their peer ------------------------------------

// The peer's libraries: this process's own, loaded once.
const chai = await import('chai');
const Ajv = requireHere('ajv');
const LIBS = { 'crypto-js': requireHere('crypto-js'), cheerio: requireHere('cheerio') };
const Handlebars = requireHere('handlebars');
const ajv = new Ajv({ allErrors: true });
const validators = new Map();
function jsonSchema(schema, data) {
  const key = JSON.stringify(schema);
  if (!validators.has(key)) validators.set(key, ajv.compile(schema));
  if (!validators.get(key)(data)) throw new Error(ajv.errorsText(validators.get(key).errors));
}
// chai with the one assertion that it lacks.
chai.use((lib) => lib.Assertion.addMethod('jsonSchema', function check(schema) {
  jsonSchema(schema, this._obj);
}));

// A small hand-written stand-in for the API: just what the eight scripts use.
function stubApi(input, message) {
  const scope = (records) => {
    const values = new Map(Object.entries(records ?? {}).map(([key, record]) => [key, record.localValue]));
    return { get: (key) => values.get(key), set: (key, value) => { values.set(key, String(value)); } };
  };
  const environment = scope(input.context.environment);
  const tests = [];
  const test = (name, fn) => {
    try {
      fn();
      tests.push({ name, passed: true });
    } catch (error) {
      tests.push({ name, passed: false, error: error.message });
    }
  };
  const headers = [];
  const response = input.context.response;
  const zv = {
    environment, variables: environment, test, expect: chai.expect,
    request: {
      headers: { upsert: (header) => headers.push(header) },
      body: { raw: input.context.request.body.raw },
    },
    sendRequest: async () => ({ code: 200, json: () => ({ fake: true }) }),
    visualizer: { set: (template, data) => Handlebars.compile(template)(data) },
    message: message ?? null,
  };
  if (response) {
    zv.response = {
      code: response.status,
      text: () => response.body,
      json: () => JSON.parse(response.body),
      to: { have: { status: (code) => chai.expect(response.status).to.equal(code), jsonSchema: (schema) => jsonSchema(schema, JSON.parse(response.body)) } },
    };
  }
  return { zv, pm: zv, tests };
}

const PEER_PARAMETERS = 'zv, pm, require, tests, responseBody, responseCode';

// One run of a script in the peer: its text compiled in `context`, over the
// stub, once per message of an on-message batch.
async function peerRun(script, text, context) {
  const input = executeInput(text, script);
  const wrapper = new vm.Script(`(async (${PEER_PARAMETERS}) => {\n${text}\n})`).runInContext(context);
  const messages = script.phase === 'on-message' ? input.messageBatch : [undefined];
  for (const message of messages) {
    const { zv, pm, tests } = stubApi(input, message);
    const response = input.context.response;
    const legacyTests = {};
    await wrapper(zv, pm, (id) => LIBS[id], legacyTests, response?.body, response && { code: response.status });
    const failed = tests.find((test) => !test.passed);
    if (failed) throw new Error(`the peer's test "${failed.name}" failed: ${failed.error}`);
  }
}

// CPU µs per run of `runOnce(i)` in this process (every thread).
async function peerCpu(count, runOnce) {
  const before = process.cpuUsage();
  for (let i = 0; i < count; i++) await runOnce(i);
  const used = process.cpuUsage(before);
  return (used.user + used.system) / count;
}

async function scriptSetFigures(bench) {
  const { runs } = settings;
  console.log(`\nthe eight scripts: each run a text of its own; ${runs} runs of each, one call at a time, ${ROUNDS} alternating rounds`);
  console.log('  peers: Node\'s vm in this process over a small hand-written stub of the API (it does less work: no records,');
  console.log('  no mutation diff, no deprecations, no process boundary, validators and templates from this process)');
  const rows = [];
  let serial = 0;
  for (const script of SCRIPTS) {
    const options = { phase: script.phase, response: script.response };
    const text = () => uniqueText(script.source, serial++);
    // The session's first require of a library and its first compile of a
    // schema are not what this measures.
    for (let i = 0; i < 3; i++) await executeOnce(bench, executeInput(text(), options));
    const kept = vm.createContext({});
    for (let i = 0; i < 3; i++) await peerRun(script, text(), kept);
    const samples = await alternate(ROUNDS, {
      zv: () => serialCpu(bench, Math.ceil(runs / ROUNDS), () => executeInput(text(), options)),
      fresh: () => peerCpu(Math.ceil(runs / ROUNDS), () => peerRun(script, text(), vm.createContext({}))),
      kept: () => peerCpu(Math.ceil(runs / ROUNDS), () => peerRun(script, text(), kept)),
    });
    const zvUs = spread(samples.zv).median;
    const freshUs = spread(samples.fresh).median;
    const keptUs = spread(samples.kept).median;
    rows.push({ name: script.name, zvUs, freshUs, keptUs, toFresh: zvUs / freshUs, toKept: zvUs / keptUs });
  }
  console.log(`  ${'script'.padEnd(28)} ${'zv CPU'.padStart(10)} ${'vm new'.padStart(10)} ${'vm kept'.padStart(10)}   ${'/ new'.padStart(7)} ${'/ kept'.padStart(7)}   goal ≤ 0.5× new`);
  for (const row of rows) {
    console.log(`  ${row.name.padEnd(28)} ${fixed(row.zvUs, 0).padStart(7)} µs ${fixed(row.freshUs, 0).padStart(7)} µs ${fixed(row.keptUs, 0).padStart(7)} µs` +
      `   ${fixed(row.toFresh, 2).padStart(6)}× ${fixed(row.toKept, 1).padStart(6)}×   ${verdict(row.toFresh <= 0.5)}`);
  }
  const medianToKept = spread(rows.map((row) => row.toKept)).median;
  printFigure('median / vm kept context', `${fixed(medianToKept, 2)}×`, `≤ 4× (${verdict(medianToKept <= 4)})`,
    'the median over the eight scripts of the executor\'s CPU per execute over the kept context\'s CPU per run');
  console.log(`  ${''.padEnd(30)} zv CPU: the executor's threads per execute (medians of the rounds), one call at a time, yields answered by the fake host`);
}

// ---- figures: one call at a time against calls in flight -----------------

async function serialFigures(bench) {
  const { executes } = settings;
  const empty = executeInput('');
  const serial = [];
  const piped = [];
  const split = { serial: { user: 0, system: 0 }, piped: { user: 0, system: 0 } };
  const measure = async (list, kind, run) => {
    const before = cpuSplitMs(bench.host.pid);
    list.push(await run());
    const after = cpuSplitMs(bench.host.pid);
    split[kind].user += after.user - before.user;
    split[kind].system += after.system - before.system;
  };
  await pipelinedCpu(bench, executes, () => empty);
  for (let r = 0; r < ROUNDS; r++) {
    await measure(serial, 'serial', () => serialCpu(bench, executes / 4, () => empty));
    await measure(piped, 'piped', () => pipelinedCpu(bench, executes / 4, () => empty));
  }
  const share = ({ user, system }) => `${fixed((system / (user + system || 1)) * 100, 0)} % kernel`;
  console.log(`\none call at a time against ${WINDOW} in flight: the empty pre-request execute, ${ROUNDS} alternating rounds of ${executes / 4}`);
  printSpread('one at a time', serial, 'µs', null, `the executor's CPU per execute (${share(split.serial)})`, 1);
  printSpread(`${WINDOW} in flight`, piped, 'µs', null, `the executor's CPU per execute (${share(split.piped)})`, 1);
  const ratio = spread(serial).median / spread(piped).median;
  printFigure('one at a time / in flight', `${fixed(ratio, 2)}×`, `≤ 2× (${verdict(ratio <= 2)})`, 'median over median');
}

let status = 0;
let bench;
try {
  bench = await openSession();
  for (let i = 0; i < 200; i++) await executeOnce(bench, executeInput(''));
  await responseFigures(bench);
  await scriptTextFigures(bench);
  await firstUseFigures(bench);
  await serialFigures(bench);
  await scriptSetFigures(bench);
} catch (error) {
  console.error(error.stack);
  if (bench?.host.stderr) console.error(`zv-executor said:\n${bench.host.stderr}`);
  status = 1;
} finally {
  await bench?.close();
}
await sleep(0);
process.exit(status);
