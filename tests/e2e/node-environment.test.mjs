// Developer mode's Node environment end to end: the same script reaches
// files, the environment, a socket and a child process in developer mode and
// is refused at every step in safe mode; the exit calls throw and the
// session goes on; a safe-mode executor never makes a Node environment.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { openSession } from './script-session.mjs';

const EXIT = "process.exit() and the runtime's exit call are not available in scripts";
const refused = (name) => `Package '${name}' cannot be used in Safe mode \u2014 it is not supported in Safe mode. It runs only in Developer mode.`;

// Runs each step on its own and logs {step: value or "threw: message"}.
function stepsScript(steps) {
  const body = Object.entries(steps)
    .map(([name, code]) => `try { out[${JSON.stringify(name)}] = await (async () => { ${code} })(); } ` +
      `catch (e) { out[${JSON.stringify(name)}] = 'threw: ' + e.message; }`)
    .join('\n');
  return `const out = {};\n${body}\nconsole.log(JSON.stringify(out));`;
}

const loggedSteps = (run) => {
  assert.equal(run.result.error, undefined, run.result.error);
  return JSON.parse(run.logs.at(-1).args[0]);
};

async function fixtures(t) {
  process.env.ZV_E2E_NODE_PROBE = 'probe value';
  const dir = mkdtempSync(path.join(tmpdir(), 'zv-node-e2e-'));
  const file = path.join(dir, 'data.txt');
  writeFileSync(file, 'file text');
  const server = createServer((socket) => socket.end('pong'));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    server.close();
    rmSync(dir, { recursive: true, force: true });
  });
  return { file, port: server.address().port };
}

const outsideSteps = ({ file, port }) => ({
  file: `const fs = require('fs'); return fs.readFileSync(${JSON.stringify(file)}, 'utf8');`,
  promisedFile: `const fs = require('fs'); return await fs.promises.readFile(${JSON.stringify(file)}, 'utf8');`,
  env: `return process.env.ZV_E2E_NODE_PROBE;`,
  socket: `const net = require('net');
    return await new Promise((resolve, reject) => {
      const socket = net.connect(${port}, '127.0.0.1');
      let text = '';
      socket.on('data', (chunk) => { text += chunk; });
      socket.on('end', () => resolve(text));
      socket.on('error', reject);
    });`,
  child: `const cp = require('child_process');
    return cp.execFileSync('sh', ['-c', 'echo $ZV_E2E_NODE_PROBE'], { encoding: 'utf8' }).trim();`,
  tick: `return await new Promise((resolve) => process.nextTick(resolve, 'tick'));`,
  nodeTimer: `return await require('timers/promises').setTimeout(1, 'node timer');`,
});

test('the same script reaches outside in developer mode and is refused at every step in safe mode', async (t) => {
  const fx = await fixtures(t);
  const script = stepsScript(outsideSteps(fx));
  const cases = [
    {
      mode: 'developer',
      expected: {
        file: 'file text', promisedFile: 'file text', env: 'probe value', socket: 'pong', child: 'probe value',
        tick: 'tick', nodeTimer: 'node timer',
      },
    },
    {
      mode: 'safe',
      expected: {
        file: 'threw: fs.readFileSync is not a function',
        promisedFile: "threw: Cannot read properties of undefined (reading 'readFile')",
        env: "threw: Cannot read properties of undefined (reading 'env')",
        socket: `threw: ${refused('net')}`,
        child: `threw: ${refused('child_process')}`,
        tick: "threw: Cannot read properties of undefined (reading 'nextTick')",
        nodeTimer: `threw: ${refused('timers/promises')}`,
      },
    },
  ];
  for (const { mode, expected } of cases) {
    const session = await openSession(t, { options: { '--mode': mode } });
    assert.deepEqual(loggedSteps(await session.run({ script, mode })), expected, mode);
  }
});

test('in developer mode the exit calls throw, workers are refused, and the session goes on', async (t) => {
  const session = await openSession(t, { options: { '--mode': 'developer' } });
  const script = stepsScript({
    exit: 'process.exit(0);',
    exitCode: 'process.exit(7);',
    abort: 'process.abort();',
    reallyExit: 'process.reallyExit(0);',
    required: "require('process').exit(1);",
    worker: "new (require('worker_threads').Worker)('x.js');",
    same: "return require('process') === process;",
    module: "const m = require('module'); " +
      "return [typeof m.createRequire, m.isBuiltin('node:fs'), m.builtinModules.includes('child_process')];",
  });
  const expected = {
    exit: `threw: ${EXIT}`, exitCode: `threw: ${EXIT}`, abort: `threw: ${EXIT}`, reallyExit: `threw: ${EXIT}`,
    required: `threw: ${EXIT}`, worker: 'threw: Workers are not available in scripts', same: true,
    module: ['function', true, true],
  };
  // Neither the guest's start nor its warm-up read the global process: it is
  // still the accessor that makes the Node environment.
  const untouched = stepsScript({ accessor: "return typeof Object.getOwnPropertyDescriptor(globalThis, 'process').get;" });
  assert.deepEqual(loggedSteps(await session.run({ script: untouched, mode: 'developer' })), { accessor: 'function' });
  // Twice: the first run made the environment, the second finds it.
  for (let i = 0; i < 2; i++) assert.deepEqual(loggedSteps(await session.run({ script, mode: 'developer' })), expected);
  assert.deepEqual(loggedSteps(await session.run({ script: untouched, mode: 'developer' })), { accessor: 'undefined' });
  const after = await session.run({ script: 'zv.test("alive", () => {});', mode: 'developer' });
  assert.deepEqual(after.result.testResults.map((r) => r.status), ['passed']);
});

test('a safe-mode executor makes no Node environment, even for a developer-mode execute', async (t) => {
  const session = await openSession(t);
  const script = stepsScript({
    fs: "require('fs');",
    pid: 'return process.pid;',
    rss: 'return process.memoryUsage().rss;',
  });
  assert.deepEqual(loggedSteps(await session.run({ script, mode: 'developer' })), {
    fs: 'threw: Cannot load module "fs"', pid: 0, rss: 0,
  });
});

test('a session with Node handles open ends cleanly by a kill or a retire, and the slot goes on', async (t) => {
  const openHandles = `const net = require('net');
    const server = net.createServer(() => {});
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    net.connect(server.address().port, '127.0.0.1');
    require('child_process').spawn('sleep', ['30']);
    require('fs').watch(require('os').tmpdir(), () => {});
    require('timers/promises').setTimeout(60000);
    zv.test('opened', () => {});`;
  const first = await openSession(t, { options: { '--mode': 'developer', '--max-threads': 2 } });
  const { host, control } = first;
  const opened = async (session) => {
    const run = await session.run({ script: openHandles, mode: 'developer' });
    assert.deepEqual(run.result.testResults.map((r) => r.status), ['passed'], run.result.error);
  };
  const next = async () => {
    const session = await host.session();
    assert.equal((await session.call({ method: 'ready' }, 15000)).ok, true);
    return new first.constructor(session, { host, control });
  };
  await opened(first);
  assert.equal((await control.stopUntilEnded('kill', 0, 1)).reason, 'stopped');
  const second = await next();
  await opened(second);
  control.grow();
  const third = await next();
  assert.equal(third.session.hello.slot, 1);
  await opened(third);
  assert.equal((await control.stopUntilEnded('retire', 1, 1)).reason, 'stopped');
  // The process and the killed slot's next session still work.
  const after = await second.run({ script: "zv.test('fs', () => zv.expect(require('fs').existsSync('/')).to.equal(true));", mode: 'developer' });
  assert.deepEqual(after.result.testResults.map((r) => r.status), ['passed']);
});
