// JSON text of record data, written without recursion: an encoded log value
// is as deep as the value a script logged, deeper than the engine's own JSON
// writer can follow.
//
// jsonText(value) → the text that JSON.stringify(value) gives for data:
// arrays, and objects whose prototype is null or Object.prototype, by their
// own elements and own enumerable string keys; strings, finite numbers,
// booleans and null as JSON; undefined, functions and symbols left out of
// objects and written as null in arrays. Plain data is read without looking
// up `toJSON` or anything on a prototype, so nothing a script planted on
// Object.prototype or Array.prototype runs. Any other object (a Date, a class
// instance) is handed to the engine's writer. A cycle throws a TypeError, a
// BigInt too, as the engine's writer does.

import {
  ArrayIsArray,
  JSONStringify,
  MapCtor,
  MapPrototypeDelete,
  MapPrototypeHas,
  MapPrototypeSet,
  ObjectHasOwn,
  ObjectKeys,
  ObjectPrototype,
  ReflectGetPrototypeOf,
  StringPrototypeCharCodeAt,
  TypeErrorCtor,
  nullProtoArray,
} from '#primordials';

const SKIP = 0;

// Up to this length a string is looked through here for a unit that JSON
// escapes; a call to the engine's writer costs more than the look.
const SHORT_TEXT = 64;

// The JSON text of a string.
function quoted(text) {
  if (text.length > SHORT_TEXT) return JSONStringify(text);
  for (let i = 0; i < text.length; i++) {
    const code = StringPrototypeCharCodeAt(text, i);
    if (code < 0x20 || code === 0x22 || code === 0x5c || (code >= 0xd800 && code <= 0xdfff)) return JSONStringify(text);
  }
  return '"' + text + '"';
}

// The text of a value that holds no children, SKIP for one that JSON leaves
// out, or undefined for a container.
function leafText(value) {
  switch (typeof value) {
    case 'string':
      return quoted(value);
    case 'number':
      // a finite number's JSON is its string form
      return value === value && value !== Infinity && value !== -Infinity ? '' + value : 'null';
    case 'boolean':
      return value ? 'true' : 'false';
    case 'undefined':
    case 'function':
    case 'symbol':
      return SKIP;
    case 'bigint':
      throw new TypeErrorCtor('Do not know how to serialize a BigInt');
    default:
      if (value === null) return 'null';
      if (ArrayIsArray(value)) return undefined;
      if (ObjectHasOwn(value, 'toJSON')) return JSONStringify(value);
      {
        const proto = ReflectGetPrototypeOf(value);
        if (proto === null || proto === ObjectPrototype) return undefined;
      }
      return JSONStringify(value);
  }
}

// Up to this depth a cycle is found by looking through the open containers;
// deeper, a map of them is made, once, so a deep value costs no more per level.
const SCAN_DEPTH = 32;

// The containers being written, outermost first, in one list of a few slots
// per level rather than an object per container, with the depth as a count
// (writing an array's length is a call into the engine's runtime).
const VALUE = 0;
const KEYS = 1; // null for an array
const LENGTH = 2;
const INDEX = 3;
const WROTE = 4;
const SLOTS = 5;

class OpenContainers {
  #levels = nullProtoArray();
  #byValue;
  depth = 0;

  // Opens `container`; → its opening bracket.
  enter(container) {
    if (this.#isOpen(container)) throw new TypeErrorCtor('Converting circular structure to JSON');
    const level = this.depth++;
    const at = level * SLOTS;
    const isArray = ArrayIsArray(container);
    const keys = isArray ? null : ObjectKeys(container);
    const levels = this.#levels;
    levels[at + VALUE] = container;
    levels[at + KEYS] = keys;
    levels[at + LENGTH] = isArray ? container.length : keys.length;
    levels[at + INDEX] = 0;
    levels[at + WROTE] = false;
    if (this.#byValue !== undefined) MapPrototypeSet(this.#byValue, container, true);
    else if (level === SCAN_DEPTH) {
      this.#byValue = new MapCtor();
      for (let i = 0; i <= level; i++) MapPrototypeSet(this.#byValue, levels[i * SLOTS + VALUE], true);
    }
    return isArray ? '[' : '{';
  }

  #isOpen(container) {
    if (this.#byValue !== undefined) return MapPrototypeHas(this.#byValue, container);
    for (let i = 0; i < this.depth; i++) if (this.#levels[i * SLOTS + VALUE] === container) return true;
    return false;
  }

  // The next part of the innermost container: the text of its next member
  // (with its comma and key), or its closing bracket, which closes it.
  next() {
    const levels = this.#levels;
    const level = this.depth - 1;
    const at = level * SLOTS;
    const container = levels[at + VALUE];
    const keys = levels[at + KEYS];
    const index = levels[at + INDEX];
    if (index >= levels[at + LENGTH]) {
      this.depth = level;
      levels[at + VALUE] = undefined;
      levels[at + KEYS] = undefined;
      if (this.#byValue !== undefined) MapPrototypeDelete(this.#byValue, container);
      return keys === null ? ']' : '}';
    }
    levels[at + INDEX] = index + 1;
    const key = keys === null ? index : keys[index];
    const child = ObjectHasOwn(container, key) ? container[key] : undefined;
    const text = leafText(child);
    if (text === SKIP && keys !== null) return '';
    let out = levels[at + WROTE] ? ',' : '';
    levels[at + WROTE] = true;
    if (keys !== null) out += quoted(key) + ':';
    if (text === SKIP) return out + 'null';
    if (text !== undefined) return out + text;
    return out + this.enter(child);
  }
}

/** The JSON text of `value`, or undefined where JSON.stringify gives undefined. */
export function jsonText(value) {
  const top = leafText(value);
  if (top === SKIP) return undefined;
  if (top !== undefined) return top;

  const open = new OpenContainers();
  let out = open.enter(value);
  while (open.depth > 0) out += open.next();
  return out;
}
