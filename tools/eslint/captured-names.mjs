// What the captured built-ins stand for, read from the export names of the
// two primordials modules by their naming scheme (`FooCtor` the global Foo,
// `FooBar` the static Foo.bar, `FooPrototypeBar` the method bar) and checked
// against this process's own built-ins, so a new capture is linted for as
// soon as it is exported.
import * as realmPrimordials from '../../modules/sandbox-executor/runtime/js/primordials.js';
import * as executorPrimordials from '../../modules/sandbox-executor/executor/js/primordials.js';

// Suffixes that name the global itself rather than a member.
const WHOLE_GLOBAL = new Set(['Ctor', 'Fn', 'Global']);

// Irregular captures: the method a capture replaces under another name.
const METHOD_ALIASES = [
  ['hasOwnProperty', 'ObjectHasOwn'],
  ['call', 'ReflectApply'],
  ['apply', 'ReflectApply'],
];

// Globals whose captured form the runtime keeps outside the primordials.
const OTHER_CAPTURED_GLOBALS = [
  ['setTimeout', 'the runtime\'s timers'],
  ['setInterval', 'the runtime\'s timers'],
  ['setImmediate', 'the runtime\'s timers'],
  ['clearTimeout', 'the runtime\'s timers'],
  ['clearInterval', 'the runtime\'s timers'],
  ['clearImmediate', 'the runtime\'s timers'],
  ['queueMicrotask', 'enqueueMicrotask'],
];

const lowerFirst = (text) => text[0].toLowerCase() + text.slice(1);

/** The built-in that a global name stands for, %TypedArray% included. */
function builtinOf(name) {
  if (name === 'TypedArray') return Object.getPrototypeOf(Uint8Array);
  return Object.hasOwn(globalThis, name) ? globalThis[name] : undefined;
}

/** The longest prefix of `name` that names a built-in global. */
function globalPrefix(name) {
  for (let end = name.length; end > 0; end--) {
    const prefix = name.slice(0, end);
    const value = builtinOf(prefix);
    if (value !== undefined && value !== null && (typeof value === 'function' || typeof value === 'object')) return prefix;
  }
  return undefined;
}

/**
 * {globals, statics, methods}: global name → capture, "Global.member" →
 * capture, method name → captures, for the given export names.
 */
export function capturedNames(exportNames) {
  const globals = new Map();
  const statics = new Map();
  const methods = new Map();
  const addMethod = (method, capture) => {
    if (!methods.has(method)) methods.set(method, []);
    if (!methods.get(method).includes(capture)) methods.get(method).push(capture);
  };
  for (const name of exportNames) {
    const owner = globalPrefix(name);
    if (owner === undefined) continue;
    const rest = name.slice(owner.length);
    const builtin = builtinOf(owner);
    if (rest === '' || WHOLE_GLOBAL.has(rest)) {
      if (owner !== 'TypedArray') globals.set(owner, name);
    } else if (rest.startsWith('Prototype') && rest.length > 'Prototype'.length) {
      const method = lowerFirst(rest.slice('Prototype'.length));
      const descriptor = builtin.prototype && Object.getOwnPropertyDescriptor(builtin.prototype, method);
      // Accessors (`...PrototypeGetSize`) are read as properties: no call to flag.
      if (descriptor !== undefined && typeof descriptor.value === 'function') addMethod(method, name);
    } else if (!rest.startsWith('Prototype')) {
      const member = lowerFirst(rest);
      if (member in builtin && owner !== 'TypedArray') statics.set(`${owner}.${member}`, name);
    }
  }
  for (const [method, capture] of METHOD_ALIASES) if (exportNames.includes(capture)) addMethod(method, capture);
  for (const [name, capture] of OTHER_CAPTURED_GLOBALS) globals.set(name, capture);
  return { globals, statics, methods };
}

/** The table for the captures that the executor's code imports as '#primordials'. */
export const systemCaptures = capturedNames(Object.keys(executorPrimordials));

/** The table for the realm's own modules, which import only the realm's primordials. */
export const realmCaptures = capturedNames(Object.keys(realmPrimordials));
