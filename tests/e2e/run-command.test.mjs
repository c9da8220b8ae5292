// The run command end to end: a script through a real zv-executor session,
// with an empty package store, the fake host's answers and the printed
// report. While the guest's package load still fails, "ready" answers ok
// false and every execute gives the stopped result; each test says which
// state it saw and checks everything else strictly once scripts run.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { runInNewContext } from 'node:vm';

import { TestHost } from '../../test-host/host.mjs';
import { childPids, pollUntil, regionNames } from '../../test-host/process-state.mjs';
import { formatReport } from '../../test-host/report.mjs';
import { MODES, executeInput, runScript } from '../../test-host/run-script.mjs';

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

// The usage the command prints for --help.
async function usage() {
  const { code, stdout, stderr } = await runCli(['--help']);
  assert.deepEqual([code, stderr], [0, '']);
  return stdout;
}

test('--help and -h print the usage, one line per option, and run nothing', async (t) => {
  const tmp = mkdtempSync(path.join(tmpdir(), 'zvhelp-'));
  t.after(() => rmSync(tmp, { recursive: true, force: true }));
  const text = await usage();
  assert.match(text, /^usage: scripts\/run\.sh \[SCRIPT\] \[OPTION\]\.\.\.\n/);
  for (const args of [['-h'], ['script.js', '--phase', 'post-response', '--help']]) {
    const { code, stdout } = await runCli(args, { env: { ...process.env, TMPDIR: tmp } });
    assert.deepEqual([code, stdout], [0, text], args.join(' '));
  }
  assert.deepEqual(readdirSync(tmp), []);
  // Every option the command takes has its own line, and each line names one option.
  const lines = text.split('\n').filter((line) => /^ {2}-/.test(line));
  const named = lines.map((line) => line.trim().split(/\s{2,}/)[0]);
  assert.deepEqual(named, ['--phase PHASE', '--mode MODE', '--response FILE', '--data FILE', '--packages DIR', '--message TEXT',
    '--visualizer FILE', '-h, --help']);
  const control = await runCli(['--help'], { command: controlCli });
  assert.deepEqual([control.code, control.stderr], [0, '']);
  assert.match(control.stdout, /^usage: scripts\/run\.sh --control .*--interactive/);
});

// The options of a usage text: each "--name" it shows, in order, once.
const optionsIn = (text) => [...new Set([...text.matchAll(/\[?(--[a-z-]+)/g)].map((m) => m[1]))];

test('the usage in the README and on the scripts page names the options the command takes', async () => {
  const taken = optionsIn((await usage()).split('\n').filter((line) => /^ {2}-/.test(line)).join('\n'));
  const root = path.resolve(testHost, '..');
  // The indented block that starts "scripts/run.sh [SCRIPT]".
  const block = (file) => {
    const text = readFileSync(path.join(root, file), 'utf8');
    const match = /\n( {4}scripts\/run\.sh \[SCRIPT\][^\n]*(?:\n {4}[^\n]+)*)/.exec(text);
    assert.ok(match, `${file} shows the run command's usage`);
    return match[1];
  };
  for (const file of ['README.md', 'docs/scripts.md']) assert.deepEqual(optionsIn(block(file)), taken, file);
});

test('the command refuses what it cannot run in one line and the usage, before starting anything', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvcli-'));
  const tmp = mkdtempSync(path.join(tmpdir(), 'zvclitmp-'));
  t.after(() => {
    rmSync(dir, { recursive: true, force: true });
    rmSync(tmp, { recursive: true, force: true });
  });
  const file = (name, text) => {
    writeFileSync(path.join(dir, name), text);
    return path.join(dir, name);
  };
  const response = file('response.json', '{"status": 200}');
  const objectBody = file('object-body.json', '{"status": 200, "body": {"id": 7}}');
  const otherCookie = file('other-cookie.json', '{"status": 200, "headers": {"Set-Cookie": "sid=1; Domain=example.org"}}');
  const listData = file('list.json', '[{"user": "ada"}]');
  const script = file('script.js', 'console.log("ran");');
  const noStore = path.join(dir, 'no-store');
  mkdirSync(noStore);
  const missing = path.join(dir, 'missing.json');
  const post = ['--phase', 'post-response'];
  const cases = [
    [['--phase', 'on-request'], 'the phase is one of pre-request, post-response, on-message, not on-request'],
    [['--mode', 'fast'], 'the mode is one of safe, developer, not fast'],
    [['--response', response], 'a response needs the post-response phase'],
    [[...post, '--response', objectBody], 'object-body.json: "body" must be text (a JSON body goes in as its text), not {"id":7}'],
    [[...post, '--response', otherCookie], 'other-cookie.json: the cookie "sid" of a Set-Cookie line is for the domain example.org, which does not cover the request\'s host api.example.com'],
    [['--message', 'hi'], 'messages need the on-message phase'],
    [[...post, '--response', missing], `cannot read the response file ${missing}: there is no such file or folder`],
    [['--data', missing], `cannot read the data file ${missing}: there is no such file or folder`],
    [['--data', listData], 'list.json: iteration data is a JSON object of names and values such as {"user": "ada", "count": 2}'],
    [[path.join(dir, 'missing.js')], `cannot read the script ${path.join(dir, 'missing.js')}: there is no such file or folder`],
    [[dir], `cannot read the script ${dir}: it is a folder`],
    [[`${script}/x.js`], `cannot read the script ${script}/x.js: a part of its path is not a folder`],
    [[script, '--visualizer', path.join(dir, 'none', 'v.html')], `cannot write the visualizer's HTML to ${path.join(dir, 'none', 'v.html')}: the folder ${path.join(dir, 'none')} does not exist`],
    [[script, '--visualizer', dir], `cannot write the visualizer's HTML to ${dir}: it is a folder`],
    [[script, '--packages', path.join(dir, 'none')], `cannot use the package store ${path.join(dir, 'none')}: there is no such file or folder`],
    [[script, '--packages', script], `cannot use the package store ${script}: it is not a folder`],
    [[script, '--packages', noStore], `cannot use the package store ${noStore}: it has no node_modules folder`],
    [['a.js', 'b.js'], 'one script at a time'],
    [['--budget', '5'], "Unknown option '--budget'"],
    [['-x'], "Unknown option '-x'"],
  ];
  const text = await usage();
  for (const [args, message] of cases) {
    const { code, stdout, stderr } = await runCli(args, { env: { ...process.env, TMPDIR: tmp } });
    assert.deepEqual([code, stdout], [2, ''], args.join(' '));
    const [first, ...rest] = stderr.split('\n');
    assert.ok(first.endsWith(message), `"${message}" ends\n${first}`);
    assert.equal(rest.join('\n'), text, args.join(' '));
    assert.deepEqual(readdirSync(tmp), [], `${args.join(' ')}: nothing was started`);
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

// The runs are on-message batches of many messages, so that only the interrupt
// ends them within the test's time.
test('an interrupted command removes its folders and region names and ends by the signal', { timeout: 120000 }, async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvint-'));
  // A command that outlives a failed case would hold the test open.
  const started = [];
  t.after(() => {
    for (const pid of started) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
    rmSync(dir, { recursive: true, force: true });
  });
  // [signal, sent to the process group as a terminal's Ctrl-C does, what the script is doing]
  const cases = [
    ['SIGINT', true, 'for (;;) {}'],
    ['SIGINT', false, 'await new Promise((resolve) => setTimeout(resolve, 60000));'],
    ['SIGTERM', false, 'for (;;) {}'],
  ];
  await Promise.all(cases.map(async ([signal, group, wait], i) => {
    const tmp = path.join(dir, `tmp${i}`);
    const marker = path.join(dir, `started${i}`);
    mkdirSync(tmp);
    const script = path.join(dir, `${i}.js`);
    // Developer mode lets the script say that it runs.
    writeFileSync(script, `require("fs").writeFileSync(${JSON.stringify(marker)}, "");\n${wait}\n`);
    const messages = Array.from({ length: 100 }, (_, n) => ['--message', `m${n}`]).flat();
    const child = spawn(process.execPath, [cli, script, '--mode', 'developer', '--phase', 'on-message', ...messages], {
      env: { ...process.env, TMPDIR: tmp }, stdio: ['ignore', 'pipe', 'pipe'], detached: group,
    });
    started.push(child.pid);
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { out += chunk; });
    const exited = new Promise((resolve) => child.on('exit', (code, end) => resolve({ code, end })));
    await pollUntil(() => existsSync(marker) || out.includes('ready  failed'), `the script of case ${i} to start`);
    const [executor] = childPids(child.pid);
    assert.equal(typeof executor, 'number', `case ${i}: the executor runs`);
    started.push(executor);
    assert.deepEqual(readdirSync(tmp).map((name) => name.slice(0, 4)).sort(), ['zvh-', 'zvpk'], `case ${i}`);
    process.kill(group ? -child.pid : child.pid, signal);
    // A shell reports an end by SIGINT as 130, by SIGTERM as 143.
    assert.deepEqual(await exited, { code: null, end: signal }, out);
    assert.deepEqual(readdirSync(tmp), [], `case ${i}: no folder is left`);
    assert.deepEqual(regionNames(executor), [], `case ${i}: no region name is left`);
    assert.equal(existsSync(`/proc/${executor}`), false, `case ${i}: the executor has ended`);
  }));
});

test('an interrupted control mode removes its folder and ends by the signal', { timeout: 60000 }, async (t) => {
  const tmp = mkdtempSync(path.join(tmpdir(), 'zvcontrolint-'));
  t.after(() => rmSync(tmp, { recursive: true, force: true }));
  for (const signal of ['SIGINT', 'SIGTERM']) {
    const child = spawn(process.execPath, [controlCli, '--interactive'], { env: { ...process.env, TMPDIR: tmp }, stdio: ['pipe', 'pipe', 'inherit'] });
    t.after(() => child.kill('SIGKILL'));
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    const exited = new Promise((resolve) => child.on('exit', (code, end) => resolve({ code, end })));
    await pollUntil(() => /generation 1 started\)\n/.test(out), 'the first session');
    assert.equal(readdirSync(tmp).length, 1, out);
    child.kill(signal);
    assert.deepEqual(await exited, { code: null, end: signal }, out);
    assert.deepEqual(readdirSync(tmp), [], `${signal}: no folder is left`);
  }
});

test('--mode developer runs the executor and the script in developer mode', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvmode-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const script = path.join(dir, 'mode.js');
  writeFileSync(script, [
    'console.log("safe", zv.isSafeMode, typeof WebAssembly);',
    'console.log("spawn", typeof require("child_process").spawn);',
  ].join('\n'));
  const cases = [
    [[], 1, ['log    safe true undefined'], /^error  Package 'child_process' cannot be used in Safe mode/m],
    [['--mode', 'safe'], 1, ['log    safe true undefined'], /^error  Package 'child_process'/m],
    [['--mode', 'developer'], 0, ['log    safe false object', 'log    spawn function'], null],
  ];
  for (const [args, status, lines, error] of cases) {
    const { code, stdout, stderr } = await runCli([script, ...args]);
    assert.equal(code, status, `${args.join(' ')}\n${stdout}${stderr}`);
    assert.match(stdout, new RegExp(`^running .*mode\\.js \\(pre-request${args[1] === 'developer' ? ', developer mode' : ''}\\)\n`));
    for (const line of lines) assert.ok(stdout.includes(`${line}\n`), `"${line}" in\n${stdout}`);
    if (error) assert.match(stdout, error);
    else assert.doesNotMatch(stdout, /^error /m);
  }
});

test('--data gives the script one iteration\'s values, as zv.iterationData and the legacy data', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvdata-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const data = path.join(dir, 'data.json');
  writeFileSync(data, JSON.stringify({ user: 'ada', count: 2, tags: ['a', 'b'], nested: { ok: true } }));
  const script = path.join(dir, 'data.js');
  writeFileSync(script, [
    'zv.test("values", () => zv.expect([zv.iterationData.get("user"), zv.iterationData.get("count"), zv.iterationData.get("tags")]).to.deep.equal(["ada", 2, ["a", "b"]]));',
    'zv.test("object", () => zv.expect(zv.iterationData.toObject()).to.deep.equal({ user: "ada", count: 2, tags: ["a", "b"], nested: { ok: true } }));',
    'zv.test("variables read through", () => zv.expect(zv.variables.get("user")).to.equal("ada"));',
    'zv.test("legacy data", () => zv.expect(data.nested.ok).to.equal(true));',
  ].join('\n'));
  const cases = [
    [['--data', data], 0],
    // Without it the script sees none: the same tests fail.
    [[], 1],
  ];
  for (const [args, status] of cases) {
    const { code, stdout, stderr } = await runCli([script, ...args]);
    assert.equal(code, status, `${stdout}${stderr}`);
    const results = [...stdout.matchAll(/^test {3}(passed|FAILED) {3}([^:\n]+)/gm)].map((m) => [m[2], m[1]]);
    const expected = status === 0 ? 'passed' : 'FAILED';
    assert.deepEqual(results, ['values', 'object', 'variables read through', 'legacy data'].map((name) => [name, expected]), stdout);
  }
});

test('--packages runs with a store of the user\'s, by name and at an exact version, and leaves it in place', async (t) => {
  const store = mkdtempSync(path.join(tmpdir(), 'zvstore-'));
  t.after(() => rmSync(store, { recursive: true, force: true }));
  const files = {
    'node_modules/pad-lib/package.json': '{ "main": "index.js" }',
    'node_modules/pad-lib/index.js': 'module.exports = (s) => "[" + s + "] latest";',
    'node_modules/pad-lib__1.2.3/index.js': 'module.exports = (s) => "[" + s + "] 1.2.3";',
  };
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(store, name)), { recursive: true });
    writeFileSync(path.join(store, name), text);
  }
  const script = path.join(store, 'uses-store.js');
  writeFileSync(script, [
    'console.log(require("pad-lib")("a"), require("pad-lib@1.2.3")("b"));',
    'require("missing-lib");',
  ].join('\n'));
  const { code, stdout, stderr } = await runCli([script, '--packages', store]);
  assert.equal(code, 1, `${stdout}${stderr}`);
  assert.ok(stdout.includes('log    [a] latest [b] 1.2.3\n'), stdout);
  assert.match(stdout, /^error  Package 'missing-lib' not found\./m);
  assert.deepEqual(readdirSync(store).sort(), ['node_modules', 'uses-store.js'], 'the store is left as it was');
  assert.deepEqual(readdirSync(path.join(store, 'node_modules')).sort(), ['pad-lib', 'pad-lib__1.2.3']);
});

test('a response file\'s Set-Cookie lines and cookies reach the response, zv.cookies, responseCookies and the jar', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvcookies-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const script = path.join(dir, 'cookies.js');
  writeFileSync(script, [
    'const names = (list) => list.map((c) => c.name).join(",");',
    'zv.test("response " + names(zv.response.cookies.all()), () => {});',
    'zv.test("zv.cookies " + names(zv.cookies.all()), () => {});',
    'zv.test("responseCookies " + names(responseCookies), () => {});',
    'zv.test("sid " + zv.response.cookies.get("sid") + " " + zv.cookies.get("SID"), () => {});',
    'zv.test("httpOnly " + zv.response.cookies.one("sid").httpOnly, () => {});',
    'zv.test("jar " + await zv.cookies.jar().get("https://api.example.com/", "theme"), () => {});',
  ].join('\n'));
  const cases = [
    ['the header as a list', { 'Set-Cookie': ['sid=a b; Path=/; HttpOnly', 'theme=dark; Max-Age=600; SameSite=Lax'] }, undefined, 'sid,theme'],
    ['the header once and a snapshot', { 'set-cookie': 'sid=a%20b; HttpOnly' }, [{ name: 'theme', value: 'dark' }], 'theme,sid'],
  ];
  for (const [what, headers, cookies, order] of cases) {
    const response = path.join(dir, 'response.json');
    writeFileSync(response, JSON.stringify({ status: 200, headers, body: '', ...(cookies ? { cookies } : {}) }));
    const { code, stdout, stderr } = await runCli([script, '--phase', 'post-response', '--response', response]);
    assert.equal(code, 0, `${what}\n${stdout}${stderr}`);
    for (const name of [`response ${order}`, `zv.cookies ${order}`, `responseCookies ${order}`, 'sid a b a b', 'httpOnly true', 'jar dark']) {
      assert.ok(stdout.includes(`test   passed   ${name}\n`), `${what}: "${name}" in\n${stdout}`);
    }
  }
});

// The scripts page's table of globals: name -> "both" or "developer".
function pageGlobals() {
  const text = readFileSync(path.resolve(testHost, '../docs/scripts.md'), 'utf8');
  const section = /\n### Globals\n([\s\S]*?)\n##/.exec(text)?.[1];
  assert.ok(section, 'the scripts page has its globals section');
  const globals = new Map();
  for (const [, names, modes] of section.matchAll(/^\| (.+) \| (both|developer) \|$/gm)) {
    for (const [, name] of names.matchAll(/`([A-Za-z_$][\w$]*)`/g)) {
      assert.ok(!globals.has(name), `${name} is listed once`);
      globals.set(name, modes);
    }
  }
  assert.ok(globals.size > 50, `the table lists the globals (${globals.size})`);
  return globals;
}

test('the scripts page lists the globals a script sees in each mode', async (t) => {
  const page = pageGlobals();
  const language = new Set(runInNewContext('Object.getOwnPropertyNames(globalThis)'));
  // The candidates are the global object's names and the page's; a name that
  // the run hides is a parameter without a value, which a direct eval sees.
  // Post-response, where every legacy name exists.
  const source = [
    `const names = [...new Set([...Object.getOwnPropertyNames(Function("return this")()), ...${JSON.stringify([...page.keys()])}])];`,
    'const seen = names.filter((n) => /^[A-Za-z_$][\\w$]*$/.test(n) && (n === "undefined" || eval(`typeof ${n}`) !== "undefined"));',
    'console.log(JSON.stringify(seen));',
  ].join('\n');
  const builtInsSeen = {};
  for (const mode of MODES) {
    const run = await runScript({ source, phase: 'post-response', mode });
    checkRun(t, run);
    assert.equal(run.ready.ok, true);
    const printed = logs(run.events).find(([level, text]) => level === 'log' && text.startsWith('['));
    assert.ok(printed, JSON.stringify(run.result));
    const seen = new Set(JSON.parse(printed[1]));
    const listed = (name) => page.get(name) === 'both' || page.get(name) === mode;
    assert.deepEqual([...page.keys()].filter((name) => listed(name) !== seen.has(name)), [], `${mode}: the page is wrong about these`);
    assert.deepEqual([...seen].filter((name) => !page.has(name) && !language.has(name)), [], `${mode}: seen, not on the page`);
    builtInsSeen[mode] = [...language].filter((name) => !page.has(name) && seen.has(name));
  }
  // The language's built-ins that the page does not name are there in both modes.
  assert.deepEqual(builtInsSeen.safe, builtInsSeen.developer);
  assert.ok(builtInsSeen.safe.includes('Object') && builtInsSeen.safe.includes('eval'));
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
