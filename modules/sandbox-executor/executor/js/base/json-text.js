// JSON text of data, written without recursion and without reading anything
// a script can plant: an encoded log value is as deep as the value a script
// logged, deeper than the engine's own JSON writer can follow, and the
// engine's writer looks `toJSON` up through every prototype.
//
// jsonText(value, replacer?) → the text that JSON.stringify(value, replacer)
// gives in a realm whose built-in prototypes are as the engine made them:
// arrays by their own elements, other objects by their own enumerable string
// keys; strings, finite numbers, booleans and null as JSON; undefined,
// functions and symbols left out of objects and written as null in arrays.
// A `toJSON` is called when the value or a class of the script carries it;
// one on a realm prototype is never read (a Date is written by the captured
// conversions, a Number, String or Boolean object by its own value). A
// cycle throws a TypeError, a BigInt too, as the engine's writer does.

import {
  ArrayIsArray,
  BigIntPrototypeValueOf,
  BooleanPrototypeValueOf,
  DatePrototypeGetTime,
  DatePrototypeToISOString,
  JSONStringify,
  MapCtor,
  MapPrototypeDelete,
  MapPrototypeGet,
  MapPrototypeHas,
  MapPrototypeSet,
  NumberPrototypeValueOf,
  ObjectGetOwnPropertyNames,
  ObjectHasOwn,
  ObjectKeys,
  ObjectPrototype,
  ReflectApply,
  ReflectGet,
  ReflectGetOwnPropertyDescriptor,
  ReflectGetPrototypeOf,
  StringPrototypeCharCodeAt,
  StringPrototypeValueOf,
  TypeErrorCtor,
  getUnplanted,
  intrinsicBase,
  intrinsicPrototypeInfo,
  isDate,
  nullProtoArray,
  ownValue,
} from '#primordials';
import { dataMemberOf } from './plain-data.js';

const SKIP = 0;

// Up to this length a string is looked through here for a unit that JSON
// escapes; a call to the engine's writer costs more than the look.
const SHORT_TEXT = 64;

// The JSON text of a string.
function quoted(text) {
  if (text.length > SHORT_TEXT) return JSONStringify(text);
  for (let i = 0; i < text.length; i++) {
    const code = StringPrototypeCharCodeAt(text, i);
    if (code < 0x20 || code === 0x22 || code === 0x5c || (code >= 0xd800 && code <= 0xdfff)) return JSONStringify(text);
  }
  return '"' + text + '"';
}

const ARRAY_PROTOTYPE = ReflectGetPrototypeOf([]);

const keyText = (key) => (typeof key === 'number' ? '' + key : key);

// What a Date's own toJSON gives: its ISO text, null for an invalid date. A
// class of the script may bring its own toISOString.
function dateJSON(date) {
  const time = DatePrototypeGetTime(date);
  if (time !== time) return null;
  const own = getUnplanted(date, 'toISOString');
  return typeof own === 'function' ? ReflectApply(own, date, []) : DatePrototypeToISOString(date);
}

const DATE_TO_JSON = Date.prototype.toJSON;


// The prototypes of the realm's globals as the bundle found them, before any
// script ran, each with the toJSON a lookup from it found then.
const REALM_TO_JSON = /* @__PURE__ */ (() => {
  const table = new MapCtor();
  const add = (proto) => {
    for (let level = proto; level !== null && !MapPrototypeHas(table, level); level = ReflectGetPrototypeOf(level)) {
      MapPrototypeSet(table, level, dataMemberOf(level, 'toJSON'));
    }
  };
  const names = ObjectGetOwnPropertyNames(globalThis);
  for (let i = 0; i < names.length; i++) {
    const global = ReflectGetOwnPropertyDescriptor(globalThis, names[i]);
    const ctor = global !== undefined ? global.value : undefined;
    if (typeof ctor !== 'function') continue;
    const prototype = ReflectGetOwnPropertyDescriptor(ctor, 'prototype');
    if (prototype !== undefined && prototype.value !== null && typeof prototype.value === 'object') add(prototype.value);
  }
  return table;
})();

// Deeper than any real prototype chain; a proxy can make an endless one.
const MAX_PROTOTYPE_DEPTH = 10000;

// The toJSON that `value` inherits from `proto`: a script class's own, or
// the one its realm prototype had before any script ran.
function inheritedToJSON(proto, value) {
  let level = proto;
  for (let depth = 0; depth < MAX_PROTOTYPE_DEPTH && level !== null; depth++) {
    if (MapPrototypeHas(REALM_TO_JSON, level)) return MapPrototypeGet(REALM_TO_JSON, level);
    if (ObjectHasOwn(level, 'toJSON')) return ReflectGet(level, 'toJSON', value);
    level = ReflectGetPrototypeOf(level);
  }
  return undefined;
}

// The value JSON writes for the object `value` found under `key`: what its own
// or its class's toJSON gives, a Date's text, else the object itself.
function withToJSON(value, key) {
  if (ObjectHasOwn(value, 'toJSON')) {
    const own = value.toJSON;
    return typeof own === 'function' ? ReflectApply(own, value, [keyText(key)]) : value;
  }
  const proto = ReflectGetPrototypeOf(value);
  if (proto === null || proto === ObjectPrototype || proto === ARRAY_PROTOTYPE) return value;
  const toJSON = inheritedToJSON(proto, value);
  if (toJSON === DATE_TO_JSON) return isDate(value) ? dateJSON(value) : value;
  return typeof toJSON === 'function' ? ReflectApply(toJSON, value, [keyText(key)]) : value;
}

// The value JSON writes for `value` under `key` of `holder`: toJSON applied,
// then the replacer.
function resolved(holder, key, value, replacer) {
  const out = value !== null && typeof value === 'object' ? withToJSON(value, key) : value;
  return replacer === undefined ? out : ReflectApply(replacer, holder, [keyText(key), out]);
}

// A Number, String, Boolean or BigInt object is written as the value it
// holds, read by the captured valueOf; undefined for any other object.
function boxedValue(value) {
  const base = intrinsicBase(value);
  const info = base === null ? undefined : intrinsicPrototypeInfo(base);
  switch (info === undefined ? '' : info.name) {
    case 'Number': return NumberPrototypeValueOf(value);
    case 'String': return StringPrototypeValueOf(value);
    case 'Boolean': return BooleanPrototypeValueOf(value);
    case 'BigInt': return BigIntPrototypeValueOf(value);
    default: return undefined;
  }
}

// The text of a value that holds no children, SKIP for one that JSON leaves
// out, or undefined for a container.
function leafText(value) {
  switch (typeof value) {
    case 'string':
      return quoted(value);
    case 'number':
      // a finite number's JSON is its string form
      return value === value && value !== Infinity && value !== -Infinity ? '' + value : 'null';
    case 'boolean':
      return value ? 'true' : 'false';
    case 'undefined':
    case 'function':
    case 'symbol':
      return SKIP;
    case 'bigint':
      throw new TypeErrorCtor('Do not know how to serialize a BigInt');
    default: {
      if (value === null) return 'null';
      if (ArrayIsArray(value)) return undefined;
      const proto = ReflectGetPrototypeOf(value);
      if (proto === null || proto === ObjectPrototype) return undefined;
      const boxed = boxedValue(value);
      return boxed === undefined ? undefined : leafText(boxed);
    }
  }
}

// Up to this depth a cycle is found by looking through the open containers;
// deeper, a map of them is made, once, so a deep value costs no more per level.
const SCAN_DEPTH = 32;

// The containers being written, outermost first, in one list of a few slots
// per level rather than an object per container, with the depth as a count
// (writing an array's length is a call into the engine's runtime).
const VALUE = 0;
const KEYS = 1; // null for an array
const LENGTH = 2;
const INDEX = 3;
const WROTE = 4;
const SLOTS = 5;

class OpenContainers {
  #levels = nullProtoArray();
  #byValue;
  #replacer;
  depth = 0;

  constructor(replacer) {
    this.#replacer = replacer;
  }

  // Opens `container`; → its opening bracket.
  enter(container) {
    if (this.#isOpen(container)) throw new TypeErrorCtor('Converting circular structure to JSON');
    const level = this.depth++;
    const at = level * SLOTS;
    const isArray = ArrayIsArray(container);
    const keys = isArray ? null : ObjectKeys(container);
    const levels = this.#levels;
    levels[at + VALUE] = container;
    levels[at + KEYS] = keys;
    levels[at + LENGTH] = isArray ? container.length : keys.length;
    levels[at + INDEX] = 0;
    levels[at + WROTE] = false;
    if (this.#byValue !== undefined) MapPrototypeSet(this.#byValue, container, true);
    else if (level === SCAN_DEPTH) {
      this.#byValue = new MapCtor();
      for (let i = 0; i <= level; i++) MapPrototypeSet(this.#byValue, levels[i * SLOTS + VALUE], true);
    }
    return isArray ? '[' : '{';
  }

  #isOpen(container) {
    if (this.#byValue !== undefined) return MapPrototypeHas(this.#byValue, container);
    for (let i = 0; i < this.depth; i++) if (this.#levels[i * SLOTS + VALUE] === container) return true;
    return false;
  }

  // The next part of the innermost container: the text of its next member
  // (with its comma and key), or its closing bracket, which closes it.
  next() {
    const levels = this.#levels;
    const level = this.depth - 1;
    const at = level * SLOTS;
    const container = levels[at + VALUE];
    const keys = levels[at + KEYS];
    const index = levels[at + INDEX];
    if (index >= levels[at + LENGTH]) {
      this.depth = level;
      levels[at + VALUE] = undefined;
      levels[at + KEYS] = undefined;
      if (this.#byValue !== undefined) MapPrototypeDelete(this.#byValue, container);
      return keys === null ? ']' : '}';
    }
    levels[at + INDEX] = index + 1;
    const key = keys === null ? index : keys[index];
    const child = resolved(container, key, ownValue(container, key), this.#replacer);
    const text = leafText(child);
    if (text === SKIP && keys !== null) return '';
    let out = levels[at + WROTE] ? ',' : '';
    levels[at + WROTE] = true;
    if (keys !== null) out += quoted(key) + ':';
    if (text === SKIP) return out + 'null';
    if (text !== undefined) return out + text;
    return out + this.enter(child);
  }
}

/**
 * The JSON text of `value`, or undefined where JSON.stringify gives undefined;
 * `replacer`, when given, is called as JSON.stringify calls a function replacer.
 */
export function jsonText(value, replacer) {
  const holder = replacer === undefined ? undefined : { __proto__: null, '': value };
  const top = resolved(holder, '', value, replacer);
  const text = leafText(top);
  if (text === SKIP) return undefined;
  if (text !== undefined) return text;

  const open = new OpenContainers(replacer);
  let out = open.enter(top);
  while (open.depth > 0) out += open.next();
  return out;
}
