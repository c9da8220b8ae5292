// Helpers of the system's own JavaScript, built on the captured built-ins of
// primordials.js: null-prototype objects and define-style writes, texts
// split and joined without the hooks of the built-in methods, host JSON, and
// the texts of values that scripts throw, which never throw themselves.

import {
  ArrayIsArray,
  ArrayPrototype,
  BigIntPrototypeValueOf,
  BooleanPrototypeValueOf,
  DatePrototypeGetTime,
  DatePrototypeToString,
  ErrorCtor,
  FunctionPrototypeToString,
  JSONParse,
  NumberPrototypeValueOf,
  ObjectCreate,
  ObjectDefineProperty,
  ObjectGetPrototypeOf,
  ObjectHasOwn,
  ObjectIsExtensible,
  ObjectKeys,
  ObjectPrototype,
  ObjectPrototypeToString,
  ObjectSetPrototypeOf,
  PromiseCtor,
  ReflectDeleteProperty,
  RegExpPrototypeExec,
  StringPrototypeCharCodeAt,
  StringPrototypeEndsWith,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringPrototypeValueOf,
  SymbolPrototypeToString,
  SymbolPrototypeValueOf,
  SymbolToPrimitive,
  SymbolToStringTag,
  getUnplanted,
  intrinsicBase,
  intrinsicPrototypeInfo,
  isInstanceOf,
  regExpParts,
} from './primordials.js';

/** True for a value that can hold properties: a non-null object or a function. */
export function isObjectLike(value) {
  return value !== null && (typeof value === 'object' || typeof value === 'function');
}

/**
 * The value's own property `key`, or undefined for a value that holds no
 * properties: nothing inherited is read, so no name a script planted on a
 * prototype answers.
 */
export function ownValue(value, key) {
  return isObjectLike(value) && ObjectHasOwn(value, key) ? value[key] : undefined;
}

/**
 * JSON from outside the realm, every object without a prototype, so a lookup
 * of an absent key never reaches what a script planted on Object.prototype.
 * A leading byte-order mark is ignored.
 */
export function parseHostJson(text) {
  const body = StringPrototypeCharCodeAt(text, 0) === 0xfeff ? StringPrototypeSlice(text, 1) : text;
  const root = JSONParse(body);
  // Walked with a stack of its own: a reviver recurses, and a text nested a
  // few thousand levels deep would overflow the engine's stack. Only objects
  // and arrays go on it, and its top is a count: writing an array's length
  // is a call into the engine's runtime.
  if (root === null || typeof root !== 'object') return root;
  const pending = nullProtoArray();
  pending[0] = root;
  let top = 1;
  while (top > 0) {
    const value = pending[--top];
    if (ArrayIsArray(value)) {
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        if (item !== null && typeof item === 'object') pending[top++] = item;
      }
    } else {
      ObjectSetPrototypeOf(value, null);
      const keys = ObjectKeys(value);
      for (let i = 0; i < keys.length; i++) {
        const item = value[keys[i]];
        if (item !== null && typeof item === 'object') pending[top++] = item;
      }
    }
  }
  return root;
}

/** Latest and earliest instants a Date can hold, in milliseconds. */
export const DATE_MAX_MS = 8.64e15;

/** True for a real Date (any realm), valid or not. */
export function isDate(value) {
  if (value === null || typeof value !== 'object') return false;
  try {
    DatePrototypeGetTime(value);
    return true;
  } catch {
    return false;
  }
}

/** True for a Date that holds a time. */
export function isValidDate(value) {
  return isDate(value) && DatePrototypeGetTime(value) === DatePrototypeGetTime(value);
}

// ---------------------------------------------------------------------------
// Objects and arrays written with DefineOwnProperty, so setters a script puts
// on Object.prototype or Array.prototype never see system objects.

// Descriptors have no prototype, so fields a script plants on Object.prototype
// ("get", "value") never reach defineProperty.
const dataDescriptor = (value) => ({ __proto__: null, value, writable: true, enumerable: true, configurable: true });

/** An array without a prototype: its elements never reach a setter or species constructor. */
export function nullProtoArray() {
  return ObjectSetPrototypeOf([], null);
}

/** A null-prototype object: lookups never reach Object.prototype. */
export function dict() {
  return ObjectCreate(null);
}

/**
 * Defines an own enumerable data property, also for keys such as "__proto__".
 * A new key of an object without a prototype takes a plain write, which no
 * setter can see and which makes the same property: a defineProperty call
 * cost six times as much, and records and results make many such keys.
 */
export function defineData(target, key, value) {
  if (ObjectGetPrototypeOf(target) === null && !ObjectHasOwn(target, key)) target[key] = value;
  else ObjectDefineProperty(target, key, dataDescriptor(value));
  return target;
}

/** Defines a hidden (non-enumerable, writable, configurable) own data property. */
export function defineHidden(target, key, value) {
  ObjectDefineProperty(target, key, { __proto__: null, value, writable: true, enumerable: false, configurable: true });
  return target;
}

/**
 * Gives a prototype an own `then` that is undefined and can be neither
 * replaced nor removed: resolving a promise with one of its objects looks up
 * `then`, and must stop there rather than reach one planted on
 * Object.prototype, which would be handed the object.
 */
export function notThenable(prototype) {
  ObjectDefineProperty(prototype, 'then', { __proto__: null, value: undefined, writable: false, enumerable: false, configurable: false });
  return prototype;
}

/**
 * Resolves a promise with a value of the engine's own prototypes (parsed
 * JSON, arrays, buffers, typed arrays) without a `then` that a script planted
 * on one of them seeing it: the resolve function looks `then` up
 * synchronously, so for that call alone the value owns a `then` that is
 * undefined, and loses it again before any script runs. A value that owns a
 * `then` already stops the lookup itself; the values the system resolves with
 * are made fresh for it, so none is non-extensible.
 */
export function resolveUnplanted(resolve, value) {
  if (value === null || (typeof value !== 'object' && typeof value !== 'function') || ObjectHasOwn(value, 'then') ||
      !ObjectIsExtensible(value)) {
    resolve(value);
    return;
  }
  ObjectDefineProperty(value, 'then', { __proto__: null, value: undefined, writable: false, enumerable: false, configurable: true });
  try {
    resolve(value);
  } finally {
    ReflectDeleteProperty(value, 'then');
  }
}

/** A promise fulfilled with `value` through resolveUnplanted. */
export function fulfilledUnplanted(value) {
  return new PromiseCtor((resolve) => resolveUnplanted(resolve, value));
}

/** A promise rejected with `error`; rejecting looks nothing up. */
export function rejected(error) {
  return new PromiseCtor((resolve, reject) => reject(error));
}

/**
 * A promise of `compute()` (its value through resolveUnplanted), rejected
 * with what it throws: the shape of an async method whose result is a fresh
 * value of the engine's prototypes, which an async function would resolve
 * with outside the system's reach.
 */
export function settleUnplanted(compute) {
  let value;
  try {
    value = compute();
  } catch (error) {
    return rejected(error);
  }
  return fulfilledUnplanted(value);
}

/**
 * Appends without reaching a setter a script put on Array.prototype: an
 * array without a prototype takes a plain write (which keeps its elements
 * fast), and so does an array of this realm while neither Array.prototype
 * nor Object.prototype holds that index; any other gets a define-style
 * write, which also gives the error of a write that cannot be made.
 */
export function arrayPush(array, value) {
  const proto = ObjectGetPrototypeOf(array);
  const index = array.length;
  if (proto === null) {
    array[index] = value;
    return array;
  }
  if (proto === ArrayPrototype && ObjectGetPrototypeOf(ArrayPrototype) === ObjectPrototype
    && !ObjectHasOwn(ArrayPrototype, index) && !ObjectHasOwn(ObjectPrototype, index)) {
    try {
      array[index] = value;
      return array;
    } catch {
      // not extensible, or a length that cannot grow: the define below says so
    }
  }
  ObjectDefineProperty(array, index, dataDescriptor(value));
  return array;
}

export function arrayCopy(array) {
  const out = [];
  for (let i = 0; i < array.length; i++) arrayPush(out, array[i]);
  return out;
}

export function arrayIndexOf(array, value) {
  for (let i = 0; i < array.length; i++) if (array[i] === value) return i;
  return -1;
}

export function arrayRemoveAt(array, index) {
  for (let i = index; i < array.length - 1; i++) array[i] = array[i + 1];
  array.length = array.length - 1;
}

export function arrayInsertAt(array, index, value) {
  arrayPush(array, undefined);
  for (let i = array.length - 1; i > index; i--) array[i] = array[i - 1];
  array[index] = value;
}

// ---------------------------------------------------------------------------
// Texts

/** Splits a text at every occurrence of a separator text (String#split without its hooks). */
export function splitText(text, separator) {
  const out = [];
  if (separator === '') {
    for (let i = 0; i < text.length; i++) arrayPush(out, text[i]);
    return out;
  }
  let start = 0;
  for (;;) {
    const at = StringPrototypeIndexOf(text, separator, start);
    if (at < 0) break;
    arrayPush(out, StringPrototypeSlice(text, start, at));
    start = at + separator.length;
  }
  arrayPush(out, StringPrototypeSlice(text, start));
  return out;
}

/** Replaces every match of a global regular expression through `fn(match)`. */
export function replaceAllMatches(text, globalRegExp, fn) {
  let out = '';
  let last = 0;
  let from = 0;
  for (;;) {
    // Set before every search: `fn` may run code that uses the same expression.
    globalRegExp.lastIndex = from;
    const m = RegExpPrototypeExec(globalRegExp, text);
    if (m === null) break;
    const end = m.index + m[0].length;
    out += StringPrototypeSlice(text, last, m.index) + fn(m);
    last = end;
    from = m[0].length === 0 ? end + 1 : end;
  }
  globalRegExp.lastIndex = 0;
  return out + StringPrototypeSlice(text, last);
}

/** Array#join without its lookups: null, undefined and holes give the empty text. */
export function joinTexts(parts, separator) {
  let out = '';
  for (let i = 0; i < parts.length; i++) {
    const v = parts[i];
    const text = v === null || v === undefined ? '' : typeof v === 'symbol' ? SymbolPrototypeToString(v) : '' + v;
    out += i === 0 ? text : separator + text;
  }
  return out;
}

/**
 * Bytes of `text[from, to)` once converted to UTF-8, without converting it: a
 * surrogate pair counts 4, a lone surrogate 3 (it becomes U+FFFD).
 */
export function utf8ByteLength(text, from = 0, to = text.length) {
  let bytes = 0;
  for (let i = from; i < to; i++) {
    const code = StringPrototypeCharCodeAt(text, i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < to) {
      const next = StringPrototypeCharCodeAt(text, i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Texts of values that scripts throw or hand over. Building them never throws:
// a script may throw an object without a prototype, a revoked Proxy or an
// Error whose `message` getter throws, and its failure must still have a text.

function taggedText(value) {
  try {
    return ObjectPrototypeToString(value);
  } catch {
    // a revoked Proxy cannot even be tagged
    return typeof value === 'function' ? '[object Function]' : '[object Object]';
  }
}

/**
 * The value's text as string concatenation gives it, or its tag when that
 * throws. An object that brings no conversion of its own is converted the
 * way its realm prototype would, without reading that prototype: a hook a
 * script planted there would be handed the value.
 */
export function textOf(value) {
  return textOfAt(value, 0);
}

// Deeper than any array a script would stringify on purpose; a cycle ends here.
const MAX_TEXT_DEPTH = 8;

function textOfAt(value, depth) {
  if (typeof value === 'string') return value;
  if (typeof value === 'symbol') return SymbolPrototypeToString(value);
  try {
    if (isObjectLike(value) && !convertsItself(value)) {
      return intrinsicText(value, depth);
    }
    return '' + value;
  } catch {
    return taggedText(value);
  }
}

function convertsItself(value) {
  return getUnplanted(value, SymbolToPrimitive) !== undefined || getUnplanted(value, 'toString') !== undefined ||
    getUnplanted(value, 'valueOf') !== undefined;
}

// What `'' + value` gives for a value whose conversion is its realm prototype's.
function intrinsicText(value, depth) {
  const base = intrinsicBase(value);
  if (base === null) return taggedText(value);
  const { name, tag } = intrinsicPrototypeInfo(base);
  switch (name) {
    case 'Array':
    case 'TypedArray': {
      if (depth >= MAX_TEXT_DEPTH) return '';
      const parts = nullProtoArray();
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        parts[i] = item === null || item === undefined ? '' : textOfAt(item, depth + 1);
      }
      return joinTexts(parts, ',');
    }
    case 'Function':
    case 'AsyncFunction':
    case 'GeneratorFunction':
    case 'AsyncGeneratorFunction':
      return FunctionPrototypeToString(value);
    case 'Date':
      return DatePrototypeToString(value);
    case 'RegExp': {
      const parts = regExpParts(value);
      return parts === undefined ? '/(?:)/' : '/' + parts.source + '/' + parts.flags;
    }
    case 'Boolean': return '' + BooleanPrototypeValueOf(value);
    case 'Number': return '' + NumberPrototypeValueOf(value);
    case 'String': return StringPrototypeValueOf(value);
    case 'Symbol': return SymbolPrototypeToString(SymbolPrototypeValueOf(value));
    case 'BigInt': return '' + BigIntPrototypeValueOf(value);
    default: {
      if (name === 'Error' || StringPrototypeEndsWith(name, 'Error')) {
        const ownName = getUnplanted(value, 'name');
        const shown = ownName === undefined ? name : textOfAt(ownName, depth + 1);
        const message = getUnplanted(value, 'message');
        const text = message === undefined ? '' : textOfAt(message, depth + 1);
        if (shown === '') return text;
        return text === '' ? shown : shown + ': ' + text;
      }
      const own = getUnplanted(value, SymbolToStringTag);
      return '[object ' + (typeof own === 'string' ? own : tag ?? (name === 'Object' ? 'Object' : name)) + ']';
    }
  }
}

/** The message of an `Error`, the text of anything else; never throws. */
export function errorMessageOf(value) {
  let isError = false;
  try {
    isError = isInstanceOf(value, ErrorCtor);
  } catch {
    // a revoked Proxy has no prototype to test
  }
  if (!isError) return textOf(value);
  try {
    // Error.prototype's own message is the empty text.
    const message = getUnplanted(value, 'message');
    return message === undefined ? '' : textOf(message);
  } catch {
    return taggedText(value);
  }
}
