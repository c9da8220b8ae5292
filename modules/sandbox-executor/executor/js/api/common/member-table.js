// Members that scripts see as an object's own, made once per session instead
// of for every object: each object built from a table gets the table's shared
// getters, setters and methods, which find the object's state in a private
// field through `this`. A getter or setter answers undefined on anything else;
// a method called on anything else throws, as a detached built-in method
// does, rather than do nothing while looking as if it did (toJSON excepted:
// on a copy it answers the copy's own data). The functions
// hold nothing of a run and are frozen, so nothing one run puts on them
// reaches another.
//
//   forwardingTable(stateOf, StateClass, members, {configurable, writable})
//     → frozen descriptors for ObjectCreate/ObjectDefineProperties, all
//     enumerable, in the order of `members` ([name, kind], kind "get",
//     "get/set" or "method/N" with N parameters), each forwarding to the
//     state's member of that name
//   literalMaker(members, methodOf) → make(state): one literal of the members
//   ownAccessorMaker(stateOf, StateClass, members) → make(state): members as
//     above, or kind "value"; the accessors are each object's own
//   stateCarrier() → {attach(target, state) → target, stateOf(value)}
//   GivenReceiver: a base class whose subclasses define their fields on a given object

import {
  ErrorCtor,
  JSONStringify,
  ObjectFreeze,
  ObjectHasOwn,
  ObjectKeys,
  ReflectGetOwnPropertyDescriptor,
  StringPrototypeSlice,
  TypeErrorCtor,
  arrayPush,
  defineData,
  nullProtoArray,
} from '#primordials';
import { makerFromText } from '../../base/function-makers.js';

// Each forwarder is named and sized as the member itself: a getter "get
// NAME", a method NAME with its own number of parameters.
function forwardGetter(stateOf, name) {
  return ReflectGetOwnPropertyDescriptor({
    get [name]() {
      const state = stateOf(this);
      return state === undefined ? undefined : state[name];
    },
  }, name).get;
}

function forwardSetter(stateOf, name) {
  return ReflectGetOwnPropertyDescriptor({
    set [name](value) {
      const state = stateOf(this);
      if (state !== undefined) state[name] = value;
    },
  }, name).set;
}

function foreignReceiver(name) {
  return new TypeErrorCtor(`${name} must be called on the object it belongs to`);
}

// A copy of an object (a spread, Object.assign) carries its shared toJSON,
// which JSON.stringify calls on the copy: there it answers the copy's own
// data, so copying and serialising never throws.
function ownDataOf(value) {
  const out = {};
  const keys = ObjectKeys(value);
  for (let i = 0; i < keys.length; i++) {
    const item = value[keys[i]];
    if (typeof item !== 'function') defineData(out, keys[i], item);
  }
  return out;
}

function forwardMethod(stateOf, name, arity) {
  let holder;
  switch (name === 'toJSON' ? 'json' : arity) {
    case 'json':
      holder = {
        toJSON() {
          const state = stateOf(this);
          if (state !== undefined) return state.toJSON();
          if (this === null || (typeof this !== 'object' && typeof this !== 'function')) throw foreignReceiver(name);
          return ownDataOf(this);
        },
      };
      break;
    case '0':
      holder = {
        [name]() {
          const state = stateOf(this);
          if (state === undefined) throw foreignReceiver(name);
          return state[name]();
        },
      };
      break;
    case '1':
      holder = {
        [name](a) {
          const state = stateOf(this);
          if (state === undefined) throw foreignReceiver(name);
          return state[name](a);
        },
      };
      break;
    case '2':
      holder = {
        [name](a, b) {
          const state = stateOf(this);
          if (state === undefined) throw foreignReceiver(name);
          return state[name](a, b);
        },
      };
      break;
    default:
      throw new ErrorCtor(`member table: no forwarder of ${arity} parameters`);
  }
  return holder[name];
}

export function forwardingTable(stateOf, StateClass, members, { configurable, writable }) {
  const proto = StateClass.prototype;
  const table = { __proto__: null };
  for (let i = 0; i < members.length; i++) {
    const name = members[i][0];
    const kind = members[i][1];
    // The state's own class answers every name, so no lookup reaches Object.prototype.
    const own = ReflectGetOwnPropertyDescriptor(proto, name);
    const accessor = own !== undefined && ObjectHasOwn(own, 'get');
    let descriptor;
    if (kind === 'get' || kind === 'get/set') {
      if (!accessor || (kind === 'get/set' && own.set === undefined)) throw new ErrorCtor(`member table: the state has no ${kind} ${name}`);
      const get = ObjectFreeze(forwardGetter(stateOf, name));
      const set = kind === 'get/set' ? ObjectFreeze(forwardSetter(stateOf, name)) : undefined;
      descriptor = { __proto__: null, get, set, enumerable: true, configurable };
    } else {
      if (own === undefined || accessor || typeof own.value !== 'function') throw new ErrorCtor(`member table: the state has no method ${name}`);
      const value = ObjectFreeze(forwardMethod(stateOf, name, StringPrototypeSlice(kind, 7)));
      descriptor = { __proto__: null, value, writable, enumerable: true, configurable };
    }
    defineData(table, name, ObjectFreeze(descriptor));
  }
  return ObjectFreeze(table);
}

/**
 * A maker of objects of one shape: `make(state)` gives a fresh object with
 * the members in order, made by a literal compiled once, which costs far
 * less than defining the members one by one. Kinds: "value" the state's
 * member of that name at making; "hole" undefined, for a member put there
 * later; "get", "get/set" accessors of that object's own, closed over its
 * state, so they answer through any receiver (a proxy of the object, one
 * derived from it); "method/N" the value that `methodOf(name)` gives.
 */
export function literalMaker(members, methodOf) {
  const methods = nullProtoArray();
  let text = '(function (M) { "use strict"; return function (s) { return {';
  for (let i = 0; i < members.length; i++) {
    const key = JSONStringify(members[i][0]);
    const kind = members[i][1];
    if (kind === 'value') text += ` ${key}: s[${key}],`;
    else if (kind === 'hole') text += ` ${key}: undefined,`;
    else if (kind === 'get' || kind === 'get/set') {
      text += ` get ${key}() { return s[${key}]; },`;
      if (kind === 'get/set') text += ` set ${key}(v) { s[${key}] = v; },`;
    } else {
      text += ` ${key}: M[${methods.length}],`;
      arrayPush(methods, methodOf(members[i][0]));
    }
  }
  text += ' }; }; })';
  return makerFromText(text, [ObjectFreeze(methods)]);
}

/**
 * `literalMaker` for objects whose state a private field carries: the
 * methods are the table's shared forwarders, checked against StateClass.
 */
export function ownAccessorMaker(stateOf, StateClass, members) {
  const shared = [];
  for (let i = 0; i < members.length; i++) if (members[i][1] !== 'value') arrayPush(shared, members[i]);
  const table = forwardingTable(stateOf, StateClass, shared, { configurable: false, writable: false });
  return literalMaker(members, (name) => table[name].value);
}

/** Hands back the object it is given, so a subclass puts its fields there. */
export class GivenReceiver {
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
