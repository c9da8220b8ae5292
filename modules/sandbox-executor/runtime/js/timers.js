// setTimeout, setInterval, setImmediate and their clears, on the runtime's
// one libuv timer and check handle. Callbacks run in deadline order, with a
// microtask checkpoint after each. A timer's state is private to it, and a
// numeric id clears a timer only once its Timeout was turned into that
// number, so no script can find or cancel another party's timers. A callback
// runs with the engine's continuation data of the code that scheduled it (an
// embedder's run keeps its own rules there), which the engine itself hands on
// only to promise jobs.
import {
  op_arm_immediate,
  op_arm_timer,
  op_continuation_data,
  op_hrtime,
  op_run_microtasks,
} from "ext:core/ops";
import { callWithContinuation, defineGlobal, setHook, reportUncaught } from "./core.js";
import {
  ArrayPrototypePop,
  ArrayPrototypePush,
  MapCtor,
  MapPrototypeDelete,
  MapPrototypeGet,
  MapPrototypeSet,
  MathMax,
  NumberCtor,
  TypeErrorCtor,
} from "./primordials.js";
import { nullProtoArray } from "./helpers.js";

const MAX_DELAY = 2 ** 31 - 1;
const heap = nullProtoArray();
const knownById = new MapCtor();
let nextId = 1;
let seq = 0;
let refCount = 0;

function less(a, b) {
  return a.when < b.when || (a.when === b.when && a.seq < b.seq);
}
function siftUp(i) {
  while (i > 0) {
    const p = (i - 1) >> 1;
    if (!less(heap[i], heap[p])) break;
    const t = heap[i];
    heap[i] = heap[p];
    heap[p] = t;
    i = p;
  }
}
function popTop() {
  const top = heap[0];
  const last = ArrayPrototypePop(heap);
  if (heap.length > 0) {
    heap[0] = last;
    let i = 0;
    for (;;) {
      const l = 2 * i + 1, r = l + 1;
      let m = i;
      if (l < heap.length && less(heap[l], heap[m])) m = l;
      if (r < heap.length && less(heap[r], heap[m])) m = r;
      if (m === i) break;
      const t = heap[i];
      heap[i] = heap[m];
      heap[m] = t;
      i = m;
    }
  }
  return top;
}

// Heap entries: {when, seq, state}; an entry is live while its timer's state
// points at it.
function arm() {
  while (heap.length > 0 && heap[0].state.entry !== heap[0]) popTop();
  if (heap.length === 0) op_arm_timer(-1, false);
  else op_arm_timer(MathMax(0, heap[0].when - op_hrtime()), refCount > 0);
}

function schedule(state) {
  const entry = { when: op_hrtime() + state.delay, seq: seq++, state };
  state.entry = entry;
  ArrayPrototypePush(heap, entry);
  siftUp(heap.length - 1);
}

function stop(state) {
  if (!state.active) return;
  state.active = false;
  state.entry = null;
  if (state.ref) refCount--;
  if (state.id !== 0) MapPrototypeDelete(knownById, state.id);
}

// Readers of the classes' private state, for this module only.
let timeoutState;
let immediateState;

export class Timeout {
  #state;
  constructor(callback, delay, args, repeat) {
    delay = NumberCtor(delay);
    if (!(delay >= 1 && delay <= MAX_DELAY)) delay = 1;
    this.#state = { callback, args, delay, repeat, ref: true, active: true, entry: null, id: 0, continuation: op_continuation_data() };
    refCount++;
    schedule(this.#state);
    arm();
  }
  ref() {
    const s = this.#state;
    if (!s.ref && s.active) refCount++;
    s.ref = true;
    arm();
    return this;
  }
  unref() {
    unrefTimer(this);
    return this;
  }
  hasRef() { return this.#state.ref; }
  refresh() {
    if (this.#state.active) {
      schedule(this.#state);
      arm();
    }
    return this;
  }
  close() {
    clearTimer(this);
    return this;
  }
  [Symbol.toPrimitive]() {
    const s = this.#state;
    if (s.id === 0) s.id = nextId++;
    if (s.active) MapPrototypeSet(knownById, s.id, this);
    return s.id;
  }
  static {
    timeoutState = (timer) => (#state in timer ? timer.#state : null);
  }
}
// Unrefs a timer without its (replaceable) public method.
export function unrefTimer(timer) {
  const s = timeoutState(timer);
  if (s.ref && s.active) refCount--;
  s.ref = false;
  arm();
}
function clearTimer(timer) {
  if (typeof timer === "number" || typeof timer === "string") timer = MapPrototypeGet(knownById, NumberCtor(timer));
  const state = timer !== null && typeof timer === "object" ? timeoutState(timer) : null;
  if (state === null) return;
  stop(state);
  // A cleared timer stays in the heap until its time: what a run keeps in
  // its continuation data is not held that long.
  state.continuation = undefined;
  arm();
}

function run(state) {
  callWithContinuation(state.continuation, state.callback, state.args);
}

function checkCallback(callback) {
  if (typeof callback !== "function") throw new TypeErrorCtor('The "callback" argument must be of type function');
}

export function setTimeout(callback, delay, ...args) {
  checkCallback(callback);
  return new Timeout(callback, delay, args, false);
}
export function setInterval(callback, delay, ...args) {
  checkCallback(callback);
  return new Timeout(callback, delay, args, true);
}
export function clearTimeout(timer) {
  clearTimer(timer);
}
export function clearInterval(timer) {
  clearTimer(timer);
}

setHook("onTimer", () => {
  for (;;) {
    const top = heap[0];
    if (!top) break;
    const state = top.state;
    if (state.entry !== top) {
      popTop();
      continue;
    }
    if (top.when > op_hrtime()) break;
    popTop();
    if (state.repeat) schedule(state);
    else stop(state);
    try {
      run(state);
    } catch (error) {
      reportUncaught(error);
    }
    op_run_microtasks();
  }
  arm();
});

// Immediates: a queue per turn of the loop.
let immediates = nullProtoArray();
let immediateRefs = 0;
let queued = 0;

function armImmediates() {
  if (queued === 0) op_arm_immediate(false, false);
  else op_arm_immediate(true, immediateRefs > 0);
}

export class Immediate {
  #state;
  constructor(callback, args) {
    this.#state = { callback, args, ref: true, queued: true, continuation: op_continuation_data() };
    immediateRefs++;
    queued++;
    ArrayPrototypePush(immediates, this.#state);
    armImmediates();
  }
  ref() {
    const s = this.#state;
    if (!s.ref && s.queued) immediateRefs++;
    s.ref = true;
    armImmediates();
    return this;
  }
  unref() {
    const s = this.#state;
    if (s.ref && s.queued) immediateRefs--;
    s.ref = false;
    armImmediates();
    return this;
  }
  hasRef() { return this.#state.ref; }
  static {
    immediateState = (immediate) => (#state in immediate ? immediate.#state : null);
  }
}
function dequeue(s) {
  if (!s.queued) return false;
  s.queued = false;
  queued--;
  if (s.ref) immediateRefs--;
  return true;
}

export function setImmediate(callback, ...args) {
  checkCallback(callback);
  return new Immediate(callback, args);
}
export function clearImmediate(immediate) {
  const s = immediate !== null && typeof immediate === "object" ? immediateState(immediate) : null;
  if (s === null) return;
  dequeue(s);
  s.continuation = undefined;
  armImmediates();
}

setHook("onImmediate", () => {
  const batch = immediates;
  immediates = nullProtoArray();
  for (let i = 0; i < batch.length; i++) {
    const s = batch[i];
    if (!dequeue(s)) continue;
    try {
      run(s);
    } catch (error) {
      reportUncaught(error);
    }
    op_run_microtasks();
  }
  armImmediates();
});

/** How many timeouts and immediates are still to come that keep the loop alive. */
export function pendingTimers() {
  return refCount + immediateRefs;
}

for (const [name, fn] of Object.entries({
  setTimeout, setInterval, clearTimeout, clearInterval, setImmediate, clearImmediate,
})) defineGlobal(name, fn);
