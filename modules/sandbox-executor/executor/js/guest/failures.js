// What a run makes of a value its script threw: the error text
// (base/failure-text.js), the details of a package refusal, and where in the
// script's own lines it was thrown.
// A script can throw anything (an object without prototype, a revoked proxy,
// an Error whose getters throw), so every read here is total.
//
//   scriptErrorOf(thrown, source, fileName) → failure record {error,
//     errorOrigin, errorDetails?, errorLocation?}, without prototypes.
//   parseScriptErrorLocation(stack, scriptLines, fileName, headerText) →
//     {line, column, stack} in script lines, or undefined.
//   countScriptLines(source) → the number of lines of a script.

import {
  ObjectFreeze,
  ObjectHasOwn,
  ObjectKeys,
  ReflectDefineProperty,
  ReflectDeleteProperty,
  ReflectGetOwnPropertyDescriptor,
  ReflectGetPrototypeOf,
  RegExpPrototypeTest,
  StringPrototypeCharCodeAt,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringPrototypeTrim,
  arrayPush,
  defineData,
  dict,
  getUnplanted,
  joinTexts,
  nullProtoArray,
  splitText,
  ownValue,
  isObjectLike,
} from '#primordials';
import { errorBaseOf, errorNameOf, failureText } from '../base/failure-text.js';

/** Lines that the runner's wrapper puts above the script; columns are not shifted. */
export const WRAPPER_LINE_OFFSET = 1;

const PACKAGE_REFUSAL = 'script_package_unsupported';
const FRAME_LINE = /^\s*at\s/;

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
      const value = ownValue(details, keys[i]);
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
  const error = failureText(thrown);
  const record = dict();
  defineData(record, 'error', error);
  defineData(record, 'errorOrigin', defineData(dict(), 'by', 'script'));
  const details = packageRefusalOf(thrown);
  if (details !== undefined) defineData(record, 'errorDetails', details);
  const location = parseScriptErrorLocation(stackOf(thrown, fileName), countScriptLines(source), fileName, error);
  if (location !== undefined) defineData(record, 'errorLocation', location);
  return record;
}
