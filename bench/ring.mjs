#!/usr/bin/env node
// The ring benchmark: the native figures of build/bin/zv_bench_ring (writer and
// reader processes, 64 B and 64 KiB records, memcpy in the same run), then
// 100-byte records taken through libzv_ring_addon by this Node process from a
// writer process, following the host procedure.
//
//   node bench/ring.mjs        (after scripts/build.sh)
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { loadRingAddon } from '../modules/sandbox-executor/ring-addon/index.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = process.env.ZV_BUILD_DIR ?? path.join(root, 'build');
const tool = path.join(build, 'bin', 'zv_bench_ring');

const native = spawnSync(tool, [], { stdio: 'inherit' });
if (native.status !== 0) process.exit(native.status ?? 1);

const COUNT = 5_000_000;
const SIZE = 100;
const { RingReader } = loadRingAddon();
const dir = mkdtempSync(path.join(tmpdir(), 'zvbench-'));
const socketPath = path.join(dir, 's');
const server = net.createServer();
server.listen(socketPath);
await once(server, 'listening');
const name = `/zvbenchaddon${process.pid}`;
const writer = spawn(tool, ['writer', socketPath, name, String(COUNT), String(SIZE)], { stdio: 'inherit' });
const [bell] = await once(server, 'connection');

// The doorbell hello names the region; then only wake bytes follow.
let hello = '';
let bytes = 0;
let wake = null;
bell.on('data', (chunk) => {
  if (hello === null || !hello.endsWith('\n')) {
    const text = (hello ?? '') + chunk.toString('latin1');
    const newline = text.indexOf('\n');
    if (newline === -1) { hello = text; return; }
    hello = text.slice(0, newline + 1);
    bytes += text.length - newline - 1;
  } else {
    bytes += chunk.length;
  }
  if (wake) wake();
});
while (!hello.endsWith('\n')) await new Promise((r) => { wake = r; });
const { ringBytes } = JSON.parse(hello);

const start = process.hrtime.bigint();
const reader = new RingReader(name, 1, ringBytes);
let taken = 0;
while (taken < COUNT) {
  // A busy host looks again for a little while before it sleeps on the doorbell.
  for (let spin = 0; spin < 2000 && !reader.hasData(0); spin++);
  if (!reader.arm(0)) {
    const seen = bytes;
    await new Promise((r) => { wake = r; if (bytes !== seen) r(); });
    wake = null;
  }
  const records = reader.take(0, -1);
  taken += records.length;
  if (records.length && records[0].length !== SIZE) throw new Error('a record of the wrong size');
  if (reader.wakeWriter(0)) bell.write(Buffer.from([1]));
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`addon (RingReader.take from Node, writer in another process, 1 MiB ring):`);
console.log(`  100 B records:  ${(COUNT / seconds / 1e6).toFixed(2)} million records/s (${COUNT} records in ${seconds.toFixed(3)} s)`);
bell.destroy();
await once(writer, 'exit');
server.close();
rmSync(dir, { recursive: true, force: true });
