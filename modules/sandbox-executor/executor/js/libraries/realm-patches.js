// Adjustments of the realm that scripts written for older script engines rely
// on: JSON.parse that ignores a leading byte-order mark, and the Sugar library
// without the native members it must not replace.
import {
  ObjectDefineProperty,
  ObjectSetPrototypeOf,
  ReflectApply,
  ReflectDefineProperty,
  ReflectDeleteProperty,
  ReflectGetOwnPropertyDescriptor,
  ReflectOwnKeys,
  StringPrototypeCharCodeAt,
  StringPrototypeSlice,
  arrayPush,
} from '#primordials';

/**
 * Length of the mark at the start of a text: U+FEFF, or what a UTF-8 or
 * UTF-16 mark became when its bytes were read as characters.
 */
export function byteOrderMarkLength(text) {
  const at = (i) => (i < text.length ? StringPrototypeCharCodeAt(text, i) : -1);
  const first = at(0);
  if (first === 0xfeff || first === 0xbbbf) return 1;
  if ((first === 0xfe && at(1) === 0xff) || (first === 0xff && at(1) === 0xfe)) return 2;
  if (first === 0xef && at(1) === 0xbb && at(2) === 0xbf) return 3;
  return 0;
}

export function installByteOrderMarkTolerantParse(json) {
  const previous = json.parse;
  ObjectDefineProperty(json, 'parse', {
    __proto__: null,
    value: function parse(text, reviver) {
      if (typeof text === 'string') {
        const mark = byteOrderMarkLength(text);
        if (mark > 0) text = StringPrototypeSlice(text, mark);
      }
      return ReflectApply(previous, json, [text, reviver]);
    },
    writable: true,
    enumerable: false,
    configurable: true,
  });
}

/**
 * Native members kept as the engine made them (or absent), whatever Sugar
 * defines: [constructor, on its prototype, key].
 */
export const SUGAR_RESTORED_SLOTS = [
  ['Array', true, 'at'],
  ['String', true, 'at'],
  ['Array', true, 'find'],
  ['Array', true, 'findIndex'],
  ['Object', false, 'values'],
  ['RegExp', false, 'escape'],
];

/** The constructors that Sugar extends, and their prototypes. */
export const SUGAR_EXTENDED = ['Array', 'String', 'Number', 'Boolean', 'Date', 'RegExp', 'Function', 'Object'];

function slotOwner(realm, slot) {
  const ctor = realm[slot[0]];
  return slot[1] ? ctor.prototype : ctor;
}

/** Runs `evaluate` (Sugar into `realm`), then puts back the restored slots and hides Sugar's additions. */
export function loadSugar(evaluate, realm) {
  const saved = [];
  for (let i = 0; i < SUGAR_RESTORED_SLOTS.length; i++) {
    const slot = SUGAR_RESTORED_SLOTS[i];
    const descriptor = ReflectGetOwnPropertyDescriptor(slotOwner(realm, slot), slot[2]);
    // Without a prototype, defining it again reads no planted "get" or "set".
    if (descriptor !== undefined) ObjectSetPrototypeOf(descriptor, null);
    arrayPush(saved, descriptor);
  }
  evaluate();
  for (let i = 0; i < SUGAR_RESTORED_SLOTS.length; i++) {
    const owner = slotOwner(realm, SUGAR_RESTORED_SLOTS[i]);
    const key = SUGAR_RESTORED_SLOTS[i][2];
    if (saved[i] === undefined) ReflectDeleteProperty(owner, key);
    else ObjectDefineProperty(owner, key, saved[i]);
  }
  for (let i = 0; i < SUGAR_EXTENDED.length; i++) {
    const ctor = realm[SUGAR_EXTENDED[i]];
    hideEnumerable(ctor);
    hideEnumerable(ctor.prototype);
  }
}

function hideEnumerable(target) {
  const keys = ReflectOwnKeys(target);
  for (let i = 0; i < keys.length; i++) {
    const descriptor = ReflectGetOwnPropertyDescriptor(target, keys[i]);
    // A member that cannot be redefined stays as it is.
    if (descriptor.enumerable && descriptor.configurable) {
      ReflectDefineProperty(target, keys[i], { __proto__: null, enumerable: false });
    }
  }
}
