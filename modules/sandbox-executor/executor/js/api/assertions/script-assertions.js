// The small assertion vocabularies of gRPC responses and on-message
// messages: failures are plain `Error`s, prefixed "Not expected: " when
// negated.

import {
  ErrorCtor,
  JSONParse,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectKeys,
  StringCtor,
  StringPrototypeIncludes,
  StringPrototypeToLowerCase,
  textOf,
} from '#primordials';
import { jsonText } from '../../base/json-text.js';
import { field } from '../common/property-list.js';
import { libraryEntries } from './library-entries.js';

/** Passes when `condition` holds (or, negated, does not); else throws `message`. */
export function assertCondition(condition, message, negate) {
  const holds = negate ? !condition : !!condition;
  if (!holds) throw new ErrorCtor(negate ? 'Not expected: ' + message : message);
}

/** `String(value)`, or the value's text when its conversion throws: a failure message always has a text. */
export function stringOf(value) {
  try {
    return StringCtor(value);
  } catch {
    return textOf(value);
  }
}

/** `JSON.stringify(value)`; a value that cannot be written (BigInt, a cycle) shows as its text. */
export function jsonTextOf(value) {
  try {
    return jsonText(value);
  } catch {
    return stringOf(value);
  }
}

/** Host data as text for the assertions: null and undefined are empty. */
export function dataText(data) {
  if (typeof data === 'string') return data;
  return data === null || data === undefined ? '' : stringOf(data);
}

/** {ok, value, error} of parsing a text as JSON. */
export function tryParse(text) {
  try {
    return { __proto__: null, ok: true, value: JSONParse(text), error: undefined };
  } catch (error) {
    return { __proto__: null, ok: false, value: undefined, error };
  }
}

export function errorWithCause(message, cause) {
  return new ErrorCtor(message, { __proto__: null, cause });
}

/** Whether a name of `record` equals `name` ignoring case. */
export function hasNameIgnoringCase(record, name) {
  if (record === null || typeof record !== 'object') return false;
  const wanted = StringPrototypeToLowerCase(stringOf(name));
  const keys = ObjectKeys(record);
  for (let i = 0; i < keys.length; i++) if (StringPrototypeToLowerCase(keys[i]) === wanted) return true;
  return false;
}

export function includesText(text, expected) {
  return StringPrototypeIncludes(text, stringOf(expected));
}

function defineGetter(target, name, get) {
  ObjectDefineProperty(target, name, { __proto__: null, get, enumerable: true, configurable: false });
}

function lodashOf(libs) {
  const lodash = field(libs, 'lodash');
  if (lodash === null || lodash === undefined) throw new ErrorCtor('The lodash library did not load');
  // its entry points as the package load took them
  return libraryEntries(libs);
}

/** The `to` object of a gRPC response; `not` exists only on the non-negated one. */
export function createGrpcAssertions(statusCode, metadata, trailers, lastMessage, negate, libs) {
  const code = stringOf(statusCode);
  const text = dataText(lastMessage);
  const check = (condition, message) => assertCondition(condition, message, negate);
  const lastParsed = (message) => {
    const parsed = tryParse(text);
    if (!parsed.ok) throw errorWithCause(message, parsed.error);
    return parsed.value;
  };

  const be = {};
  defineGetter(be, 'ok', () => check(statusCode === 0, 'Expected gRPC status 0 (OK), got ' + code));
  defineGetter(be, 'success', () => check(statusCode === 0, 'Expected gRPC status 0 (OK), got ' + code));
  defineGetter(be, 'error', () => check(statusCode !== 0, 'Expected gRPC error status (non-zero), got ' + code));

  const have = {
    status(expected) {
      check(statusCode === expected, 'Expected gRPC status ' + stringOf(expected) + ', got ' + code);
    },
    metadata(name) {
      check(hasNameIgnoringCase(metadata, name), 'Expected metadata "' + stringOf(name) + '" to be present');
    },
    trailer(name) {
      check(hasNameIgnoringCase(trailers, name), 'Expected trailer "' + stringOf(name) + '" to be present');
    },
    message(expected) {
      check(includesText(text, expected), 'Expected last message to include "' + stringOf(expected) + '"');
    },
    jsonMessage(path, value) {
      if (arguments.length === 0) {
        check(tryParse(text).ok, 'Expected last message to be valid JSON');
        return;
      }
      const parsed = lastParsed('Expected last message to be valid JSON');
      const lodash = lodashOf(libs);
      // eslint-disable-next-line zv/captured-builtins -- lodash's get
      const actual = lodash.get(parsed, path);
      if (arguments.length === 1) {
        check(actual !== undefined, 'Expected JSON path "' + stringOf(path) + '" to exist in last message');
        return;
      }
      check(lodash.isEqual(actual, value),
        'Expected JSON path "' + stringOf(path) + '" to equal ' + jsonTextOf(value) + ', got ' + jsonTextOf(actual));
    },
    jsonSchema(schema, options) {
      const parsed = lastParsed('Expected last message to be valid JSON for schema validation');
      const validators = libraryEntries(libs).validators;
      if (!validators.loaded) throw new ErrorCtor('The JSON schema validator did not load');
      const validate = validators.validator(schema, options).compile();
      check(validate(parsed) === true, 'Last message does not match JSON schema');
    },
  };

  const to = { be: ObjectFreeze(be), have: ObjectFreeze(have) };
  if (!negate) {
    defineGetter(to, 'not', () => createGrpcAssertions(statusCode, metadata, trailers, lastMessage, true, libs));
  }
  return ObjectFreeze(to);
}

/** The `to` pair of a message (without `not`; the message object adds it). */
export function createMessageAssertions(data, negate, libs) {
  const text = dataText(data);
  const check = (condition, message) => assertCondition(condition, message, negate);

  const be = {};
  defineGetter(be, 'json', () => check(tryParse(text).ok, 'Expected message to be valid JSON'));
  defineGetter(be, 'present', () => check(text !== '', 'Expected message to be non-empty'));

  const have = {
    body(expected) {
      check(includesText(text, expected), 'Expected message to include "' + stringOf(expected) + '"');
    },
    jsonBody(path, expected) {
      const parsed = tryParse(text);
      if (arguments.length === 0) {
        check(parsed.ok, 'Expected message to be valid JSON');
        return;
      }
      if (!parsed.ok) throw errorWithCause('Expected message to be valid JSON', parsed.error);
      const lodash = lodashOf(libs);
      // eslint-disable-next-line zv/captured-builtins -- lodash's get
      const actual = lodash.get(parsed.value, path);
      if (arguments.length === 1) {
        check(actual !== undefined, 'Expected message to have path "' + stringOf(path) + '"');
        return;
      }
      check(lodash.isEqual(actual, expected),
        'Expected message path "' + stringOf(path) + '" to equal ' + jsonTextOf(expected) + ', got ' + jsonTextOf(actual));
    },
  };
  return ObjectFreeze({ be: ObjectFreeze(be), have: ObjectFreeze(have) });
}
