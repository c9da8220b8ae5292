// Generates the built-in library bundle: one ES module, ASCII only, minified
// (whitespace and syntax; see REALM_MINIFY),
// exporting
//   loadBuiltIns(require, process, Buffer, global, setImmediate, clearImmediate)
//     -> loaders by library id (see loaders.cjs), and
//   evaluateSugar()  (call it with the global object as `this`).
// Evaluating the module only defines these two functions: no library runs
// until they are called, so the module can be evaluated into a snapshot.
// `--separate <id>=<file>` takes a library out of the module into a script
// of its own, whose completion value is a function of the same six
// parameters returning the library's exports; the module's loader of that id
// then asks the executor to run it (op_run_library), which compiles it once
// per process and lets later sessions take its compiled code from a cache
// instead of compiling the library's functions again.
// Usage: node build.mjs --out <file> [--depfile <file>] [--separate <id>=<file>]...
import { build, transform } from "esbuild";
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { REALM_MINIFY, escapeNonAscii, protectNaming } from "../../../runtime/js/realm-bundle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const { out, depfile, separate = [] } = parseArgs({
  options: { out: { type: "string" }, depfile: { type: "string" }, separate: { type: "string", multiple: true } },
}).values;
if (!out) throw new Error("--out is required");
// Library id (the loader's package) -> the file of its own script.
const separated = new Map(separate.map((pair) => {
  const at = pair.indexOf("=");
  if (at <= 0) throw new Error(`--separate wants <id>=<file>, not ${pair}`);
  return [pair.slice(0, at), pair.slice(at + 1)];
}));

const packageFile = createRequire(join(here, "loaders.cjs"));
// Pinned versions: deep paths into them are stable.
const uuidModule = join(dirname(packageFile.resolve("uuid/package.json")), "dist/cjs-browser/index.js");

const substitutes = {
  name: "built-in-substitutes",
  setup(b) {
    b.onResolve({ filter: /^undici$/ }, () => ({ path: join(here, "undici-stub.cjs") }));
    // backbone looks for jquery inside a try: it must not reach the packages
    // that a script installed in the store.
    b.onResolve({ filter: /^jquery$/ }, () => ({ path: "jquery", namespace: "missing" }));
    b.onLoad({ filter: /.*/, namespace: "missing" }, (a) => ({
      contents: `throw new Error(${JSON.stringify(`Cannot find module '${a.path}'`)});`,
      loader: "js",
    }));
    // uuid's browser build draws on the realm's web crypto; its Node build
    // would load the whole Node crypto module for sixteen random bytes.
    b.onResolve({ filter: /^uuid$/ }, () => ({ path: uuidModule }));
  },
};

const common = {
  keepNames: true,
  charset: "ascii",
  legalComments: "none",
  target: "es2022",
  logLevel: "warning",
};

const bundling = {
  ...common,
  ...REALM_MINIFY,
  bundle: true,
  write: false,
  metafile: true,
  format: "cjs",
  // Node's built-in modules stay require calls: the require passed in answers them.
  platform: "node",
  mainFields: ["main", "module"],
  conditions: ["require", "node", "default"],
};

// A separated library, as the loaders require it, becomes a call of the
// module's `separateLibrary`.
const separation = {
  name: "separate-libraries",
  setup(b) {
    b.onResolve({ filter: /.*/ }, (a) =>
      a.importer === join(here, "loaders.cjs") && separated.has(a.path) ? { path: a.path, namespace: "separated" } : undefined);
    b.onLoad({ filter: /.*/, namespace: "separated" }, (a) => ({
      contents: `module.exports = separateLibrary(${JSON.stringify(a.path)});`,
      loader: "js",
    }));
  },
};

const libraries = await build({
  ...bundling,
  entryPoints: [join(here, "loaders.cjs")],
  plugins: [substitutes, separation],
});

const sugarFile = packageFile.resolve("sugar");
const sugar = await transform(readFileSync(sugarFile, "utf8"), { ...common, minify: true, keepNames: false, loader: "js" });

// The module and exports of the loaders' entry; the six parameters shadow the
// realm's globals of the same names inside every library.
const PARAMETERS = "require,process,Buffer,global,setImmediate,clearImmediate";
const text = [
  ...(separated.size > 0 ? ['import { transportOps } from "ext:zv_executor/ops.js";'] : []),
  `export function loadBuiltIns(${PARAMETERS}){`,
  "var module={exports:{}},exports=module.exports;",
  ...(separated.size > 0 ? [`var separateLibrary=(id)=>transportOps.runLibrary(id,[${PARAMETERS}]);`] : []),
  libraries.outputFiles[0].text,
  "return module.exports}",
  // Sugar takes the realm from `this` or from `global`.
  "export function evaluateSugar(){var global=this;",
  sugar.code,
  "}",
  "",
].join("\n");

writeFileSync(out, escapeNonAscii(protectNaming(text)));

// Each separated library: strict, as the realm's bundle that held it is.
const separateInputs = [];
for (const [id, file] of separated) {
  const library = await build({
    ...bundling,
    stdin: { contents: `module.exports = require(${JSON.stringify(id)});`, resolveDir: here, sourcefile: `${id}.cjs` },
    plugins: [substitutes],
  });
  separateInputs.push(...Object.keys(library.metafile.inputs));
  const script = [
    '"use strict";',
    `(function(${PARAMETERS}){`,
    "var module={exports:{}},exports=module.exports;",
    library.outputFiles[0].text,
    "return module.exports})",
    "",
  ].join("\n");
  writeFileSync(file, escapeNonAscii(protectNaming(script)));
}

if (depfile) {
  const escape = (p) => p.replace(/ /g, "\\ ");
  const inputs = [...Object.keys(libraries.metafile.inputs), ...separateInputs].filter((p) => !p.includes(":"));
  const deps = [fileURLToPath(import.meta.url), fileURLToPath(new URL("../../../runtime/js/realm-bundle.mjs", import.meta.url)), sugarFile, ...inputs.map((p) => resolve(p))];
  writeFileSync(depfile, `${escape(resolve(out))}: ${deps.map(escape).join(" \\\n  ")}\n`);
}
