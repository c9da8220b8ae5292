// DOMException, Event, EventTarget, AbortController and AbortSignal, and the
// global object's own listeners ("error", "unhandledrejection").
import { op_hrtime, op_print } from "ext:core/ops";
import { defineGlobal, setHook, reportUncaught, setErrorHandler, describeValue } from "./core.js";
import {
  ArrayPrototypePush,
  ArrayPrototypeSlice,
  ArrayPrototypeSplice,
  ErrorCtor,
  MapCtor,
  MapPrototypeGet,
  MapPrototypeSet,
  ObjectDefineProperty,
  ObjectGetOwnPropertyDescriptor,
  ReflectApply,
  StringCtor,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  TypeErrorCtor,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
  isInstanceOf,
} from "./primordials.js";
import { nullProtoArray } from "./helpers.js";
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
    this.#message = StringCtor(message);
    if (options !== null && typeof options === "object") {
      this.#name = "name" in options ? StringCtor(options.name) : "Error";
      if ("cause" in options) ObjectDefineProperty(this, "cause", { __proto__: null, value: options.cause, writable: true, configurable: true });
    } else {
      this.#name = StringCtor(options);
    }
    // The engine captured the stack before the name was known.
    const stack = StringCtor(ObjectGetOwnPropertyDescriptor(this, "stack")?.value ?? "");
    const firstLineEnd = StringPrototypeIndexOf(stack, "\n");
    ObjectDefineProperty(this, "stack", {
      __proto__: null,
      value: `${this.#name}: ${this.#message}${firstLineEnd < 0 ? "" : StringPrototypeSlice(stack, firstLineEnd)}`,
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

let origin = 0;
// Dispatch reaches an event's state through these, set by Event's static
// block: private fields, so no script can plant an accessor on a prototype
// that the system's own events would run through.
let eventState;

export class Event {
  #type;
  #bubbles;
  #cancelable;
  #composed;
  #timeStamp;
  #canceled = false;
  #stop = false;
  #stopImmediate = false;
  #target = null;
  #currentTarget = null;
  #eventPhase = 0;
  #dispatching = false;
  #passive = false;
  constructor(type, init = undefined) {
    if (arguments.length === 0) throw new TypeErrorCtor("The event type is required");
    this.#type = StringCtor(type);
    this.#bubbles = !!init?.bubbles;
    this.#cancelable = !!init?.cancelable;
    this.#composed = !!init?.composed;
    this.#timeStamp = op_hrtime() - origin;
  }
  get type() { return this.#type; }
  get bubbles() { return this.#bubbles; }
  get cancelable() { return this.#cancelable; }
  get composed() { return this.#composed; }
  get timeStamp() { return this.#timeStamp; }
  get target() { return this.#target; }
  get srcElement() { return this.#target; }
  get currentTarget() { return this.#currentTarget; }
  get eventPhase() { return this.#eventPhase; }
  get isTrusted() { return false; }
  get defaultPrevented() { return this.#canceled; }
  get returnValue() { return !this.#canceled; }
  set returnValue(v) { if (!v) this.#cancel(); }
  get cancelBubble() { return this.#stop; }
  set cancelBubble(v) { if (v) this.#stop = true; }
  composedPath() { return this.#dispatching && this.#target ? [this.#target] : []; }
  preventDefault() { this.#cancel(); }
  stopPropagation() { this.#stop = true; }
  stopImmediatePropagation() { this.#stop = true; this.#stopImmediate = true; }
  #cancel() { if (this.#cancelable && !this.#passive) this.#canceled = true; }
  static {
    eventState = {
      __proto__: null,
      isEvent: (value) => value !== null && typeof value === "object" && #type in value,
      type: (event) => event.#type,
      dispatching: (event) => event.#dispatching,
      canceled: (event) => event.#canceled,
      stoppedImmediately: (event) => event.#stopImmediate,
      setPassive: (event, passive) => { event.#passive = passive; },
      begin(event, target) {
        event.#dispatching = true;
        event.#target = target;
        event.#currentTarget = target;
        event.#eventPhase = 2;
      },
      end(event) {
        event.#dispatching = false;
        event.#currentTarget = null;
        event.#eventPhase = 0;
      },
    };
  }
}

for (const [k, v] of [["NONE", 0], ["CAPTURING_PHASE", 1], ["AT_TARGET", 2], ["BUBBLING_PHASE", 3]]) {
  Object.defineProperty(Event, k, { value: v, enumerable: true });
  Object.defineProperty(Event.prototype, k, { value: v, enumerable: true });
}

export class ErrorEvent extends Event {
  #message;
  #filename;
  #lineno;
  #colno;
  #error;
  #makeMessage;
  constructor(type, init = undefined) {
    super(type, init);
    this.#message = init?.message ?? "";
    this.#filename = init?.filename ?? "";
    this.#lineno = init?.lineno ?? 0;
    this.#colno = init?.colno ?? 0;
    this.#error = init?.error;
  }
  // The system's own events carry a function that makes the text when a
  // listener asks, so reporting an error never converts it on its own.
  get message() {
    if (this.#makeMessage !== undefined) {
      const make = this.#makeMessage;
      this.#makeMessage = undefined;
      this.#message = make();
    }
    return StringCtor(this.#message);
  }
  get filename() { return StringCtor(this.#filename); }
  get lineno() { return this.#lineno >>> 0; }
  get colno() { return this.#colno >>> 0; }
  get error() { return this.#error; }
  static {
    lazyMessage = (event, make) => { event.#makeMessage = make; };
  }
}
let lazyMessage;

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

// Listeners by target, and the object a target shows to its listeners, out
// of every script's reach.
const listenerMaps = new WeakMapCtor();
const visibleTargets = new WeakMapCtor();

function flatten(options) {
  if (typeof options === "boolean") return { capture: options };
  return { capture: !!options?.capture, once: !!options?.once, passive: !!options?.passive, signal: options?.signal };
}

export class EventTarget {
  addEventListener(type, callback, options = undefined) {
    const { capture, once, passive, signal } = flatten(options);
    if (callback === null || callback === undefined) return;
    if (typeof callback !== "function" && typeof callback !== "object") {
      throw new TypeErrorCtor("The listener must be a function or an object with handleEvent");
    }
    if (signal !== undefined && !isInstanceOf(signal, AbortSignal)) throw new TypeErrorCtor("The signal must be an AbortSignal");
    if (signal?.aborted) return;
    const listeners = listenersOf(this);
    type = StringCtor(type);
    let list = MapPrototypeGet(listeners, type);
    if (!list) MapPrototypeSet(listeners, type, (list = nullProtoArray()));
    if (indexOf(list, callback, capture) >= 0) return;
    ArrayPrototypePush(list, { __proto__: null, callback, capture, once, passive, removed: false });
    if (signal !== undefined) {
      const target = this;
      ReflectApply(addListener, signal, ["abort", () => ReflectApply(removeListener, target, [type, callback, { capture }])]);
    }
  }
  removeEventListener(type, callback, options = undefined) {
    const { capture } = flatten(options);
    const list = MapPrototypeGet(listenersOf(this), StringCtor(type));
    if (!list) return;
    const i = indexOf(list, callback, capture);
    if (i >= 0) {
      list[i].removed = true;
      ArrayPrototypeSplice(list, i, 1);
    }
  }
  dispatchEvent(event) {
    if (!eventState.isEvent(event)) throw new TypeErrorCtor("The event must be an Event");
    if (eventState.dispatching(event)) throw new DOMException("The event is already being dispatched", "InvalidStateError");
    return dispatch(this, event, WeakMapPrototypeGet(visibleTargets, this) ?? this);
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

// Calls only the listeners: everything else it reads is the event's private
// state and the module's own maps.
function dispatch(target, event, visible) {
  eventState.begin(event, visible);
  const type = eventState.type(event);
  const list = MapPrototypeGet(listenersOf(target), type);
  const snapshot = list ? ArrayPrototypeSlice(list) : nullProtoArray();
  try {
    for (let i = 0; i < snapshot.length; i++) {
      const l = snapshot[i];
      if (l.removed) continue;
      if (l.once) ReflectApply(removeListener, target, [type, l.callback, { __proto__: null, capture: l.capture }]);
      eventState.setPassive(event, l.passive);
      try {
        if (typeof l.callback === "function") ReflectApply(l.callback, visible, [event]);
        else {
          const handleEvent = l.callback.handleEvent;
          if (typeof handleEvent === "function") ReflectApply(handleEvent, l.callback, [event]);
        }
      } catch (error) {
        reportUncaught(error);
      }
      eventState.setPassive(event, false);
      if (eventState.stoppedImmediately(event)) break;
    }
  } finally {
    eventState.end(event);
  }
  return !eventState.canceled(event);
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
    if (key !== kMake) throw new TypeErrorCtor("Illegal constructor");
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
WeakMapPrototypeSet(visibleTargets, globalTarget, globalThis);
for (const name of ["addEventListener", "removeEventListener", "dispatchEvent"]) {
  const method = EventTarget.prototype[name];
  defineGlobal(name, { [name](...args) { return ReflectApply(method, globalTarget, args); } }[name]);
}

// The text of an uncaught error, made only when a listener reads `message`.
// A thrown revoked proxy or a throwing message getter still gets one.
function uncaughtMessage(error) {
  try {
    return isInstanceOf(error, ErrorCtor) ? StringCtor(error.message) : describeValue(error);
  } catch {
    return describeValue(error);
  }
}

setErrorHandler((error) => {
  // Without a prototype: the constructor reads options a script could plant.
  const event = new ErrorEvent("error", { __proto__: null, cancelable: true, error });
  lazyMessage(event, () => uncaughtMessage(error));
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
