// Session transport end to end: hellos, the ring region, records written by
// op_emit and read through the addon, wake bytes, a full ring, the doorbell
// and session connections closing. The executor here is zv-executor with a
// test guest (zv-executor-transport-test) that runs each call's `js` with the
// transport operations, so every record comes from the real op_emit.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { TestHost, executorPath } from '../../test-host/host.mjs';
import { elapsedSince } from './helpers.mjs';

const transportExecutor = path.join(path.dirname(executorPath()), 'zv-executor-transport-test');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startSession(t, options = {}) {
  const host = await TestHost.listen();
  t.after(() => host.close());
  host.start({ options, executable: transportExecutor });
  const control = await host.control();
  const session = await host.session();
  return { host, control, session };
}

test('session hello, doorbell hello and the region they name', async (t) => {
  const { host, session } = await startSession(t, { '--proc': 'w"1', '--rings': '3', '--ring-kib': '2' });
  const name = `/zv${host.pid}s0g1`;
  assert.match(session.helloLine,
    /^\{"proc":"w\\"1","slot":0,"gen":1,"mode":"safe","bootMs":\d+\.\d+,"ring":"\/zv\d+s0g1","rings":3,"ringBytes":2048\}$/);
  assert.equal(session.hello.ring, name);
  assert.equal(session.doorbell.helloLine, JSON.stringify({ doorbell: name }));
  assert.equal(session.sessionFirst, true, 'the session hello comes before the doorbell connection');

  // Header, then zeros, at the announced size; the reader removes the name.
  const file = `/dev/shm${name}`;
  const bytes = readFileSync(file);
  assert.equal(statSync(file).size, 3 * (2048 + 256) + 256);
  assert.equal(bytes.readUInt32LE(0), 3);
  assert.equal(bytes.readBigUInt64LE(8), 2048n);
  assert.ok(bytes.subarray(16).every((b) => b === 0));
  assert.equal(session.reader.hasData(0), false);
  assert.equal(existsSync(file), false);
});

test('developer mode says so in the hello', async (t) => {
  const { session } = await startSession(t, { '--mode': 'developer' });
  assert.equal(session.hello.mode, 'developer');
  // Workers are refused in this mode too.
  const answer = await session.call({ js: 'new Worker("x.js");' });
  assert.deepEqual([answer.ok, answer.name, answer.error], [false, 'Error', 'Workers are not available in scripts']);
});

test('records from op_emit arrive intact across many wraps, and parts join', async (t) => {
  const { session } = await startSession(t, { '--rings': '2', '--ring-kib': '1' });
  const count = 600;
  const answer = session.call({ js: `
    for (let i = 0; i < ${count}; i++) ops.emit(1, 'r' + i + ':' + 'x'.repeat(i % 97) + '\u00e9');
    ops.emit(1, '+first half, ');
    ops.emit(1, 'second half');
    return 'done';` });
  const records = await session.readRecords(1, count + 1, 10000);
  assert.deepEqual((await answer).value, 'done');
  for (let i = 0; i < count; i++) assert.equal(records[i], `r${i}:${'x'.repeat(i % 97)}\u00e9`);
  assert.equal(records[count], 'first half, second half');
  assert.equal(session.reader.hasData(0), false);
});

test('exactly one wake byte per armed ring', async (t) => {
  const { session } = await startSession(t);
  const reader = session.reader;
  assert.equal(reader.arm(2), false);
  await session.call({ js: "for (let i = 0; i < 5; i++) ops.emit(2, 'a' + i);" });
  await sleep(50);
  assert.equal(session.wakeBytes, 1);
  assert.deepEqual(reader.take(2, -1), ['a0', 'a1', 'a2', 'a3', 'a4']);
  // Not armed: no byte. Armed while records are pending: none either.
  await session.call({ js: "ops.emit(2, 'b');" });
  assert.equal(reader.arm(2), true);
  await session.call({ js: "ops.emit(2, 'c');" });
  await sleep(50);
  assert.equal(session.wakeBytes, 1);
  assert.deepEqual(reader.take(2, -1), ['b', 'c']);
  // Armed again: the next record wakes once more.
  assert.equal(reader.arm(2), false);
  await session.call({ js: "ops.emit(2, 'd'); ops.emit(2, 'e');" });
  await sleep(50);
  assert.equal(session.wakeBytes, 2);
});

test('op_emit checks its ring and its arguments', async (t) => {
  const { session } = await startSession(t, { '--rings': '4', '--ring-kib': '1' });
  const cases = [
    ["ops.emit(0, 'ok')", { ok: true }],
    ["ops.emit(3.9, 'ok')", { ok: true }],
    ["ops.emit(1n, 'ok')", { ok: true }],
    ["ops.emit(4, 'x')", { ok: false, name: 'Error', error: 'no such ring' }],
    ['return ops.ringCount()', { ok: true, value: 4 }],
    ["ops.emit('0', 'x')", { ok: false, name: 'TypeError', error: 'expected u32' }],
    ["ops.emit(0, 'x'.repeat(1021))", { ok: false, name: 'Error', error: 'record larger than the ring' }],
    ["ops.emit(0, { toString() { throw new RangeError('mine'); } })", { ok: false, name: 'RangeError', error: 'mine' }],
    ["ops.emit(0, 12)", { ok: true }],
    ["ops.emit(0, 'lone \\ud800')", { ok: true }],
  ];
  for (const [js, expected] of cases) {
    const answer = await session.call({ js });
    for (const [key, value] of Object.entries(expected)) assert.equal(answer[key], value, `${js}: ${key}`);
  }
  assert.deepEqual(session.reader.take(0, -1), ['ok', '12', 'lone \ufffd']);
  assert.deepEqual(session.reader.take(1, -1), ['ok']);
  assert.deepEqual(session.reader.take(3, -1), ['ok']);
});

test('a full ring blocks the writer until the host frees space', async (t) => {
  const { session } = await startSession(t, { '--ring-kib': '1' });
  // Ten records of 200 bytes do not fit in 1 KiB.
  const answer = session.call({ js: "for (let i = 0; i < 10; i++) ops.emit(0, String(i).repeat(200)); return 'all in';" });
  assert.equal(await session.nextLine(300).catch(() => 'blocked'), 'blocked');
  const records = await session.readRecords(0, 10);
  assert.deepEqual(records, Array.from({ length: 10 }, (_, i) => String(i).repeat(200)));
  assert.equal((await answer).value, 'all in');
});

test('a kill ends a writer blocked on a full ring', async (t) => {
  const { control, session } = await startSession(t, { '--ring-kib': '1' });
  session.send(JSON.stringify({ id: 1, js: "for (;;) ops.emit(0, 'z'.repeat(500));" }));
  // Once records are there the guest never leaves its loop; soon it waits for space.
  while (!session.reader.hasData(0)) await sleep(10);
  await sleep(150);
  const start = process.hrtime.bigint();
  control.kill(0, 1);
  const ended = await control.next(5000);
  const ms = elapsedSince(start);
  // "kill" sets the killed flag before it terminates the running JavaScript:
  // a writer that sees the flag first returns "stopped" to a script that then
  // goes idle before the termination lands, so either reason may come.
  assert.match(ended.line, /^ended 0 1 (session|stopped)$/);
  assert.ok(ms < 1000, `ended ${ms} ms after the kill`);
});

test('a closed doorbell means the reader is gone', async (t) => {
  const { session } = await startSession(t, { '--ring-kib': '1' });
  const answer = session.call({ js: "for (let i = 0; i < 10; i++) ops.emit(0, 'y'.repeat(300));" });
  while (!session.reader.hasData(0)) await sleep(10);
  await sleep(150);
  session.closeDoorbell();
  const result = await answer;
  assert.equal(result.ok, false);
  assert.equal(result.error, 'the reader is gone');
  // The session goes on.
  assert.equal((await session.call({ js: 'return 7;' })).value, 7);
});

test('closing the session connection ends the session', async (t) => {
  const { control, session } = await startSession(t);
  assert.equal((await session.call({ js: 'return 1;' })).value, 1);
  session.close();
  const ended = await control.next(5000);
  assert.equal(ended.line, 'ended 0 1 session');
  await session.waitEnd();
  // The next generation starts.
  const next = await control.next(100).catch(() => null);
  assert.equal(next, null);
});

test('op_rx: line ends, a partial last line, the end of the stream', async (t) => {
  const { session } = await startSession(t);
  // Three reads in a row; the lines arrive in one write, with CR LF and a
  // CR inside the line.
  const answer = session.call({ js: `
    const a = await ops.rx(), b = await ops.rx(), c = await ops.rx();
    return [a, b, c];` });
  await sleep(50);
  session.sendRaw('one\r\n\ntw\ro\n');
  assert.deepEqual((await answer).value, ['one', '', 'tw\ro']);
  // Two reads made back to back resolve in call order.
  const both = session.call({ js: 'return await Promise.all([ops.rx(), ops.rx()]);' });
  await sleep(50);
  session.sendRaw('first\nsecond\n');
  assert.deepEqual((await both).value, ['first', 'second']);
  // Not UTF-8: that read fails, and the next line still arrives.
  const bad = session.call({ js: 'try { await ops.rx(); } catch (e) { return [e.message, await ops.rx()]; }' });
  await sleep(50);
  session.sendRaw(Buffer.from([0xff, 0x0a, 0x6f, 0x6b, 0x0a]));
  assert.deepEqual((await bad).value, ['session closed: stream did not contain valid UTF-8', 'ok']);
  // The host ends the connection after "x" without a line end: "x" is the
  // last line, then every read fails the same way.
  const last = session.call({ js: `
    const fail = () => ops.rx().then(() => 'resolved', (e) => e.message);
    return [await ops.rx(), await fail(), await fail()];` });
  await sleep(50);
  session.sendRaw('x');
  session.close();
  assert.deepEqual((await last).value, ['x', 'session closed: end of stream', 'session closed: end of stream']);
});

test('lines queued just before a retire still reach the host, then the stream ends', async (t) => {
  const { host, control } = await startSession(t, { '--max-threads': '2' });
  control.grow();
  const session = await host.session();
  assert.equal(session.hello.slot, 1);
  // The host stops reading, so the big line cannot leave before the session ends.
  session.pause();
  session.send(JSON.stringify({ id: 1, js: `
    ops.tx('a'); ops.tx('q'.repeat(4 << 20)); ops.tx('b'); ops.emit(0, 'queued'); return 'done';` }));
  assert.deepEqual(await session.readRecords(0, 1), ['queued']);
  // The slot is not grown again, so only the session's own end can send them.
  // The host reads again as soon as it has asked for the retire: the session
  // gives its writer a short while only.
  const retired = control.stopUntilEnded('retire', 1, 1);
  session.resume();
  const lines = [];
  for (let line; (line = await session.nextLine(5000)) !== null;) lines.push(line.length > 100 ? `${line[0]}*${line.length}` : line);
  assert.equal((await retired).line, 'ended 1 1 stopped');
  assert.deepEqual(lines, ['a', `q*${4 << 20}`, 'b', '{"id":1,"ok":true,"value":"done"}']);
});

test('op_tx, op_packages_dir, op_refuse_node_imports and workers', async (t) => {
  const { session } = await startSession(t);
  const cases = [
    ["ops.tx(undefined); ops.tx(5); return 'sent';", { ok: true, value: 'sent' }],
    ['return ops.packagesDir();', { ok: true, value: null }],
    ["ops.refuseNodeImports({ 'node:fs': 'no' }); ops.refuseNodeImports({}); return 1;", { ok: true, value: 1 }],
    ["ops.refuseNodeImports({ 'node:fs': 1 });", { ok: false, name: 'TypeError' }],
    ['ops.refuseNodeImports(null);', { ok: false, name: 'TypeError' }],
    ['new Worker("x.js");', { ok: false, name: 'Error', error: 'Workers are not available in scripts' }],
  ];
  for (const [js, expected] of cases) {
    const answer = await session.call({ js });
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(answer[key], value, `${js}: ${key}`);
  }
  // op_tx of a non-string queues an empty line.
  assert.deepEqual(session.otherLines, ['', '']);
});

test('a dynamic import is refused by the refusals set last, in safe mode only', async (t) => {
  const imports = "const out = []; for (const s of ['node:events', 'node:path']) { " +
    "try { await import(s); out.push('loaded'); } catch (e) { out.push(e.message); } } return out;";
  for (const [mode, refusedOnce] of [['safe', ['events refused', 'loaded']], ['developer', ['loaded', 'loaded']]]) {
    const { session } = await startSession(t, { '--mode': mode });
    const answers = [];
    for (const map of [{ 'node:events': 'events refused' }, {}]) {
      await session.call({ js: `ops.refuseNodeImports(${JSON.stringify(map)});` });
      answers.push((await session.call({ js: imports })).value);
    }
    assert.deepEqual(answers, [refusedOnce, ['loaded', 'loaded']], mode);
  }
});

test('op_packages_dir names the canonical package folder', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvpkg-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const store = path.join(dir, 'store');
  mkdirSync(store);
  symlinkSync(store, path.join(dir, 'link'));
  const { session } = await startSession(t, { '--packages': path.join(dir, 'link') });
  assert.equal((await session.call({ js: 'return ops.packagesDir();' })).value, realpathSync(store));
});

test('op_packages_dir replaces each invalid UTF-8 sequence of the folder name with one U+FFFD', async (t) => {
  const dir = realpathSync(mkdtempSync(path.join(tmpdir(), 'zvpkg-')));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // A truncated three-byte sequence, a stray continuation byte, a truncated four-byte one.
  const name = Buffer.from([0x61, 0xe2, 0x82, 0x62, 0x80, 0x63, 0xf0, 0x9f, 0x98]);
  mkdirSync(Buffer.concat([Buffer.from(`${dir}/`), name]));
  symlinkSync(Buffer.concat([Buffer.from(`${dir}/`), name]), path.join(dir, 'link'));
  const { session } = await startSession(t, { '--packages': path.join(dir, 'link') });
  assert.equal((await session.call({ js: 'return ops.packagesDir();' })).value,
    `${dir}/a\ufffdb\ufffdc\ufffd`);
});
