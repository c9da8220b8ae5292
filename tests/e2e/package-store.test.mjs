// The package store's loader end to end: zv-executor with the transport test
// guest, started with --packages, where `require` comes from node:module and
// `import()` from the guest's own code (a script's place).
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, statSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { TestHost, executorPath } from '../../test-host/host.mjs';
import { openSession } from './script-session.mjs';

const transportExecutor = path.join(path.dirname(executorPath()), 'zv-executor-transport-test');

// A store and its neighbours: a sibling whose name extends the store's, a
// file outside, and a link from inside to outside.
function makeStore(t) {
  const dir = realpathSync(mkdtempSync(path.join(tmpdir(), 'zvstore-')));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const store = path.join(dir, 'store');
  const files = {
    'store/package.json': '{}',
    'store/node_modules/cjs-pkg/package.json': '{ "main": "main.js" }',
    'store/node_modules/cjs-pkg/main.js': 'module.exports = { kind: "cjs", esm: import("./esm.mjs") };',
    'store/node_modules/cjs-pkg/esm.mjs': 'import legacy from "./legacy.js"; import part from "./part.cjs"; export const value = [legacy, part];',
    'store/node_modules/cjs-pkg/legacy.js': 'module.exports = "legacy through the wrapper";',
    'store/node_modules/cjs-pkg/part.cjs': 'module.exports = "cjs file";',
    'store/node_modules/typed/package.json': '{ "type": "module", "repository": { "type": "git" } }',
    'store/node_modules/typed/index.js': 'module.exports = "not reached";',
    'store/node_modules/typed/loader.cjs': 'module.exports = import("./mod.js");',
    'store/node_modules/typed/mod.js': 'export const typed = "ES module by its package.json";',
    'store/node_modules/esm-user/package.json': '{ "exports": "./index.mjs" }',
    'store/node_modules/esm-user/index.mjs':
      'import dep from "dep-pkg"; import { EventEmitter } from "events"; export const value = [dep, typeof EventEmitter];',
    'store/node_modules/esm-loader/index.js': 'module.exports = import("esm-user");',
    'store/node_modules/dep-pkg/package.json': '{ "exports": { "import": "./esm.mjs", "require": "./cjs.js" } }',
    'store/node_modules/dep-pkg/esm.mjs': 'export default "import condition";',
    'store/node_modules/dep-pkg/cjs.js': 'module.exports = "require condition";',
    'store-evil/a.js': 'module.exports = "sibling";',
    'outside.js': 'module.exports = "outside";',
  };
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    writeFileSync(path.join(dir, name), text);
  }
  symlinkSync(path.join(dir, 'outside.js'), path.join(store, 'link.js'));
  return { dir, store };
}

async function startSession(t, options) {
  const host = await TestHost.listen();
  t.after(() => host.close());
  host.start({ options, executable: transportExecutor });
  await host.control();
  return host.session();
}

const probe = (dir) => `
  const { createRequire } = await import("node:module");
  const require = createRequire(ops.packagesDir() + "/package.json");
  const out = {};
  const attempt = async (name, fn) => { try { out[name] = await fn(); } catch (e) { out[name] = e.message; } };
  await attempt("cjs", () => require("cjs-pkg").kind);
  await attempt("esm", async () => (await require("cjs-pkg").esm).value);
  await attempt("typed", async () => (await require("typed/loader.cjs")).typed);
  await attempt("bare", async () => (await require("esm-loader")).value);
  await attempt("bareRequire", () => require("dep-pkg"));
  await attempt("link", () => require("./link.js"));
  await attempt("dots", () => require("../outside.js"));
  await attempt("sibling", () => require(${JSON.stringify(`${dir}/store-evil/a.js`)}));
  ops.refuseNodeImports({ "node:fs": "fs is refused here" });
  for (const s of ["node:fs", "node:events", "fs", "./x.js", ${JSON.stringify(`file://${dir}/store/node_modules/typed/mod.js`)}]) {
    await attempt(s, async () => typeof (await import(s)));
  }
  return out;`;

test('require and import stay inside the package store', async (t) => {
  const { dir, store } = makeStore(t);
  const session = await startSession(t, { '--packages': store });
  const answer = await session.call({ js: probe(dir) });
  assert.equal(answer.ok, true, answer.error);
  const refused = 'import() is not available to scripts; use require';
  assert.deepEqual(answer.value, {
    cjs: 'cjs',
    esm: ['legacy through the wrapper', 'cjs file'],
    typed: 'ES module by its package.json',
    bare: ['import condition', 'function'],
    bareRequire: 'require condition',
    link: 'require may only load from the package store',
    dots: 'require may only load from the package store',
    sibling: 'require may only load from the package store',
    'node:fs': 'fs is refused here',
    'node:events': 'object',
    fs: refused,
    './x.js': refused,
    [`file://${dir}/store/node_modules/typed/mod.js`]: refused,
  });
});

test('a store module that imports anything but a file of the store gets the store\'s refusal', async (t) => {
  const dir = realpathSync(mkdtempSync(path.join(tmpdir(), 'zvstore-')));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  writeFileSync(path.join(dir, 'package.json'), '{}');
  mkdirSync(path.join(dir, 'node_modules', 'importer'), { recursive: true });
  writeFileSync(path.join(dir, 'node_modules', 'importer', 'index.js'), 'module.exports = (specifier) => import(specifier);');
  const session = await openSession(t, { options: { '--packages': dir } });
  const specifiers = ['data:text/javascript,export default 1', 'https://example.com/x.js', 'file:///etc/passwd', 'node:events'];
  const script = `const load = require("importer");
for (const s of ${JSON.stringify(specifiers)}) {
  try { zv.test(s + " loaded " + typeof (await load(s)), () => {}); } catch (error) { zv.test(s + ": " + error.message, () => {}); }
}`;
  const { result } = await session.run({ script });
  assert.equal(result.error, undefined);
  assert.deepEqual(result.testResults.map((r) => r.name), [
    'data:text/javascript,export default 1: import may only load from the package store',
    'https://example.com/x.js: import may only load from the package store',
    'file:///etc/passwd: import may only load from the package store',
    'node:events loaded object',
  ]);
});

test('a store file whose text changed between scripts runs its new text, also at the same size and time', async (t) => {
  const dir = realpathSync(mkdtempSync(path.join(tmpdir(), 'zvstore-')));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  writeFileSync(path.join(dir, 'package.json'), '{}');
  const file = path.join(dir, 'node_modules', 'changing', 'index.js');
  mkdirSync(path.dirname(file), { recursive: true });
  const texts = ['module.exports = "first";', 'module.exports = "again";', 'module.exports = "first";', 'module.exports = "third";'];
  writeFileSync(file, texts[0]);
  const { atime, mtime } = statSync(file);
  const session = await openSession(t, { options: { '--packages': dir } });
  // Each script loads the store afresh; the file keeps its size and time.
  for (const text of texts) {
    writeFileSync(file, text);
    utimesSync(file, atime, mtime);
    const { result, logs } = await session.run({ script: 'console.log(require("changing"));' });
    assert.equal(result.error, undefined);
    assert.deepEqual(logs.map((log) => log.args), [[JSON.parse(text.slice(17, -1))]]);
  }
});
