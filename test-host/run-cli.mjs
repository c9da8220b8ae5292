#!/usr/bin/env node
// Runs a script through a real zv-executor session and prints what the host
// would show. Without a script it runs examples/example.js.
//
//   node test-host/run-cli.mjs [SCRIPT] [--phase pre-request|post-response|on-message]
//                              [--response FILE] [--message TEXT]... [--visualizer FILE]
//
// Exit status: 0 when the run went through, 1 when the script failed, a test
// failed, the sandbox stopped or the session ended without a result (past its
// budget, out of memory), 2 when the command could not run.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { formatReport, runSucceeded } from './report.mjs';
import { PHASES, checkRunOptions, readResponseFile, runScript } from './run-script.mjs';

const EXAMPLE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'examples', 'example.js');
const USAGE = `usage: scripts/run.sh [SCRIPT] [--phase ${PHASES.join('|')}] [--response FILE] [--message TEXT]... [--visualizer FILE]`;

async function main() {
  let options;
  let visualizerFile;
  try {
    const { values, positionals } = parseArgs({
      allowPositionals: true,
      options: {
        phase: { type: 'string', default: 'pre-request' },
        response: { type: 'string' },
        message: { type: 'string', multiple: true },
        visualizer: { type: 'string' },
      },
    });
    if (positionals.length > 1) throw new Error('one script at a time');
    options = { file: positionals[0] ?? EXAMPLE, phase: values.phase, messages: values.message };
    checkRunOptions({ ...options, response: values.response });
    if (values.response !== undefined) options.response = readResponseFile(values.response);
    visualizerFile = values.visualizer;
  } catch (error) {
    console.error(`${error.message}\n${USAGE}`);
    return 2;
  }
  console.log(`running ${options.file} (${options.phase})`);
  try {
    const run = await runScript(options);
    const html = run.result?.visualizerOutput?.html;
    if (visualizerFile !== undefined && html !== undefined) writeFileSync(visualizerFile, html);
    process.stdout.write(formatReport({ ...run, visualizerFile: html === undefined ? undefined : visualizerFile }));
    return runSucceeded(run) ? 0 : 1;
  } catch (error) {
    console.error(error.message);
    return 2;
  }
}

process.exitCode = await main();
