#!/usr/bin/env node
// Starts zv-executor under the test host and shows its control traffic:
// "<" lines come from the executor, ">" lines go to it.
//
//   node test-host/cli.mjs [--max-threads N] [--mode safe|developer] [--interactive] [--help]
//
// Without --interactive it plays a short demonstration; with it, every line
// typed on standard input is sent as a control command (end with Ctrl-D), and
// sessions are shown as they start and end.
//
// Exit status: 0 once the connection was closed and the executor ended, 2 when
// the command could not run. Interrupted by SIGINT or SIGTERM, it removes what
// it made and ends by that signal.
import { createInterface } from 'node:readline';

import { endBy, interruptController, parseCommandLine } from './command-line.mjs';
import { TestHost, decodePanicMessage, executorPath } from './host.mjs';

const USAGE = 'usage: scripts/run.sh --control [--max-threads N] [--mode safe|developer] [--interactive] [--help]';
const MODES = ['safe', 'developer'];

// The commands a person may type, and what each takes.
const COMMANDS = { grow: [], kill: ['SLOT', 'GEN'], retire: ['SLOT', 'GEN'], backoff: ['SLOT', 'MS'] };
const COMMAND_LIST = Object.entries(COMMANDS).map(([verb, args]) => [verb, ...args].join(' ')).join(', ');

// → {maxThreads, mode, interactive}, or null for --help; throws an Error whose
// message is the one line to show.
function parseOptions(args) {
  const { values, positionals } = parseCommandLine(args, {
    'max-threads': { type: 'string', default: '2' },
    mode: { type: 'string', default: 'safe' },
    interactive: { type: 'boolean', default: false },
    help: { type: 'boolean', short: 'h' },
  });
  if (values.help) return null;
  if (positionals.length > 0) throw new Error(`the control mode runs no script (${positionals[0]}); run one without --control`);
  if (!/^[1-9]\d{0,3}$/.test(values['max-threads'])) throw new Error(`--max-threads is a whole number from 1, not ${values['max-threads']}`);
  if (!MODES.includes(values.mode)) throw new Error(`--mode is one of ${MODES.join(', ')}, not ${values.mode}`);
  return { maxThreads: values['max-threads'], mode: values.mode, interactive: values.interactive };
}

// → the line to send for what a person typed, or null when it is not a command.
function readCommand(typed) {
  const words = typed.trim().split(/\s+/);
  const args = COMMANDS[words[0]];
  if (args === undefined || words.length !== args.length + 1) return null;
  if (!words.slice(1).every((word) => /^\d{1,10}$/.test(word))) return null;
  return words.join(' ');
}

const show = (direction, line) => console.log(`${direction} ${line}`);

// An end line with its slot, generation and reason in words.
function showControlLine(line) {
  const words = line.split(' ');
  if (words[0] === 'ended') {
    const reason = words[3] === 'panicked' ? `panicked (message: ${decodePanicMessage(words[5] ?? '-')})` : words[3];
    return `${line}   (session of slot ${words[1]}, generation ${words[2]} ended: ${reason})`;
  }
  if (words[0] === 'panicked') return `${line}   (message: ${decodePanicMessage(words.at(-1))})`;
  return line;
}

async function demonstrate(host, control) {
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

async function interact(host, control) {
  console.log(`type a command (${COMMAND_LIST}); Ctrl-D closes the connection`);
  const input = createInterface({ input: process.stdin });
  for await (const typed of input) {
    if (typed.trim() === '') continue;
    const line = readCommand(typed);
    if (line === null) console.log(`? cannot read "${typed}": the commands are ${COMMAND_LIST}`);
    else control.send(line);
  }
}

async function main() {
  let options;
  try {
    options = parseOptions(process.argv.slice(2));
  } catch (error) {
    console.error(`${error.message}\n${USAGE}`);
    return 2;
  }
  if (options === null) {
    console.log(USAGE);
    return 0;
  }
  const host = await TestHost.listen();
  // An interrupt ends the executor, and with it what waits on it here.
  const interrupt = interruptController();
  interrupt.signal.addEventListener('abort', () => host.close().finally(() => endBy(interrupt.signal.reason)));
  try {
    console.log(`host listening on ${host.socketPath}`);
    console.log(`starting ${executorPath()} --mode ${options.mode} --max-threads ${options.maxThreads}`);
    if (options.interactive) {
      host.on('session', ({ hello, helloLine }) => show('<', `session ${helloLine}   (slot ${hello.slot}, generation ${hello.gen} started)`));
    }
    host.start({ options: { '--mode': options.mode, '--max-threads': options.maxThreads } });
    const control = await Promise.race([
      host.control(),
      host.exited.then(({ code, signal }) => {
        throw new Error(`zv-executor ended with status ${code ?? signal} before it connected`);
      }),
    ]);
    show('<', control.helloLine);
    control.on('sent', (line) => show('>', line.trimEnd()));
    control.on('line', (line) => show('<', showControlLine(line)));
    if (options.interactive) await interact(host, control);
    else await demonstrate(host, control);
    console.log('closing the control connection');
    control.end();
    const { code, signal } = await host.waitExit();
    console.log(`zv-executor exited with status ${code ?? signal}`);
    if (host.stderr) process.stderr.write(host.stderr);
    return 0;
  } catch (error) {
    if (interrupt.signal.aborted) return 2;
    console.error(error.message);
    if (host.stderr) process.stderr.write(`zv-executor said:\n${host.stderr}`);
    return 2;
  } finally {
    await host.close();
  }
}

process.exitCode = await main();
