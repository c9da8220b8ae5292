// The benchmarks' command line: options that each take a whole number of at
// least 1, and with `args` that many plain arguments (as `counts.args`). A bad
// one prints the message and the usage and exits with status 2.
import { parseArgs } from 'node:util';

export function readCounts(usage, defaults, { args = 0 } = {}) {
  try {
    const options = {};
    for (const [name, value] of Object.entries(defaults)) options[name] = { type: 'string', default: String(value) };
    const { values, positionals } = parseArgs({ options, allowPositionals: args > 0 });
    if (positionals.length !== args) throw new Error(`${args} argument(s) expected, not ${positionals.length}`);
    const counts = {};
    for (const [name, text] of Object.entries(values)) {
      const n = Number(text);
      if (!Number.isInteger(n) || n < 1) throw new Error(`--${name} takes a whole number of at least 1, not ${text}`);
      counts[name] = n;
    }
    if (args > 0) counts.args = positionals;
    return counts;
  } catch (error) {
    console.error(`${error.message}\n${usage}`);
    process.exit(2);
  }
}
