// The realm's `process`: no bindings, no file, network or process access.
// Its environment is empty in safe mode and the process environment in
// developer mode.
import { op_has_permission, op_hrtime, op_print } from "ext:core/ops";
import { enqueueMicrotask, onBoot } from "../core.js";
import { exit, getExitCode, setExitCode } from "../os.js";
import {
  ArrayIsArray,
  ErrorCtor,
  NumberCtor,
  ObjectCreate,
  ObjectDefineProperty,
  SymbolToStringTag,
  TypeErrorCtor,
} from "../primordials.js";

const noop = function () { return process; };

function hrtime(previous) {
  const ns = BigInt(Math.round(op_hrtime() * 1e6));
  let s = NumberCtor(ns / 1000000000n), n = NumberCtor(ns % 1000000000n);
  if (ArrayIsArray(previous)) {
    s -= previous[0];
    n -= previous[1];
    if (n < 0) { s--; n += 1e9; }
  }
  return [s, n];
}
hrtime.bigint = () => BigInt(Math.round(op_hrtime() * 1e6));

// Node's permission scopes by the kinds the host checks.
const permissionKinds = Object.assign(ObjectCreate(null), {
  fs: ["read", "write"],
  "fs.read": ["read"],
  "fs.write": ["write"],
  child: ["run"],
  worker: ["run"],
});

const process = {
  title: "zv",
  version: "v18.20.4",
  versions: {},
  arch: "x64",
  platform: "linux",
  release: { name: "node" },
  argv: [],
  execArgv: [],
  env: {},
  pid: 0,
  ppid: 0,
  browser: false,
  nextTick(callback, ...args) {
    if (typeof callback !== "function") throw new TypeErrorCtor('The "callback" argument must be of type function');
    enqueueMicrotask(() => callback(...args));
  },
  cwd: () => "/",
  chdir() { throw new ErrorCtor("process.chdir() is not available in scripts"); },
  umask: () => 0o22,
  uptime: () => op_hrtime() / 1000,
  hrtime,
  memoryUsage: () => ({ rss: 0, heapTotal: 0, heapUsed: 0, external: 0, arrayBuffers: 0 }),
  cpuUsage: () => ({ user: 0, system: 0 }),
  emitWarning(warning, type) {
    const text = warning instanceof ErrorCtor ? `${warning.name}: ${warning.message}` : `${type ?? "Warning"}: ${warning}`;
    op_print(`(zv) ${text}`);
  },
  exit(code) { return exit(code); },
  abort() { return exit(134); },
  kill() { throw new ErrorCtor("process.kill() is not available in scripts"); },
  on: noop, addListener: noop, once: noop, off: noop, removeListener: noop, removeAllListeners: noop,
  prependListener: noop, prependOnceListener: noop, emit: () => false,
  listeners: () => [], listenerCount: () => 0,
  permission: {
    has(scope, reference) {
      if (typeof scope !== "string") return false;
      const target = typeof reference === "string" ? reference : "";
      const kinds = permissionKinds[scope] ?? [scope];
      return kinds.every((kind) => op_has_permission(kind, target));
    },
  },
};
ObjectDefineProperty(process, "exitCode", {
  get: getExitCode, set: setExitCode, enumerable: true, configurable: true,
});
ObjectDefineProperty(process, SymbolToStringTag, { value: "process" });

// The host hands over the environment only where reading it is allowed.
onBoot((info) => {
  process.env = info.env ?? {};
});

export default process;
export { process };
