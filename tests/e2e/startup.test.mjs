// Start-up: options, the control hello, connecting, and start-up failures.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { TestHost, executorArgs } from '../../test-host/host.mjs';
import { startExecutor } from './helpers.mjs';

test('control hello escapes the process label as JSON', async (t) => {
  const label = 'w"1\\x\n\t\u0001\u001f é✓';
  const { control } = await startExecutor(t, { '--proc': label });
  assert.equal(control.helloLine, '{"control":"w\\"1\\\\x\\n\\t\\u0001\\u001f é✓"}');
  assert.deepEqual(control.hello, { control: label });
});

test('options are looked up over every element: --proc --mode --mode developer', async (t) => {
  const host = await TestHost.listen();
  t.after(() => host.close());
  const rest = executorArgs(host.socketPath, { '--mode': undefined, '--proc': undefined });
  host.start({ args: ['--proc', '--mode', '--mode', 'developer', ...rest] });
  const control = await host.control();
  assert.deepEqual(control.hello, { control: '--mode' });
});

test('an option given twice takes its first value', async (t) => {
  const host = await TestHost.listen();
  t.after(() => host.close());
  host.start({ args: [...executorArgs(host.socketPath, { '--proc': 'first' }), '--proc', 'second'] });
  assert.deepEqual((await host.control()).hello, { control: 'first' });
});

test('start-up failures exit 101 with the panic on standard error', async (t) => {
  const tooLong = `/tmp/${'s'.repeat(99)}`; // 104 bytes
  const cases = [
    { name: 'no options', args: [], stderr: 'missing --mode' },
    { name: 'missing --ring-kib', drop: '--ring-kib', stderr: 'missing --ring-kib' },
    { name: '--socket as last element', drop: '--socket', tail: ['--socket'], stderr: 'missing --socket' },
    { name: 'negative threads', set: { '--max-threads': '-4' }, stderr: 'invalid digit' },
    { name: 'fractional threads', set: { '--max-threads': '4.0' }, stderr: 'invalid digit' },
    { name: 'threads 2^64', set: { '--max-threads': '18446744073709551616' }, stderr: 'too large' },
    { name: 'empty rings', set: { '--rings': '' }, stderr: 'empty' },
    { name: 'ring size beyond 64 bits', set: { '--ring-kib': String(2n ** 54n) }, stderr: '--ring-kib' },
    { name: 'first bad option wins', set: { '--max-threads': 'x', '--rings': 'y' }, stderr: '--max-threads' },
    { name: 'socket path of 104 bytes', set: { '--socket': tooLong }, stderr: '--socket path is 104 bytes' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const host = await TestHost.listen();
      try {
        let args = c.args ?? executorArgs(host.socketPath, { ...c.set, [c.drop]: undefined });
        if (c.tail) args = [...args, ...c.tail];
        host.start({ args });
        const { code } = await host.waitExit();
        assert.equal(code, 101);
        assert.match(host.stderr, /panicked at /);
        assert.ok(host.stderr.includes(c.stderr), host.stderr);
      } finally {
        await host.close();
      }
    });
  }
});

test('a --mode of Developer, dev or empty, and odd ring values, pass start-up', async (t) => {
  for (const set of [{ '--mode': 'Developer' }, { '--mode': '' }, { '--mode': 'dev', '--rings': '0', '--ring-kib': '0' },
    { '--max-threads': '+1', '--rings': '65' }]) {
    await t.test(JSON.stringify(set), async () => {
      const host = await TestHost.listen();
      try {
        host.start({ options: set });
        const control = await host.control();
        assert.deepEqual(control.hello, { control: 'main' });
        control.end();
        assert.equal((await host.waitExit()).code, 0);
      } finally {
        await host.close();
      }
    });
  }
});

test('keeps trying to connect until the host listens', async (t) => {
  const host = new TestHost();
  t.after(() => host.close());
  host.start();
  await new Promise((resolve) => setTimeout(resolve, 300));
  await host.listen();
  const control = await host.control(2000);
  assert.deepEqual(control.hello, { control: 'main' });
});
