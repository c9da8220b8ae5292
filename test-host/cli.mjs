#!/usr/bin/env node
// Starts zv-executor under the test host and shows its control traffic:
// "<" lines come from the executor, ">" lines go to it.
//
//   node test-host/cli.mjs [--max-threads N] [--mode safe|developer] [--interactive]
//
// Without --interactive it plays a short demonstration; with it, every line
// typed on standard input is sent as a control command (end with Ctrl-D).
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

import { TestHost, decodePanicMessage, executorPath } from './host.mjs';

const { values } = parseArgs({
  options: {
    'max-threads': { type: 'string', default: '2' },
    mode: { type: 'string', default: 'safe' },
    interactive: { type: 'boolean', default: false },
  },
});

const show = (direction, line) => console.log(`${direction} ${line}`);

const host = await TestHost.listen();
console.log(`host listening on ${host.socketPath}`);
console.log(`starting ${executorPath()} --mode ${values.mode} --max-threads ${values['max-threads']}`);
host.start({ options: { '--mode': values.mode, '--max-threads': values['max-threads'] } });
const control = await host.control();
show('<', control.helloLine);
control.on('sent', (line) => show('>', line.trimEnd()));
control.on('line', (line) => {
  const message = line.startsWith('ended') || line.startsWith('panicked') ? line.split(' ').at(-1) : '-';
  const decoded = line.includes('panicked') ? `   (message: ${decodePanicMessage(message)})` : '';
  show('<', line + decoded);
});

if (values.interactive) {
  const input = createInterface({ input: process.stdin });
  for await (const line of input) control.send(line);
} else {
  // Slot 0 runs at once: show its session, ask its guest "ready", kill it;
  // grow slot 1 and retire its session; back slot 0 off before the next one.
  const showSession = async (slot, gen) => {
    const session = await host.running(slot, gen);
    show('<', `session ${session.helloLine}`);
    show('<', `doorbell ${session.doorbell.helloLine}`);
    return session;
  };
  await showSession(0, 1);
  await control.stopUntilEnded('kill', 0, 1);
  control.send('grow');
  await showSession(1, 1);
  await control.stopUntilEnded('retire', 1, 1);
  control.send('backoff 0 300');
  await showSession(0, 2);
  await control.stopUntilEnded('kill', 0, 2);
  await showSession(0, 3);
}

console.log('closing the control connection');
control.end();
const { code, signal } = await host.waitExit();
console.log(`zv-executor exited with status ${code ?? signal}`);
if (host.stderr) process.stderr.write(host.stderr);
await host.close();
