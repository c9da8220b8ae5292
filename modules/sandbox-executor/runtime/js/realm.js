// The realm every session boots: web platform APIs and Node-compatible
// globals, evaluated once when the snapshot is built.
import { defineGlobal, enqueueMicrotask, hooks, native, onBoot } from "./core.js";
import { setEventOrigin } from "./events.js";
import "./console.js";
import "./timers.js";
import "./encoding.js";
import "./clone.js";
import "./url.js";
import "./streams.js";
import "./blob.js";
import "./crypto.js";
import "./fetch.js";
import { Buffer } from "./node/buffer.js";
import process from "./node/process.js";
import "./modules.js";
import "./require.js";
import { captureRealmGlobals } from "./primordials.js";
import { op_create_worker } from "ext:core/ops";

defineGlobal("queueMicrotask", function queueMicrotask(callback) {
  if (typeof callback !== "function") throw new TypeError('The "callback" argument must be of type function');
  enqueueMicrotask(callback);
});

let origin = 0;
let originEpoch = 0;
class Performance {
  now() { return native.hrtime() - origin; }
  get timeOrigin() { return originEpoch; }
  toJSON() { return { timeOrigin: originEpoch }; }
}
defineGlobal("performance", new Performance());

defineGlobal("Worker", class Worker {
  constructor() {
    op_create_worker();
  }
});

defineGlobal("Buffer", Buffer);
defineGlobal("process", process);

// System code takes the web APIs from here, as they are before any script.
captureRealmGlobals();

// Nothing time-dependent is kept from the build.
onBoot((info) => {
  origin = native.hrtime();
  originEpoch = Date.now();
  setEventOrigin(origin);
  // WebAssembly memory lies outside the heap limit and the buffer budget, so
  // a safe-mode script could grow the process without bound through it; it
  // is not one of the realm's globals. The engine installs it only when a
  // realm boots.
  if (info.mode !== "developer") delete globalThis.WebAssembly;
});

export { hooks };
