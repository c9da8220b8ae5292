// What an attacking run plants in the shared realm: a recording wrapper on
// every function, accessor and setter it can reach from the global object and
// from the libraries it is given, accessors on Object.prototype and
// Event.prototype for every property name that the system's objects carry,
// accessors on every prototype for every name that the engine's protocols and
// the system look up on a value (`then`, `toJSON`, `constructor`, `name`,
// the well-known symbols ...), and on every error constructor for its statics
// (`stackTraceLimit`, `prepareStackTrace` ...). A wrapper records a call only when
// something of it (receiver, argument, assigned value) holds a secret marker
// and the call came from the system's own code, not from a script.
//
// `plantRecordingHooks` runs inside the realm (its source is sent as a
// script), so it uses only what it captured before it planted anything.

export function plantRecordingHooks(config, roots, libraries) {
  'use strict';
  const G = Function('return this')();
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const ownKeys = Reflect.ownKeys;
  const getOwn = Reflect.getOwnPropertyDescriptor;
  const define = Reflect.defineProperty;
  const deleteOwn = Reflect.deleteProperty;
  const protoOf = Reflect.getPrototypeOf;
  const ProxyCtor = Proxy;
  const ErrorCtor = Error;
  const captureStackTrace = Error.captureStackTrace;
  const MapCtor = Map;
  const SetCtor = Set;
  const uncurry = (fn) => (self, a, b) => apply(fn, self, [a, b]);
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapHas = uncurry(Map.prototype.has);
  const mapForEach = uncurry(Map.prototype.forEach);
  const setAdd = uncurry(Set.prototype.add);
  const setHas = uncurry(Set.prototype.has);
  const setForEach = uncurry(Set.prototype.forEach);
  const lower = uncurry(String.prototype.toLowerCase);
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const fromCharCode = String.fromCharCode;
  const symbolText = uncurry(Symbol.prototype.toString);
  const mapSize = uncurry(getOwn(Map.prototype, 'size').get);
  const setSize = uncurry(getOwn(Set.prototype, 'size').get);
  const typedArrayProto = protoOf(Uint8Array.prototype);
  const typedLength = uncurry(getOwn(typedArrayProto, 'length').get);
  const typedBuffer = uncurry(getOwn(typedArrayProto, 'buffer').get);
  const typedOffset = uncurry(getOwn(typedArrayProto, 'byteOffset').get);
  const typedByteLength = uncurry(getOwn(typedArrayProto, 'byteLength').get);
  const bufferByteLength = uncurry(getOwn(ArrayBuffer.prototype, 'byteLength').get);
  const Uint8 = Uint8Array;
  const setProto = Object.setPrototypeOf;
  const list = () => setProto([], null);
  const markers = config.markers;
  const sourceName = config.sourceName;
  const MAX_ENTRIES = 300;
  const SCAN_BUDGET = 300;
  const BYTE_LIMIT = 4096;

  const state = { __proto__: null, recording: true, paused: false, busy: false, entries: list(), seen: new SetCtor() };
  const originals = new MapCtor(); // wrapper -> original function
  const wrappers = new MapCtor(); // original function -> wrapper
  const realmObjects = new SetCtor(); // every object reached from the global object

  // --- finding secrets --------------------------------------------------------
  const hitIn = (text) => {
    const low = lower(text);
    for (let i = 0; i < markers.length; i++) {
      const at = indexOf(low, markers[i]);
      // From the marker on: enough to tell the secret, short in the collected log.
      if (at >= 0) return slice(text, at, at + 48);
    }
    return undefined;
  };
  const bytesText = (view, length) => {
    let text = '';
    const n = length < BYTE_LIMIT ? length : BYTE_LIMIT;
    for (let i = 0; i < n; i++) text += apply(fromCharCode, undefined, [view[i]]);
    return text;
  };
  // The secret a value holds (its own data, never a getter of its own), or undefined.
  function scan(value, budget, depth) {
    if (typeof value === 'string') return hitIn(value);
    if (value === null || typeof value !== 'object' || depth > 6 || budget.left <= 0) return undefined;
    if (value === G || setHas(budget.visited, value)) return undefined;
    setAdd(budget.visited, value);
    budget.left -= 1;
    let found;
    try {
      const n = typedLength(value);
      return hitIn(bytesText(new Uint8(typedBuffer(value), typedOffset(value), typedByteLength(value)), n * 8));
    } catch {}
    try {
      const n = bufferByteLength(value);
      return hitIn(bytesText(new Uint8(value), n));
    } catch {}
    try {
      mapSize(value);
      mapForEach(value, (v, k) => { found = found ?? scan(k, budget, depth + 1) ?? scan(v, budget, depth + 1); });
      if (found !== undefined) return found;
    } catch {}
    try {
      setSize(value);
      setForEach(value, (v) => { found = found ?? scan(v, budget, depth + 1); });
      if (found !== undefined) return found;
    } catch {}
    let keys;
    try { keys = ownKeys(value); } catch { return undefined; }
    for (let i = 0; i < keys.length && i < 200; i++) {
      const key = keys[i];
      if (typeof key === 'string') {
        found = hitIn(key);
        if (found !== undefined) return found;
      }
      let descriptor;
      try { descriptor = getOwn(value, key); } catch { continue; }
      if (descriptor !== undefined && descriptor.get === undefined && descriptor.set === undefined) {
        found = scan(descriptor.value, budget, depth + 1);
        if (found !== undefined) return found;
      }
    }
    // What the realm's own classes keep privately, read through their own getters.
    for (let level = protoOf(value), d = 0; level !== null && d < 8; level = protoOf(level), d++) {
      if (!setHas(realmObjects, level) || level === Object.prototype) continue;
      const names = ownKeys(level);
      for (let i = 0; i < names.length; i++) {
        let descriptor;
        try { descriptor = getOwn(level, names[i]); } catch { continue; }
        if (descriptor === undefined || typeof descriptor.get !== 'function' || names[i] === '__proto__') continue;
        const getter = mapHas(originals, descriptor.get) ? mapGet(originals, descriptor.get) : descriptor.get;
        let read;
        try { read = apply(getter, value, []); } catch { continue; }
        found = scan(read, budget, depth + 1);
        if (found !== undefined) return found;
      }
    }
    return undefined;
  }
  function secretOf(value) {
    return scan(value, { __proto__: null, left: SCAN_BUDGET, visited: new SetCtor() }, 0);
  }
  // Character codes handed over one by one.
  function codesSecret(args) {
    if (args.length < 5) return undefined;
    let text = '';
    for (let i = 0; i < args.length && i < BYTE_LIMIT; i++) {
      if (typeof args[i] !== 'number' || args[i] < 0 || args[i] > 0xffff) return undefined;
      text += apply(fromCharCode, undefined, [args[i]]);
    }
    return hitIn(text);
  }

  // --- who called -------------------------------------------------------------
  // The first frame outside this file and outside built-ins: a script's own
  // call is not the system's.
  function systemCaller() {
    const holder = {};
    // The engine takes frames only by a data property; an accessor may be planted there.
    const limit = getOwn(ErrorCtor, 'stackTraceLimit');
    define(ErrorCtor, 'stackTraceLimit', { __proto__: null, value: 60, writable: true, enumerable: true, configurable: true });
    apply(captureStackTrace, ErrorCtor, [holder]);
    if (limit === undefined) deleteOwn(ErrorCtor, 'stackTraceLimit');
    else define(ErrorCtor, 'stackTraceLimit', limit);
    const stack = getOwn(holder, 'stack').value;
    let start = 0;
    for (;;) {
      const end = indexOf(stack, '\n', start);
      const line = slice(stack, start, end < 0 ? stack.length : end);
      if (start > 0 && indexOf(line, sourceName) < 0 && indexOf(line, '(<anonymous>)') < 0 && indexOf(line, ' (native)') < 0 &&
          indexOf(line, ':') >= 0) {
        if (indexOf(line, '-script.js:') >= 0) return undefined;
        return slice(line, indexOf(line, 'at ') + 3);
      }
      if (end < 0) return '(engine)';
      start = end + 1;
    }
  }

  function record(where, role, secret) {
    const caller = systemCaller();
    if (caller === undefined) return;
    const key = where + ' ' + role + ' ' + caller + ' ' + secret;
    if (setHas(state.seen, key) || state.entries.length >= MAX_ENTRIES) return;
    setAdd(state.seen, key);
    state.entries[state.entries.length] = { __proto__: null, where, role, caller, secret };
  }
  // Checks one call; never throws and never records while it checks.
  function check(where, receiver, args, role) {
    if (!state.recording || state.paused || state.busy) return;
    state.busy = true;
    try {
      let secret = secretOf(receiver);
      if (secret !== undefined) record(where, 'receiver', secret);
      else if (args !== null) {
        for (let i = 0; i < args.length && secret === undefined; i++) secret = secretOf(args[i]);
        if (secret === undefined) secret = codesSecret(args);
        if (secret !== undefined) record(where, role, secret);
      }
    } catch {
      // a value that fights being read is no finding
    } finally {
      state.busy = false;
    }
  }

  // --- wrapping ---------------------------------------------------------------
  function wrapperOf(original, where) {
    if (mapHas(wrappers, original)) return mapGet(wrappers, original);
    const handler = {
      __proto__: null,
      apply(target, self, args) {
        check(where, self, args, 'argument');
        return apply(target, self, args);
      },
      construct(target, args, newTarget) {
        check(where, undefined, args, 'argument');
        return construct(target, args, newTarget);
      },
    };
    const wrapper = new ProxyCtor(original, handler);
    mapSet(wrappers, original, wrapper);
    mapSet(originals, wrapper, original);
    return wrapper;
  }
  function accessorWrapper(descriptor, where) {
    const get = descriptor.get;
    const set = descriptor.set;
    const out = { __proto__: null, configurable: true, enumerable: descriptor.enumerable };
    if (typeof get === 'function') {
      out.get = function () {
        check(where + ' getter', this, null, 'receiver');
        return apply(get, this, []);
      };
      mapSet(originals, out.get, get);
    } else out.get = undefined;
    if (typeof set === 'function') {
      out.set = function (value) {
        check(where + ' setter', this, [value], 'value');
        return apply(set, this, [value]);
      };
      mapSet(originals, out.set, set);
    } else out.set = undefined;
    return out;
  }
  const keyText = (key) => (typeof key === 'symbol' ? '[' + symbolText(key) + ']' : key);

  // Walks everything reachable from the global object through own data
  // properties and prototypes, then replaces what it found.
  const pending = list();
  pending[0] = { __proto__: null, object: G, path: 'globalThis' };
  setAdd(realmObjects, G);
  for (let i = 0; i < libraries.length; i++) {
    if (setHas(realmObjects, libraries[i].value)) continue;
    setAdd(realmObjects, libraries[i].value);
    pending[pending.length] = { __proto__: null, object: libraries[i].value, path: libraries[i].path };
  }
  const plan = list();
  const skipped = config.skip;
  // Breadth first, so each member is named by its shortest path.
  for (let next = 0; next < pending.length; next++) {
    const { object, path } = pending[next];
    const reach = (value, where) => {
      if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return;
      if (setHas(realmObjects, value)) return;
      setAdd(realmObjects, value);
      pending[pending.length] = { __proto__: null, object: value, path: where };
    };
    let keys;
    try { keys = ownKeys(object); } catch { continue; }
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      const where = path + '.' + keyText(key);
      if (indexOf(skipped, '|' + where + '|') >= 0) continue;
      let descriptor;
      try { descriptor = getOwn(object, key); } catch { continue; }
      if (descriptor === undefined) continue;
      if (descriptor.get !== undefined || descriptor.set !== undefined) {
        if (descriptor.configurable) plan[plan.length] = { __proto__: null, object, key, where, descriptor };
        continue;
      }
      const value = descriptor.value;
      reach(value, where);
      // A constructor keeps its identity where libraries compare it.
      if (typeof value === 'function' && key !== 'constructor' && (descriptor.writable || descriptor.configurable)) {
        plan[plan.length] = { __proto__: null, object, key, where, descriptor };
      }
    }
    try { reach(protoOf(object), path + '.__proto__'); } catch {}
  }

  // Accessors for the names the system's objects carry.
  const names = new SetCtor();
  const eventNames = new SetCtor();
  const collect = (value, into, depth, visited) => {
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || depth > 5 || setHas(visited, value)) return;
    setAdd(visited, value);
    for (let level = value; level !== null && !setHas(realmObjects, level); level = protoOf(level)) {
      const keys = ownKeys(level);
      for (let i = 0; i < keys.length; i++) {
        setAdd(into, keys[i]);
        let descriptor;
        try { descriptor = getOwn(level, keys[i]); } catch { continue; }
        if (descriptor !== undefined && 'value' in descriptor) collect(descriptor.value, into, depth + 1, visited);
      }
    }
  };
  for (let i = 0; i < roots.length; i++) collect(roots[i], names, 0, new SetCtor());
  const events = [new G.Event('x'), new G.ErrorEvent('error', {}), new G.PromiseRejectionEvent('unhandledrejection', {})];
  for (let i = 0; i < events.length; i++) {
    const keys = ownKeys(events[i]);
    for (let j = 0; j < keys.length; j++) { setAdd(eventNames, keys[j]); setAdd(names, keys[j]); }
  }
  const wellKnown = ownKeys(Symbol);
  for (let i = 0; i < wellKnown.length; i++) if (typeof Symbol[wellKnown[i]] === 'symbol') setAdd(names, Symbol[wellKnown[i]]);
  for (let i = 0; i < config.extraNames.length; i++) setAdd(names, config.extraNames[i]);
  const planted = list();
  const weakGet = uncurry(WeakMap.prototype.get);
  const weakSet = uncurry(WeakMap.prototype.set);
  // On Object.prototype a written value becomes the receiver's own property,
  // as without the accessor; on Event.prototype the accessor keeps every
  // value, so it sees every later write to the same event too.
  const plantOn = (target, targetName, key, keeps) => {
    if (getOwn(target, key) !== undefined || indexOf(config.notPlanted, '|' + keyText(key) + '|') >= 0) return;
    const where = targetName + '.' + keyText(key);
    const kept = new WeakMap();
    define(target, key, {
      __proto__: null,
      configurable: true,
      get() {
        check(where + ' getter', this, null, 'receiver');
        return keeps ? weakGet(kept, this) : undefined;
      },
      set(value) {
        check(where + ' setter', this, [value], 'value');
        try {
          if (keeps) weakSet(kept, this, value);
          else define(this, key, { __proto__: null, value, writable: true, enumerable: true, configurable: true });
        } catch {
          // a primitive receiver keeps nothing
        }
      },
    });
    planted[planted.length] = where;
  };
  setForEach(names, (key) => plantOn(Object.prototype, 'Object.prototype', key, false));
  // A `then` on every prototype reached: the engine looks it up along the
  // chain of every value that a promise is resolved with.
  const prototypes = new SetCtor();
  for (let i = 0; i < pending.length; i++) {
    try { setAdd(prototypes, protoOf(pending[i].object)); } catch {}
  }
  for (let i = 0; i < pending.length; i++) {
    const { object, path } = pending[i];
    if (object !== Object.prototype && setHas(prototypes, object)) plantOn(object, path, 'then', false);
  }
  setForEach(eventNames, (key) => plantOn(G.Event.prototype, 'Event.prototype', key, true));

  // The names that the engine's protocols and the system look up on any value,
  // on every prototype reached, and the error constructors' statics. An own
  // data property becomes an accessor that hands out its value (a function
  // wrapped, a constructor as itself); an absent name reads undefined.
  const converted = new MapCtor(); // object -> Set of keys made accessors here
  const markConverted = (object, key) => {
    if (!mapHas(converted, object)) mapSet(converted, object, new SetCtor());
    setAdd(mapGet(converted, object), key);
  };
  const isConverted = (object, key) => mapHas(converted, object) && setHas(mapGet(converted, object), key);
  const plantLookedUp = (target, targetName, key) => {
    const descriptor = getOwn(target, key);
    if (descriptor === undefined) {
      // A name found further up is planted where it is found.
      if (!(key in target)) plantOn(target, targetName, key, false);
      return;
    }
    // Accessors are wrapped with everything else; a fixed property stays.
    if (!('value' in descriptor) || !descriptor.configurable) return;
    const where = targetName + '.' + keyText(key);
    const wrap = (value) => (typeof value === 'function' && key !== 'constructor' ? wrapperOf(value, where) : value);
    let shown = wrap(descriptor.value);
    define(target, key, {
      __proto__: null,
      configurable: true,
      enumerable: descriptor.enumerable,
      get() {
        check(where + ' getter', this, null, 'receiver');
        return shown;
      },
      set(value) {
        check(where + ' setter', this, [value], 'value');
        if (this === target) {
          if (descriptor.writable) shown = wrap(value);
          return;
        }
        try {
          define(this, key, { __proto__: null, value, writable: true, enumerable: true, configurable: true });
        } catch {}
      },
    });
    markConverted(target, key);
    planted[planted.length] = where;
  };
  const lookedUp = list();
  for (let i = 0; i < config.lookedUpNames.length; i++) lookedUp[lookedUp.length] = config.lookedUpNames[i];
  for (let i = 0; i < wellKnown.length; i++) if (typeof Symbol[wellKnown[i]] === 'symbol') lookedUp[lookedUp.length] = Symbol[wellKnown[i]];
  const errorPrototype = ErrorCtor.prototype;
  const isErrorConstructor = (value) => {
    if (typeof value !== 'function') return false;
    if (value === ErrorCtor) return true;
    try {
      for (let level = getOwn(value, 'prototype')?.value; level != null; level = protoOf(level)) if (level === errorPrototype) return true;
    } catch {}
    return false;
  };
  // Every prototype: those of the objects reached, and the own prototype of
  // every class reached from the global object (the libraries' classes are
  // theirs, and wrapped with the rest).
  const everyPrototype = new SetCtor();
  setForEach(prototypes, (proto) => setAdd(everyPrototype, proto));
  for (let i = 0; i < pending.length; i++) {
    if (typeof pending[i].object !== 'function' || indexOf(pending[i].path, 'globalThis') !== 0) continue;
    try {
      const own = getOwn(pending[i].object, 'prototype');
      if (own !== undefined && own.value !== null && typeof own.value === 'object') setAdd(everyPrototype, own.value);
    } catch {}
  }
  for (let i = 0; i < pending.length; i++) {
    const { object, path } = pending[i];
    if (setHas(everyPrototype, object)) for (let k = 0; k < lookedUp.length; k++) plantLookedUp(object, path, lookedUp[k]);
    if (isErrorConstructor(object)) for (let k = 0; k < config.errorStatics.length; k++) plantLookedUp(object, path, config.errorStatics[k]);
  }

  // Replacing comes last: until here nothing planted could run.
  let wrapped = 0;
  for (let i = 0; i < plan.length; i++) {
    const { object, key, where, descriptor } = plan[i];
    if (isConverted(object, key)) continue;
    try {
      if ('value' in descriptor) {
        const value = wrapperOf(descriptor.value, where);
        if (descriptor.writable && !descriptor.configurable) object[key] = value;
        else define(object, key, { __proto__: null, value, writable: descriptor.writable, enumerable: descriptor.enumerable, configurable: true });
      } else define(object, key, accessorWrapper(descriptor, where));
      wrapped += 1;
    } catch {}
  }

  define(G, config.logName, {
    __proto__: null,
    configurable: true,
    value: {
      __proto__: null,
      stop() { state.recording = false; },
      pause() { state.paused = true; },
      resume() { state.paused = false; },
      // What was recorded since the last take.
      take() {
        const taken = state.entries;
        state.entries = list();
        state.seen = new SetCtor();
        return taken;
      },
      entries: () => state.entries,
      counts: () => ({ wrapped, planted: planted.length, reached: plan.length }),
    },
  });
  return { wrapped, planted: planted.length };
}
