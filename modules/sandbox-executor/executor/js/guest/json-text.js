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
  TypeErrorCtor,
  nullProtoArray,
} from '#primordials';

const SKIP = 0;

// The text of a value that holds no children, SKIP for one that JSON leaves
// out, or undefined for a container.
function leafText(value) {
  switch (typeof value) {
    case 'string':
      return JSONStringify(value);
    case 'number':
      return value === value && value !== Infinity && value !== -Infinity ? JSONStringify(value) : 'null';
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

// The containers being written, outermost first: a list per part of a level
// rather than an object per container, and the depth as a count (writing an
// array's length is a call into the engine's runtime).
class OpenContainers {
  #values = nullProtoArray();
  #keys = nullProtoArray();
  #lengths = nullProtoArray();
  #indexes = nullProtoArray();
  #wrote = nullProtoArray();
  #byValue;
  depth = 0;

  // Opens `container`; → its opening bracket.
  enter(container) {
    if (this.#isOpen(container)) throw new TypeErrorCtor('Converting circular structure to JSON');
    const level = this.depth++;
    const isArray = ArrayIsArray(container);
    const keys = isArray ? null : ObjectKeys(container);
    this.#values[level] = container;
    this.#keys[level] = keys;
    this.#lengths[level] = isArray ? container.length : keys.length;
    this.#indexes[level] = 0;
    this.#wrote[level] = false;
    if (this.#byValue !== undefined) MapPrototypeSet(this.#byValue, container, true);
    else if (level === SCAN_DEPTH) {
      this.#byValue = new MapCtor();
      for (let i = 0; i <= level; i++) MapPrototypeSet(this.#byValue, this.#values[i], true);
    }
    return isArray ? '[' : '{';
  }

  #isOpen(container) {
    if (this.#byValue !== undefined) return MapPrototypeHas(this.#byValue, container);
    for (let i = 0; i < this.depth; i++) if (this.#values[i] === container) return true;
    return false;
  }

  // The next part of the innermost container: the text of its next member
  // (with its comma and key), or its closing bracket, which closes it.
  next() {
    const level = this.depth - 1;
    const container = this.#values[level];
    const keys = this.#keys[level];
    const index = this.#indexes[level];
    if (index >= this.#lengths[level]) {
      this.depth = level;
      this.#values[level] = undefined;
      this.#keys[level] = undefined;
      if (this.#byValue !== undefined) MapPrototypeDelete(this.#byValue, container);
      return keys === null ? ']' : '}';
    }
    this.#indexes[level] = index + 1;
    const key = keys === null ? index : keys[index];
    const child = ObjectHasOwn(container, key) ? container[key] : undefined;
    const text = leafText(child);
    if (text === SKIP && keys !== null) return '';
    let out = this.#wrote[level] ? ',' : '';
    this.#wrote[level] = true;
    if (keys !== null) out += JSONStringify(key) + ':';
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
