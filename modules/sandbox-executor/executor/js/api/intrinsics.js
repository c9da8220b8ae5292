// Built-ins captured when the bundle is evaluated, before any script runs.
// Scripts share the realm and may replace prototype methods, iterators,
// species constructors or Symbol-keyed hooks; the API modules call these
// captured functions instead, and avoid spread, for-of and destructuring of
// arrays, which go through replaceable iterators.

const {
  apply: ReflectApply,
  ownKeys: ReflectOwnKeys,
  getPrototypeOf: ReflectGetPrototypeOf,
  set: ReflectSet,
  get: ReflectGet,
  has: ReflectHas,
  deleteProperty: ReflectDeleteProperty,
  defineProperty: ReflectDefineProperty,
  getOwnPropertyDescriptor: ReflectGetOwnPropertyDescriptor,
} = Reflect;

export {
  ReflectApply,
  ReflectOwnKeys,
  ReflectGetPrototypeOf,
  ReflectSet,
  ReflectGet,
  ReflectHas,
  ReflectDeleteProperty,
  ReflectDefineProperty,
  ReflectGetOwnPropertyDescriptor,
};

/** Turns a prototype method into a function taking `this` first. */
export function uncurryThis(fn) {
  return (self, ...args) => ReflectApply(fn, self, args);
}

export const ObjectCreate = Object.create;
export const ObjectDefineProperty = Object.defineProperty;
export const ObjectFreeze = Object.freeze;
export const ObjectIsFrozen = Object.isFrozen;
export const ObjectKeys = Object.keys;
// Not Object.hasOwn: the snapshot is built before the engine provides it, so a
// stand-in captured then would look up hasOwnProperty late.
export const ObjectHasOwn = uncurryThis(Object.prototype.hasOwnProperty);
export const ObjectGetPrototypeOf = Object.getPrototypeOf;
export const ObjectPrototype = Object.prototype;
export const ObjectGetOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
export const ObjectIs = Object.is;
export const ArrayIsArray = Array.isArray;
export const ArrayPrototypeJoin = uncurryThis(Array.prototype.join);
export const NumberIsInteger = Number.isInteger;
export const NumberIsFinite = Number.isFinite;
export const StringCtor = String;
export const BooleanCtor = Boolean;
export const TypeErrorCtor = TypeError;
export const ErrorCtor = Error;
export const ProxyCtor = Proxy;
export const JSONStringify = JSON.stringify;
export const JSONParse = JSON.parse;

export const StringPrototypeIndexOf = uncurryThis(String.prototype.indexOf);
export const StringPrototypeLastIndexOf = uncurryThis(String.prototype.lastIndexOf);
export const StringPrototypeSlice = uncurryThis(String.prototype.slice);
export const StringPrototypeToLowerCase = uncurryThis(String.prototype.toLowerCase);
export const StringPrototypeToUpperCase = uncurryThis(String.prototype.toUpperCase);
export const StringPrototypeTrim = uncurryThis(String.prototype.trim);
export const StringPrototypeTrimStart = uncurryThis(String.prototype.trimStart);
export const StringPrototypeCharCodeAt = uncurryThis(String.prototype.charCodeAt);
export const StringPrototypeStartsWith = uncurryThis(String.prototype.startsWith);
export const StringPrototypeEndsWith = uncurryThis(String.prototype.endsWith);
export const StringPrototypeIncludes = uncurryThis(String.prototype.includes);
export const SymbolPrototypeToString = uncurryThis(Symbol.prototype.toString);
export const RegExpCtor = RegExp;
export const RegExpPrototypeExec = uncurryThis(RegExp.prototype.exec);
export const RegExpPrototypeTest = (re, text) => RegExpPrototypeExec(re, text) !== null;

export const MapCtor = Map;
export const MapPrototypeGet = uncurryThis(Map.prototype.get);
export const MapPrototypeSet = uncurryThis(Map.prototype.set);
export const MapPrototypeHas = uncurryThis(Map.prototype.has);
export const SetCtor = Set;
export const SetPrototypeAdd = uncurryThis(Set.prototype.add);
export const SetPrototypeHas = uncurryThis(Set.prototype.has);
export const WeakMapCtor = WeakMap;
export const WeakMapPrototypeGet = uncurryThis(WeakMap.prototype.get);
export const WeakMapPrototypeSet = uncurryThis(WeakMap.prototype.set);
export const WeakMapPrototypeHas = uncurryThis(WeakMap.prototype.has);

/** The realm's own console, as it was when the bundle was evaluated. */
export const realmConsole = globalThis.console;

/** Writes a warning with the realm console's `warn`; a failing write is ignored. */
export function warn(message) {
  try {
    const fn = realmConsole?.warn;
    if (typeof fn === 'function') ReflectApply(fn, realmConsole, [message]);
  } catch {
    // the warning is advisory
  }
}

// Array helpers that write with DefineOwnProperty, so setters a script puts on
// Array.prototype never see the guest's arrays.

// Descriptors have no prototype, so fields a script plants on Object.prototype
// ("get", "value") never reach defineProperty.
const dataDescriptor = (value) => ({ __proto__: null, value, writable: true, enumerable: true, configurable: true });

export function arrayPush(array, value) {
  ObjectDefineProperty(array, array.length, dataDescriptor(value));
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

/** Defines an own enumerable data property, also for keys such as "__proto__". */
export function defineData(target, key, value) {
  ObjectDefineProperty(target, key, dataDescriptor(value));
  return target;
}

/** Defines a hidden (non-enumerable, writable, configurable) own data property. */
export function defineHidden(target, key, value) {
  ObjectDefineProperty(target, key, { __proto__: null, value, writable: true, enumerable: false, configurable: true });
  return target;
}

/** A null-prototype object: lookups never reach Object.prototype. */
export function dict() {
  return ObjectCreate(null);
}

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
