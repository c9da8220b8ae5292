// What a run makes of a value its script threw: the error text, the details
// of a package refusal, and where in the script's own lines it was thrown.
// A script can throw anything (an object without prototype, a revoked proxy,
// an Error whose getters throw), so every read here is total.
//
//   scriptErrorOf(thrown, source, fileName) → failure record {error,
//     errorOrigin, errorDetails?, errorLocation?}, without prototypes.
//   messageOf(thrown) → the error text; never throws.
//   errorFieldsOf(value) → {name, message} of an Error, or undefined.
//   parseScriptErrorLocation(stack, scriptLines, fileName, headerText) →
//     {line, column, stack} in script lines, or undefined.
//   countScriptLines(source) → the number of lines of a script.

import {
  ArrayIsArray,
  BigIntPrototypeValueOf,
  BooleanPrototypeValueOf,
  DatePrototypeToString,
  FunctionPrototypeToString,
  NumberPrototypeValueOf,
  ObjectFreeze,
  ObjectHasOwn,
  ObjectKeys,
  ReflectApply,
  ReflectDefineProperty,
  ReflectDeleteProperty,
  ReflectGetOwnPropertyDescriptor,
  ReflectGetPrototypeOf,
  RegExpPrototypeTest,
  SetCtor,
  SetPrototypeAdd,
  SetPrototypeDelete,
  SetPrototypeHas,
  StringPrototypeCharCodeAt,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringPrototypeTrim,
  StringPrototypeValueOf,
  SymbolPrototypeToString,
  SymbolPrototypeValueOf,
  SymbolToPrimitive,
  SymbolToStringTag,
  TypedArrayPrototype,
  TypedArrayPrototypeGetLength,
  TypedArrayPrototypeGetSymbolToStringTag,
  arrayPush,
  defineData,
  dict,
  getUnplanted,
  intrinsicBase,
  intrinsicPrototypeInfo,
  isDate,
  joinTexts,
  nullProtoArray,
  regExpParts,
  splitText,
  ownValue,
} from '#primordials';

/** Lines that the runner's wrapper puts above the script; columns are not shifted. */
export const WRAPPER_LINE_OFFSET = 1;

export const NAMED_ERRORS = ObjectFreeze([
  'EvalError', 'RangeError', 'ReferenceError', 'SyntaxError', 'TypeError', 'URIError', 'AggregateError',
]);
const namedErrors = new SetCtor(NAMED_ERRORS);
const errorNames = new SetCtor(['Error', 'EvalError', 'RangeError', 'ReferenceError', 'SyntaxError', 'TypeError', 'URIError', 'AggregateError']);

const PACKAGE_REFUSAL = 'script_package_unsupported';
const FRAME_LINE = /^\s*at\s/;

const isObjectLike = (value) => value !== null && (typeof value === 'object' || typeof value === 'function');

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
function errorNameOf(error, base) {
  const name = getUnplanted(error, 'name');
  if (name !== undefined) return name;
  const info = intrinsicPrototypeInfo(base);
  return info !== undefined ? info.name : undefined;
}

// The error prototype a value inherits from, or null for any other value.
function errorBaseOf(value) {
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
export function messageOf(thrown) {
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

// A copy of a package refusal's details: its own fields that JSON carries as
// they are, so that the result record can always be written.
function packageRefusalOf(thrown) {
  if (!isObjectLike(thrown)) return undefined;
  try {
    const details = getUnplanted(thrown, 'details');
    if (!isObjectLike(details) || getUnplanted(details, 'kind') !== PACKAGE_REFUSAL) return undefined;
    const copy = dict();
    const keys = ObjectKeys(details);
    for (let i = 0; i < keys.length; i++) {
      const value = ObjectHasOwn(details, keys[i]) ? details[keys[i]] : undefined;
      if (value === null || typeof value === 'string' || typeof value === 'boolean' || typeof value === 'number') {
        defineData(copy, keys[i], value);
      }
    }
    return copy;
  } catch {
    return undefined;
  }
}

// Whether a lookup of `key` from `level` meets a getter before a data property.
function reachesGetter(level, key) {
  for (let depth = 0; level !== null && depth < MAX_CHAIN; depth++) {
    const descriptor = ReflectGetOwnPropertyDescriptor(level, key);
    if (descriptor !== undefined) return !ObjectHasOwn(descriptor, 'value');
    level = ReflectGetPrototypeOf(level);
  }
  return false;
}
const MAX_CHAIN = 10000;

// The engine writes an error's stack text at its first read and looks the
// error's `name` and `message` up for its first line then: a getter planted
// on an error prototype would be handed the message and could change the
// text. While the stack is read, the error carries both as its own data,
// with the values its text is made of; an error that cannot take them and
// would meet a getter is read without its stack.
function readStack(thrown, base) {
  const lent = nullProtoArray();
  try {
    for (let i = 0; i < ERROR_TEXT_KEYS.length; i++) {
      const key = ERROR_TEXT_KEYS[i];
      if (ObjectHasOwn(thrown, key)) continue;
      const value = key === 'name' ? errorNameOf(thrown, base) : getUnplanted(thrown, key);
      const descriptor = { __proto__: null, value: value === undefined ? '' : value, writable: true, enumerable: false, configurable: true };
      if (ReflectDefineProperty(thrown, key, descriptor)) arrayPush(lent, key);
      else if (reachesGetter(ReflectGetPrototypeOf(thrown), key)) return undefined;
    }
    return getUnplanted(thrown, 'stack');
  } finally {
    for (let i = 0; i < lent.length; i++) ReflectDeleteProperty(thrown, lent[i]);
  }
}
const ERROR_TEXT_KEYS = ObjectFreeze(['name', 'message']);

// The stack of an Error, with frames of code that the script evaluated itself
// named like the script's own frames.
function stackOf(thrown, fileName) {
  const base = errorBaseOf(thrown);
  if (base === null) return undefined;
  let stack;
  try {
    stack = readStack(thrown, base);
  } catch {
    return undefined;
  }
  if (typeof stack !== 'string') return undefined;
  return joinTexts(splitText(stack, fileName + ', <anonymous>:'), fileName + ':');
}

/** The number of pieces of the source split at "\n". */
export function countScriptLines(source) {
  if (typeof source !== 'string') return 1;
  let lines = 1;
  for (let at = StringPrototypeIndexOf(source, '\n'); at >= 0; at = StringPrototypeIndexOf(source, '\n', at + 1)) lines += 1;
  return lines;
}

// Digits at `from`: {value, end}, or undefined when there are none.
function digitsAt(text, from) {
  let value = 0;
  let end = from;
  for (; end < text.length; end++) {
    const code = StringPrototypeCharCodeAt(text, end);
    if (code < 0x30 || code > 0x39) break;
    value = value * 10 + (code - 0x30);
  }
  return end > from ? { __proto__: null, value, end } : undefined;
}

// The first "<fileName>:<line>:<column>" of a stack line.
function positionIn(text, fileName) {
  for (let from = 0; ;) {
    const at = StringPrototypeIndexOf(text, fileName, from);
    if (at < 0 || at < from) return undefined;
    const afterName = at + fileName.length;
    if (StringPrototypeCharCodeAt(text, afterName) === 0x3a) {
      const line = digitsAt(text, afterName + 1);
      if (line !== undefined && StringPrototypeCharCodeAt(text, line.end) === 0x3a) {
        const column = digitsAt(text, line.end + 1);
        if (column !== undefined) return { __proto__: null, at, line: line.value, column: column.value, end: column.end };
      }
    }
    from = at + 1;
  }
}

/**
 * The script location of a stack: the first frame inside the script, with
 * its line counted in script lines, and the stack reduced to its message
 * lines and the script's frames.
 */
export function parseScriptErrorLocation(stack, scriptLines, fileName, headerText) {
  if (typeof stack !== 'string' || stack === '') return undefined;
  const lines = splitText(stack, '\n');
  const kept = [];
  let location;
  for (let i = 0; i < lines.length; i++) {
    const text = lines[i];
    const position = positionIn(text, fileName);
    if (position === undefined) {
      if (StringPrototypeTrim(text) !== '' && !RegExpPrototypeTest(FRAME_LINE, text)) arrayPush(kept, text);
      continue;
    }
    const line = position.line - WRAPPER_LINE_OFFSET;
    if (line < 1 || line > scriptLines) continue;
    if (location === undefined) location = { __proto__: null, line, column: position.column };
    arrayPush(kept, StringPrototypeSlice(text, 0, position.at) + fileName + ':' + line + ':' + position.column + StringPrototypeSlice(text, position.end));
  }
  if (location === undefined) return undefined;
  let shown = joinTexts(kept, '\n');
  if (RegExpPrototypeTest(FRAME_LINE, kept[0]) && typeof headerText === 'string' && headerText !== '') shown = headerText + '\n' + shown;
  const out = dict();
  defineData(out, 'line', location.line);
  defineData(out, 'column', location.column);
  defineData(out, 'stack', shown);
  return out;
}

/** The failure record of a value that a script threw (or rejected with). */
export function scriptErrorOf(thrown, source, fileName) {
  const error = messageOf(thrown);
  const record = dict();
  defineData(record, 'error', error);
  defineData(record, 'errorOrigin', defineData(dict(), 'by', 'script'));
  const details = packageRefusalOf(thrown);
  if (details !== undefined) defineData(record, 'errorDetails', details);
  const location = parseScriptErrorLocation(stackOf(thrown, fileName), countScriptLines(source), fileName, error);
  if (location !== undefined) defineData(record, 'errorLocation', location);
  return record;
}
