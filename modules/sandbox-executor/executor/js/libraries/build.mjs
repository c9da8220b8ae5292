// Generates the built-in library bundle: one ES module, ASCII only, minified,
// exporting
//   loadBuiltIns(require, process, Buffer, global, setImmediate, clearImmediate)
//     -> loaders by library id (see loaders.cjs), and
//   evaluateSugar()  (call it with the global object as `this`).
// Evaluating the module only defines these two functions: no library runs
// until they are called, so the module can be evaluated into a snapshot.
// Usage: node build.mjs --out <file> [--depfile <file>]
import { build, transform } from "esbuild";
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { escapeNonAscii, protectMinifiedNaming } from "../../../runtime/js/realm-bundle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const { out, depfile } = parseArgs({ options: { out: { type: "string" }, depfile: { type: "string" } } }).values;
if (!out) throw new Error("--out is required");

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
  minify: true,
  keepNames: true,
  charset: "ascii",
  legalComments: "none",
  target: "es2022",
  logLevel: "warning",
};

const libraries = await build({
  ...common,
  entryPoints: [join(here, "loaders.cjs")],
  bundle: true,
  write: false,
  metafile: true,
  format: "cjs",
  // Node's built-in modules stay require calls: the require passed in answers them.
  platform: "node",
  mainFields: ["main", "module"],
  conditions: ["require", "node", "default"],
  plugins: [substitutes],
});

const sugarFile = packageFile.resolve("sugar");
const sugar = await transform(readFileSync(sugarFile, "utf8"), { ...common, keepNames: false, loader: "js" });

// The module and exports of the loaders' entry; the six parameters shadow the
// realm's globals of the same names inside every library.
const text = [
  "export function loadBuiltIns(require,process,Buffer,global,setImmediate,clearImmediate){",
  "var module={exports:{}},exports=module.exports;",
  libraries.outputFiles[0].text,
  "return module.exports}",
  // Sugar takes the realm from `this` or from `global`.
  "export function evaluateSugar(){var global=this;",
  sugar.code,
  "}",
  "",
].join("\n");

writeFileSync(out, escapeNonAscii(protectMinifiedNaming(text)));

if (depfile) {
  const escape = (p) => p.replace(/ /g, "\\ ");
  const inputs = Object.keys(libraries.metafile.inputs).filter((p) => !p.includes(":"));
  const deps = [fileURLToPath(import.meta.url), fileURLToPath(new URL("../../../runtime/js/realm-bundle.mjs", import.meta.url)), sugarFile, ...inputs.map((p) => resolve(p))];
  writeFileSync(depfile, `${escape(resolve(out))}: ${deps.map(escape).join(" \\\n  ")}\n`);
}
