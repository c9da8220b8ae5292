// The text of a failure: what a run reports for a value its script threw,
// and an error's name and message read as that text is. A script can throw
// anything (an object without prototype, a revoked proxy, an Error whose
// getters throw), so every read here is total.
//
//   failureText(thrown) → "TypeError: message" for the engine's named
//     errors, the message of another Error, the string form of anything
//     else; never throws.
//   errorFieldsOf(value) → {name, message} of an Error, or undefined.
//   errorBaseOf(value) → the realm's error prototype it inherits from, or null.
//   errorNameOf(error, base) → its own or its class's name, else the base's.

import {
  ArrayIsArray,
  BigIntPrototypeValueOf,
  BooleanPrototypeValueOf,
  DatePrototypeToString,
  FunctionPrototypeToString,
  NumberPrototypeValueOf,
  ObjectFreeze,
  ReflectApply,
  SetCtor,
  SetPrototypeAdd,
  SetPrototypeDelete,
  SetPrototypeHas,
  StringPrototypeValueOf,
  SymbolPrototypeToString,
  SymbolPrototypeValueOf,
  SymbolToPrimitive,
  SymbolToStringTag,
  TypedArrayPrototype,
  TypedArrayPrototypeGetLength,
  TypedArrayPrototypeGetSymbolToStringTag,
  getUnplanted,
  intrinsicBase,
  intrinsicPrototypeInfo,
  isDate,
  regExpParts,
  ownValue,
} from '#primordials';

export const NAMED_ERRORS = ObjectFreeze([
  'EvalError', 'RangeError', 'ReferenceError', 'SyntaxError', 'TypeError', 'URIError', 'AggregateError',
]);
const namedErrors = new SetCtor(NAMED_ERRORS);
const errorNames = new SetCtor(['Error', 'EvalError', 'RangeError', 'ReferenceError', 'SyntaxError', 'TypeError', 'URIError', 'AggregateError']);

const isPrimitive = (value) => value === null || (typeof value !== 'object' && typeof value !== 'function');

function primitiveText(value) {
  if (typeof value === 'string') return value;
  return typeof value === 'symbol' ? SymbolPrototypeToString(value) : '' + value;
}

// Object.prototype.toString's text, worked out from internal slots and the
// tags captured from the realm's prototypes, so that a Symbol.toStringTag a
// script planted on one of them never runs. Never throws.
function tagText(value) {
  try {
    let tag = getUnplanted(value, SymbolToStringTag);
    if (typeof tag !== 'string') {
      const base = intrinsicBase(value);
      const info = intrinsicPrototypeInfo(base);
      if (base === TypedArrayPrototype) tag = TypedArrayPrototypeGetSymbolToStringTag(value);
      else if (info !== undefined) tag = info.tag;
      if (typeof tag !== 'string') tag = builtinTag(value, base);
    }
    return '[object ' + tag + ']';
  } catch {
    // a revoked proxy, a throwing trap
    return typeof value === 'function' ? '[object Function]' : '[object Object]';
  }
}

const hasSlot = (valueOf, value) => {
  try {
    valueOf(value);
    return true;
  } catch {
    return false;
  }
};

function builtinTag(value, base) {
  if (ArrayIsArray(value)) return 'Array';
  if (typeof value === 'function') return 'Function';
  if (isErrorBase(base)) return 'Error';
  if (isDate(value)) return 'Date';
  if (regExpParts(value) !== undefined) return 'RegExp';
  if (hasSlot(BooleanPrototypeValueOf, value)) return 'Boolean';
  if (hasSlot(NumberPrototypeValueOf, value)) return 'Number';
  if (hasSlot(StringPrototypeValueOf, value)) return 'String';
  return 'Object';
}

function isErrorBase(base) {
  const info = intrinsicPrototypeInfo(base);
  return info !== undefined && SetPrototypeHas(errorNames, info.name);
}

// Arrays being joined, so that a cycle gives "" as Array#join does.
const joining = new SetCtor();

function joinedItems(value, length, itemAt) {
  if (SetPrototypeHas(joining, value)) return '';
  SetPrototypeAdd(joining, value);
  try {
    let out = '';
    for (let i = 0; i < length; i++) {
      const item = itemAt(i);
      out += (i === 0 ? '' : ',') + (item === null || item === undefined ? '' : stringForm(item));
    }
    return out;
  } finally {
    SetPrototypeDelete(joining, value);
  }
}

// What the toString of the realm prototype `base` gives for `value`, with the
// engine's own functions, never through members a script may have replaced.
function intrinsicText(value, base) {
  if (isErrorBase(base)) {
    const name = errorNameOf(value, base);
    const message = getUnplanted(value, 'message');
    const nameText = name === undefined ? 'Error' : stringForm(name);
    const messageText = message === undefined ? '' : stringForm(message);
    if (nameText === '') return messageText;
    return messageText === '' ? nameText : nameText + ': ' + messageText;
  }
  const info = intrinsicPrototypeInfo(base);
  switch (info === undefined ? '' : info.name) {
    case 'Function':
    case 'AsyncFunction':
    case 'GeneratorFunction':
    case 'AsyncGeneratorFunction':
      return FunctionPrototypeToString(value);
    case 'Array':
      return joinedItems(value, ArrayIsArray(value) ? value.length : 0, (i) => ownValue(value, i));
    case 'TypedArray':
      return joinedItems(value, TypedArrayPrototypeGetLength(value), (i) => value[i]);
    case 'Date':
      return DatePrototypeToString(value);
    case 'RegExp': {
      const parts = regExpParts(value);
      return parts === undefined ? tagText(value) : '/' + parts.source + '/' + parts.flags;
    }
    case 'Boolean':
      return primitiveText(BooleanPrototypeValueOf(value));
    case 'Number':
      return primitiveText(NumberPrototypeValueOf(value));
    case 'String':
      return StringPrototypeValueOf(value);
    case 'Symbol':
      return primitiveText(SymbolPrototypeValueOf(value));
    case 'BigInt':
      return primitiveText(BigIntPrototypeValueOf(value));
    default:
      return tagText(value);
  }
}

/**
 * The string form of any value, as String(value) gives it: the value's own
 * Symbol.toPrimitive, toString or valueOf when it (or a class of the script)
 * has one, the realm's conversion otherwise, computed from captured
 * functions. Never throws: a value without a usable conversion gives its tag.
 */
function stringForm(value) {
  if (isPrimitive(value)) return primitiveText(value);
  try {
    const exotic = getUnplanted(value, SymbolToPrimitive);
    if (exotic !== undefined && exotic !== null) {
      const result = ReflectApply(exotic, value, ['string']);
      return isPrimitive(result) ? primitiveText(result) : tagText(value);
    }
    const toString = getUnplanted(value, 'toString');
    if (typeof toString === 'function') {
      const result = ReflectApply(toString, value, []);
      if (isPrimitive(result)) return primitiveText(result);
    } else if (toString === undefined) {
      const base = intrinsicBase(value);
      if (base !== null) return intrinsicText(value, base);
    }
    const valueOf = getUnplanted(value, 'valueOf');
    if (typeof valueOf === 'function') {
      const result = ReflectApply(valueOf, value, []);
      if (isPrimitive(result)) return primitiveText(result);
    }
  } catch {
    // a conversion that throws, a revoked proxy
  }
  return tagText(value);
}

// An error's `name`: its own or its class's, else the captured name of the
// realm's error prototype it inherits from.
export function errorNameOf(error, base) {
  const name = getUnplanted(error, 'name');
  if (name !== undefined) return name;
  const info = intrinsicPrototypeInfo(base);
  return info !== undefined ? info.name : undefined;
}

// The error prototype a value inherits from, or null for any other value.
export function errorBaseOf(value) {
  if (isPrimitive(value)) return null;
  try {
    const base = intrinsicBase(value);
    return isErrorBase(base) ? base : null;
  } catch {
    return null;
  }
}

/**
 * {name, message} of an Error (a value that inherits from one of the realm's
 * error prototypes), read as an error's text is, never through a getter
 * planted on a realm prototype; undefined for any other value. A getter of
 * the error itself runs, and what it throws is thrown.
 */
export function errorFieldsOf(value) {
  const base = errorBaseOf(value);
  if (base === null) return undefined;
  const message = getUnplanted(value, 'message');
  return { __proto__: null, name: errorNameOf(value, base), message: message === undefined ? '' : message };
}

/**
 * "TypeError: message" for the engine's named errors, the message of any
 * other Error, the string form of anything else. Never throws: an Error whose
 * reads throw gives its tag, "[object Error]".
 */
export function failureText(thrown) {
  const base = errorBaseOf(thrown);
  if (base === null) return stringForm(thrown);
  try {
    const message = getUnplanted(thrown, 'message');
    const text = message === undefined ? '' : stringForm(message);
    const name = errorNameOf(thrown, base);
    return typeof name === 'string' && SetPrototypeHas(namedErrors, name) ? name + ': ' + text : text;
  } catch {
    return tagText(thrown);
  }
}
