// What the rest of the realm's scripts share: the realm's operations, the
// hooks that the runtime calls, captured built-ins and the error reporting
// path.
import * as ops from "ext:core/ops";

export const native = Object.freeze({
  __proto__: null,
  print: ops.op_print,
  encode: ops.op_encode,
  encodeInto: ops.op_encode_into,
  decode: ops.op_decode,
  base64Decode: ops.op_base64_decode,
  base64Encode: ops.op_base64_encode,
  atob: ops.op_atob,
  btoa: ops.op_btoa,
  parseUrl: ops.op_parse_url,
  clone: ops.op_clone,
  randomFill: ops.op_random_fill,
  digest: ops.op_digest,
  hmac: ops.op_hmac,
  hmacChain: ops.op_hmac_chain,
  hrtime: ops.op_hrtime,
  enqueueMicrotask: ops.op_enqueue_microtask,
  runMicrotasks: ops.op_run_microtasks,
  armTimer: ops.op_arm_timer,
  armImmediate: ops.op_arm_immediate,
  fail: ops.op_fail,
  hasPermission: ops.op_has_permission,
  readModule: ops.op_read_module,
  statModule: ops.op_stat_module,
  compileFunction: ops.op_compile_function,
});

// Called by the runtime, which takes each of them once at boot: boot,
// onTimer, onImmediate, onRejection, reportError, loadBuiltin.
export const hooks = Object.create(null);

const { defineProperty } = Object;

// A global as the web platform defines them: writable, configurable, not
// enumerable.
export function defineGlobal(name, value) {
  defineProperty(globalThis, name, { value, writable: true, configurable: true, enumerable: false });
}

// Boot steps run at every session start, in registration order.
const bootSteps = [];
export function onBoot(step) {
  bootSteps.push(step);
}
hooks.boot = (info) => {
  for (const step of bootSteps) step(info);
};

// The console's printer, set by console.js.
let describe = (value) => String(value);
export function setDescriber(fn) {
  describe = fn;
}
export function describeValue(value) {
  try {
    return describe(value);
  } catch {
    return "<value that cannot be shown>";
  }
}

// Where uncaught errors go: set by events.js (the global "error" event).
let errorHandler = () => false;
export function setErrorHandler(fn) {
  errorHandler = fn;
}
let reporting = false;
hooks.reportError = (error) => {
  // An error raised while an error is being reported is printed only, so a
  // failing listener cannot report itself without end.
  if (reporting) {
    native.print(`Uncaught ${describeValue(error)}`);
    return true;
  }
  reporting = true;
  try {
    if (errorHandler(error)) return true;
  } finally {
    reporting = false;
  }
  native.print(`Uncaught ${describeValue(error)}`);
  return false;
};

// Reports an error that no caller can receive; an unhandled one ends the
// loop.
export function reportUncaught(error) {
  if (!hooks.reportError(error)) native.fail(`Uncaught ${describeValue(error)}`);
}

export function enqueueMicrotask(callback) {
  native.enqueueMicrotask(() => {
    try {
      callback();
    } catch (error) {
      reportUncaught(error);
    }
  });
}
