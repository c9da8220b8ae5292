// What reaches the executor's standard error from a session: a small budget
// per session, never a wait for the host, and the cause of a stopped execute.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, readSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { sampleContext } from '../../test-host/run-script.mjs';
import { openSession } from './script-session.mjs';

// The budget of one session and the line that ends it.
const BUDGET_BYTES = 16 * 1024;
const DROPPED = "(zv) this session's further standard error output is dropped\n";

// A pipe that nobody drains: a FIFO held open for reading and writing by
// this process, which never reads it until `rest` takes what it holds.
function undrainedPipe(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'zverr-'));
  const fifo = path.join(dir, 'stderr');
  execFileSync('mkfifo', [fifo]);
  const fd = openSync(fifo, constants.O_RDWR);
  t.after(() => {
    closeSync(fd);
    rmSync(dir, { recursive: true, force: true });
  });
  const rest = () => {
    const reader = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
    const chunks = [];
    const buffer = Buffer.alloc(65536);
    try {
      for (;;) {
        const n = readSync(reader, buffer);
        if (n === 0) break;
        chunks.push(Buffer.from(buffer.subarray(0, n)));
      }
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
    } finally {
      closeSync(reader);
    }
    return Buffer.concat(chunks).toString('utf8');
  };
  return { fd, rest };
}

test('a script flooding the realm console and process warnings stays killable and bounded on an undrained standard error', async (t) => {
  const { fd, rest } = undrainedPipe(t);
  const session = await openSession(t, { stderr: fd });
  const { slot, gen } = session.session.hello;
  session.start({
    script: `
      const realm = Function('return this')();
      for (let i = 0; ; i++) {
        realm.console.log('x'.repeat(1000));
        realm.console.error(i);
        realm.process.emitWarning('w'.repeat(1000));
      }`,
  }, { budgetMs: 60000 });
  // The flood fills a 64 KiB pipe within microseconds.
  await sleep(500);
  const ended = await session.control.repeatUntilNext(`kill ${slot} ${gen}`, { timeoutMs: 5000 });
  assert.equal(ended.kind, 'ended', ended.line);
  assert.equal(ended.gen, gen, ended.line);
  const output = rest();
  assert.ok(output.length <= BUDGET_BYTES + DROPPED.length, `${output.length} bytes`);
  assert.ok(output.endsWith(DROPPED), output.slice(-200));
  assert.match(output, /^x{1000}\n0\n\(zv\) Warning: w{1000}\nx{1000}\n1\n/);
});

test('an execute whose input cannot be prepared gets the stopped result and one line with the cause on standard error', async (t) => {
  const session = await openSession(t);
  const response = { ...sampleContext('post-response').response, body: { not: 'a text' } };
  const { result, answer } = await session.run({ phase: 'post-response', script: '', context: { response } });
  assert.equal(answer.ok, true);
  assert.deepEqual(result.errorOrigin, { by: 'sandbox', reason: 'sandbox-panic' });
  // Let the writer thread catch up with the session.
  const deadline = Date.now() + 5000;
  while (!session.host.stderr.includes('\n') && Date.now() < deadline) await sleep(20);
  const lines = session.host.stderr.split('\n').filter((line) => line !== '');
  assert.equal(lines.length, 1, session.host.stderr);
  assert.match(lines[0], /^zv: the sandbox stopped an execute: \w*Error: ./);
});
