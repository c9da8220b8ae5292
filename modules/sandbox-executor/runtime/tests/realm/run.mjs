// Runs a script in a session booted by the test-only realm runner.
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// The build folder mirrors the source tree; the project root holds package.json.
const tests = resolve(dirname(fileURLToPath(import.meta.url)), "..");
let root = tests;
while (!existsSync(join(root, "package.json"))) root = dirname(root);
const build = process.env.ZV_BUILD_DIR ?? join(root, "build");
export const runner = join(build, relative(root, tests), "zv_realm_run");
const dir = mkdtempSync(join(tmpdir(), "zv-realm-"));
let n = 0;

// Returns {reason, outcome, value?, error?, stderr}; `value` is parsed JSON
// when the script's result is a JSON text.
export function runRealm(source, { args = [], name = `script-${++n}.js` } = {}) {
  const file = join(dir, name);
  writeFileSync(file, source);
  return new Promise((resolvePromise, reject) => {
    execFile(runner, [...args, file], { timeout: 60_000, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      if (error) return reject(Object.assign(error, { stdout, stderr }));
      try {
        const result = JSON.parse(stdout);
        if (typeof result.value === "string") {
          try { result.value = JSON.parse(result.value); } catch { /* plain text */ }
        }
        resolvePromise({ ...result, stderr });
      } catch (e) {
        reject(new Error(`runner printed ${JSON.stringify(stdout)}; stderr ${stderr}`, { cause: e }));
      }
    });
  });
}

// Wraps an async function body so that its result comes back as JSON.
export const asyncJson = (body) => `(async () => { ${body} })().then((v) => JSON.stringify(v));`;
