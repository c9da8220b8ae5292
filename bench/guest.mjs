#!/usr/bin/env node
// The guest benchmark: real zv-executor sessions driven through the test host,
// each with a package store holding one package of 50 small files. Prints
// session start ("ready" after the hello, bootMs, the package load's share of
// "ready"), trivial executes on warm sessions (latency, pipelined rate with 1,
// 4, 16 ... and all slots busy, with the CPU that the executor and this host
// spent), the first zv.test of a fresh session, the first dynamic variables of
// a fresh session, idle session RSS, the first and second require of each
// built-in library and of the store package, what a read of pm.response.code
// adds to a post-response execute, what reading zv.request (headers, URL,
// body) adds (in latency, in the executor's CPU, and timed inside the
// script), and in developer mode the first require of
// a Node module (which makes the session's Node environment) and a second one,
// and the cost of a jsonSchema check of a 30-property schema, first and later.
// Goals are printed beside the figures; a missed goal is not an error. Node's
// own vm runs the same empty script in this process, in a brand-new context
// each time and in one kept context, as the peer baseline: every execute
// figure prints as a ratio to both.
//
//   node bench/guest.mjs [--sessions N] [--executes N] [--slots N]   (after scripts/build.sh)
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import vm from 'node:vm';

import { TestHost } from '../test-host/host.mjs';
import { executeInput } from '../test-host/run-script.mjs';
import { residentKiB } from '../test-host/process-state.mjs';
import { readCounts } from './counts.mjs';
import { cpuMs, fixed, printFigure, printSpread, sleep, spread, verdict } from './figures.mjs';

const USAGE = 'usage: node bench/guest.mjs [--sessions N] [--executes N] [--slots N]';
const LIBRARIES = ['moment', 'xml2js', 'uuid', 'csv-parse/lib/sync', 'cheerio', 'crypto-js', 'chai', 'ajv',
  'lodash', 'handlebars', 'tv4', 'backbone'];
const RING = 0;
const WAIT_MS = 15000;
const WARMUP = 50;
// Executes per session before the rates: the engine optimises the guest's
// hot functions on its background threads meanwhile.
const STEADY_WARMUP = 2000;
// Calls in flight per session when pipelining: enough to keep the guest busy.
const WINDOW = 32;
const SETTLE_MS = 300;

const settings = readCounts(USAGE, { sessions: 10, executes: 1000, slots: 16 });

// ---- figures -------------------------------------------------------------

// 1, 4, 16 ... below `slots`, then `slots`.
function activeCounts(slots) {
  const counts = [];
  for (let n = 1; n < slots; n *= 4) counts.push(n);
  counts.push(slots);
  return counts;
}

function rssMiB(pid) {
  const kib = residentKiB(pid);
  if (Number.isNaN(kib)) throw new Error(`no VmRSS for process ${pid}`);
  return kib / 1024;
}

// ---- peer baseline -------------------------------------------------------

// Node's vm on the same empty script, in this process: CPU (all threads) and
// wall time per run, µs, for a brand-new context each time and for one kept
// context with a fresh compile each time.
const PEER_RUNS = 500;
function peerRun(runOnce) {
  for (let i = 0; i < 20; i++) runOnce(i);
  const cpuBefore = process.cpuUsage();
  const start = performance.now();
  for (let i = 0; i < PEER_RUNS; i++) runOnce(i);
  const wallUs = ((performance.now() - start) * 1000) / PEER_RUNS;
  const cpu = process.cpuUsage(cpuBefore);
  return { cpuUs: (cpu.user + cpu.system) / PEER_RUNS, wallUs };
}

let peer = null;
function measurePeer() {
  // A distinct source per run, as each execute compiles its own script.
  const newContext = peerRun((i) => new vm.Script(`/* ${i} */`).runInNewContext({}));
  const kept = vm.createContext({});
  const keptContext = peerRun((i) => new vm.Script(`/* ${i} */`).runInContext(kept));
  peer = { newContext, keptContext };
  console.log(`peer baseline: Node's vm, the empty script, ${PEER_RUNS} runs in this process`);
  printFigure('vm, brand-new context', `${fixed(newContext.cpuUs, 0)} µs CPU, ${fixed(newContext.wallUs, 0)} µs wall per run`, null,
    'new vm.Script(...).runInNewContext({}) each run');
  printFigure('vm, kept context', `${fixed(keptContext.cpuUs, 1)} µs CPU, ${fixed(keptContext.wallUs, 1)} µs wall per run`, null,
    'new vm.Script(...).runInContext(one context)');
}

// "1.23× new context, 45× kept context" for a figure in µs.
function peerRatios(us, kind) {
  if (!peer) return '';
  const a = us / peer.newContext[kind];
  const b = us / peer.keptContext[kind];
  return `${fixed(a, 2)}× vm new context, ${fixed(b, 1)}× vm kept context (${kind === 'cpuUs' ? 'CPU' : 'wall'})`;
}

// ---- sessions ------------------------------------------------------------

const packagesDir = mkdtempSync(path.join(tmpdir(), 'zvpkg-'));
writeFileSync(path.join(packagesDir, 'package.json'), '{}\n');
// A store package of 50 small files: an index that requires 49 others.
const STORE_PACKAGE = 'fifty-files';
{
  const folder = path.join(packagesDir, 'node_modules', STORE_PACKAGE);
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, 'package.json'), '{ "main": "index.js" }\n');
  const parts = [];
  for (let i = 1; i < 50; i++) {
    writeFileSync(path.join(folder, `part${i}.js`), `module.exports = { index: ${i}, name: 'part ${i}' };\n`);
    parts.push(`require('./part${i}.js')`);
  }
  writeFileSync(path.join(folder, 'index.js'), `module.exports = [${parts.join(', ')}];\n`);
}
const hosts = [];

// One executor with `slots` slots; hello arrival times are kept by region name.
// Without `packages` the executor has no store, so "ready" is refused early.
async function startExecutor(slots, mode = 'safe', { packages = true } = {}) {
  const host = await TestHost.listen();
  hosts.push(host);
  const helloAt = new Map();
  host.on('session', ({ hello }) => helloAt.set(hello.ring, performance.now()));
  const store = packages ? { '--packages': packagesDir } : {};
  host.start({ options: { ...store, '--max-threads': slots, '--mode': mode } });
  const control = await host.control(WAIT_MS);
  return { host, control, helloAt };
}

async function ready(session) {
  const answer = await session.call({ method: 'ready' }, WAIT_MS);
  if (!answer.ok) throw new Error(`"ready" failed: ${answer.error}`);
  // The test host's kill waits for a running guest: this one is.
  session.guestRunning = true;
}

// The fields of an execute call, made once for a script and its options: the
// calls of a run all send the same.
function executeFields(source, { phase = 'pre-request', mode = 'safe' } = {}) {
  const inputJson = JSON.stringify({ ...JSON.parse(executeInput({ source, phase })), mode });
  return { method: 'execute', ring: RING, inputJson, budgetMs: 5000 };
}

function sendExecute(session, source, options) {
  return session.sendCall(executeFields(source, options));
}

// Every record of the ring up to `count` result records, parsed; `onResults`
// hears how many result records each read brought.
async function readResults(session, count, onResults) {
  const deadline = performance.now() + WAIT_MS;
  const events = [];
  let results = 0;
  while (results < count) {
    if (performance.now() > deadline) throw new Error(`${results} of ${count} result records in time`);
    const texts = await session.readOnce(RING, 1000);
    if (texts.length === 0 && session.doorbellClosed) throw new Error('the session ended before its result record');
    const before = results;
    for (const text of texts) {
      const event = JSON.parse(text);
      events.push(event);
      if (event.type !== 'result') continue;
      if (event.result.error) throw new Error(`the execute failed: ${event.result.error}`);
      results++;
    }
    if (results > before) onResults?.(results - before);
  }
  return events;
}

// One execute; → {ms: send to result record read, events}.
async function executeOnce(session, source, options) {
  const start = performance.now();
  const id = sendExecute(session, source, options);
  const events = await readResults(session, 1);
  const ms = performance.now() - start;
  await session.answerTo(id, WAIT_MS);
  return { ms, events };
}

// `count` empty executes with WINDOW calls in flight; → ms from the first
// call to the last result record. The calls that the results of one read
// free go out in one write.
async function pipelined(session, count, source = '', options = undefined) {
  const ids = [];
  const sendCall = session.callSender(executeFields(source, options));
  const send = (calls) => {
    session.cork();
    for (let i = 0; i < calls; i++) ids.push(sendCall());
    session.uncork();
  };
  const start = performance.now();
  send(Math.min(WINDOW, count));
  await readResults(session, count, (results) => send(Math.min(results, count - ids.length)));
  const ms = performance.now() - start;
  for (const id of ids) {
    const answer = await session.answerTo(id, WAIT_MS);
    if (!answer.ok) throw new Error(`an execute call failed: ${answer.error}`);
  }
  return ms;
}

async function warmUp(session) {
  for (let i = 0; i < WARMUP; i++) await executeOnce(session, '');
}

// The next session of a one-slot executor: hello to "ready" answered.
async function freshSession(executor) {
  const session = await executor.host.session(WAIT_MS);
  await ready(session);
  const readyMs = performance.now() - executor.helloAt.get(session.regionName);
  return { session, readyMs };
}

// Kills the session; its slot starts the next generation at once.
async function replace(executor, session) {
  const ended = await executor.control.stopUntilEnded('kill', session.hello.slot, session.hello.gen, { timeoutMs: WAIT_MS });
  if (ended?.kind !== 'ended') throw new Error(`kill answered ${ended?.line}`);
  session.destroy();
  session.closeDoorbell();
}

const TEST_SCRIPT = 'zv.test("one expect", () => { zv.expect(1).to.equal(1); });';

// Times the requires inside the session; the realm's clock is reached through
// the global object because safe mode hides `performance` from scripts.
function requireScript(name) {
  const id = JSON.stringify(name);
  const compile = name === 'ajv'
    ? `const Ajv = second.default ?? second; const validator = new Ajv();
       const t3 = clock.now(); validator.compile({ type: 'object', properties: { id: { type: 'integer' } } });
       figures.compile = clock.now() - t3;`
    : '';
  return `const clock = Function('return this')().performance;
    const t0 = clock.now(); require(${id}); const t1 = clock.now();
    const second = require(${id}); const t2 = clock.now();
    const figures = { first: t1 - t0, second: t2 - t1 };
    ${compile}
    console.log(JSON.stringify(figures));`;
}

// Times the first dynamic variables of a session: a template token, then two
// zv functions whose generators the token did not touch.
const DYNAMIC_VARIABLES_SCRIPT = `const clock = Function('return this')().performance;
  const t0 = clock.now(); zv.variables.replaceIn('{{$randomInt}}'); const t1 = clock.now();
  zv.$randomFullName(); zv.$randomUserAgent(); const t2 = clock.now();
  zv.variables.replaceIn('{{$randomInt}}'); const t3 = clock.now();
  console.log(JSON.stringify({ first: t1 - t0, further: t2 - t1, again: t3 - t2 }));`;

function loggedFigures(events) {
  const log = events.find((event) => event.type === 'log');
  if (!log) throw new Error('the script logged nothing');
  return JSON.parse(log.log.args[0]);
}

// Runs `script` once in each of `sessions` fresh sessions; → the figures it
// logged, one list per key.
async function figuresOfFreshSessions(executor, script, options) {
  const lists = {};
  for (let i = 0; i < settings.sessions; i++) {
    const { session } = await freshSession(executor);
    const figures = loggedFigures((await executeOnce(session, script, options)).events);
    for (const [key, value] of Object.entries(figures)) (lists[key] ??= []).push(value);
    await replace(executor, session);
  }
  return lists;
}

// ---- runs ----------------------------------------------------------------

async function freshSessionFigures() {
  const { sessions } = settings;
  console.log(`fresh sessions: one executor with one slot, each session killed after its work so the slot boots the next`);
  const executor = await startExecutor(1);
  const readyMs = [];
  const bootMs = [];
  const testMs = [];
  for (let i = 0; i < sessions; i++) {
    const { session, readyMs: ms } = await freshSession(executor);
    readyMs.push(ms);
    bootMs.push(session.hello.bootMs);
    const run = await executeOnce(session, TEST_SCRIPT);
    const [result] = run.events.filter((event) => event.type === 'result');
    if (result.result.testResults.length !== 1) throw new Error('the zv.test script did not report its test');
    testMs.push(run.ms);
    await replace(executor, session);
  }
  printSpread('hello → "ready"', readyMs, 'ms', 20,
    'session hello received to "ready" answered: guest start and package load (the realm boot is bootMs, before the hello)');
  printSpread('bootMs', bootMs, 'ms', 15, 'the realm boot from the snapshot as the session hello reports it');
  printSpread('first zv.test after "ready"', testMs, 'ms', 10,
    'first execute of a fresh session, one zv.test with one zv.expect: call sent to result record read');

  const dynamic = await figuresOfFreshSessions(executor, DYNAMIC_VARIABLES_SCRIPT);
  printSpread('first dynamic variable', dynamic.first, 'ms', 5,
    'a fresh session\'s first {{$randomInt}} through zv.variables.replaceIn, timed in the script');
  printSpread('two further variables', dynamic.further, 'ms', null,
    'then zv.$randomFullName() and zv.$randomUserAgent(), first calls of their generators', 3);
  printSpread('the token again', dynamic.again, 'ms', null, 'the same {{$randomInt}} a second time', 3);

  console.log(`\nbuilt-in libraries: ${sessions} fresh session(s) per library, timed inside the script with the realm's performance.now()`);
  const compileMs = [];
  for (const name of LIBRARIES) {
    const { first, second, compile = [] } = await figuresOfFreshSessions(executor, requireScript(name));
    compileMs.push(...compile);
    const a = spread(first);
    const b = spread(second);
    console.log(`  ${name.padEnd(20)} first  p10 ${fixed(a.p10)}  median ${fixed(a.median).padStart(6)}  p90 ${fixed(a.p90).padStart(6)} ms (goal ≤ 30, ${verdict(a.median <= 30)})` +
      `   second median ${fixed(b.median, 4)} ms  p90 ${fixed(b.p90, 4)} ms (goal ≤ 0.05, ${verdict(b.median <= 0.05)})`);
  }
  console.log(`  ${''.padEnd(20)} first: the first require of the library in a fresh session; second: the same require again in that script`);
  printSpread('ajv first compile', compileMs, 'ms', null,
    'new Ajv() and compile of a small schema after the require, no goal (excluded from the 30 ms goal)');

  const store = await figuresOfFreshSessions(executor, requireScript(STORE_PACKAGE));
  printSpread('store package, 50 files', store.first, 'ms', 5,
    'first require of a package of 50 small files from the store in a fresh session');
  printSpread('store package again', store.second, 'ms', null, 'the same require again in that script', 4);
  await packageLoadFigures(spread(readyMs).median);
}

// The package load's share of the time to "ready": "ready" with a store less
// "ready" refused at its first step by an executor without one.
async function packageLoadFigures(readyWithStore) {
  const { sessions } = settings;
  const executor = await startExecutor(1, 'safe', { packages: false });
  const refusedMs = [];
  for (let i = 0; i < sessions; i++) {
    const session = await executor.host.session(WAIT_MS);
    const answer = await session.call({ method: 'ready' }, WAIT_MS);
    if (answer.ok) throw new Error('"ready" without a store was answered ok');
    refusedMs.push(performance.now() - executor.helloAt.get(session.regionName));
    session.guestRunning = true;
    await replace(executor, session);
  }
  const load = readyWithStore - spread(refusedMs).median;
  printSpread('"ready" without a store', refusedMs, 'ms', null, 'hello to "ready" refused at the package folder step: the guest start without the load');
  printFigure('package load', `${fixed(load)} ms, ${fixed((load / readyWithStore) * 100, 0)} % of "ready"`, null,
    'median hello → "ready" with the store less the median without one');
}

// A typical post-response script: a test of the status, the body as JSON, an
// expect and an environment write.
const TYPICAL_SCRIPT = `pm.test('status is 201', () => { pm.response.to.have.status(201); });
  const body = pm.response.json();
  pm.expect(body).to.be.an('object');
  pm.environment.set('last', String(Object.keys(body).length));`;

// An empty post-response script against one that reads pm.response.code (the
// alias, its deprecation record and warning line) and a typical one,
// alternated so that drift of the machine falls on all alike.
async function legacyAliasFigures(session, executes) {
  const empty = [];
  const aliased = [];
  const typical = [];
  for (let i = 0; i < executes; i++) {
    empty.push((await executeOnce(session, '', { phase: 'post-response' })).ms);
    aliased.push((await executeOnce(session, 'pm.response.code;', { phase: 'post-response' })).ms);
    typical.push((await executeOnce(session, TYPICAL_SCRIPT, { phase: 'post-response' })).ms);
  }
  printSpread('post-response, empty', empty, 'ms', null, 'warm session, one call at a time, the sample response in the context', 3);
  printFigure('', `median ${peerRatios(spread(empty).median * 1000, 'wallUs')}`, null, 'against the peer');
  printSpread('post-response, pm.response.code', aliased, 'ms', null, 'the same with a script that reads pm.response.code', 3);
  const difference = spread(aliased).median - spread(empty).median;
  printFigure('pm.response.code costs', `${fixed(difference, 3)} ms`, `≤ 1 ms (${verdict(difference <= 1)})`,
    'median of the pm.response.code executes less median of the empty ones');
  const ratio = spread(typical).median / spread(empty).median;
  printSpread('post-response, typical', typical, 'ms', null, 'pm.test of the status, pm.response.json(), pm.expect, pm.environment.set', 3);
  printFigure('typical / empty', `${fixed(ratio, 2)}×`, `≤ 2× (${verdict(ratio <= 2)})`, 'median of the typical executes over the empty ones');
}

// A post-response script that reads the request: its headers, URL and body.
const READ_REQUEST = `const request = zv.request;
  const type = request.headers.get('Content-Type');
  const url = request.url.toString();
  const body = request.body.toString();
  if (type === undefined || url === '' || body === '') throw new Error('no request');`;
const REQUEST_SCRIPT = `{ ${READ_REQUEST} }`;
// The same, timed inside the script with the realm's clock.
const TIMED_REQUEST_SCRIPT = `const clock = Function('return this')().performance;
  const t0 = clock.now();
  { ${READ_REQUEST} }
  console.log(JSON.stringify({ request: (clock.now() - t0) * 1000 }));`;

// The request-reading script against an empty one, alternated, then the
// executor's CPU for each with the calls pipelined on the warm session.
async function requestFigures(session, executor, executes) {
  const empty = [];
  const reading = [];
  for (let i = 0; i < executes; i++) {
    empty.push((await executeOnce(session, '', { phase: 'post-response' })).ms);
    reading.push((await executeOnce(session, REQUEST_SCRIPT, { phase: 'post-response' })).ms);
  }
  printSpread('post-response, reads request', reading, 'ms', null, 'zv.request: headers.get, url.toString(), body.toString()', 3);
  const difference = spread(reading).median - spread(empty).median;
  printFigure('reading the request costs', `${fixed(difference, 3)} ms`, null, 'median of those executes less median of the empty ones');
  const timed = [];
  for (let i = 0; i < executes; i++) {
    timed.push(loggedFigures((await executeOnce(session, TIMED_REQUEST_SCRIPT, { phase: 'post-response' })).events).request);
  }
  printSpread('zv.request built and read', timed, 'µs', null, 'the same reads, timed inside the script with the realm\'s performance.now()', 1);
  const cpu = {};
  for (const [name, source] of [['empty', ''], ['reads request', REQUEST_SCRIPT]]) {
    await pipelined(session, STEADY_WARMUP / 4, source, { phase: 'post-response' });
    const before = cpuMs(executor.host.pid);
    await pipelined(session, executes, source, { phase: 'post-response' });
    cpu[name] = ((cpuMs(executor.host.pid) - before) * 1000) / executes;
  }
  printFigure('executor CPU, reads request', `${fixed(cpu['reads request'], 0)} µs per execute, empty ${fixed(cpu.empty, 0)} µs`,
    null, `post-response, ${WINDOW} calls in flight on one session; the request costs ${fixed(cpu['reads request'] - cpu.empty, 0)} µs`);
}

// A 30-property schema checked by zv.expect(...).to.have.jsonSchema, timed
// inside the script after one other zv.expect (the run's first use of the
// assertion library is not the schema's cost): the first check of the
// script's schema, then 20 more of the same schema, per check. `tag` goes
// into the schema's text, so a new tag is a schema the session has not
// checked before.
const SCHEMA_CHECKS = 20;
function schemaScript(tag) {
  return `const clock = Function('return this')().performance;
  const properties = {};
  const data = {};
  for (let i = 0; i < 30; i++) {
    const kind = i % 3;
    properties['field' + i] = kind === 0 ? { type: 'integer', minimum: 0 } : kind === 1 ? { type: 'string', minLength: 1 } : { type: 'boolean' };
    data['field' + i] = kind === 0 ? i : kind === 1 ? 'v' + i : true;
  }
  const schema = { $comment: ${JSON.stringify(tag)}, type: 'object', required: Object.keys(properties), properties };
  zv.expect(data).to.be.an('object');
  const t0 = clock.now(); zv.expect(data).to.have.jsonSchema(schema); const t1 = clock.now();
  for (let i = 0; i < ${SCHEMA_CHECKS}; i++) zv.expect(data).to.have.jsonSchema(schema);
  const t2 = clock.now();
  console.log(JSON.stringify({ first: t1 - t0, later: (t2 - t1) / ${SCHEMA_CHECKS} }));`;
}

// Each execute checks a schema of its own, then one that an earlier execute
// of the session checked.
async function schemaFigures(session) {
  const unseen = { first: [], later: [] };
  const seen = [];
  const runs = Math.min(settings.executes, 50);
  for (let i = 0; i < runs; i++) {
    const figures = loggedFigures((await executeOnce(session, schemaScript(`run ${i}`))).events);
    unseen.first.push(figures.first);
    unseen.later.push(figures.later);
    seen.push(loggedFigures((await executeOnce(session, schemaScript('run 0'))).events).first);
  }
  printSpread('jsonSchema, first check', unseen.first, 'ms', null,
    'a 30-property schema the session has not checked before, timed in the script', 3);
  printSpread('jsonSchema, later checks', unseen.later, 'ms', 0.2,
    `the same schema ${SCHEMA_CHECKS} more times in that script, per check`, 3);
  printSpread('jsonSchema, seen schema', seen, 'ms', 0.2,
    'the first check in a later execute of a schema that an earlier one checked', 3);
}

// A Node module in developer mode: the first require makes the session's
// Node environment; the second is another Node module once it exists.
const NODE_MODULE_SCRIPT = `const clock = performance;
  const t0 = clock.now(); require('fs'); const t1 = clock.now();
  require('child_process'); const t2 = clock.now();
  console.log(JSON.stringify({ first: t1 - t0, second: t2 - t1 }));`;

async function developerFigures() {
  const { sessions } = settings;
  console.log(`\ndeveloper mode: ${sessions} fresh session(s), timed inside the script with the realm's performance.now()`);
  const executor = await startExecutor(1, 'developer');
  const { first, second } = await figuresOfFreshSessions(executor, NODE_MODULE_SCRIPT, { mode: 'developer' });
  printSpread('require("fs") first', first, 'ms', null,
    'the session\'s Node environment is made here, on first need, no goal');
  printSpread('require("child_process") next', second, 'ms', null, 'a further Node module once the environment exists, no goal');
}

async function warmSessionFigures() {
  const { executes, slots } = settings;
  console.log(`\nwarm sessions: one executor with ${slots} slot(s); trivial execute = an empty script`);
  const executor = await startExecutor(slots);
  const { host, control } = executor;
  const first = await host.session(WAIT_MS);
  await ready(first);
  await sleep(SETTLE_MS);
  const rssOne = rssMiB(host.pid);

  const sessions = [first];
  if (slots > 1) {
    for (let i = 1; i < slots; i++) control.grow();
    for (let i = 1; i < slots; i++) sessions.push(await host.session(WAIT_MS));
    await Promise.all(sessions.slice(1).map(ready));
    await sleep(SETTLE_MS);
  }
  const rssAll = rssMiB(host.pid);
  if (slots > 1) {
    const each = (rssAll - rssOne) / (slots - 1);
    printFigure('idle session RSS', `process ${fixed(rssOne, 1)} MiB with 1 session, ${fixed(rssAll, 1)} MiB with ${slots}: +${fixed(each, 1)} MiB each`,
      `≤ 10 MiB each (${verdict(each <= 10)})`, 'executor VmRSS with idle sessions after "ready", no execute run yet; the increment per further session');
  } else {
    printFigure('idle session RSS', `process ${fixed(rssOne, 1)} MiB with 1 session`, '≤ 10 MiB per further session',
      'executor VmRSS with one idle session after "ready"; --slots 2 or more gives the per-session increment');
  }

  await warmUp(first);
  const latency = [];
  for (let i = 0; i < executes; i++) latency.push((await executeOnce(first, '')).ms);
  printSpread('execute latency', latency, 'ms', 0.3, 'warm session, one call at a time: execute call sent to its result record read', 3);
  printFigure('', `median ${peerRatios(spread(latency).median * 1000, 'wallUs')}`, null, 'the round trip against the peer\'s run alone');

  await legacyAliasFigures(first, executes);
  await requestFigures(first, executor, executes);
  await schemaFigures(first);

  // Pipelined rates with 1, 4, 16 ... of the sessions busy at once, after the
  // engine has optimised the guest's hot code in every session.
  await Promise.all(sessions.map((session) => pipelined(session, STEADY_WARMUP)));
  let oneRate;
  for (const active of activeCounts(slots)) {
    // The engine's work left over from the busy sessions before (a quarter of
    // a second of CPU after the warm-up of all) is not this rate's.
    await sleep(SETTLE_MS);
    const busy = sessions.slice(0, active);
    const hostBefore = process.cpuUsage();
    const executorBefore = cpuMs(host.pid);
    const start = performance.now();
    await Promise.all(busy.map((session) => pipelined(session, executes)));
    const ms = performance.now() - start;
    const hostCpu = process.cpuUsage(hostBefore);
    const executorCpu = cpuMs(host.pid) - executorBefore;
    const rate = (executes * active) / (ms / 1000);
    oneRate ??= rate;
    const goal = active === 1 ? `8000/s (${verdict(rate >= 8000)})`
      : `${fixed(oneRate * active * 0.75, 0)}/s = ${fixed(active * 0.75, 1)}× one slot (${verdict(rate >= oneRate * active * 0.75)})`;
    const cpuPerExecuteUs = (executorCpu * 1000) / (executes * active);
    printFigure(`executes/s, ${active} slot${active === 1 ? '' : 's'}`,
      `${fixed(rate, 0)}/s (${fixed(rate / oneRate, 1)}× one slot; ${executes * active} in ${fixed(ms, 0)} ms)`, goal,
      `${WINDOW} calls in flight per session, counted at the result records; executor ${fixed(executorCpu / ms * 100, 0)}% CPU ` +
      `(${fixed(cpuPerExecuteUs, 0)} µs per execute), this host ${fixed(((hostCpu.user + hostCpu.system) / 1000 / ms) * 100, 0)}% of one core`);
    printFigure('', `executor CPU per execute ${peerRatios(cpuPerExecuteUs, 'cpuUs')}`,
      active === 1 ? `≤ 0.25× vm new context and ≤ 100 µs (${verdict(cpuPerExecuteUs <= peer.newContext.cpuUs / 4 && cpuPerExecuteUs <= 100)})` : null,
      'the executor\'s CPU per execute against the peer\'s');
  }
  control.end();
  await host.waitExit().catch(() => {});
}

let status = 0;
try {
  measurePeer();
  await freshSessionFigures();
  await developerFigures();
  await warmSessionFigures();
} catch (error) {
  console.error(error.message);
  for (const host of hosts) if (host.stderr) console.error(`zv-executor said:\n${host.stderr}`);
  status = 1;
} finally {
  for (const host of hosts) await host.close();
  rmSync(packagesDir, { recursive: true, force: true });
}
process.exit(status);
