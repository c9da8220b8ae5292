import test from 'node:test';
import assert from 'node:assert/strict';
import { Duplex } from 'node:stream';

import { HostSession } from './session.mjs';

// A connection that keeps what is written to it, one entry per write reaching it.
function connection() {
  const writes = [];
  const socket = new Duplex({
    read() {},
    write(chunk, _encoding, done) {
      writes.push(chunk.toString('utf8'));
      done();
    },
    writev(chunks, done) {
      writes.push(chunks.map(({ chunk }) => chunk.toString('utf8')).join(''));
      done();
    },
  });
  return { socket, writes };
}

function hostSession() {
  const session = connection();
  const doorbell = connection();
  const host = new HostSession({ socket: session.socket, hello: {}, helloLine: '{}', rest: Buffer.alloc(0) },
    { socket: doorbell.socket, hello: {}, helloLine: '{}', rest: Buffer.alloc(0) });
  return { host, writes: session.writes };
}

const lines = (writes) => writes.join('').split('\n').slice(0, -1);
const tick = () => new Promise((resolve) => setImmediate(resolve));

test('a repeated call sends the line that sendCall sends, with the next id each time', async () => {
  const fieldsCases = [
    {},
    { method: 'ready' },
    { method: 'execute', ring: 0, inputJson: '{"script":"a \\"quoted\\" line\\nand ünïcode \u2028"}', budgetMs: 5000 },
    { nested: { list: [1, null, 'x'] }, empty: '' },
  ];
  for (const fields of fieldsCases) {
    const { host, writes } = hostSession();
    const send = host.callSender(fields);
    const ids = [host.sendCall(fields), send(), send(), host.sendCall(fields)];
    await tick();
    assert.deepEqual(ids, [1, 2, 3, 4]);
    const sent = lines(writes);
    assert.equal(sent.length, 4);
    // Same text as sendCall's own, id first.
    for (const [i, line] of sent.entries()) assert.equal(line, JSON.stringify({ id: ids[i], ...fields }));
  }
});

test('lines sent while corked go out together, in order, at uncork', async () => {
  const { host, writes } = hostSession();
  const send = host.callSender({ method: 'ready' });
  host.cork();
  const ids = [send(), send(), send()];
  await tick();
  assert.deepEqual(writes, []);
  host.uncork();
  await tick();
  assert.equal(writes.length, 1);
  assert.deepEqual(lines(writes).map((line) => JSON.parse(line).id), ids);
});
