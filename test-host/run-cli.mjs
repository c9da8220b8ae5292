#!/usr/bin/env node
// Runs a script through a real zv-executor session and prints what the host
// would show. Without a script it runs examples/example.js; USAGE below says
// what it takes.
//
// Exit status: 0 when the run went through, 1 when the script failed, a test
// failed, the sandbox stopped or the session ended without a result (past its
// budget, out of memory), 2 when the command could not run. Interrupted by
// SIGINT or SIGTERM, it removes what the run made and ends by that signal.
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { checkFolder, checkWritable, endBy, interruptController, parseCommandLine, readTextFile } from './command-line.mjs';
import { formatReport, runSucceeded } from './report.mjs';
import { MODES, PHASES, checkRunOptions, readDataFile, readResponseFile, runScript } from './run-script.mjs';

const EXAMPLE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'examples', 'example.js');

// One line per option: [the option as typed, what it does, its parseArgs description].
const OPTIONS = [
  ['--phase PHASE', `${PHASES[0]} (default), ${PHASES.slice(1).join(' or ')}`, { phase: { type: 'string', default: PHASES[0] } }],
  ['--mode MODE', `${MODES[0]} (default) or ${MODES.slice(1).join(' or ')}`, { mode: { type: 'string', default: MODES[0] } }],
  ['--response FILE', 'a JSON response for the post-response phase: status, statusText, headers, body, time, cookies',
    { response: { type: 'string' } }],
  ['--data FILE', 'one iteration\'s data: a JSON object of names and values', { data: { type: 'string' } }],
  ['--packages DIR', 'a package store (DIR/node_modules/NAME, NAME__VERSION for an exact version); default: an empty one',
    { packages: { type: 'string' } }],
  ['--message TEXT', 'a message of the on-message batch, once for each message', { message: { type: 'string', multiple: true } }],
  ['--visualizer FILE', 'writes the visualizer\'s HTML to FILE', { visualizer: { type: 'string' } }],
  ['-h, --help', 'shows this usage', { help: { type: 'boolean', short: 'h' } }],
];
const USAGE = [
  'usage: scripts/run.sh [SCRIPT] [OPTION]...',
  '   or: scripts/run.sh --control [--max-threads N] [--mode safe|developer] [--interactive]',
  '  SCRIPT             the script to run (default test-host/examples/example.js)',
  ...OPTIONS.map(([typed, what]) => `  ${typed.padEnd(18)} ${what}`),
].join('\n');

// → the runScript options of the command line, after checking every file it
// names; throws an Error whose message is the one line to show.
function readOptions(args) {
  const { values, positionals } = parseCommandLine(args, Object.assign({}, ...OPTIONS.map(([, , option]) => option)));
  if (values.help) return null;
  if (positionals.length > 1) throw new Error('one script at a time');
  const file = positionals[0] ?? EXAMPLE;
  const options = { file, phase: values.phase, mode: values.mode, messages: values.message };
  checkRunOptions({ ...options, response: values.response });
  readTextFile(file, 'the script');
  if (values.response !== undefined) options.response = readResponseFile(values.response);
  if (values.data !== undefined) options.data = readDataFile(values.data);
  if (values.packages !== undefined) {
    checkFolder(values.packages, 'the package store');
    if (!existsSync(path.join(values.packages, 'node_modules'))) {
      throw new Error(`cannot use the package store ${values.packages}: it has no node_modules folder`);
    }
    options.packages = values.packages;
  }
  if (values.visualizer !== undefined) checkWritable(values.visualizer, 'the visualizer\'s HTML');
  return { options, visualizerFile: values.visualizer };
}

async function main() {
  let command;
  try {
    command = readOptions(process.argv.slice(2));
  } catch (error) {
    console.error(`${error.message}\n${USAGE}`);
    return 2;
  }
  if (command === null) {
    console.log(USAGE);
    return 0;
  }
  const { options, visualizerFile } = command;
  console.log(`running ${options.file} (${options.phase}${options.mode === MODES[0] ? '' : `, ${options.mode} mode`})`);
  const interrupt = interruptController();
  try {
    const run = await runScript({ ...options, signal: interrupt.signal });
    if (interrupt.signal.aborted) return endBy(interrupt.signal.reason);
    const html = run.result?.visualizerOutput?.html;
    if (visualizerFile !== undefined && html !== undefined) writeFileSync(visualizerFile, html);
    process.stdout.write(formatReport({ ...run, visualizerFile: html === undefined ? undefined : visualizerFile }));
    return runSucceeded(run) ? 0 : 1;
  } catch (error) {
    if (interrupt.signal.aborted) return endBy(interrupt.signal.reason);
    console.error(error.message);
    return 2;
  }
}

process.exitCode = await main();
