// The run command end to end: a script through a real zv-executor session,
// with an empty package store, the fake host's answers and the printed
// report. While the guest's package load still fails, "ready" answers ok
// false and every execute gives the stopped result; each test says which
// state it saw and checks everything else strictly once scripts run.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { TestHost } from '../../test-host/host.mjs';
import { formatReport } from '../../test-host/report.mjs';
import { executeInput, runScript } from '../../test-host/run-script.mjs';

const cli = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../test-host/run-cli.mjs');

const STOPPED = {
  mutationDiff: {}, logs: [], testResults: [], error: 'The script sandbox stopped unexpectedly',
  errorOrigin: { by: 'sandbox', reason: 'sandbox-panic' },
};
const STOPPED_LINE = 'stopped  The script sandbox stopped unexpectedly (sandbox-panic)';

// Names the state the run met and checks what holds in both.
function checkRun(t, run) {
  t.diagnostic(run.ready.ok ? 'state: scripts run' : `state: the package load fails (${run.ready.error})`);
  assert.equal(typeof run.ready.id, 'number');
  // The executor was given a package store, so a failure is never about its absence.
  if (!run.ready.ok) assert.notEqual(run.ready.step, 'package-folder', run.ready.error);
  assert.deepEqual(run.events.filter((e) => e.type === 'result').length, 1);
  assert.equal(run.events.at(-1).type, 'result');
  assert.deepEqual(run.answer, { id: run.answer.id, ok: true });
  assert.equal(existsSync(run.packagesDir), false, 'the package store is removed after the run');
  if (!run.ready.ok) assert.deepEqual(run.result, STOPPED);
}

const logs = (events) => events.filter((e) => e.type === 'log').map((e) => [e.log.level, ...e.log.args]);

test('a script runs through a session and its report shows tests, logs, the error and the diff', async (t) => {
  const source = [
    'console.log("hello", 1);',
    'zv.test("one is one", () => zv.expect(1).to.equal(1));',
    'zv.test("two is three", () => zv.expect(2).to.equal(3));',
    'zv.environment.set("seen", "yes");',
    'null.x;',
  ].join('\n');
  const run = await runScript({ source });
  checkRun(t, run);
  const report = formatReport(run);
  if (!run.ready.ok) {
    assert.ok(report.startsWith(`ready  failed: ${run.ready.error}`), report);
    assert.ok(report.includes(`${STOPPED_LINE}\n`), report);
    return;
  }
  assert.deepEqual(run.result.testResults, [
    { name: 'one is one', status: 'passed' },
    { name: 'two is three', status: 'failed', error: 'expected 2 to equal 3' },
  ]);
  assert.deepEqual(logs(run.events), [['log', 'hello', 1]]);
  assert.equal(run.result.mutationDiff.environment.seen.localValue, 'yes');
  assert.equal(run.result.errorLocation.line, 5);
  for (const line of ['ready  ok', 'log    hello 1', 'test   passed   one is one', 'test   FAILED   two is three: expected 2 to equal 3',
    '       5 | null.x;', '  environment seen = "yes" (string)']) {
    assert.ok(report.includes(`${line}\n`), `"${line}" in\n${report}`);
  }
});

test('yields are answered by the fake host while the script runs', async (t) => {
  const source = [
    'await zv.vault.set("token", "s3cret");',
    'const jar = zv.cookies.jar();',
    'await jar.set("https://api.example.com/", "session", "abc");',
    'const value = await jar.get("https://api.example.com/", "session");',
    'zv.test("the jar keeps a cookie", () => zv.expect(value).to.equal("abc"));',
  ].join('\n');
  const run = await runScript({ source });
  checkRun(t, run);
  if (!run.ready.ok) {
    assert.deepEqual(run.yields, []);
    return;
  }
  assert.deepEqual(run.yields.map((y) => [y.yield.kind, y.reply.outcome, y.answer.ok]),
    [['vaultWrite', 'answered', true], ['cookieWrite', 'answered', true], ['cookieRead', 'answered', true]]);
  assert.deepEqual(run.result.testResults, [{ name: 'the jar keeps a cookie', status: 'passed' }]);
});

test('a post-response script sees the response it is given', async (t) => {
  const response = { status: 418, statusText: "I'm a teapot", headers: { 'content-type': 'text/plain' }, body: 'short', time: 3 };
  const source = 'zv.test("status", () => zv.expect(zv.response.code).to.equal(418));';
  const run = await runScript({ source, phase: 'post-response', response });
  checkRun(t, run);
  if (run.ready.ok) assert.deepEqual(run.result.testResults, [{ name: 'status', status: 'passed' }]);
});

test('an execute answer that another call meets on the way is kept for its own call', async (t) => {
  const host = await TestHost.listen();
  t.after(() => host.close());
  host.start();
  await host.control();
  const session = await host.session();
  const id = session.sendCall({ method: 'execute', ring: 0, inputJson: executeInput({ source: '', phase: 'pre-request' }), budgetMs: 100 });
  const [record] = await session.readRecords(0, 1);
  assert.equal(JSON.parse(record).type, 'result');
  // The execute's answer follows its result record, so "ready" meets it first.
  const ready = await session.call({ method: 'ready' });
  assert.equal(ready.id, id + 1);
  assert.deepEqual(session.otherLines.map((line) => JSON.parse(line).id), [id]);
  assert.deepEqual(await session.answerTo(id), { id, ok: true });
  assert.deepEqual(session.otherLines, []);
});

const runCli = async (args) => {
  try {
    const { stdout, stderr } = await promisify(execFile)(process.execPath, [cli, ...args]);
    return { code: 0, stdout, stderr };
  } catch (error) {
    if (typeof error.code !== 'number') throw error;
    return { code: error.code, stdout: error.stdout, stderr: error.stderr };
  }
};

test('the command without a script runs the bundled example', async (t) => {
  const { code, stdout, stderr } = await runCli([]);
  assert.match(stdout, /^running .*test-host\/examples\/example\.js \(pre-request\)\n/);
  const ready = stdout.split('\n')[1];
  t.diagnostic(`state: ${ready}`);
  if (ready !== 'ready  ok') {
    assert.match(ready, /^ready {2}failed: /);
    assert.ok(stdout.includes(`${STOPPED_LINE}\n`), stdout);
    assert.equal(code, 1, stderr);
    return;
  }
  for (const line of ['test   passed   it runs before the request', 'test   passed   the environment starts without a user',
    '  environment lastUser = "Ada" (string)']) {
    assert.ok(stdout.includes(`${line}\n`), `"${line}" in\n${stdout}`);
  }
  assert.equal(code, 0, stderr);
});

test('the command refuses what it cannot run, before starting anything', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvcli-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const response = path.join(dir, 'response.json');
  writeFileSync(response, '{"status": 200}');
  const cases = [
    [['--phase', 'on-message'], 'the phase is one of pre-request, post-response, not on-message'],
    [['--response', response], 'a response needs the post-response phase'],
    [['--phase', 'post-response', '--response', path.join(dir, 'missing.json')], 'missing.json: ENOENT'],
    [['a.js', 'b.js'], 'one script at a time'],
    [['--budget', '5'], "Unknown option '--budget'"],
  ];
  for (const [args, message] of cases) {
    const { code, stdout, stderr } = await runCli(args);
    assert.equal(code, 2, args.join(' '));
    assert.equal(stdout, '', args.join(' '));
    assert.ok(stderr.includes(message) && stderr.includes('usage: scripts/run.sh'), stderr);
  }
});

test('zv.sendRequest and fetch reach the host as sendRequest questions, and execution control records its directive', async (t) => {
  const source = [
    'zv.execution.setNextRequest("next-one");',
    'const res = await zv.sendRequest("https://api.example.com/ping");',
    'zv.test("sendRequest answered", () => zv.expect(res.code).to.equal(200));',
    'const f = await fetch("https://api.example.com/other");',
    'zv.test("fetch answered " + (await f.text()), () => zv.expect(f.status).to.equal(200));',
  ].join('\n');
  const run = await runScript({ source, phase: 'pre-request' });
  checkRun(t, run);
  assert.equal(run.ready.ok, true);
  assert.deepEqual(run.yields.map((y) => y.yield.kind), ['sendRequest', 'sendRequest']);
  assert.deepEqual(run.result.testResults.map((r) => [r.name, r.status]),
    [['sendRequest answered', 'passed'], ['fetch answered {"fake":true}', 'passed']]);
  assert.deepEqual(run.result.executionDirective, { kind: 'set-next-request', target: 'next-one' });
});

test('the visualizer compiles its template into the result', async (t) => {
  const source = 'zv.visualizer.set("<b>{{name}}</b> {{count}}", { name: zv.response.json().name, count: 2 });';
  const run = await runScript({ source, phase: 'post-response' });
  checkRun(t, run);
  assert.equal(run.ready.ok, true);
  const { kind, html, data } = run.result.visualizerOutput;
  assert.deepEqual([kind, data], ['compiled', { name: 'Ada', count: 2 }]);
  // The page gets its data as a script before the rendered template.
  assert.match(html, /^<script>[^\n]*\{"name":"Ada","count":2\}[^\n]*<\/script>\n<b>Ada<\/b> 2$/);
});

test('edits of zv.request reach the result as the request mutation diff, in the order they were made', async (t) => {
  const source = [
    'zv.request.headers.add({ key: "X-Trace", value: "1" });',
    'zv.request.url.query.upsert({ key: "page", value: "2" });',
    'zv.request.headers.remove("Accept");',
    'zv.test("url", () => zv.expect(zv.request.url.toString()).to.include("page=2"));',
  ].join('\n');
  const run = await runScript({ source });
  checkRun(t, run);
  assert.equal(run.ready.ok, true);
  assert.deepEqual(run.result.testResults.map((r) => r.status), ['passed']);
  assert.deepEqual(run.result.requestMutationDiff.headers.map((m) => [m.kind, m.name]), [['add', 'X-Trace'], ['remove', 'Accept']]);
  assert.deepEqual(run.result.requestMutationDiff.queryParams.map((m) => [m.kind, m.key, m.value]), [['query-add', 'page', '2']]);
});
