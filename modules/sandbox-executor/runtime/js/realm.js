// The realm every session boots: web platform APIs and Node-compatible
// globals, evaluated once when the snapshot is built.
import { defineGlobal, enqueueMicrotask, onBoot } from "./core.js";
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
import { captureRealmGlobals, DateNow, ObjectDefineProperty, TypeErrorCtor, useCodecs } from "./primordials.js";
import { systemCodecs } from "./codecs.js";
import { op_create_worker, op_hrtime } from "ext:core/ops";

defineGlobal("queueMicrotask", function queueMicrotask(callback) {
  if (typeof callback !== "function") throw new TypeErrorCtor('The "callback" argument must be of type function');
  enqueueMicrotask(callback);
});

let origin = 0;
let originEpoch = 0;
class Performance {
  now() { return op_hrtime() - origin; }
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

// System code takes the web APIs from here, as they are before any script,
// and decodes and parses natively.
captureRealmGlobals();
useCodecs(systemCodecs);

// Promise reactions of the system code find their constructor and species
// here (await, and the captured then); a script that replaced either would
// make every later promise of the realm throw or go through its code. They
// are fixed at boot, after the libraries had the realm as it was.
const PromiseCtor = Promise;
onBoot(() => {
  ObjectDefineProperty(PromiseCtor.prototype, "constructor", { writable: false, configurable: false });
  ObjectDefineProperty(PromiseCtor, Symbol.species, { configurable: false });
});

// Nothing time-dependent is kept from the build.
onBoot((info) => {
  origin = op_hrtime();
  originEpoch = DateNow();
  setEventOrigin(origin);
  // WebAssembly memory lies outside the heap limit and the buffer budget, so
  // a safe-mode script could grow the process without bound through it; it
  // is not one of the realm's globals. The engine installs it only when a
  // realm boots.
  if (info.mode !== "developer") delete globalThis.WebAssembly;
});
