// The runtime's module map and require over a loader that serves a folder:
// source-text modules with static and dynamic imports, synthetic built-ins
// and JSON, and CommonJS with referrer-relative resolution and cycles.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { asyncJson, runRealm } from "./run.mjs";

const root = mkdtempSync(join(tmpdir(), "zv-modules-"));
const files = {
  "esm/main.mjs": `
    import { a, fromB } from "./a.mjs";
    import data from "../data.json";
    import { EventEmitter } from "node:events";
    import events from "events";
    export const seen = { a, fromB, data, url: import.meta.url, sameBuiltin: events.EventEmitter === EventEmitter };`,
  "esm/a.mjs": `import { b } from "./b.mjs"; export const a = "a"; export const fromB = b();`,
  // A cycle: b reads a's binding only when called, after a has run.
  "esm/b.mjs": `import { a } from "./a.mjs"; export const b = () => typeof a;`,
  "esm/waits.mjs": `export const value = await Promise.resolve("after await");`,
  "esm/throws.mjs": `throw new RangeError("thrown while evaluating");`,
  "esm/broken.mjs": `export const = 1;`,
  "data.json": `{ "answer": 42 }`,
  "cjs/index.js": `
    const a = require("./a.js");
    module.exports = { a, b: require("./sub/b.js"), data: require("../data.json"), file: __filename, dir: __dirname,
                       events: typeof require("events").EventEmitter, self: this === module.exports };`,
  "cjs/a.js": `exports.loading = true; const b = require("./sub/b.js"); exports.bSawA = b.sawA; exports.loading = false;`,
  "cjs/sub/b.js": `exports.sawA = require("../a.js").loading;`,
  "cjs/throws.js": `globalThis.throwsRan = (globalThis.throwsRan ?? 0) + 1; throw new Error("cjs failed");`,
  "cjs/dir/package.json": `{ "main": "lib/entry" }`,
  "cjs/dir/lib/entry.js": `module.exports = "main of a folder";`,
  "cjs/node_modules/plain/index.js": `module.exports = "index of a package";`,
  "cjs/node_modules/@scope/mapped/package.json":
    `{ "name": "@scope/mapped", "exports": { ".": { "import": "./esm.js", "require": "./cjs.js" }, "./feature": "./feature.js" } }`,
  "cjs/node_modules/@scope/mapped/cjs.js": `module.exports = "require condition";`,
  "cjs/node_modules/@scope/mapped/feature.js": `module.exports = "subpath export";`,
  "cjs/node_modules/@scope/mapped/hidden.js": `module.exports = "not exported";`,
  "package.json": `{ "imports": { "#internal": "./cjs/sub/b.js" } }`,
  "cjs/native.node": `binary`,
};
for (const [name, text] of Object.entries(files)) {
  mkdirSync(join(root, dirname(name)), { recursive: true });
  writeFileSync(join(root, name), text);
}
const inRealm = async (body) => {
  const r = await runRealm(asyncJson(body), { args: ["--modules", root] });
  assert.equal(r.outcome, "settled", r.error ?? r.stderr);
  return r.value;
};

test("import() loads a graph of source-text modules, built-ins and JSON once per URL", async () => {
  const v = await inRealm(`
    const ns = await import("file:///esm/main.mjs");
    const again = await import("/esm/main.mjs");
    return { seen: ns.seen, same: ns === again, waited: (await import("/esm/waits.mjs")).value };`);
  assert.deepEqual(v, {
    seen: { a: "a", fromB: "string", data: { answer: 42 }, url: "file:///esm/main.mjs", sameBuiltin: true },
    same: true,
    waited: "after await",
  });
});

test("import() rejects with the loader's, the compiler's or the module's own error", async () => {
  const v = await inRealm(`
    const out = {};
    for (const s of ["/esm/missing.mjs", "/esm/broken.mjs", "/esm/throws.mjs", "/esm/throws.mjs", "node:fs", "data:,1"]) {
      try { await import(s); out[s] = "loaded"; } catch (e) { (out[s] ??= []).push(e.name + ": " + e.message); }
    }
    return out;`);
  assert.deepEqual(v["/esm/missing.mjs"], ['Error: Cannot find module "file:///esm/missing.mjs"']);
  assert.match(v["/esm/broken.mjs"][0], /^SyntaxError: /);
  // A module that threw stays failed: a second import gets the same error.
  assert.deepEqual(v["/esm/throws.mjs"], ["RangeError: thrown while evaluating", "RangeError: thrown while evaluating"]);
  assert.deepEqual(v["node:fs"], ['TypeError: Cannot load module "node:fs"']);
  assert.deepEqual(v["data:,1"], ['TypeError: Cannot load module "data:,1"']);
});

test("require resolves against the requiring file, caches by file name and sees partial exports in a cycle", async () => {
  const v = await inRealm(`
    const require = __testOps.createRequire("file:///cjs/main.js");
    const first = require("./index.js");
    const failures = [];
    for (let i = 0; i < 2; i++) { try { require("./throws.js"); } catch (e) { failures.push(e.message); } }
    return { first, same: require("./index.js") === first, cached: Object.keys(require.cache).sort(),
             failures, runs: globalThis.throwsRan, resolved: require.resolve("../data.json") };`);
  assert.deepEqual(v.first, {
    a: { loading: false, bSawA: true },
    b: { sawA: true },
    data: { answer: 42 },
    file: "/cjs/index.js",
    dir: "/cjs",
    events: "function",
    self: true,
  });
  assert.equal(v.same, true);
  assert.deepEqual(v.cached, ["/cjs/a.js", "/cjs/index.js", "/cjs/sub/b.js", "/data.json"]);
  // A file that threw is not cached: the next require runs it again.
  assert.deepEqual(v.failures, ["cjs failed", "cjs failed"]);
  assert.equal(v.runs, 2);
  assert.equal(v.resolved, "/data.json");
});

test("require finds folders, packages, export maps and package imports the way Node does", async () => {
  const v = await inRealm(`
    const require = __testOps.createRequire("/cjs/main.js");
    const out = {};
    for (const id of ["./dir", "plain", "@scope/mapped", "@scope/mapped/feature", "@scope/mapped/hidden.js", "#internal",
                      "./native.node", "missing", "node:events"]) {
      try { const m = require(id); out[id] = typeof m === "string" ? m : typeof m === "object" ? "object" : typeof m; }
      catch (e) { out[id] = e.message; }
    }
    return out;`);
  assert.deepEqual(v, {
    "./dir": "main of a folder",
    plain: "index of a package",
    "@scope/mapped": "require condition",
    "@scope/mapped/feature": "subpath export",
    "@scope/mapped/hidden.js": 'Missing "./hidden.js" specifier in "@scope/mapped" package',
    "#internal": "object",
    "./native.node": "Cannot load '/cjs/native.node': native addons are not available in scripts",
    missing: "Cannot find module 'missing' from '/cjs'",
    "node:events": "function",
  });
});
