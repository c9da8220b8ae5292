// Host data as values of the realm, for what a script is handed. The guest
// reads the host's JSON as objects without prototypes, so that nothing a
// script planted on Object.prototype takes part in the system's own reading;
// a script, though, expects the objects it is given to be like its own
// (String(o), o.hasOwnProperty). The copy is made define-style: no setter a
// script put on Object.prototype or Array.prototype runs while it is made.
//
//   realmData(value) → a deep copy of parsed JSON (a tree: no cycles) in
//   which every object and array has the realm's prototype; other values are
//   returned as they are. Only own enumerable data properties are read; no
//   getter runs.

import { ArrayIsArray, ObjectKeys, defineData, nullProtoArray } from '#primordials';
import { dataValue } from './plain-data.js';

const isObject = (value) => value !== null && typeof value === 'object';

function emptyLike(value) {
  return ArrayIsArray(value) ? [] : {};
}

export function realmData(value) {
  if (!isObject(value)) return value;
  const root = emptyLike(value);
  // Pairs of (source, copy) still to fill: host JSON can be nested deeper
  // than the engine's stack would allow a recursion.
  const pending = nullProtoArray();
  pending[0] = value;
  pending[1] = root;
  while (pending.length > 0) {
    const copy = pending[pending.length - 1];
    const source = pending[pending.length - 2];
    pending.length -= 2;
    const keys = ArrayIsArray(source) ? undefined : ObjectKeys(source);
    const length = keys === undefined ? source.length : keys.length;
    for (let i = 0; i < length; i++) {
      const key = keys === undefined ? i : keys[i];
      let item = dataValue(source, key);
      if (isObject(item)) {
        const made = emptyLike(item);
        pending[pending.length] = item;
        pending[pending.length] = made;
        item = made;
      }
      defineData(copy, key, item);
    }
  }
  return root;
}
