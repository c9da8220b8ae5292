// What the rest of the realm's scripts share: the realm's operations, the
// hooks that the runtime calls, captured built-ins and the error reporting
// path.
import { op_continuation_data, op_enqueue_microtask, op_fail, op_print, op_set_continuation_data } from "ext:core/ops";
import { hooks, setHook } from "ext:core/hooks";
import { ArrayPrototypePush, StringCtor } from "./primordials.js";

// The hooks the runtime calls, by the names it declares; each file that
// serves one sets it with setHook.
export { hooks, setHook };

const { defineProperty } = Object;
const { apply } = Reflect;

// A global as the web platform defines them: writable, configurable, not
// enumerable.
export function defineGlobal(name, value) {
  defineProperty(globalThis, name, { value, writable: true, configurable: true, enumerable: false });
}

// Boot steps run at every session start, in registration order.
const bootSteps = [];
export function onBoot(step) {
  ArrayPrototypePush(bootSteps, step);
}
setHook("boot", (info) => {
  for (const step of bootSteps) step(info);
});

// The console's printer, set by console.js.
let describe = (value) => StringCtor(value);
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
setHook("reportError", (error) => {
  // An error raised while an error is being reported is printed only, so a
  // failing listener cannot report itself without end.
  if (reporting) {
    op_print(`Uncaught ${describeValue(error)}`);
    return true;
  }
  reporting = true;
  try {
    if (errorHandler(error)) return true;
  } finally {
    reporting = false;
  }
  op_print(`Uncaught ${describeValue(error)}`);
  return false;
});

// Reports an error that no caller can receive; an unhandled one ends the
// loop.
export function reportUncaught(error) {
  if (!hooks.reportError(error)) op_fail(`Uncaught ${describeValue(error)}`);
}

// Calls `callback` with `args` under the engine's continuation data
// `continuation` (what the code that scheduled it had: the engine hands it
// on only to promise jobs), then puts back what was set before.
export function callWithContinuation(continuation, callback, args) {
  const previous = op_continuation_data();
  op_set_continuation_data(continuation);
  try {
    return apply(callback, undefined, args);
  } finally {
    op_set_continuation_data(previous);
  }
}

function callReporting(callback) {
  try {
    callback();
  } catch (error) {
    reportUncaught(error);
  }
}

// Runs with the continuation data of the code that queued it.
export function enqueueMicrotask(callback) {
  const continuation = op_continuation_data();
  op_enqueue_microtask(() => callWithContinuation(continuation, callReporting, [callback]));
}
