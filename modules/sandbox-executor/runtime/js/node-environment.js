// Developer mode's Node environment, made the first time the realm needs a
// Node module it does not have itself. From then on Node's process stands in
// for the realm's: its exit calls throw as the realm's do, errors that
// escape Node's callbacks reach the realm's listeners, and Node refuses
// workers as the realm does.
import { describeValue, hooks, reportUncaught } from "./core.js";
import realmProcess from "./node/process.js";
import { exit as realmExit } from "./os.js";
import { ObjectDefineProperty, ReflectApply, ReflectDeleteProperty } from "./primordials.js";
import { op_create_worker, op_fail, op_node_environment } from "ext:core/ops";

let node;
// Node's own list of its pending work, taken before any script sees its
// process, and the resources it already had when it was made (its standard
// output and error).
let activeResources;
let startingResources;

const define = (target, name, value) =>
  ObjectDefineProperty(target, name, { __proto__: null, value, writable: true, enumerable: false, configurable: true });

class Worker {
  constructor() {
    op_create_worker();
  }
}

function prepare(env) {
  const process = env.process;
  define(process, "exit", function exit(code) { return realmExit(code); });
  define(process, "reallyExit", function reallyExit(code) { return realmExit(code); });
  define(process, "abort", function abort() { return realmExit(134); });
  // A signal to the executor itself (its pid, its group, every process) would
  // end every session in it, as an exit would; other processes may be signalled.
  // The pid is read once, so a script's valueOf cannot change it after the test.
  const ownPid = process.pid;
  const guardKill = (signal) => function kill(pid, name) {
    const target = +pid;
    if (target === ownPid || target === 0 || target < 0) return realmProcess.kill();
    return ReflectApply(signal, process, [target, name]);
  };
  define(process, "kill", guardKill(process.kill));
  define(process, "_kill", guardKill(process._kill));
  ReflectDeleteProperty(process, "binding");
  // What the host grants, as the realm's process answered it before.
  define(process, "permission", realmProcess.permission);
  activeResources = process.getActiveResourcesInfo;
  // Node makes their handles on first use: made now, they count as Node's own.
  try {
    void process.stdout;
    void process.stderr;
  } catch {
    // a stream Node cannot make is no pending work either
  }
  startingResources = typeof activeResources === "function" ? resourceCounts(ReflectApply(activeResources, process, [])) : undefined;
  const on = process.on;
  ReflectApply(on, process, ["uncaughtException", (error) => reportUncaught(error)]);
  ReflectApply(on, process, ["unhandledRejection", (reason, promise) => {
    if (!hooks.onRejection(promise, reason)) op_fail(`Uncaught (in promise) ${describeValue(reason)}`);
  }]);
  define(env.load("worker_threads"), "Worker", Worker);
}

/** {process, load(name)} of the Node environment, made on the first call; undefined in safe mode. */
export function nodeEnvironment() {
  if (node === undefined) {
    const env = op_node_environment();
    if (env === undefined) return undefined;
    prepare(env);
    node = env;
  }
  return node;
}

// Resource name → how many, without a prototype.
function resourceCounts(names) {
  const counts = { __proto__: null };
  for (let i = 0; i < names.length; i++) counts[names[i]] = (counts[names[i]] ?? 0) + 1;
  return counts;
}

/**
 * Whether Node has work pending beyond what it started with (a file read, a
 * child process, a socket, one of its timers): its callbacks may still run.
 * False where there is no Node environment; true when Node cannot tell.
 */
export function nodeHasPendingWork() {
  if (node === undefined) return false;
  if (startingResources === undefined) return true;
  const counts = resourceCounts(ReflectApply(activeResources, node.process, []));
  for (const name in counts) if (counts[name] > (startingResources[name] ?? 0)) return true;
  return false;
}

/** A Node built-in module by its name without "node:"; undefined where there is no Node environment. */
export function loadNodeModule(name) {
  const env = nodeEnvironment();
  return env === undefined ? undefined : env.load(name);
}
