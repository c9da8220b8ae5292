// Records without prototypes for what the guest hands to the host. A script
// shares the realm and may plant a `then`, a `toJSON` or any other name on
// Object.prototype or Array.prototype; the host's records inherit nothing, so
// none of those runs while a result is resolved or written as JSON.

import {
  ArrayIsArray,
  ArrayPrototypePop,
  ObjectFreeze,
  ObjectHasOwn,
  ObjectKeys,
  ReflectGetOwnPropertyDescriptor,
  arrayIndexOf,
  arrayPush,
  defineData,
  dict,
  nullProtoArray,
  ObjectGetPrototypeOf,
  ObjectGetOwnPropertyDescriptor,
} from '#primordials';

/** True for a non-null object that is not an array. */
export function isRecord(value) {
  return value !== null && typeof value === 'object' && !ArrayIsArray(value);
}

/** The record's own enumerable keys, or none for anything else. */
export function ownKeysOf(value) {
  return isRecord(value) ? ObjectKeys(value) : nullProtoArray();
}

/** A list without a prototype holding the items of an array (none for anything else). */
export function copyList(list) {
  const out = nullProtoArray();
  if (!ArrayIsArray(list)) return out;
  for (let i = 0; i < list.length; i++) arrayPush(out, list[i]);
  return out;
}

const DESCRIPTOR_FIELDS = ObjectFreeze(['value', 'writable', 'get', 'set', 'enumerable', 'configurable']);

/**
 * A property descriptor as data without a prototype (undefined for none), so
 * nothing a script put on Object.prototype is read as one of its fields.
 */
export function descriptorCopy(descriptor) {
  if (descriptor === undefined) return undefined;
  const copy = { __proto__: null };
  for (let i = 0; i < DESCRIPTOR_FIELDS.length; i++) {
    const name = DESCRIPTOR_FIELDS[i];
    if (ObjectHasOwn(descriptor, name)) copy[name] = descriptor[name];
  }
  return copy;
}

/** Whether two descriptor copies (or undefined) describe the same property. */
export function sameDescriptor(a, b) {
  if (a === undefined || b === undefined) return a === b;
  for (let i = 0; i < DESCRIPTOR_FIELDS.length; i++) if (a[DESCRIPTOR_FIELDS[i]] !== b[DESCRIPTOR_FIELDS[i]]) return false;
  return true;
}

/** The value of an own data property, or undefined: accessors are not called. */
export function dataValue(value, key) {
  const descriptor = ReflectGetOwnPropertyDescriptor(value, key);
  return descriptor !== undefined && ObjectHasOwn(descriptor, 'value') ? descriptor.value : undefined;
}

/**
 * A member found along the prototype chain by own data properties only: an
 * accessor, wherever it sits, counts as absent and is never called, so
 * nothing a script plants on a prototype sees the value asked about.
 */
export function dataMemberOf(value, key) {
  for (let holder = value; holder !== null; holder = ObjectGetPrototypeOf(holder)) {
    const descriptor = ObjectGetOwnPropertyDescriptor(holder, key);
    if (descriptor !== undefined) return ObjectHasOwn(descriptor, 'value') ? descriptor.value : undefined;
  }
  return undefined;
}

function copyNode(value, path) {
  // A function would be skipped by JSON, but only after its toJSON is looked up.
  if (typeof value === 'function') return undefined;
  if (value === null || typeof value !== 'object') return value;
  if (arrayIndexOf(path, value) >= 0) return null;
  arrayPush(path, value);
  let out;
  if (ArrayIsArray(value)) {
    out = nullProtoArray();
    for (let i = 0; i < value.length; i++) arrayPush(out, copyNode(dataValue(value, i), path));
  } else {
    out = dict();
    const keys = ObjectKeys(value);
    for (let i = 0; i < keys.length; i++) {
      const item = copyNode(dataValue(value, keys[i]), path);
      if (item !== undefined) defineData(out, keys[i], item);
    }
  }
  ArrayPrototypePop(path);
  return out;
}

/**
 * A deep copy of plain data in which no object or array has a prototype.
 * Only own enumerable data properties are read (no getter runs); functions
 * are left out and a reference back to an enclosing object becomes null.
 * Throws only what a proxy's traps throw.
 */
export function copyData(value) {
  // A value that holds nothing is its own copy, and needs no path.
  if (value === null || typeof value !== 'object') return typeof value === 'function' ? undefined : value;
  return copyNode(value, nullProtoArray());
}
