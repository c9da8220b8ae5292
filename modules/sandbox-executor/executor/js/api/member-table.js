// Members that scripts see as an object's own, made once per session instead
// of for every object: each object built from a table gets the table's shared
// getters, setters and methods, which find the object's state in a private
// field through `this` and answer undefined on anything else. The functions
// hold nothing of a run and are frozen, so nothing one run puts on them
// reaches another.
//
//   memberTable(holder, {configurable, writable}) → descriptors for
//     ObjectCreate/ObjectDefineProperties, in the holder's key order, all
//     enumerable
//   stateCarrier() → {attach(target, state) → target, stateOf(value)}

import { ObjectFreeze, ObjectHasOwn, ReflectGetOwnPropertyDescriptor, ReflectOwnKeys, defineData } from '#primordials';

export function memberTable(holder, { configurable, writable }) {
  const table = { __proto__: null };
  const keys = ReflectOwnKeys(holder);
  for (let i = 0; i < keys.length; i++) {
    const own = ReflectGetOwnPropertyDescriptor(holder, keys[i]);
    let descriptor;
    if (ObjectHasOwn(own, 'value')) {
      descriptor = { __proto__: null, value: ObjectFreeze(own.value), writable, enumerable: true, configurable };
    } else {
      if (own.get !== undefined) ObjectFreeze(own.get);
      if (own.set !== undefined) ObjectFreeze(own.set);
      descriptor = { __proto__: null, get: own.get, set: own.set, enumerable: true, configurable };
    }
    defineData(table, keys[i], ObjectFreeze(descriptor));
  }
  return ObjectFreeze(table);
}

// Hands back the object it is given, so a subclass puts its field there.
class GivenReceiver {
  constructor(target) {
    return target;
  }
}

/** A private field of its own: `attach` puts the state on an object, `stateOf` reads it back. */
export function stateCarrier() {
  class Carrier extends GivenReceiver {
    #state;

    constructor(target, state) {
      super(target);
      this.#state = state;
    }

    static stateOf(value) {
      return value !== null && typeof value === 'object' && #state in value ? value.#state : undefined;
    }
  }
  return ObjectFreeze({
    __proto__: null,
    attach: (target, state) => new Carrier(target, state),
    stateOf: Carrier.stateOf,
  });
}
