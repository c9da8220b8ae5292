#!/usr/bin/env node
// Runs a script through a real zv-executor session and prints what the host
// would show. Without a script it runs examples/example.js.
//
//   node test-host/run-cli.mjs [SCRIPT] [--phase pre-request|post-response] [--response FILE]
//
// Exit status: 0 when the run went through, 1 when the script failed, a test
// failed or the sandbox stopped, 2 when the command could not run.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { formatReport, runSucceeded } from './report.mjs';
import { PHASES, checkRunOptions, readResponseFile, runScript } from './run-script.mjs';

const EXAMPLE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'examples', 'example.js');
const USAGE = `usage: scripts/run.sh [SCRIPT] [--phase ${PHASES.join('|')}] [--response FILE]`;

async function main() {
  let options;
  try {
    const { values, positionals } = parseArgs({
      allowPositionals: true,
      options: { phase: { type: 'string', default: 'pre-request' }, response: { type: 'string' } },
    });
    if (positionals.length > 1) throw new Error('one script at a time');
    const response = values.response === undefined ? undefined : readResponseFile(values.response);
    options = { file: positionals[0] ?? EXAMPLE, phase: values.phase, response };
    checkRunOptions(options);
  } catch (error) {
    console.error(`${error.message}\n${USAGE}`);
    return 2;
  }
  console.log(`running ${options.file} (${options.phase})`);
  try {
    const run = await runScript(options);
    process.stdout.write(formatReport(run));
    return runSucceeded(run) ? 0 : 1;
  } catch (error) {
    console.error(error.message);
    return 2;
  }
}

process.exitCode = await main();
