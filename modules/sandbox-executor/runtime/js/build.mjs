// Bundles the realm's runtime scripts and an extension's entry module into
// one function body for the snapshot tool: (natives, ops) => hooks.
// Usage: node build.mjs --out <file> [--entry <entry module>]
import { build } from "esbuild";
import { existsSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const executorJs = resolve(here, "../../executor/js");
const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const out = option("--out");
const entry = option("--entry");
if (!out) throw new Error("--out is required");

// The realm's Node-compatible modules, by every name they are asked for.
const nodeModules = new Set([
  "assert", "buffer", "crypto", "events", "path", "process", "punycode", "querystring",
  "stream", "string_decoder", "timers", "url", "util", "zlib",
]);

const resolver = {
  name: "realm-modules",
  setup(b) {
    b.onResolve({ filter: /^ext:/ }, (a) => {
      const spec = a.path.slice(4);
      if (spec === "core/ops") return { path: join(here, "core/ops.js") };
      if (spec.startsWith("runtime/")) return { path: join(here, spec.slice(8) + ".js") };
      if (spec === "zv_executor/transport") return { path: join(executorJs, "transport/index.js") };
      if (spec === "zv_executor/guest.js") return { path: join(executorJs, "guest/index.js") };
      return { errors: [{ text: `unknown internal module ${a.path}` }] };
    });
    // Bare Node built-in names inside packages go to the realm's own modules.
    b.onResolve({ filter: /^(node:)?[a-z_]+\/?$/ }, (a) => {
      const name = a.path.replace(/^node:/, "").replace(/\/$/, "");
      if (a.path.endsWith("/") && !a.path.startsWith("node:")) {
        if (name === "process") return { path: join(here, "node/process.js") };
        return undefined;
      }
      if (!nodeModules.has(name)) return undefined;
      return { path: join(here, existsSync(join(here, `node/${name}.cjs`)) ? `node/${name}.cjs` : `node/${name}.js`) };
    });
  },
};

const root = [`export { hooks as default } from ${JSON.stringify(join(here, "realm.js"))};`];
if (entry) root.push(`import ${JSON.stringify(resolve(entry))};`);

const result = await build({
  stdin: { contents: root.join("\n"), resolveDir: here, sourcefile: "realm-root.js" },
  bundle: true,
  write: false,
  format: "iife",
  globalName: "__zvRealm",
  platform: "neutral",
  mainFields: ["browser", "module", "main"],
  conditions: ["browser", "import", "default"],
  target: "es2022",
  charset: "ascii",
  minify: true,
  keepNames: true,
  legalComments: "none",
  define: { global: "globalThis" },
  plugins: [resolver],
  logLevel: "warning",
});
let text = result.outputFiles[0].text;
// One non-ASCII character would make the engine keep the whole script as
// two-byte text; esbuild leaves regular-expression literals alone.
text = text.replace(/[^\x00-\x7f]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
// Strict code throughout: a script's Error.prepareStackTrace then gets neither
// the function nor the receiver of any internal frame.
writeFileSync(out, `"use strict";\n${text}\nreturn __zvRealm.default;\n//# sourceURL=ext:runtime/bundle.js\n`);
if (!existsSync(out)) process.exit(1);
