// Bundles the JavaScript of a runtime's extensions, as a snapshot tool's
// manifest lists them, into one function body for that tool:
// (ops) => ({ hooks, entries, sharedText }). Entry modules are evaluated in
// the order of the extensions; "ext:core/ops" exports every operation by name.
// Usage: node build.mjs --manifest <file> --out <file> [--depfile <file>]
//                       [--module <specifier>=<file>]...
import { build } from "esbuild";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { REALM_BUNDLE_OPTIONS, REALM_MINIFY, escapeNonAscii, protectNaming } from "./realm-bundle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const out = option("--out");
const manifestFile = option("--manifest");
const depfile = option("--depfile");
if (!out || !manifestFile) throw new Error("--manifest and --out are required");

const { extensions, hooks: hookNames } = JSON.parse(readFileSync(manifestFile, "utf8"));

// Specifier -> file; a specifier ending in "/" maps a whole folder.
const files = new Map();
const folders = [];
const seen = new Set();
for (const e of extensions) {
  for (const dep of e.deps) {
    if (!seen.has(dep)) throw new Error(`extension ${e.name} needs ${dep}, which does not come before it`);
  }
  seen.add(e.name);
  for (const [specifier, path] of Object.entries(e.modules)) {
    if (specifier.endsWith("/")) folders.push([specifier, path]);
    else files.set(specifier, path);
  }
}
args.forEach((a, i) => {
  if (a !== "--module") return;
  const [specifier, path] = args[i + 1].split(/=(.*)/s);
  files.set(specifier, resolve(path));
});
folders.sort((a, b) => b[0].length - a[0].length);

function fileOf(specifier) {
  if (files.has(specifier)) return files.get(specifier);
  for (const [prefix, dir] of folders) {
    if (!specifier.startsWith(prefix)) continue;
    const rest = specifier.slice(prefix.length);
    return join(dir, /\.[cm]?js$/.test(rest) ? rest : `${rest}.js`);
  }
  return undefined;
}

const opNames = extensions.flatMap((e) => e.ops);
const opsModule = [
  "/* global ops */",
  "const table = ops;",
  ...opNames.map((name) => `export const ${name} = table.${name};`),
  "export default table;",
].join("\n");

// "ext:core/ops/<extension>": one extension's own operations as a frozen
// table without a prototype, each under its name without "op_" in camel case
// (op_ring_bytes is ringBytes), so that an extension's JavaScript takes the
// list its C++ declares instead of writing it again.
const opsByExtension = new Map(extensions.map((e) => [e.name, e.ops]));
const camelCase = (name) => name.replace(/^op_/, "").replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
const extensionOpsModule = (names) => [
  `import { ${names.join(", ")} } from "ext:core/ops";`,
  `import { ObjectFreeze } from ${JSON.stringify(join(here, "primordials.js"))};`,
  `export default ObjectFreeze({ __proto__: null, ${names.map((n) => `${camelCase(n)}: ${n}`).join(", ")} });`,
].join("\n");

// The realm's Node-compatible modules are the files of node/, one a name;
// "ext:runtime/node-modules" gives each a loader that evaluates it on first use.
const nodeFiles = new Map(
  readdirSync(join(here, "node"))
    .filter((f) => /\.c?js$/.test(f))
    .sort()
    .map((f) => [f.replace(/\.c?js$/, ""), join(here, "node", f)]),
);
const nodeModulesModule = [
  "export const nodeModuleLoaders = Object.freeze({ __proto__: null,",
  ...[...nodeFiles].map(([name, file]) => `  ${JSON.stringify(name)}: () => require(${JSON.stringify(file)}),`),
  "});",
].join("\n");

// The hooks the runtime calls, by the names it declares: each file that
// serves one sets it once through setHook; a name the runtime does not
// declare, or one set twice, throws while the snapshot is built.
const hooksModule = [
  `export const hooks = Object.seal({ __proto__: null, ${hookNames.map((n) => `${JSON.stringify(n)}: undefined`).join(", ")} });`,
  "export function setHook(name, fn) {",
  "  if (!Object.prototype.hasOwnProperty.call(hooks, name)) throw new Error(`the runtime declares no hook ${name}`);",
  "  if (hooks[name] !== undefined) throw new Error(`the hook ${name} is set twice`);",
  "  hooks[name] = fn;",
  "}",
].join("\n");

const resolver = {
  name: "extension-modules",
  setup(b) {
    b.onResolve({ filter: /^ext:/ }, (a) => {
      if (a.path === "ext:core/ops") return { path: "ext:core/ops", namespace: "ops" };
      if (a.path.startsWith("ext:core/ops/")) {
        if (!opsByExtension.has(a.path.slice("ext:core/ops/".length))) return { errors: [{ text: `no extension is named by ${a.path}` }] };
        return { path: a.path, namespace: "extension-ops" };
      }
      if (a.path === "ext:core/hooks") return { path: a.path, namespace: "hooks" };
      if (a.path === "ext:runtime/node-modules") return { path: a.path, namespace: "node-modules" };
      const file = fileOf(a.path);
      if (file === undefined) return { errors: [{ text: `no extension provides ${a.path}` }] };
      return { path: file };
    });
    b.onLoad({ filter: /.*/, namespace: "ops" }, () => ({ contents: opsModule, loader: "js" }));
    b.onLoad({ filter: /.*/, namespace: "extension-ops" }, (a) => ({
      contents: extensionOpsModule(opsByExtension.get(a.path.slice("ext:core/ops/".length))),
      loader: "js",
      resolveDir: here,
    }));
    b.onLoad({ filter: /.*/, namespace: "hooks" }, () => ({ contents: hooksModule, loader: "js" }));
    b.onLoad({ filter: /.*/, namespace: "node-modules" }, () => ({ contents: nodeModulesModule, loader: "js", resolveDir: here }));
    // A dynamic import of a Node module stays one: the realm's module loader
    // answers it when it runs.
    b.onResolve({ filter: /^node:/ }, (a) => (a.kind === "dynamic-import" ? { path: a.path, external: true } : undefined));
    // Bare Node built-in names inside packages go to the realm's own modules.
    b.onResolve({ filter: /^(node:)?[a-z_]+\/?$/ }, (a) => {
      const name = a.path.replace(/^node:/, "").replace(/\/$/, "");
      if (a.path.endsWith("/") && !a.path.startsWith("node:")) {
        if (name === "process") return { path: join(here, "node/process.js") };
        return undefined;
      }
      return nodeFiles.has(name) ? { path: nodeFiles.get(name) } : undefined;
    });
  },
};

// Modules under the realm's URL that require big tables at their top but read
// them only when they map or check a host name: tr46's IDNA mapping table
// (about 9,000 small arrays) and its Unicode class expressions. Every session
// would deserialise them at boot; each such binding becomes a call that
// requires the table on first use instead (a module's require runs it once).
const DEFERRED_REQUIRES = [
  {
    file: /[\\/]node_modules[\\/]tr46[\\/]index\.js$/,
    bindings: { mappingTable: "./lib/mappingTable.json", regexes: "./lib/regexes.js" },
  },
];
const deferredRequires = {
  name: "deferred-requires",
  setup(b) {
    for (const { file, bindings } of DEFERRED_REQUIRES) {
      b.onLoad({ filter: file }, (a) => {
        let source = readFileSync(a.path, "utf8");
        for (const [binding, specifier] of Object.entries(bindings)) {
          const declaration = `const ${binding} = require(${JSON.stringify(specifier)});\n`;
          const use = new RegExp(`(?<![\\w$.])${binding}(?![\\w$])`, "g");
          const parts = source.split(declaration);
          if (parts.length !== 2 || !use.test(parts[1])) {
            return { errors: [{ text: `${a.path} does not require ${specifier} as this build expects` }] };
          }
          source = `${parts[0]}const ${binding}$deferred = () => require(${JSON.stringify(specifier)});\n` +
            parts[1].replace(use, `${binding}$deferred()`);
        }
        return { contents: source, loader: "js" };
      });
    }
  },
};

const withEntry = extensions.filter((e) => e.entry);
const root = [
  ...withEntry.map((e, i) => `import * as entry${i} from ${JSON.stringify(e.entry)};`),
  // Copies made once at build: a session reads data properties, not the
  // namespaces' getters, which it would compile first, and no lookup reaches
  // a prototype that a script could change.
  `export const entries = { __proto__: null, ${withEntry.map((e, i) => `${JSON.stringify(e.name)}: { __proto__: null, ...entry${i} }`).join(", ")} };`,
  `import { hooks } from "ext:core/hooks";`,
  // A hook that no file set fails the build, not a session that calls it.
  `for (const name of ${JSON.stringify(hookNames)}) if (typeof hooks[name] !== "function") throw new Error("the realm sets no hook " + name);`,
  `export { hooks };`,
  // Last, once every module has kept its shared texts.
  `import { finishSharedText } from "ext:runtime/shared-text.js";`,
  `export const sharedText = finishSharedText();`,
];

// The root module exists only as esbuild's standard input.
const ROOT_SOURCE = "realm-root.js";
const result = await build({
  ...REALM_BUNDLE_OPTIONS,
  stdin: { contents: root.join("\n"), resolveDir: here, sourcefile: ROOT_SOURCE },
  metafile: Boolean(depfile),
  globalName: "__zvRealm",
  ...REALM_MINIFY,
  plugins: [resolver, deferredRequires],
  logLevel: "warning",
});
const text = escapeNonAscii(protectNaming(result.outputFiles[0].text));
// Strict code throughout: a script's Error.prepareStackTrace then gets neither
// the function nor the receiver of any internal frame.
writeFileSync(out, `"use strict";\n${text}\nreturn __zvRealm;\n//# sourceURL=ext:runtime/bundle.js\n`);
if (depfile) {
  const escape = (p) => p.replace(/ /g, "\\ ");
  // Inputs are relative to the working folder; generated ones are not files.
  // A dependency that is not a file would make the bundle and the snapshot
  // out of date at every build.
  const inputs = Object.keys(result.metafile.inputs)
    .filter((p) => !p.includes(":") && !p.startsWith("<"))
    .map((p) => resolve(p))
    .filter((p) => p !== join(here, ROOT_SOURCE));
  const deps = [resolve(manifestFile), ...inputs].map(escape);
  writeFileSync(depfile, `${escape(resolve(out))}: ${deps.join(" \\\n  ")}\n`);
}
if (!existsSync(out)) process.exit(1);
