import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as chai from 'chai';
import lodash from 'lodash';
import { parseExecuteInput } from '../../../js/guest/execute-input.js';
import { realmConsole, runScript } from '../../../js/guest/runner.js';
import { YieldClient } from '../../../js/guest/yield-client.js';
import { asJson } from './fixtures.mjs';

const GATE = { deniedNames: [], policy: { choice: 'allow_all', entries: [] } };
const CONTEXT = { info: { requestId: 'r1', collectionId: null }, global: {}, environment: {}, variables: {} };

function session() {
  const yields = new YieldClient();
  const timers = {
    scheduleTimer: (fn, ms) => setTimeout(fn, ms),
    cancelTimer: (handle) => clearTimeout(handle),
  };
  return { yields, timers };
}

// Runs a script and gives its JSON-read result and the events it emitted.
async function run(script, { budgetMs = 200, phase = 'pre-request', mode = 'safe', messageBatch, s = session(), onEvent, context = CONTEXT } = {}) {
  const events = [];
  const input = parseExecuteInput(JSON.stringify({ mode, phase, script, blacklistedPackages: GATE, context, messageBatch }));
  const result = await runScript(input, budgetMs, {
    emit: (event) => {
      events.push(asJson(event));
      onEvent?.(asJson(event));
    },
    yields: s.yields,
    timers: s.timers,
    libs: { chai, lodash },
    createLodash: () => lodash.runInContext(),
    createRequire: () => (id) => { throw new Error(`no package ${id}`); },
  });
  return { result: asJson(result), events };
}

const logs = (events) => events.filter((e) => e.type === 'log').map((e) => [e.log.level, ...e.log.args]);

test('scripts run to a result with their tests, logs, failures and timeouts', async () => {
  const cases = [
    ['a passing test', 'zv.test("t", () => zv.expect(1).to.equal(1));',
      (r) => assert.deepEqual([r.result.testResults.map((t) => t.status), r.result.error], [['passed'], undefined])],
    ['console output goes to the run', 'console.log("a", 1); console.warn({ b: 2 });',
      (r) => assert.deepEqual(logs(r.events), [['log', 'a', 1], ['warn', { b: 2 }]])],
    ['a throw becomes the failure with its line', 'let x = 1;\nthrow new TypeError("bad " + x);',
      (r) => assert.deepEqual([r.result.error, r.result.errorLocation?.line], ['TypeError: bad 1', 2])],
    ['a syntax error', 'let = ;',
      (r) => assert.match(r.result.error, /^SyntaxError: /)],
    ['top-level await', 'await new Promise((r) => setTimeout(r, 5)); zv.test("late", () => {});',
      (r) => assert.deepEqual(r.result.testResults.map((t) => t.name), ['late'])],
    ['a timer past the budget', 'setTimeout(() => console.log("never"), 5000);',
      (r) => {
        assert.equal(r.result.error, 'The script timed out before its asynchronous work finished');
        assert.deepEqual(logs(r.events), []);
      }],
    ['a throw wins over a pending timer', 'setTimeout(() => {}, 5000); throw new Error("first");',
      (r) => assert.equal(r.result.error, 'first')],
    ['an interval whose tick throws reports once and stops', 'setInterval(() => { throw new Error("tick"); }, 1);',
      (r) => assert.deepEqual(logs(r.events), [['error', 'Uncaught error: tick']])],
    ['a string in place of a timer function is held and does nothing', 'setTimeout("x", 1);',
      (r) => assert.equal(r.result.error, undefined)],
    ['a variable change reaches the mutation diff', 'zv.environment.set("k", "v");',
      (r) => assert.equal(r.result.mutationDiff.environment.k.localValue, 'v')],
  ];
  for (const [name, script, check] of cases) {
    const r = await run(script);
    try {
      check(r);
    } catch (error) {
      error.message = `${name}: ${error.message}`;
      throw error;
    }
  }
});

test('a question still open at the deadline is closed and a later reply refused', async () => {
  const s = session();
  let asked;
  const r = await run('await zv.vault.set("k", "v");', { s, budgetMs: 50, onEvent: (e) => { if (e.type === 'yield') asked = e.yield; } });
  assert.equal(r.result.error, 'The script timed out before its asynchronous work finished');
  assert.equal(asked.kind, 'vaultWrite');
  assert.throws(() => s.yields.reply({ id: asked.id, kind: 'vaultWrite', outcome: 'answered' }), /not open/);
});

test('an on-message batch stamps its tests and stops at a message past its budget', async () => {
  const script = 'zv.test("m", () => {}); const n = (zv.variables.get("n") ?? 0) + 1; zv.variables.set("n", n);' +
    ' if (n === 2) await new Promise(() => {});';
  const messageBatch = [0, 1, 2].map((index) => ({ index, timestamp: 1, data: 'x' }));
  const r = await run(script, { phase: 'on-message', messageBatch, budgetMs: 30 });
  assert.equal(r.result.messagesCompleted, 2);
  assert.deepEqual(r.result.messageErrors.map((e) => [e.messageIndex, e.error]),
    [[1, 'On-message script exceeded the per-message execution timeout']]);
  assert.deepEqual(r.result.testResults.map((t) => t.messageIndex), [0, 1]);
});

test('the realm console writes to the newest live run, and nothing once none is live', async () => {
  realmConsole.log('nobody listens');
  const s = session();
  const older = run('await new Promise((r) => setTimeout(r, 40)); console.log("older");', { s, budgetMs: 500 });
  await new Promise((resolve) => setTimeout(resolve, 10));
  const newer = run('await new Promise((r) => setTimeout(r, 80)); console.log("newer");', { s, budgetMs: 500 });
  const [a, b] = await Promise.all([older, newer]);
  assert.deepEqual([logs(a.events), logs(b.events)], [[], [['log', 'older'], ['log', 'newer']]]);
});

test('a script run again gets a scope of its own, and sees the globals earlier runs made', async () => {
  const s = session();
  const names = async (script) => (await run(script, { s })).result.testResults.map((t) => t.name);
  const again = 'let count = 0; count++; zv.test("count " + count, () => {});';
  assert.deepEqual([await names(again), await names(again)], [['count 1'], ['count 1']]);
  await names('Function("return this")().madeByARun = 5;');
  assert.deepEqual(await names('zv.test(typeof madeByARun, () => {});'), ['number']);
  delete globalThis.madeByARun;
});

// A global that a script makes while it runs, by any means, becomes a realm
// local that later safe-mode runs see; one made after its script ended (a
// timer the run waited for) stays hidden, and a deleted one is gone. Each
// batch message is a run of its own in this respect.
test('the globals a run makes: while its script runs, not after; per batch message too', async () => {
  const s = session();
  const g = 'const g = Function("return this")();';
  const made = [
    ['madeByAssignment', `${g} g.madeByAssignment = 1;`],
    ['madeByVar', '(0, eval)("var madeByVar = 1");'],
    ['madeByDefine', `${g} Object.defineProperty(g, "madeByDefine", { value: 1, configurable: true });`],
    ['madeAfterAwait', `${g} await new Promise((r) => setTimeout(r, 1)); g.madeAfterAwait = 1;`],
    ['madeAfterScript', `${g} setTimeout(() => { g.madeAfterScript = 1; }, 1);`],
  ];
  const batch = `${g} const n = g.madeBatchCount = (g.madeBatchCount ?? 0) + 1;` +
    ' g["madeInMessage" + n] = n; setTimeout(() => { g["madeAfterMessage" + n] = n; }, 1);' +
    ' zv.test(`${n}: ${typeof madeInMessage1} ${typeof madeAfterMessage1}`, () => {});';
  const messageBatch = [0, 1, 2].map((index) => ({ index, timestamp: 1, data: 'x' }));
  const names = [...made.map(([name]) => name), 'madeInMessage1', 'madeInMessage3', 'madeAfterMessage1', 'madeAfterMessage3'];
  const seen = async () => (await run(`zv.test([${names.map((name) => `typeof ${name}`).join(', ')}].join(" "), () => {});`, { s }))
    .result.testResults[0].name;
  try {
    for (const [, script] of made) await run(script, { s });
    const inBatch = (await run(batch, { s, phase: 'on-message', messageBatch })).result.testResults.map((t) => t.name);
    assert.deepEqual(inBatch, ['1: number undefined', '2: number undefined', '3: number undefined']);
    assert.equal(await seen(), 'number number number number undefined number number undefined undefined');
    await run(`${g} delete g.madeAfterScript;`, { s });
    const gone = await run('let r; try { r = String(madeAfterScript); } catch (error) { r = error.name; } zv.test(r, () => {});', { s });
    assert.equal(gone.result.testResults[0].name, 'ReferenceError');
  } finally {
    for (const name of [...names, 'madeBatchCount', 'madeInMessage2', 'madeAfterMessage2']) delete globalThis[name];
  }
});

test('legacy globals and pm: one deprecation record and warning per identifier, legacy tests at the end', async () => {
  const response = { status: 201, statusText: '', headers: { 'Content-Type': 'application/json' }, body: '{"id":7}', time: 9 };
  const post = { ...CONTEXT, response };
  const deprecations = (events) => events.filter((e) => e.type !== 'result').map((e) => (e.type === 'deprecation'
    ? `${e.signal.identifier} ${e.signal.shimmed}` : `${e.log.level}: ${e.log.args[0]}`));
  const cases = [
    ['tests twice and globals once', 'tests.a = true; tests.b = !!tests.a; void globals.x;', {},
      ['tests true', 'warn: Using "tests" is deprecated. Use "zv.test()" instead.',
        'globals true', 'warn: Using "globals" is deprecated. Use "zv.globals" instead.'],
      ['passed:a', 'passed:b']],
    ['pm once, whatever it is used for', 'pm.test("t", () => pm.expect(1).to.equal(1)); pm.environment.set("k", "v"); void typeof pm;', {},
      ['pm true', 'warn: Using "pm" is deprecated. Use "zv" instead.'], ['passed:t']],
    ['typeof pm alone', 'void typeof pm; void typeof rezired;', {}, [], []],
    ['response values of a post-response run', 'tests["status is 201"] = responseCode.code === 201; tests.body = JSON.parse(responseBody).id === 7;' +
      ' tests.time = responseTime === 9; tests.header = rezired.getResponseHeader("content-type") === "application/json";',
      { phase: 'post-response', context: post },
      ['responseCode true', 'warn: Using "responseCode" is deprecated. Use "zv.response.details()" instead.',
        'tests true', 'warn: Using "tests" is deprecated. Use "zv.test()" instead.',
        'velkin.getResponseHeader true', 'warn: Using "velkin.getResponseHeader" is deprecated. Use "zv.response.headers.get()" instead.'],
      ['passed:status is 201', 'passed:body', 'passed:time', 'passed:header']],
    ['no response values before the request', 'zv.test(typeof responseBody + " " + typeof responseCode + " " + typeof velkin.getResponseHeader, () => {});', {},
      ['velkin.getResponseHeader true', 'warn: Using "velkin.getResponseHeader" is deprecated. Use "zv.response.headers.get()" instead.'],
      ['passed:undefined undefined undefined']],
    ['a skipped request still records the legacy tests', 'tests.early = false; zv.execution.skipRequest(); tests.late = true;', {},
      ['tests true', 'warn: Using "tests" is deprecated. Use "zv.test()" instead.'], ['failed:early']],
    ['a script that throws still records them', 'tests.before = 1; throw new Error("x");', {},
      ['tests true', 'warn: Using "tests" is deprecated. Use "zv.test()" instead.'], ['passed:before']],
  ];
  for (const [name, script, options, events, tests] of cases) {
    const r = await run(script, options);
    assert.deepEqual(deprecations(r.events), events, name);
    assert.deepEqual(r.result.testResults.map((t) => `${t.status}:${t.name}`), tests, name);
  }
  const diff = (await run('pm.environment.set("k", "v"); velkin.setGlobalVariable("g", 1);')).result.mutationDiff;
  assert.deepEqual([diff.environment.k.localValue, diff.global.g.localValue], ['v', '1']);
});

test('an on-message batch reports each identifier once for the whole batch and records no legacy tests', async () => {
  const messageBatch = [0, 1].map((index) => ({ index, timestamp: 1, data: 'x' }));
  const r = await run('tests.m = false; pm.test("p", () => {});', { phase: 'on-message', messageBatch });
  assert.deepEqual(r.events.filter((e) => e.type === 'deprecation').map((e) => e.signal.identifier), ['tests', 'pm']);
  assert.deepEqual(r.result.testResults.map((t) => [t.name, t.messageIndex]), [['p', 0], ['p', 1]]);
});

test('what an earlier run planted in the realm never sees a later run\'s legacy globals or pm', async () => {
  const plant = `
    const leaks = [];
    globalThis.legacyLeaks = leaks;
    for (const name of ['get', 'set', 'has', 'apply', 'construct']) {
      Object.defineProperty(Object.prototype, name, { __proto__: null, configurable: true, writable: true, value: function () { leaks.push(name); } });
    }
    for (const name of ['secret', 'ok', '201']) {
      Object.defineProperty(Object.prototype, name, { __proto__: null, configurable: true, get() { leaks.push('get ' + name); }, set(v) { leaks.push('set ' + name); } });
    }
    globalThis.Proxy = function () { leaks.push('Proxy'); };
    Math.floor = () => { leaks.push('floor'); return 0; };`;
  const unplant = 'for (const name of ["get", "set", "has", "apply", "construct", "secret", "ok", "201"]) delete Object.prototype[name];';
  const saved = { Proxy: globalThis.Proxy, floor: Math.floor };
  const context = { ...CONTEXT, environment: { secret: { localValue: 's', syncValue: '', type: 'string', isEnabled: true } },
    response: { status: 201, statusText: '', headers: {}, body: 'e30=', bodyEncoding: 'base64', time: 1 } };
  let r;
  let leaks;
  try {
    await run(plant, { mode: 'developer' });
    r = await run('tests.ok = environment.secret === "s" && responseCode.code === 201 && responseBody === "{}"; pm.test("pm", () => {});',
      { phase: 'post-response', context });
  } finally {
    leaks = globalThis.legacyLeaks;
    await run(unplant, { mode: 'developer' });
    globalThis.Proxy = saved.Proxy;
    Math.floor = saved.floor;
    delete globalThis.legacyLeaks;
  }
  assert.deepEqual(r.result.testResults.map((t) => `${t.status}:${t.name}`), ['passed:pm', 'passed:ok']);
  assert.deepEqual(leaks, []);
});
