// The realm's built-in modules, by name and under "node:": each is evaluated
// on first use, without any Node environment. In developer mode the names
// the realm lacks, and "process", are Node's own.
import { defineGlobal, setHook, onBoot } from "./core.js";
import { loadNodeModule } from "./node-environment.js";
import {
  ObjectCreate,
  ObjectDefineProperty,
  StringCtor,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
} from "./primordials.js";
import { op_create_worker } from "ext:core/ops";
import { nodeModuleLoaders as loaders } from "ext:runtime/node-modules";

// Node's worker threads exist only in developer mode, and refuse.
const workerThreads = {
  Worker: class Worker {
    constructor() {
      op_create_worker();
    }
  },
  isMainThread: true,
  parentPort: null,
  workerData: null,
  threadId: 0,
};

let developer = false;
onBoot((info) => {
  developer = info.mode === "developer";
  // Node's process, made when a script first reads the global.
  if (developer) {
    ObjectDefineProperty(globalThis, "process", {
      __proto__: null,
      get() {
        const process = loadBuiltin("process");
        defineGlobal("process", process);
        return process;
      },
      set(value) {
        defineGlobal("process", value);
      },
      enumerable: false,
      configurable: true,
    });
  }
});

// The names of Node's built-in modules, without "node:", as require and
// node:module know them in both modes; the realm itself has the safe ones.
export const builtinModuleNames = Object.freeze([
  "assert", "assert/strict", "async_hooks", "buffer", "child_process", "cluster", "console", "constants", "crypto",
  "dgram", "diagnostics_channel", "dns", "dns/promises", "domain", "events", "fs", "fs/promises", "http", "http2",
  "https", "inspector", "module", "net", "os", "path", "path/posix", "path/win32", "perf_hooks", "process", "punycode",
  "querystring", "readline", "readline/promises", "repl", "stream", "stream/consumers", "stream/promises",
  "stream/web", "string_decoder", "sys", "timers", "timers/promises", "tls", "trace_events", "tty", "url", "util",
  "util/types", "v8", "vm", "wasi", "worker_threads", "zlib",
]);

const nodeNames = ObjectCreate(null);
for (const name of builtinModuleNames) nodeNames[name] = true;

// Loads a built-in module by name ("events" or "node:events"); undefined
// when the realm has none of that name.
export function loadBuiltin(specifier) {
  const text = StringCtor(specifier);
  const name = StringPrototypeStartsWith(text, "node:") ? StringPrototypeSlice(text, 5) : text;
  if (developer && nodeNames[name] === true) {
    if (name === "worker_threads") return workerThreads;
    if (name === "process" || loaders[name] === undefined) return loadNodeModule(name);
  }
  const load = loaders[name];
  if (load === undefined) return undefined;
  // The process module is an ES module whose default export is the object.
  return name === "process" ? load().default : load();
}

// The module map asks for a built-in by name; undefined refuses it.
setHook("loadBuiltin", (name) => loadBuiltin(name));
