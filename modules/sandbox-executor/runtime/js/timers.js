// setTimeout, setInterval, setImmediate and their clears, on the runtime's
// one libuv timer and check handle. Callbacks run in deadline order, with a
// microtask checkpoint after each.
import { defineGlobal, hooks, native, reportUncaught } from "./core.js";

const MAX_DELAY = 2 ** 31 - 1;
const heap = [];
const active = new Map();
let nextId = 1;
let seq = 0;
let refCount = 0;

function less(a, b) {
  return a.when < b.when || (a.when === b.when && a.seq < b.seq);
}
function push(entry) {
  heap.push(entry);
  let i = heap.length - 1;
  while (i > 0) {
    const p = (i - 1) >> 1;
    if (!less(heap[i], heap[p])) break;
    [heap[i], heap[p]] = [heap[p], heap[i]];
    i = p;
  }
}
function pop() {
  const top = heap[0];
  const last = heap.pop();
  if (heap.length > 0) {
    heap[0] = last;
    let i = 0;
    for (;;) {
      const l = 2 * i + 1, r = l + 1;
      let m = i;
      if (l < heap.length && less(heap[l], heap[m])) m = l;
      if (r < heap.length && less(heap[r], heap[m])) m = r;
      if (m === i) break;
      [heap[i], heap[m]] = [heap[m], heap[i]];
      i = m;
    }
  }
  return top;
}

function arm() {
  while (heap.length > 0 && heap[0].timer._entry !== heap[0]) pop();
  if (heap.length === 0) native.armTimer(-1, false);
  else native.armTimer(Math.max(0, heap[0].when - native.hrtime()), refCount > 0);
}

function schedule(timer) {
  const entry = { when: native.hrtime() + timer._delay, seq: seq++, timer };
  timer._entry = entry;
  push(entry);
}

export class Timeout {
  constructor(callback, delay, args, repeat) {
    delay = Number(delay);
    if (!(delay >= 1 && delay <= MAX_DELAY)) delay = 1;
    this._id = nextId++;
    this._callback = callback;
    this._args = args;
    this._delay = delay;
    this._repeat = repeat;
    this._ref = true;
    this._entry = null;
    active.set(this._id, this);
    refCount++;
    schedule(this);
    arm();
  }
  ref() {
    if (!this._ref && active.has(this._id)) refCount++;
    this._ref = true;
    arm();
    return this;
  }
  unref() {
    if (this._ref && active.has(this._id)) refCount--;
    this._ref = false;
    arm();
    return this;
  }
  hasRef() { return this._ref; }
  refresh() {
    if (active.has(this._id)) {
      schedule(this);
      arm();
    }
    return this;
  }
  close() {
    clear(this);
    return this;
  }
  [Symbol.toPrimitive]() { return this._id; }
}

function clear(timer) {
  if (timer === null || timer === undefined) return;
  const t = timer instanceof Timeout ? timer : active.get(Number(timer));
  if (!t || !active.has(t._id)) return;
  active.delete(t._id);
  if (t._ref) refCount--;
  t._entry = null;
  arm();
}

function checkCallback(callback) {
  if (typeof callback !== "function") throw new TypeError('The "callback" argument must be of type function');
}

export function setTimeout(callback, delay, ...args) {
  checkCallback(callback);
  return new Timeout(callback, delay, args, false);
}
export function setInterval(callback, delay, ...args) {
  checkCallback(callback);
  return new Timeout(callback, delay, args, true);
}
export const clearTimeout = clear;
export const clearInterval = clear;

hooks.onTimer = () => {
  for (;;) {
    const top = heap[0];
    if (!top) break;
    if (top.timer._entry !== top) {
      pop();
      continue;
    }
    if (top.when > native.hrtime()) break;
    pop();
    const timer = top.timer;
    if (timer._repeat) schedule(timer);
    else {
      active.delete(timer._id);
      if (timer._ref) refCount--;
      timer._entry = null;
    }
    try {
      timer._callback.apply(undefined, timer._args);
    } catch (error) {
      reportUncaught(error);
    }
    native.runMicrotasks();
  }
  arm();
};

// Immediates.
let immediates = [];
let immediateRefs = 0;
export class Immediate {
  constructor(callback, args) {
    this._callback = callback;
    this._args = args;
    this._ref = true;
    this._queued = true;
    immediateRefs++;
    immediates.push(this);
    native.armImmediate(true, immediateRefs > 0);
  }
  ref() {
    if (!this._ref && this._queued) immediateRefs++;
    this._ref = true;
    native.armImmediate(true, immediateRefs > 0);
    return this;
  }
  unref() {
    if (this._ref && this._queued) immediateRefs--;
    this._ref = false;
    native.armImmediate(true, immediateRefs > 0);
    return this;
  }
  hasRef() { return this._ref; }
}

export function setImmediate(callback, ...args) {
  checkCallback(callback);
  return new Immediate(callback, args);
}
export function clearImmediate(immediate) {
  if (!(immediate instanceof Immediate) || !immediate._queued) return;
  immediate._queued = false;
  if (immediate._ref) immediateRefs--;
  if (immediateRefs === 0 && !immediates.some((i) => i._queued)) native.armImmediate(false, false);
}

hooks.onImmediate = () => {
  const batch = immediates;
  immediates = [];
  for (const im of batch) {
    if (!im._queued) continue;
    im._queued = false;
    if (im._ref) immediateRefs--;
    try {
      im._callback.apply(undefined, im._args);
    } catch (error) {
      reportUncaught(error);
    }
    native.runMicrotasks();
  }
  if (immediates.length === 0) native.armImmediate(false, false);
  else native.armImmediate(true, immediateRefs > 0);
};

for (const [name, fn] of Object.entries({
  setTimeout, setInterval, clearTimeout, clearInterval, setImmediate, clearImmediate,
})) defineGlobal(name, fn);
