// Runs the scripting API's node:test files inside a real session realm: each
// file is bundled the way the realm bundle is built, with node:test and
// node:assert/strict replaced by shims that work there and the realm's native
// codecs handed to the bundle's own captured built-ins, and run by the
// test-only realm runner of the build.
import { build } from 'esbuild';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { REALM_BUNDLE_OPTIONS, escapeNonAscii } from '../../../runtime/js/realm-bundle.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../../../../..');
// The folders whose node:test files also run in the realm.
const testFolders = ['api', 'guest'];
export const realmRunner = join(process.env.ZV_BUILD_DIR ?? join(root, 'build'),
  'modules/sandbox-executor/runtime/tests/zv_realm_run');

const SHIMS = { 'node:test': 'node-test.js', 'node:assert/strict': 'assert-strict.js' };

const shims = {
  name: 'realm-test-shims',
  setup(b) {
    b.onResolve({ filter: /^node:(test|assert\/strict)$/ }, (a) => ({ path: join(here, 'realm-shims', SHIMS[a.path]) }));
  },
};

/** The test files to run in the realm, as paths below this folder ("api/cookie.test.mjs"). */
export function realmTestFiles() {
  return testFolders
    .filter((folder) => existsSync(join(here, folder)))
    .flatMap((folder) => readdirSync(join(here, folder)).filter((n) => n.endsWith('.test.mjs')).map((n) => `${folder}/${n}`))
    .sort();
}

/** A classic script that runs one test file and completes with the JSON text of its results. */
export async function bundleTestFile(file) {
  const entry = [
    `import ${JSON.stringify(join(here, 'realm-shims/codecs.js'))};`,
    `import { runQueuedTests } from ${JSON.stringify(join(here, 'realm-shims/node-test.js'))};`,
    `import ${JSON.stringify(file)};`,
    'export default runQueuedTests();',
  ].join('\n');
  // The options of the realm bundle, so that the modules meet the same transforms there.
  const result = await build({
    ...REALM_BUNDLE_OPTIONS,
    stdin: { contents: entry, resolveDir: here, sourcefile: `${basename(file)}-realm.js` },
    globalName: '__zvApiTests',
    plugins: [shims],
    logLevel: 'silent',
  });
  let text = escapeNonAscii(result.outputFiles[0].text);
  // keepNames names functions as they are made, with a descriptor that would
  // inherit "get" or "set" planted on Object.prototype by a script; it gets
  // no prototype, as the realm bundle's helper must.
  const helper = '__defProp(target, "name", { value, configurable: true })';
  if (!text.includes(helper) && text.includes('__name(')) throw new Error('esbuild names functions with a helper the harness does not know');
  text = text.replace(helper, '__defProp(target, "name", { __proto__: null, value, configurable: true })');
  return `"use strict";\n${text}\n__zvApiTests.default;\n`;
}

const scratch = mkdtempSync(join(tmpdir(), 'zv-api-realm-'));

function runScript(path) {
  return new Promise((resolvePromise, reject) => {
    execFile(realmRunner, [path], { timeout: 120_000, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      if (error) reject(Object.assign(error, { stderr }));
      else resolvePromise({ stdout, stderr });
    });
  });
}

/**
 * Bundles and runs one API test file in a session realm. Gives
 * {outcome, results: [{name, ok, error?}], error?, stderr}; `results` is empty
 * when the file did not get to run its tests.
 */
export async function runTestFileInRealm(name) {
  const path = join(scratch, `${name.replace('/', '-')}.js`);
  writeFileSync(path, await bundleTestFile(join(here, name)));
  const { stdout, stderr } = await runScript(path);
  let line;
  try {
    line = JSON.parse(stdout);
  } catch {
    throw new Error(`the realm runner printed ${JSON.stringify(stdout)}; stderr ${stderr}`);
  }
  const results = line.outcome === 'settled' ? JSON.parse(line.value) : [];
  return { outcome: line.outcome, results, error: line.error, stderr };
}
