// Control commands, generations, end lines and exit statuses.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { TestHost, decodePanicMessage, executorArgs, executorPath } from '../../test-host/host.mjs';
import { elapsedSince, startExecutor } from './helpers.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ended = (slot, gen, reason) => ({ kind: 'ended', slot, gen, reason, line: `ended ${slot} ${gen} ${reason}` });

test('kill ends the registered generation; the slot starts the next one at once', async (t) => {
  const { control } = await startExecutor(t);
  assert.deepEqual(await control.stopUntilEnded('kill', 0, 1), ended(0, 1, 'stopped'));
  // A kill of the previous generation does not reach the next session.
  control.kill(0, 1);
  assert.ok(await control.quietFor(150));
  assert.deepEqual(await control.stopUntilEnded('kill', 0, 2), ended(0, 2, 'stopped'));
  assert.deepEqual(await control.stopUntilEnded('kill', 0, 3), ended(0, 3, 'stopped'));
});

test('grow activates the lowest inactive slot; retire stops it until the next grow', async (t) => {
  const { control } = await startExecutor(t, { '--max-threads': 3 });
  // Slots 1 and 2 do not run before they are grown.
  control.kill(1, 1);
  control.kill(2, 1);
  assert.ok(await control.quietFor(200));

  control.grow();
  control.grow();
  control.grow(); // every slot active: nothing
  assert.deepEqual(await control.stopUntilEnded('retire', 1, 1), ended(1, 1, 'stopped'));
  assert.deepEqual(await control.stopUntilEnded('retire', 2, 1), ended(2, 1, 'stopped'));
  // Retired: no session of slot 1 or 2 registers any more.
  control.kill(1, 2);
  control.kill(2, 2);
  assert.ok(await control.quietFor(200));

  // Slot 2 was retired last, but grow takes the lowest; the numbering goes on.
  control.grow();
  assert.deepEqual(await control.stopUntilEnded('kill', 1, 2), ended(1, 2, 'stopped'));
  control.kill(2, 2);
  assert.ok(await control.quietFor(150));
});

test('retire of slot 0 is ignored, kill of slot 0 is not', async (t) => {
  const { control } = await startExecutor(t, { '--max-threads': 2 });
  await new Promise((resolve) => setTimeout(resolve, 100));
  control.retire(0, 1);
  assert.ok(await control.quietFor(200));
  assert.deepEqual(await control.stopUntilEnded('kill', 0, 1), ended(0, 1, 'stopped'));
  assert.deepEqual(await control.stopUntilEnded('kill', 0, 2), ended(0, 2, 'stopped'));
});

test('command forms: white space, carriage returns and ignored lines', async (t) => {
  const { host, control } = await startExecutor(t, { '--max-threads': 2 });
  for (const line of ['KILL 0 1', 'kill 0', 'kill 0 1 1', 'kill 0 -1', 'kill 0 0x1', 'kill 2 1', 'grow 1',
    'retire 0 1', 'backoff 0', '', '   ']) {
    control.send(line);
  }
  assert.ok(await control.quietFor(200));
  // Kills go out once the guest runs (a kill during set-up fails its start).
  await host.running(0, 1);
  assert.deepEqual(await control.repeatUntilNext('\u00a0 kill\t0\u3000 +01  \r'), ended(0, 1, 'stopped'));
  await host.running(0, 2);
  // A line split over several writes, ended by "\r\n".
  control.sendRaw('ki');
  control.sendRaw('ll 0 ');
  const start = process.hrtime.bigint();
  const timer = setInterval(() => control.sendRaw('2\r\nkill 0 '), 25);
  try {
    assert.deepEqual(await control.next(), ended(0, 2, 'stopped'));
  } finally {
    clearInterval(timer);
  }
  assert.ok(elapsedSince(start) < 4000);
});

test('backoff delays the next session of a slot; 0 cancels it', async (t) => {
  const { control } = await startExecutor(t);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(await control.stopUntilEnded('kill', 0, 1), ended(0, 1, 'stopped'));
  await settle(); // generation 2 is running: the backoff is for the session after it
  control.backoff(0, 600);
  assert.deepEqual(await control.stopUntilEnded('kill', 0, 2), ended(0, 2, 'stopped'));
  const start = process.hrtime.bigint();
  assert.deepEqual(await control.stopUntilEnded('kill', 0, 3), ended(0, 3, 'stopped'));
  assert.ok(elapsedSince(start) >= 550, `next session came after ${elapsedSince(start)} ms`);

  await settle();
  control.backoff(0, 60000);
  control.backoff(0, 0);
  assert.deepEqual(await control.stopUntilEnded('kill', 0, 4), ended(0, 4, 'stopped'));
  assert.deepEqual(await control.stopUntilEnded('kill', 0, 5, { timeoutMs: 3000 }), ended(0, 5, 'stopped'));
});

test('panicked sessions are reported with location and message, delays doubling', async (t) => {
  const { control, host } = await startExecutor(t, { '--packages': '/nonexistent/zv-packages' });
  const lines = [];
  const times = [];
  for (let i = 0; i < 3; ++i) {
    lines.push(await control.next(3000));
    times.push(process.hrtime.bigint());
  }
  lines.forEach((line, i) => {
    assert.equal(line.kind, 'ended');
    assert.equal(line.slot, 0);
    assert.equal(line.gen, i + 1);
    assert.equal(line.reason, 'panicked');
    assert.match(line.location, /^zv-executor\/src\/bin\/zv-executor\/options\.cc:\d+$/);
    assert.equal(decodePanicMessage(line.message), '--packages must exist: No such file or directory');
  });
  const gaps = [Number(times[1] - times[0]) / 1e6, Number(times[2] - times[1]) / 1e6];
  assert.ok(gaps[0] >= 90 && gaps[1] >= 190 && gaps[1] > gaps[0], `gaps ${gaps}`);
  assert.match(host.stderr, /--packages must exist/);
});

test('sessions run with an existing --packages folder, or with --packages as the last element', async (t) => {
  const host = await TestHost.listen();
  t.after(() => host.close());
  for (const args of [executorArgs(host.socketPath, { '--packages': '/tmp' }),
    [...executorArgs(host.socketPath), '--packages']]) {
    host.start({ args });
    const control = await host.control();
    assert.deepEqual(await control.stopUntilEnded('kill', 0, 1), ended(0, 1, 'stopped'));
    control.end();
    assert.equal((await host.waitExit()).code, 0);
  }
});

test('the process exits 0 when the host closes the control connection, sessions running', async (t) => {
  const { control, host } = await startExecutor(t, { '--max-threads': 4 });
  control.grow();
  control.grow();
  control.grow();
  await new Promise((resolve) => setTimeout(resolve, 150));
  control.end();
  assert.deepEqual(await host.waitExit(), { code: 0, signal: null });
  assert.equal(host.stderr, '');
});

test('a control line that is not UTF-8 ends the process with status 0', async (t) => {
  const { control, host } = await startExecutor(t);
  control.sendRaw(Buffer.from([0x6b, 0x69, 0x6c, 0x6c, 0x20, 0xff, 0x0a]));
  assert.deepEqual(await host.waitExit(), { code: 0, signal: null });
});

test('--max-threads 0 runs no session and ignores every command', async (t) => {
  const { control, host } = await startExecutor(t, { '--max-threads': 0 });
  for (const line of ['grow', 'kill 0 1', 'retire 0 1', 'backoff 0 10']) control.send(line);
  assert.ok(await control.quietFor(300));
  control.end();
  assert.equal((await host.waitExit()).code, 0);
});

test('a panic of the control loop is reported as "panicked main" and exits 101', async (t) => {
  const { control, host } = await startExecutor(t, { '--max-threads': '18446744073709551615' });
  const line = await control.next();
  assert.equal(line.kind, 'panicked-main');
  assert.match(line.location, /^zv-executor\/src\/bin\/zv-executor\/slots\.cc:\d+$/);
  assert.match(decodePanicMessage(line.message), /too large/);
  assert.equal((await host.waitExit()).code, 101);
});

test('slots run their sessions side by side, each with its own generations', async (t) => {
  const { control } = await startExecutor(t, { '--max-threads': 4 });
  for (let i = 0; i < 3; ++i) control.grow();
  const seen = [];
  // Kill every slot's current session until each slot has ended three.
  const next = new Map([0, 1, 2, 3].map((slot) => [slot, 1]));
  const timer = setInterval(() => {
    for (const [slot, gen] of next) if (gen <= 3) control.kill(slot, gen);
  }, 20);
  try {
    while (seen.length < 12) {
      const line = await control.next();
      // A kill that lands while the session sets up its connections, before
      // the guest starts, fails its start: a panicked end line; one
      // that lands while the guest's start runs ends it "session".
      assert.ok(['stopped', 'panicked', 'session'].includes(line.reason), line.line);
      assert.equal(line.gen, next.get(line.slot), line.line);
      next.set(line.slot, line.gen + 1);
      seen.push(line.line);
    }
  } finally {
    clearInterval(timer);
  }
  assert.equal(new Set(seen).size, 12);
});

test('a session waits, registered, until the host listens; a kill meanwhile fails its start', async (t) => {
  const { host, control } = await startExecutor(t, { '--max-threads': 2 });
  assert.equal((await host.session()).hello.slot, 0);
  host.stopListening();
  control.grow();
  // Slot 1 boots, registers and keeps trying to connect; the kill reaches it there.
  const timer = setInterval(() => control.kill(1, 1), 25);
  await sleep(800);
  clearInterval(timer);
  assert.ok(await control.quietFor(100));
  await host.listen();
  const session = await host.session();
  assert.deepEqual([session.hello.slot, session.hello.gen], [1, 1]);
  // The pending termination hits the guest's start.
  const line = await control.next();
  assert.deepEqual([line.slot, line.gen, line.reason], [1, 1, 'panicked']);
  assert.equal(decodePanicMessage(line.message), 'guest starts: execution terminated');
  assert.match(line.location, /^zv-executor\/src\/bin\/zv-executor\/session_runtime\.cc:\d+$/);
  // The slot goes on with its next generation.
  await host.running(1, 2);
});

// Running JavaScript: the executor built with a test guest that runs each
// call's `js` (see transport.test.mjs).
const scriptExecutor = path.join(path.dirname(executorPath()), 'zv-executor-transport-test');

async function startScripts(t) {
  const host = await TestHost.listen();
  t.after(() => host.close());
  host.start({ options: { '--max-threads': 2 }, executable: scriptExecutor });
  const control = await host.control();
  control.grow();
  return { host, control, session: await host.running(1, 1) };
}

test('retire leaves a synchronous endless loop running; kill terminates it, ending the session "session"', async (t) => {
  const { host, control, session } = await startScripts(t);
  // The record says the loop has begun: a kill before that would find the
  // session waiting and end it "stopped".
  session.send(JSON.stringify({ id: 1, js: "ops.emit(1, 'looping'); for (;;) {}" }));
  assert.deepEqual(await session.readRecords(1, 1), ['looping']);
  control.retire(1, 1);
  assert.ok(await control.quietFor(400));
  const start = process.hrtime.bigint();
  control.kill(1, 1);
  assert.deepEqual(await control.next(), ended(1, 1, 'session'));
  assert.ok(elapsedSince(start) < 1000, `ended ${elapsedSince(start)} ms after the kill`);
  // Retired meanwhile: the slot runs again only once grown.
  assert.ok(await control.quietFor(200));
  control.grow();
  assert.equal((await (await host.running(1, 2)).call({ js: 'return 2;' })).value, 2);
});

test('retire during running JavaScript ends the session "stopped" once it returns, after its answer', async (t) => {
  const { control, session } = await startScripts(t);
  const answer = session.call({ js: 'ops.emit(1, "running"); const t = Date.now(); while (Date.now() - t < 400) {} return "done";' });
  assert.deepEqual(await session.readRecords(1, 1), ['running']);
  control.retire(1, 1);
  assert.deepEqual(await control.next(), ended(1, 1, 'stopped'));
  assert.equal((await answer).value, 'done');
});

test('unbounded allocation ends the session with "memory", also after a retire; the process goes on', async (t) => {
  const { host, control, session } = await startScripts(t);
  session.send(JSON.stringify({ id: 1, js: 'const keep = []; for (;;) keep.push(new Array(1e5).fill(1.5));' }));
  await sleep(20);
  control.retire(1, 1);
  assert.deepEqual(await control.next(20000), ended(1, 1, 'memory'));
  control.grow();
  assert.equal((await (await host.running(1, 2)).call({ js: 'return [1, 2].length;' })).value, 2);
  assert.equal((await (await host.running(0, 1)).call({ js: 'return 0;' })).value, 0);
});

test('allocations too big for the heap that is left end the session with "memory", not the process', async (t) => {
  const shapes = {
    'a growing Map': 'const m = new Map(); for (let i = 0;; i++) m.set(i, i);',
    'arrays of 240 MB': 'const keep = []; for (;;) keep.push(new Array(3e7).fill(1.5));',
  };
  for (const [name, js] of Object.entries(shapes)) {
    await t.test(name, async (t) => {
      const { host, control, session } = await startScripts(t);
      session.send(JSON.stringify({ id: 1, js }));
      assert.deepEqual(await control.next(30000), ended(1, 1, 'memory'));
      assert.equal((await (await host.running(0, 1)).call({ js: 'return 0;' })).value, 0);
    });
  }
});
