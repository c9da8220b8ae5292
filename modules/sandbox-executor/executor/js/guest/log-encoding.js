// Console arguments as JSON-ready values from which a reader rebuilds a
// faithful description of what a script logged: values JSON cannot carry are
// tagged objects whose first key is "$zv", and an object met more than once
// within one argument is written once ("def") and referred to after ("ref").
//
// encodeLogArg(value) → a string, number, boolean, null, or an array or object
// without prototype holding more of the same. Values are walked with explicit
// stacks, so a value of any depth is encoded. Each object is classified once:
// its getters, proxy traps and `toJSON` run once, and what they throw is
// thrown unchanged. Nothing is read from the realm's own prototypes
// (Object.prototype, Function.prototype, Error.prototype...), so getters and
// `toJSON` members a script planted there never run.

import {
  ArrayBufferIsView,
  ArrayBufferPrototypeGetByteLength,
  ArrayIsArray,
  DatePrototypeToISOString,
  MapCtor,
  MapPrototypeForEach,
  MapPrototypeGet,
  MapPrototypeGetSize,
  MapPrototypeSet,
  ObjectFreeze,
  ObjectHasOwn,
  ObjectKeys,
  ObjectPrototype,
  RangeErrorCtor,
  ReflectApply,
  ReflectGetPrototypeOf,
  SetPrototypeForEach,
  SetPrototypeGetSize,
  SymbolPrototypeGetDescription,
  TypedArrayPrototypeGetLength,
  TypedArrayPrototypeGetSymbolToStringTag,
  WeakMapPrototypeHas,
  WeakSetPrototypeHas,
  defineData,
  dict,
  getUnplanted,
  intrinsicBase,
  intrinsicPrototypeInfo,
  isDate,
  isValidDate,
  nullProtoArray,
  regExpParts,
  ownValue,
} from '#primordials';
import { LOG_TAG_KEY } from '../base/contracts.js';
import { errorFieldsOf } from '../base/failure-text.js';

// The engine's longest string. An argument whose JSON text would be longer can
// never be written, so it fails as joining that text would, before its
// encoding fills the heap.
const MAX_TEXT_UNITS = 536870888;
const tooLong = () => new RangeErrorCtor('Invalid string length');

const DATE = 1;
const REGEXP = 2;
const MAP = 3;
const SET = 4;
const TEXT = 5;
const TYPED = 6;
const ARRAY = 7;
const OBJECT = 8;
// An object whose `toJSON` gave a primitive (or a function): it stands as that
// value, and is still an object that may be met twice.
const STANDS = 9;

function tag(name) {
  return defineData(dict(), LOG_TAG_KEY, name);
}

function tagWith(name, key, value) {
  return defineData(tag(name), key, value);
}

const UNDEFINED_TAG = ObjectFreeze(tag('undefined'));

// The name of a function's constructor; one the function inherits from a
// realm prototype is that prototype's captured name, so a `constructor` or
// `name` a script redefined there is never read.
function constructorNameOf(fn) {
  const ctor = getUnplanted(fn, 'constructor');
  if (typeof ctor === 'function') {
    const name = getUnplanted(ctor, 'name');
    return typeof name === 'string' && name !== '' ? name : 'Function';
  }
  if (ctor !== undefined) return 'Function';
  const info = intrinsicPrototypeInfo(intrinsicBase(fn));
  return info !== undefined ? info.name : 'Function';
}

/** "[AsyncFunction: load]", "[Function]": the constructor's name and the function's. */
function functionText(fn) {
  const kind = constructorNameOf(fn);
  const name = getUnplanted(fn, 'name');
  return typeof name === 'string' && name !== '' ? '[' + kind + ': ' + name + ']' : '[' + kind + ']';
}

/** The encoding of anything that is not an object. */
function encodeLeaf(value) {
  switch (typeof value) {
    case 'string':
    case 'boolean':
      return value;
    case 'number':
      if (value === value && value !== Infinity && value !== -Infinity) return value;
      return tagWith('number', 'v', value === value ? (value > 0 ? 'Infinity' : '-Infinity') : 'NaN');
    case 'undefined':
      return UNDEFINED_TAG;
    case 'bigint':
      return tagWith('bigint', 'v', '' + value);
    case 'symbol': {
      const description = SymbolPrototypeGetDescription(value);
      return tagWith('symbol', 'v', description === undefined ? '' : description);
    }
    case 'function':
      return functionText(value);
    default:
      return null;
  }
}

const isObject = (value) => value !== null && typeof value === 'object';

function throws(fn, value, arg) {
  try {
    fn(value, arg);
    return false;
  } catch {
    return true;
  }
}

const probeKey = {};

function node(kind, a, b) {
  return { __proto__: null, kind, a, b, plain: false, shared: false, id: -1 };
}

// Counts what the argument's text will at least hold, and fails once that
// passes what a string can hold.
function reserve(state, units) {
  state.units += units;
  if (state.units > MAX_TEXT_UNITS) throw tooLong();
}

function collect(state, list) {
  return (item) => {
    reserve(state, 2);
    list[list.length] = item;
  };
}

// Dates, regular expressions, maps, sets, weak collections and buffers: told
// apart by their internal slots, through accessors that throw for any other
// object.
function classifyBuiltIn(value, state) {
  if (isDate(value)) return node(DATE, isValidDate(value) ? DatePrototypeToISOString(value) : null);
  const regExp = regExpParts(value);
  if (regExp !== undefined) return node(REGEXP, regExp.source, regExp.flags);
  if (!throws(MapPrototypeGetSize, value)) {
    reserve(state, 2 + 6 * MapPrototypeGetSize(value));
    const entries = nullProtoArray();
    MapPrototypeForEach(value, (v, k) => {
      entries[entries.length] = k;
      entries[entries.length] = v;
    });
    return node(MAP, entries);
  }
  if (!throws(SetPrototypeGetSize, value)) {
    reserve(state, 2 + 2 * SetPrototypeGetSize(value));
    const values = nullProtoArray();
    SetPrototypeForEach(value, collect(state, values));
    return node(SET, values);
  }
  if (!throws(WeakMapPrototypeHas, value, probeKey)) return node(TEXT, '[WeakMap]');
  if (!throws(WeakSetPrototypeHas, value, probeKey)) return node(TEXT, '[WeakSet]');
  if (!throws(ArrayBufferPrototypeGetByteLength, value)) {
    return node(TEXT, '[ArrayBuffer { byteLength: ' + ArrayBufferPrototypeGetByteLength(value) + ' }]');
  }
  return undefined;
}

/** The node of one object: its kind and what it is encoded from. */
function classify(value, state, lookForToJSON) {
  // The kinds are exclusive, so the checks that cannot throw come first.
  if (ArrayBufferIsView(value)) {
    const typedName = TypedArrayPrototypeGetSymbolToStringTag(value);
    if (typeof typedName === 'string') {
      const length = TypedArrayPrototypeGetLength(value);
      reserve(state, 2 * length);
      const values = nullProtoArray();
      for (let i = 0; i < length; i++) values[i] = encodeLeaf(value[i]);
      return node(TYPED, typedName, values);
    }
  }
  if (ArrayIsArray(value)) {
    const length = value.length;
    reserve(state, 2 + 2 * length);
    const items = nullProtoArray();
    for (let i = 0; i < length; i++) {
      if (ObjectHasOwn(value, i)) {
        items[i] = value[i];
      } else {
        // A hole reads as undefined, never through Array.prototype.
        items[i] = undefined;
        reserve(state, 18);
      }
    }
    return node(ARRAY, items);
  }
  // Plain data (parsed JSON, literals) skips the slot checks: each throws for
  // it, and a throw costs more than the rest of its encoding.
  const proto = ReflectGetPrototypeOf(value);
  if (proto !== ObjectPrototype && proto !== null) {
    const builtIn = classifyBuiltIn(value, state);
    if (builtIn !== undefined) return builtIn;
  }
  if (lookForToJSON) {
    const toJSON = getUnplanted(value, 'toJSON');
    if (typeof toJSON === 'function') {
      const result = ReflectApply(toJSON, value, []);
      return isObject(result) ? classify(result, state, false) : node(STANDS, result);
    }
  }
  const own = ObjectKeys(value);
  // An Error shows its name and message first: it has no own enumerable
  // keys of its own, and {} would tell the reader nothing.
  const error = proto !== ObjectPrototype && proto !== null ? errorFieldsOf(value) : undefined;
  const keys = nullProtoArray();
  const values = nullProtoArray();
  if (error !== undefined) {
    keys[0] = 'name';
    values[0] = error.name;
    keys[1] = 'message';
    values[1] = error.message;
    reserve(state, 20);
  }
  for (let i = 0; i < own.length; i++) {
    const key = own[i];
    if (error !== undefined && (key === 'name' || key === 'message')) continue;
    reserve(state, key.length + 4);
    values[values.length] = ownValue(value, key);
    keys[keys.length] = key;
  }
  const out = node(OBJECT, keys, values);
  out.plain = ObjectHasOwn(value, LOG_TAG_KEY);
  return out;
}

function childrenOf(n) {
  if (n.kind === MAP || n.kind === SET || n.kind === ARRAY) return n.a;
  if (n.kind === OBJECT) return n.b;
  return undefined;
}

/** Classifies every object reachable from `root` and marks those reached more than once. */
function walk(root) {
  const state = { __proto__: null, units: 0 };
  const nodes = new MapCtor();
  const pending = nullProtoArray();
  pending[0] = root;
  while (pending.length > 0) {
    const value = pending[pending.length - 1];
    pending.length -= 1;
    if (!isObject(value)) continue;
    const known = MapPrototypeGet(nodes, value);
    if (known !== undefined) {
      known.shared = true;
      continue;
    }
    const n = classify(value, state, true);
    MapPrototypeSet(nodes, value, n);
    const children = childrenOf(n);
    if (children !== undefined) {
      for (let i = children.length - 1; i >= 0; i--) pending[pending.length] = children[i];
    }
  }
  return nodes;
}

/**
 * The JSON-ready encoding of one console argument. Throws what a getter, a
 * proxy trap or a `toJSON` of the value throws, and a RangeError for a value
 * whose text could not be held in a string.
 */
export function encodeLogArg(value) {
  if (!isObject(value)) return encodeLeaf(value);
  const nodes = walk(value);
  let nextId = 0;
  // Triples of (value, container, key) still to encode, the first on top.
  const tasks = nullProtoArray();
  const holder = nullProtoArray();
  const schedule = (item, into, key) => {
    tasks[tasks.length] = key;
    tasks[tasks.length] = into;
    tasks[tasks.length] = item;
  };
  schedule(value, holder, 0);
  while (tasks.length > 0) {
    const top = tasks.length;
    const item = tasks[top - 1];
    const into = tasks[top - 2];
    const key = tasks[top - 3];
    tasks.length = top - 3;
    if (!isObject(item)) {
      defineData(into, key, encodeLeaf(item));
      continue;
    }
    const n = MapPrototypeGet(nodes, item);
    if (n.id >= 0) {
      defineData(into, key, tagWith('ref', 'id', n.id));
      continue;
    }
    let out;
    const later = tasks.length;
    switch (n.kind) {
      case DATE:
        out = tagWith('date', 'v', n.a);
        break;
      case REGEXP:
        out = defineData(tagWith('regexp', 'source', n.a), 'flags', n.b);
        break;
      case TEXT:
        out = n.a;
        break;
      case STANDS:
        out = encodeLeaf(n.a);
        break;
      case TYPED:
        out = defineData(tagWith('typed', 'type', n.a), 'values', n.b);
        break;
      case MAP: {
        const entries = nullProtoArray();
        for (let i = 0; i < n.a.length; i += 2) {
          const pair = nullProtoArray();
          entries[entries.length] = pair;
          schedule(n.a[i], pair, 0);
          schedule(n.a[i + 1], pair, 1);
        }
        out = tagWith('map', 'entries', entries);
        break;
      }
      case SET:
      case ARRAY: {
        const items = nullProtoArray();
        for (let i = 0; i < n.a.length; i++) schedule(n.a[i], items, i);
        out = n.kind === SET ? tagWith('set', 'values', items) : items;
        break;
      }
      default: {
        const fields = dict();
        for (let i = 0; i < n.a.length; i++) schedule(n.b[i], fields, n.a[i]);
        out = n.plain ? tagWith('plain', 'v', fields) : fields;
      }
    }
    // The children were scheduled first to last; they run first to last.
    reverseFrom(tasks, later);
    if (n.shared) {
      n.id = nextId;
      nextId += 1;
      out = defineData(tagWith('def', 'id', n.id), 'v', out);
    }
    defineData(into, key, out);
  }
  return holder[0];
}

/** Reverses the order of the triples from `start` on. */
function reverseFrom(tasks, start) {
  let low = start;
  let high = tasks.length - 3;
  while (low < high) {
    for (let j = 0; j < 3; j++) {
      const t = tasks[low + j];
      tasks[low + j] = tasks[high + j];
      tasks[high + j] = t;
    }
    low += 3;
    high -= 3;
  }
}
