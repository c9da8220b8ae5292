// Texts of values that scripts throw or hand over. Building them never throws:
// a script may throw an object without a prototype, a revoked Proxy or an
// Error whose `message` getter throws, and its failure must still have a text.

import { ErrorCtor, ObjectPrototypeToString, SymbolPrototypeToString } from '#primordials';

function fallbackText(value) {
  try {
    return ObjectPrototypeToString(value);
  } catch {
    // a revoked Proxy cannot even be tagged
    return typeof value === 'function' ? '[object Function]' : '[object Object]';
  }
}

/** The value's text as string concatenation gives it, or its tag when that throws. */
export function textOf(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'symbol') return SymbolPrototypeToString(value);
  try {
    return '' + value;
  } catch {
    return fallbackText(value);
  }
}

function isError(value) {
  try {
    return value instanceof ErrorCtor;
  } catch {
    return false;
  }
}

/** The message of an `Error`, the text of anything else; never throws. */
export function messageOf(value) {
  if (!isError(value)) return textOf(value);
  try {
    return textOf(value.message);
  } catch {
    return fallbackText(value);
  }
}
