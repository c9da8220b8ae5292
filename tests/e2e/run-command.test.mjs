// The run command end to end: a script through a real zv-executor session,
// with an empty package store, the fake host's answers and the printed
// report. While the guest's package load still fails, "ready" answers ok
// false and every execute gives the stopped result; each test says which
// state it saw and checks everything else strictly once scripts run.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { TestHost } from '../../test-host/host.mjs';
import { formatReport } from '../../test-host/report.mjs';
import { executeInput, runScript } from '../../test-host/run-script.mjs';

const testHost = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../test-host');
const cli = path.join(testHost, 'run-cli.mjs');
const controlCli = path.join(testHost, 'cli.mjs');
const examples = path.join(testHost, 'examples');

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

const runCli = async (args, { command = cli, env = process.env } = {}) => {
  try {
    const { stdout, stderr } = await promisify(execFile)(process.execPath, [command, ...args], { env });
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
  const objectBody = path.join(dir, 'object-body.json');
  writeFileSync(objectBody, '{"status": 200, "body": {"id": 7}}');
  const cases = [
    [['--phase', 'on-request'], 'the phase is one of pre-request, post-response, on-message, not on-request'],
    [['--response', response], 'a response needs the post-response phase'],
    [['--phase', 'post-response', '--response', objectBody], 'object-body.json: "body" must be text (a JSON body goes in as its text), not {"id":7}'],
    [['--message', 'hi'], 'messages need the on-message phase'],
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

// The arguments of an example's "// run: scripts/run.sh FILE ARGS" line, with
// single-quoted words kept whole.
function exampleArgs(file) {
  const line = readFileSync(file, 'utf8').split('\n').find((l) => l.startsWith('// run: scripts/run.sh '));
  assert.ok(line, `${file} says how to run it`);
  const words = [...line.slice('// run: scripts/run.sh '.length).matchAll(/'([^']*)'|(\S+)/g)].map((m) => m[1] ?? m[2]);
  assert.equal(path.resolve(words[0]), path.resolve(path.join(examples, '../..'), words[0]));
  return words.slice(1);
}

// Lines an example's report must show, beyond passing tests.
const EXAMPLE_LINES = {
  'token-chain.js': ['host   sendRequest #1 POST https://api.example.com/token: answered 200 OK', 'host   vaultWrite #2 set token: answered',
    '  headers upsert X-Token-Source = "vault"', 'directive  set-next-request List users',
    '  collection sample-collection lastTokenAt = "1970-01-01T00:00:00.000Z" (string)'],
  'request-signing.js': ['  queryParams query-add version = "v1"'],
  'legacy.js': ['warn   Using "pm" is deprecated. Use "zv" instead.', 'deprecated  responseCode (shimmed)'],
  'on-message.js': ['test   passed   [message 1] message 1 names an event and an id', 'messages  2 completed'],
};

test('every example runs through the run command as its header says, and its tests pass', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvexamples-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const files = readdirSync(examples).filter((f) => f.endsWith('.js')).sort();
  await Promise.all(files.map(async (name) => {
    const args = exampleArgs(path.join(examples, name)).map((word, i, all) => (all[i - 1] === '--visualizer' ? path.join(dir, name) : word));
    const { code, stdout, stderr } = await runCli([path.join(examples, name), ...args]);
    assert.equal(code, 0, `${name}:\n${stdout}${stderr}`);
    assert.match(stdout, /^test {3}passed/m, name);
    assert.doesNotMatch(stdout, /^(test {3}FAILED|error|stopped|ended) /m, name);
    for (const line of EXAMPLE_LINES[name] ?? []) assert.ok(stdout.includes(`${line}\n`), `${name}: "${line}" in\n${stdout}`);
    if (args.includes('--visualizer')) {
      assert.match(stdout, new RegExp(`^visualizer  compiled, \\d+ bytes of HTML written to ${path.join(dir, name)}$`, 'm'));
      assert.match(readFileSync(path.join(dir, name), 'utf8'), /<h1>Ada<\/h1>/);
    }
  }));
});

test('a session that ends without a result is killed or reported with its reason, status 1', async () => {
  const cases = [
    ['for (;;) {}', 'ended  the script ran past its budget of 5000 ms and was ended'],
    ['const kept = []; for (;;) kept.push(new Array(1e5).fill({}));', 'ended  the script used more memory than a session may have (reason "memory")'],
  ];
  const dir = mkdtempSync(path.join(tmpdir(), 'zvend-'));
  try {
    await Promise.all(cases.map(async ([source, line], i) => {
      const file = path.join(dir, `${i}.js`);
      writeFileSync(file, `console.log("started");\n${source}\n`);
      const { code, stdout, stderr } = await runCli([file]);
      assert.equal(code, 1, `${source}\n${stdout}${stderr}`);
      assert.ok(stdout.endsWith(`log    started\n${line}\n`), stdout);
    }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the control mode refuses a bad command line in one line with the usage, and leaves nothing behind', async (t) => {
  const tmp = mkdtempSync(path.join(tmpdir(), 'zvcontrol-'));
  t.after(() => rmSync(tmp, { recursive: true, force: true }));
  const cases = [
    [['--max-threads', '0'], '--max-threads is a whole number from 1, not 0'],
    [['--max-threads', 'many'], '--max-threads is a whole number from 1, not many'],
    [['--mode', 'fast'], '--mode is one of safe, developer, not fast'],
    [['--interactive', '--budget', '5'], "Unknown option '--budget'"],
    [['script.js'], 'the control mode runs no script (script.js); run one without --control'],
  ];
  for (const [args, message] of cases) {
    const { code, stdout, stderr } = await runCli(args, { command: controlCli, env: { ...process.env, TMPDIR: tmp } });
    assert.deepEqual([code, stdout], [2, ''], args.join(' '));
    assert.ok(stderr.startsWith(message), stderr);
    assert.match(stderr, /\nusage: scripts\/run\.sh --control .*\n$/);
    assert.equal(stderr.split('\n').length, 3, stderr);
    assert.deepEqual(readdirSync(tmp), [], args.join(' '));
  }
});

test('the interactive control mode shows sessions start and end, and answers what it cannot read', { timeout: 60000 }, async (t) => {
  const child = spawn(process.execPath, [controlCli, '--interactive'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let again = null;
  t.after(() => {
    clearInterval(again);
    child.kill();
  });
  let out = '';
  let waiter = null;
  child.stdout.on('data', (chunk) => {
    out += chunk;
    waiter?.();
  });
  const exited = new Promise((resolve) => child.on('exit', (...end) => resolve(end)));
  // Resolves once the output so far matches `pattern`; fails when the command ends first.
  const shown = (pattern) => Promise.race([
    new Promise((resolve) => {
      waiter = () => pattern.test(out) && resolve();
      waiter();
    }),
    exited.then(() => {
      if (!pattern.test(out)) throw new Error(`the command ended without showing ${pattern} in\n${out}`);
    }),
  ]);
  await shown(/\(slot 0, generation 1 started\)\n/);
  child.stdin.write('kill 0\n');
  await shown(/\? cannot read "kill 0": the commands are grow, kill SLOT GEN, retire SLOT GEN, backoff SLOT MS\n/);
  // A kill is lost while the session is not registered yet, so it is typed again.
  again = setInterval(() => child.stdin.write('kill 0 1\n'), 200);
  child.stdin.write('kill 0 1\n');
  // A kill that lands while the session still starts ends it another way.
  await shown(/< ended 0 1 .* {3}\(session of slot 0, generation 1 ended: .*\)\n/);
  clearInterval(again);
  await shown(/\(slot 0, generation 2 started\)\n/);
  child.stdin.end();
  const [code] = await exited;
  assert.equal(code, 0, out);
  assert.match(out, /zv-executor exited with status 0\n$/);
});
