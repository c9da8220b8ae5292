// How variable values cross between a run and the host: a saved value
// {value (text), type} leaves a scope, and the host's variable records come in
// as seeds {key, value, type, disabled}.

import {
  ArrayIsArray,
  ErrorCtor,
  JSONParse,
  NumberCtor,
  NumberIsFinite,
  ObjectKeys,
  arrayPush,
} from '#primordials';
import { errorFieldsOf } from '../../base/failure-text.js';
import { jsonText } from '../../base/json-text.js';
import { realmData } from '../../base/realm-data.js';
import { field } from '../common/property-list.js';

export const UNSAVEABLE_VALUE_MESSAGE = 'This variable value cannot be saved: it holds a BigInt or an object that refers to itself.';

// An Error is written as its type, name and message, read as an error's
// text is: a getter planted on an error prototype never sees it.
function writeErrors(key, value) {
  const fields = errorFieldsOf(value);
  return fields === undefined ? value : { type: 'Error', name: fields.name, message: fields.message };
}

function scalarSaved(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number') return { value: '' + value, type: 'number' };
  if (typeof value === 'boolean') return { value: value ? 'true' : 'false', type: 'boolean' };
  if (typeof value === 'string') return { value, type: 'string' };
  return undefined;
}

/**
 * The saved value of a read form: null for none; texts, numbers and booleans
 * as themselves; anything else as its JSON text, typed "array" or "object"
 * by what that text holds. Throws the unsaveable-value error when the value
 * cannot be written as JSON.
 */
export function toSavedValue(value) {
  const scalar = scalarSaved(value);
  if (scalar !== undefined) return scalar;
  let text;
  try {
    text = jsonText(value, writeErrors);
  } catch (cause) {
    throw new ErrorCtor(UNSAVEABLE_VALUE_MESSAGE, { __proto__: null, cause });
  }
  if (text === undefined) return null;
  const parsed = JSONParse(text);
  if (parsed !== null && typeof parsed === 'object') return { value: text, type: ArrayIsArray(parsed) ? 'array' : 'object' };
  const converted = scalarSaved(parsed);
  return converted === undefined ? null : converted;
}

function parsedText(text) {
  if (typeof text !== 'string') return undefined;
  try {
    return JSONParse(text);
  } catch {
    return undefined;
  }
}

/** A record's `localValue` unless undefined or empty, else its `syncValue`. */
export function getEffectiveValue(record) {
  const local = field(record, 'localValue');
  return local !== undefined && local !== '' ? local : field(record, 'syncValue');
}

/** A record's text made into a value of its record type; a text that does not fit stays text. */
export function coerceValueByType(value, type) {
  switch (type) {
    case 'number': {
      if (value === '' || (typeof value !== 'string' && typeof value !== 'number')) return value;
      const number = NumberCtor(value);
      return NumberIsFinite(number) ? number : value;
    }
    case 'boolean':
      return value === true || value === 'true';
    case 'array':
    case 'object': {
      const parsed = parsedText(value);
      return hasShape(parsed, type) ? parsed : value;
    }
    default:
      return value;
  }
}

/** Whether a value has the shape of a record type: a number, a boolean, a list or a non-list object. */
export function hasShape(value, type) {
  switch (type) {
    case 'number': return typeof value === 'number';
    case 'boolean': return typeof value === 'boolean';
    case 'array': return ArrayIsArray(value);
    case 'object': return value !== null && typeof value === 'object' && !ArrayIsArray(value);
    default: return false;
  }
}

/** The scope type of a seed: "any" for text records, the record type when the value fits it, else "string". */
export function seedTypeOf(recordType, coerced) {
  if (recordType === 'string') return 'any';
  return hasShape(coerced, recordType) ? recordType : 'string';
}

/** The seed of one variable record. */
export function seedOfRecord(key, record) {
  const type = field(record, 'type');
  const value = coerceValueByType(getEffectiveValue(record), type);
  return { key, value, type: seedTypeOf(type, value), disabled: field(record, 'isEnabled') === false };
}

/** The seeds of a variable map (key → record), own keys only. */
export function seedsOfMap(map) {
  const seeds = [];
  if (map === null || typeof map !== 'object') return seeds;
  const keys = ObjectKeys(map);
  for (let i = 0; i < keys.length; i++) arrayPush(seeds, seedOfRecord(keys[i], field(map, keys[i])));
  return seeds;
}

/** Iteration seeds: the context's `iterationValues` when given, else its `iterationData` records. */
export function iterationSeedsOf(context) {
  const seeds = [];
  const values = field(context, 'iterationValues');
  if (values !== null && typeof values === 'object') {
    const keys = ObjectKeys(values);
    // Handed to the script as they are, so as values of the realm.
    for (let i = 0; i < keys.length; i++) arrayPush(seeds, { key: keys[i], value: realmData(field(values, keys[i])), type: 'any' });
    return seeds;
  }
  const records = field(context, 'iterationData');
  if (records === null || typeof records !== 'object') return seeds;
  const keys = ObjectKeys(records);
  for (let i = 0; i < keys.length; i++) {
    const record = field(records, keys[i]);
    arrayPush(seeds, { key: keys[i], value: getEffectiveValue(record), type: 'any', disabled: field(record, 'isEnabled') === false });
  }
  return seeds;
}

/** A saved value read back into a scope: {value, type}. */
export function readSaved(saved) {
  const type = field(saved, 'type');
  return {
    value: coerceValueByType(field(saved, 'value'), type),
    type: type === 'array' || type === 'object' ? type : 'any',
  };
}
