// Hostile call lines and execute inputs through a real session: each execute
// writes exactly one result record (the run's, or the stopped result) and is
// answered; a call stays a call whatever its other keys hold; the session
// serves the next call afterwards.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { WAIT_MS, nextEvent, sendExecute, startGuestExecutor } from './fault-phases.mjs';
import { executeInput } from './script-session.mjs';

const deepArray = (depth) => '['.repeat(depth) + ']'.repeat(depth);
const deepObject = (depth) => '{"a":'.repeat(depth) + '1' + '}'.repeat(depth);
const STOPPED = 'The script sandbox stopped unexpectedly';
const valid = () => executeInput({ script: 'zv.test("t", () => {});' });
// The JSON text of a valid input with `json` spliced in as the value of `key`
// at the top level or inside the context.
const withRaw = (key, json, inContext = false) => {
  const text = JSON.stringify(valid());
  return inContext ? text.replace('"context":{', `"context":{"${key}":${json},`) : `${text.slice(0, -1)},"${key}":${json}}`;
};

test('hostile execute inputs each give one result record and an answer', async (t) => {
  const { host } = await startGuestExecutor(t, { '--ring-kib': 16384 });
  const session = await host.running(0, 1, WAIT_MS);
  // "run": the script ran and its test passed; "stopped": the stopped result.
  const cases = [
    { name: 'a key nested 20000 levels deep', inputJson: withRaw('extra', deepArray(20000)), outcome: 'run' },
    { name: 'context data nested 20000 levels deep', inputJson: withRaw('iterationData', deepObject(20000), true), outcome: 'run' },
    { name: 'a context nested 20000 levels deep', inputJson: withRaw('context', deepObject(20000)), outcome: 'run' },
    { name: 'a "__proto__" key in the input and the context',
      inputJson: withRaw('__proto__', '{"phase":"post-response"}').replace('"context":{', '"context":{"__proto__":{"global":1},'), outcome: 'run' },
    { name: 'a script of 8 MB', inputJson: JSON.stringify(executeInput({ script: `//${'x'.repeat(8 << 20)}\nzv.test("t", () => {});` })), outcome: 'run' },
    { name: 'a context that is a list', inputJson: withRaw('context', '[]'), outcome: 'stopped' },
    { name: 'a phase that is a number', inputJson: withRaw('phase', '3'), outcome: 'stopped' },
    { name: 'a message batch of numbers', inputJson: JSON.stringify({ ...valid(), phase: 'on-message', messageBatch: [1, 2] }), outcome: 'stopped' },
    { name: 'text that ends early', inputJson: JSON.stringify(valid()).slice(0, 40), outcome: 'stopped' },
  ];
  for (const { name, inputJson, outcome } of cases) {
    const id = session.sendCall({ method: 'execute', ring: 0, inputJson, budgetMs: 10000 });
    const event = await nextEvent(session);
    assert.equal(event.type, 'result', name);
    const { result } = event;
    const ran = result.testResults.length === 1 && result.testResults[0].status === 'passed' && result.error === undefined;
    const stopped = result.error === STOPPED;
    t.diagnostic(`${name}: ${ran ? 'ran' : result.error}`);
    assert.ok(outcome === 'run' ? ran : stopped, `${name}: ${JSON.stringify(result).slice(0, 300)}`);
    assert.equal((await session.answerTo(id, WAIT_MS)).ok, true, name);
  }
});

test('a call whose other keys hold deep or huge values is still a call', async (t) => {
  const { host, control } = await startGuestExecutor(t);
  const session = await host.running(0, 1, WAIT_MS);
  const lines = [
    [11, `{"id":11,"method":"ready","extra":${deepArray(20000)}}`],
    [12, `{"id":12,"method":"ready","extra":${deepObject(20000)}}`],
    [13, `{"id":13,"method":"ready","__proto__":{"method":"stop"},"extra":"${'y'.repeat(4 << 20)}"}`],
  ];
  for (const [id, line] of lines) {
    session.send(line);
    assert.deepEqual(JSON.parse(await session.nextLine(WAIT_MS)), { id, ok: true });
  }
  assert.ok(await control.quietFor(100));
});

test('hostile console arguments fail the console call or arrive as records, and the run goes on', async (t) => {
  const { host } = await startGuestExecutor(t, { '--ring-kib': 16384 });
  const session = await host.running(0, 1, WAIT_MS);
  const script = `
    const outcomes = [];
    const attempt = (name, make) => {
      try { console.log(make()); outcomes.push(name + ' logged'); } catch (e) { outcomes.push(name + ' ' + e.name); }
    };
    const { proxy: revoked, revoke } = Proxy.revocable({}, {});
    revoke();
    attempt('throwing getter', () => ({ get a() { throw new RangeError('no'); } }));
    attempt('throwing toJSON', () => [{ toJSON() { throw new URIError('no'); } }]);
    attempt('revoked proxy', () => ({ inner: revoked }));
    attempt('throwing trap', () => new Proxy({}, { ownKeys() { throw new SyntaxError('no'); } }));
    attempt('cycle', () => { const o = { s: Symbol('k'), n: 10n }; o.self = o; return new Map([[o, new Set([o])]]); });
    attempt('deep', () => { let d = 'end'; for (let i = 0; i < 100000; i++) d = { d: [d] }; return d; });
    attempt('huge', () => 'h'.repeat(3 << 20));
    zv.test(outcomes.join(', '), () => {});`;
  const id = sendExecute(session, { script }, { budgetMs: 30000 });
  const logs = [];
  let event;
  while ((event = await nextEvent(session)).type === 'log') logs.push(event.log.args[0]);
  assert.equal(event.type, 'result');
  assert.deepEqual(event.result.testResults.map((r) => r.name), [[
    'throwing getter RangeError', 'throwing toJSON URIError', 'revoked proxy TypeError', 'throwing trap SyntaxError',
    'cycle logged', 'deep logged', 'huge logged'].join(', ')]);
  assert.equal((await session.answerTo(id, WAIT_MS)).ok, true);
  const [cycle, deep, huge] = logs;
  assert.deepEqual(cycle, { $zv: 'map', entries: [[
    { $zv: 'def', id: 0, v: { s: { $zv: 'symbol', v: 'k' }, n: { $zv: 'bigint', v: '10' }, self: { $zv: 'ref', id: 0 } } },
    { $zv: 'set', values: [{ $zv: 'ref', id: 0 }] }]] });
  let depth = 0;
  for (let d = deep; d !== 'end'; d = d.d[0]) depth += 1;
  assert.equal(depth, 100000);
  assert.equal(huge.length, 3 << 20);
});
