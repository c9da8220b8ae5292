// Prints the cost of each built-in library: its loader's first call (compile
// and evaluate) and second call, in ms, each library in a fresh process so no
// library profits from another's shared modules; then Sugar's evaluation.
// Usage: node bench.mjs [--bundle <generated file>] [--runs <n>]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { parseArgs } from "node:util";

const self = fileURLToPath(import.meta.url);
const options = parseArgs({
  options: { bundle: { type: "string" }, runs: { type: "string", default: "5" }, child: { type: "string" } },
}).values;

if (options.child !== undefined) {
  const id = options.child;
  const bundle = await import(pathToFileURL(options.bundle).href);
  const loaders = bundle.loadBuiltIns(createRequire(self), process, Buffer, globalThis, setImmediate, clearImmediate);
  const timed = (fn) => {
    const start = performance.now();
    fn();
    return performance.now() - start;
  };
  const figures = id === "sugar"
    ? [timed(() => bundle.evaluateSugar.call(globalThis)), 0]
    : [timed(() => loaders[id]()), timed(() => loaders[id]())];
  process.stdout.write(JSON.stringify(figures));
  process.exit(0);
}

const runs = Number(options.runs);
let bundleFile = options.bundle;
let scratch;
if (bundleFile === undefined) {
  scratch = mkdtempSync(join(tmpdir(), "zv-builtins-bench-"));
  bundleFile = join(scratch, "builtins.mjs");
  execFileSync(process.execPath, [join(dirname(self), "build.mjs"), "--out", bundleFile], { stdio: "inherit" });
}

const ids = [
  "moment", "xml2js", "uuid", "csv-parse/lib/sync", "cheerio", "crypto-js",
  "chai", "ajv", "lodash", "handlebars", "tv4", "backbone", "sugar",
];
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`bundle ${bundleFile}: ${statSync(bundleFile).size} bytes; median of ${runs} fresh processes`);
console.log(`${"library".padEnd(20)}${"first ms".padStart(10)}${"second ms".padStart(11)}`);
for (const id of ids) {
  const first = [];
  const second = [];
  for (let i = 0; i < runs; i++) {
    const out = execFileSync(process.execPath, [self, "--child", id, "--bundle", bundleFile], { encoding: "utf8" });
    const [a, b] = JSON.parse(out);
    first.push(a);
    second.push(b);
  }
  const shown = id === "sugar" ? "sugar (evaluate)" : id;
  console.log(`${shown.padEnd(20)}${median(first).toFixed(2).padStart(10)}${median(second).toFixed(3).padStart(11)}`);
}
if (scratch) rmSync(scratch, { recursive: true, force: true });
