// DOMException, Event, EventTarget, AbortController and AbortSignal, and the
// global object's own listeners ("error", "unhandledrejection").
import { op_hrtime, op_print } from "ext:core/ops";
import { defineGlobal, setHook, reportUncaught, setErrorHandler, describeValue } from "./core.js";
import {
  ArrayPrototypePush, ArrayPrototypeSlice, ArrayPrototypeSplice, MapCtor, MapPrototypeGet, MapPrototypeSet,
  ObjectGetOwnPropertyDescriptor, ReflectApply, WeakMapCtor, WeakMapPrototypeGet, WeakMapPrototypeSet, isInstanceOf,
  nullProtoArray, uncurryThis,
} from "./primordials.js";
import { setTimeout, unrefTimer } from "./timers.js";

const LEGACY_CODES = {
  IndexSizeError: 1, HierarchyRequestError: 3, WrongDocumentError: 4, InvalidCharacterError: 5,
  NoModificationAllowedError: 7, NotFoundError: 8, NotSupportedError: 9, InvalidStateError: 11,
  SyntaxError: 12, InvalidModificationError: 13, NamespaceError: 14, InvalidAccessError: 15,
  TypeMismatchError: 17, SecurityError: 18, NetworkError: 19, AbortError: 20, URLMismatchError: 21,
  QuotaExceededError: 22, TimeoutError: 23, InvalidNodeTypeError: 24, DataCloneError: 25,
};

export class DOMException extends Error {
  #name;
  #message;
  constructor(message = "", options = "Error") {
    super();
    this.#message = String(message);
    if (options !== null && typeof options === "object") {
      this.#name = "name" in options ? String(options.name) : "Error";
      if ("cause" in options) Object.defineProperty(this, "cause", { value: options.cause, writable: true, configurable: true });
    } else {
      this.#name = String(options);
    }
    // The engine captured the stack before the name was known.
    Object.defineProperty(this, "stack", {
      value: `${this.#name}: ${this.#message}${String(this.stack ?? "").replace(/^[^\n]*/, "")}`,
      writable: true, configurable: true,
    });
  }
  get name() { return this.#name; }
  get message() { return this.#message; }
  get code() { return LEGACY_CODES[this.#name] ?? 0; }
}
for (const [name, code] of Object.entries(LEGACY_CODES)) {
  const constant = name.replace(/([a-z])([A-Z])/g, "$1_$2").toUpperCase().replace(/_ERROR$/, "_ERR");
  Object.defineProperty(DOMException, constant, { value: code, enumerable: true });
  Object.defineProperty(DOMException.prototype, constant, { value: code, enumerable: true });
}

const kStop = Symbol("stop");
const kStopImmediate = Symbol("stopImmediate");
const kTarget = Symbol("target");
const kDispatching = Symbol("dispatching");
const kCanceled = Symbol("canceled");
const kPassive = Symbol("passive");
let origin = 0;

export class Event {
  #type;
  #bubbles;
  #cancelable;
  #composed;
  #timeStamp;
  constructor(type, init = undefined) {
    if (arguments.length === 0) throw new TypeError("The event type is required");
    this.#type = String(type);
    this.#bubbles = !!init?.bubbles;
    this.#cancelable = !!init?.cancelable;
    this.#composed = !!init?.composed;
    this.#timeStamp = op_hrtime() - origin;
    this[kCanceled] = false;
    this[kStop] = false;
    this[kStopImmediate] = false;
    this[kTarget] = null;
    this[kDispatching] = false;
    this[kPassive] = false;
    this.currentTarget = null;
    this.eventPhase = 0;
  }
  get type() { return this.#type; }
  get bubbles() { return this.#bubbles; }
  get cancelable() { return this.#cancelable; }
  get composed() { return this.#composed; }
  get timeStamp() { return this.#timeStamp; }
  get target() { return this[kTarget]; }
  get srcElement() { return this[kTarget]; }
  get isTrusted() { return false; }
  get defaultPrevented() { return this[kCanceled]; }
  get returnValue() { return !this[kCanceled]; }
  set returnValue(v) { if (!v) this.preventDefault(); }
  get cancelBubble() { return this[kStop]; }
  set cancelBubble(v) { if (v) this[kStop] = true; }
  composedPath() { return this[kDispatching] && this[kTarget] ? [this[kTarget]] : []; }
  preventDefault() { if (this.#cancelable && !this[kPassive]) this[kCanceled] = true; }
  stopPropagation() { this[kStop] = true; }
  stopImmediatePropagation() { this[kStop] = true; this[kStopImmediate] = true; }
}
// Dispatch finds the listeners by the type the event was made with, not by a
// getter that a script may have replaced.
const eventTypeOf = uncurryThis(ObjectGetOwnPropertyDescriptor(Event.prototype, "type").get);

for (const [k, v] of [["NONE", 0], ["CAPTURING_PHASE", 1], ["AT_TARGET", 2], ["BUBBLING_PHASE", 3]]) {
  Object.defineProperty(Event, k, { value: v, enumerable: true });
  Object.defineProperty(Event.prototype, k, { value: v, enumerable: true });
}

export class ErrorEvent extends Event {
  #init;
  constructor(type, init = undefined) {
    super(type, init);
    this.#init = { message: "", filename: "", lineno: 0, colno: 0, error: undefined, ...init };
  }
  get message() { return String(this.#init.message); }
  get filename() { return String(this.#init.filename); }
  get lineno() { return this.#init.lineno >>> 0; }
  get colno() { return this.#init.colno >>> 0; }
  get error() { return this.#init.error; }
}

export class PromiseRejectionEvent extends Event {
  #promise;
  #reason;
  constructor(type, init = undefined) {
    super(type, init);
    this.#promise = init?.promise;
    this.#reason = init?.reason;
  }
  get promise() { return this.#promise; }
  get reason() { return this.#reason; }
}

// Listeners by target, out of every script's reach.
const listenerMaps = new WeakMapCtor();
const kSelf = Symbol("self");

function flatten(options) {
  if (typeof options === "boolean") return { capture: options };
  return { capture: !!options?.capture, once: !!options?.once, passive: !!options?.passive, signal: options?.signal };
}

export class EventTarget {
  addEventListener(type, callback, options = undefined) {
    const { capture, once, passive, signal } = flatten(options);
    if (callback === null || callback === undefined) return;
    if (typeof callback !== "function" && typeof callback !== "object") {
      throw new TypeError("The listener must be a function or an object with handleEvent");
    }
    if (signal !== undefined && !(signal instanceof AbortSignal)) throw new TypeError("The signal must be an AbortSignal");
    if (signal?.aborted) return;
    const listeners = listenersOf(this);
    type = String(type);
    let list = MapPrototypeGet(listeners, type);
    if (!list) MapPrototypeSet(listeners, type, (list = nullProtoArray()));
    if (indexOf(list, callback, capture) >= 0) return;
    ArrayPrototypePush(list, { callback, capture, once, passive, removed: false });
    if (signal !== undefined) {
      const target = this;
      ReflectApply(addListener, signal, ["abort", () => ReflectApply(removeListener, target, [type, callback, { capture }])]);
    }
  }
  removeEventListener(type, callback, options = undefined) {
    const { capture } = flatten(options);
    const list = MapPrototypeGet(listenersOf(this), String(type));
    if (!list) return;
    const i = indexOf(list, callback, capture);
    if (i >= 0) {
      list[i].removed = true;
      ArrayPrototypeSplice(list, i, 1);
    }
  }
  dispatchEvent(event) {
    if (!(event instanceof Event)) throw new TypeError("The event must be an Event");
    if (event[kDispatching]) throw new DOMException("The event is already being dispatched", "InvalidStateError");
    return dispatch(this, event, this[kSelf] ?? this);
  }
}

const addListener = EventTarget.prototype.addEventListener;
const removeListener = EventTarget.prototype.removeEventListener;

function listenersOf(target) {
  let map = WeakMapPrototypeGet(listenerMaps, target);
  if (!map) WeakMapPrototypeSet(listenerMaps, target, (map = new MapCtor()));
  return map;
}

function indexOf(list, callback, capture) {
  for (let i = 0; i < list.length; i++) if (list[i].callback === callback && list[i].capture === capture) return i;
  return -1;
}

function dispatch(target, event, visible) {
  event[kDispatching] = true;
  event[kTarget] = visible;
  event.currentTarget = visible;
  event.eventPhase = 2;
  const type = eventTypeOf(event);
  const list = MapPrototypeGet(listenersOf(target), type);
  const snapshot = list ? ArrayPrototypeSlice(list) : nullProtoArray();
  try {
    for (let i = 0; i < snapshot.length; i++) {
      const l = snapshot[i];
      if (l.removed) continue;
      if (l.once) ReflectApply(removeListener, target, [type, l.callback, { capture: l.capture }]);
      event[kPassive] = l.passive;
      try {
        if (typeof l.callback === "function") ReflectApply(l.callback, visible, [event]);
        else {
          const handleEvent = l.callback.handleEvent;
          if (typeof handleEvent === "function") ReflectApply(handleEvent, l.callback, [event]);
        }
      } catch (error) {
        reportUncaught(error);
      }
      event[kPassive] = false;
      if (event[kStopImmediate]) break;
    }
  } finally {
    event[kDispatching] = false;
    event.currentTarget = null;
    event.eventPhase = 0;
  }
  return !event[kCanceled];
}

// AbortController / AbortSignal. Aborting goes through a private method and
// the module's own dispatch, so no script can replace it on the prototype
// and be handed another party's signals.
const kMake = Symbol("make");
let abortSignal;
export class AbortSignal extends EventTarget {
  #aborted = false;
  #reason = undefined;
  onabort = null;
  constructor(key) {
    if (key !== kMake) throw new TypeError("Illegal constructor");
    super();
  }
  get aborted() { return this.#aborted; }
  get reason() { return this.#reason; }
  throwIfAborted() { if (this.#aborted) throw this.#reason; }
  #abort(reason) {
    if (this.#aborted) return;
    this.#aborted = true;
    this.#reason = reason === undefined ? new DOMException("This operation was aborted", "AbortError") : reason;
    const event = new Event("abort");
    const handler = this.onabort;
    if (typeof handler === "function") {
      try { ReflectApply(handler, this, [event]); } catch (error) { reportUncaught(error); }
    }
    dispatch(this, event, this);
  }
  static abort(reason) {
    const signal = new AbortSignal(kMake);
    signal.#abort(reason);
    return signal;
  }
  static timeout(ms) {
    const signal = new AbortSignal(kMake);
    const timer = setTimeout(() => signal.#abort(new DOMException("The operation timed out.", "TimeoutError")), ms);
    unrefTimer(timer);
    return signal;
  }
  static any(signals) {
    const signal = new AbortSignal(kMake);
    for (const s of signals) {
      if (s.aborted) {
        signal.#abort(s.reason);
        return signal;
      }
    }
    for (const s of signals) s.addEventListener("abort", () => signal.#abort(s.reason), { once: true });
    return signal;
  }
  static {
    abortSignal = (signal, reason) => signal.#abort(reason);
  }
}

export class AbortController {
  #signal = new AbortSignal(kMake);
  get signal() { return this.#signal; }
  abort(reason) { abortSignal(this.#signal, reason); }
}

for (const [name, value] of Object.entries({
  DOMException, Event, EventTarget, ErrorEvent, PromiseRejectionEvent, AbortController, AbortSignal,
})) defineGlobal(name, value);

// The global object listens like an EventTarget.
const globalTarget = new EventTarget();
globalTarget[kSelf] = globalThis;
for (const name of ["addEventListener", "removeEventListener", "dispatchEvent"]) {
  const method = EventTarget.prototype[name];
  defineGlobal(name, { [name](...args) { return method.apply(globalTarget, args); } }[name]);
}

setErrorHandler((error) => {
  // A thrown revoked proxy or a throwing message getter still reaches the
  // listeners.
  let message;
  try {
    message = isInstanceOf(error, Error) ? String(error.message) : describeValue(error);
  } catch {
    message = describeValue(error);
  }
  // Without a prototype: the constructor reads options a script could plant.
  const event = new ErrorEvent("error", { __proto__: null, cancelable: true, error, message });
  return !dispatch(globalTarget, event, globalThis);
});

setHook("onRejection", (promise, reason) => {
  const event = new PromiseRejectionEvent("unhandledrejection", { __proto__: null, cancelable: true, promise, reason });
  if (!dispatch(globalTarget, event, globalThis)) return true;
  op_print(`Uncaught (in promise) ${describeValue(reason)}`);
  return false;
});

export function setEventOrigin(ms) {
  origin = ms;
}
