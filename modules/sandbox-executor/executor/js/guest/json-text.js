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

function frameOf(value) {
  const isArray = ArrayIsArray(value);
  return { __proto__: null, value, isArray, keys: isArray ? null : ObjectKeys(value), length: 0, index: 0, wrote: false };
}

function childOf(frame) {
  const i = frame.index;
  if (frame.isArray) return ObjectHasOwn(frame.value, i) ? frame.value[i] : undefined;
  const key = frame.keys[i];
  return ObjectHasOwn(frame.value, key) ? frame.value[key] : undefined;
}

// Opens `container` on the stack; → its opening bracket.
function enter(stack, open, container) {
  if (MapPrototypeHas(open, container)) throw new TypeErrorCtor('Converting circular structure to JSON');
  const frame = frameOf(container);
  frame.length = frame.isArray ? container.length : frame.keys.length;
  stack[stack.length] = frame;
  MapPrototypeSet(open, container, true);
  return frame.isArray ? '[' : '{';
}

/** The JSON text of `value`, or undefined where JSON.stringify gives undefined. */
export function jsonText(value) {
  const top = leafText(value);
  if (top === SKIP) return undefined;
  if (top !== undefined) return top;

  const stack = nullProtoArray();
  // The containers being written, to refuse a cycle.
  const open = new MapCtor();
  let out = enter(stack, open, value);
  while (stack.length > 0) {
    const frame = stack[stack.length - 1];
    if (frame.index >= frame.length) {
      out += frame.isArray ? ']' : '}';
      stack.length -= 1;
      MapPrototypeDelete(open, frame.value);
      continue;
    }
    const child = childOf(frame);
    const key = frame.isArray ? undefined : frame.keys[frame.index];
    frame.index += 1;
    const text = leafText(child);
    if (text === SKIP && !frame.isArray) continue;
    if (frame.wrote) out += ',';
    frame.wrote = true;
    if (key !== undefined) out += JSONStringify(key) + ':';
    if (text === SKIP) out += 'null';
    else if (text !== undefined) out += text;
    else out += enter(stack, open, child);
  }
  return out;
}
