// What a script sees of the realm's global object. All runs of a session share
// the realm; the runner hides globals from a script by declaring them as
// further wrapper parameters that receive no value.
//
//   new RealmGlobals(deprecatedIdentifiers): one per realm; the keys of the
//     deprecated-identifier table (the table or a list of its keys) are never
//     hidden either.
//   realmGlobals.shadowsFor(policy, globalNames, parameterNames) → the names to
//     hide from one run, in the order of `globalNames` (the global object's
//     own property names at that moment).
//   realmGlobals.adopt(namesBefore, namesAfter): globals that a run created
//     become realm locals, seen by every later run.
//   realmGlobals.restoreStackTraceLimit(): gives a run Error.stackTraceLimit as
//     the realm's first run found it.
//   ownGlobalNames(globalObject) → the global object's own property names,
//     in own-keys order: what shadowsFor and adopt are given.
//   scriptFilenameForPhase(phase) → the file name a phase's script runs under.
//   sameTexts(a, b) → whether two lists hold the same texts in the same order.

import {
  ArrayIsArray,
  ErrorCtor,
  ObjectFreeze,
  ObjectGetOwnPropertyNames,
  ObjectKeys,
  ObjectSetPrototypeOf,
  ReflectDefineProperty,
  ReflectDeleteProperty,
  ReflectGetOwnPropertyDescriptor,
  ReflectSet,
  RegExpPrototypeTest,
  SetCtor,
  SetPrototypeAdd,
  SetPrototypeHas,
  TypeErrorCtor,
  SetPrototypeGetSize,
  arrayPush,
} from '#primordials';
import { PHASE_DESCRIPTORS } from '../base/contracts.js';
import { descriptorCopy, sameDescriptor } from '../base/plain-data.js';

export const REZIRED_ALLOWED_GLOBALS = ObjectFreeze([
  'Array', 'ArrayBuffer', 'Atomics', 'BigInt', 'Boolean', 'DataView', 'Date', 'Function', 'Infinity', 'Intl',
  'JSON', 'Map', 'Math', 'NaN', 'Number', 'Object', 'Promise', 'Proxy', 'Reflect', 'RegExp', 'Set',
  'SharedArrayBuffer', 'String', 'Symbol', 'WeakMap', 'WeakSet', 'decodeURI', 'decodeURIComponent', 'encodeURI',
  'encodeURIComponent', 'escape', 'isFinite', 'isNaN', 'queueMicrotask', 'parseFloat', 'parseInt',
  'structuredClone', 'undefined', 'unescape', 'AggregateError', 'Error', 'EvalError', 'RangeError',
  'ReferenceError', 'SyntaxError', 'TypeError', 'URIError', 'BigInt64Array', 'BigUint64Array', 'Float32Array',
  'Float64Array', 'Int16Array', 'Int32Array', 'Int8Array', 'Uint16Array', 'Uint32Array', 'Uint8Array',
  'Uint8ClampedArray', 'URL', 'URLSearchParams', 'TextDecoder', 'TextDecoderStream', 'TextEncoder',
  'TextEncoderStream', 'atob', 'btoa', 'Blob', 'Crypto', 'CryptoKey', 'SubtleCrypto', 'crypto',
  'ByteLengthQueuingStrategy', 'CountQueuingStrategy', 'CompressionStream', 'DecompressionStream',
  'ReadableByteStreamController', 'ReadableStream', 'ReadableStreamBYOBReader', 'ReadableStreamBYOBRequest',
  'ReadableStreamDefaultController', 'ReadableStreamDefaultReader', 'TransformStream',
  'TransformStreamDefaultController', 'WritableStream', 'WritableStreamDefaultController',
  'WritableStreamDefaultWriter', 'DOMException', 'Event', 'EventTarget', 'AbortController', 'AbortSignal',
]);

/** Kept globals before the deprecated identifiers, which the realm's owner adds. */
export const KEPT_GLOBALS = ObjectFreeze([
  'eval', 'require', 'console', 'Buffer', 'File', '_', 'CryptoJS', 'xml2Json', 'cheerio',
]);

export const RESERVED_WORDS = ObjectFreeze([
  'arguments', 'await', 'break', 'case', 'catch', 'class', 'const', 'continue', 'debugger', 'default', 'delete',
  'do', 'else', 'enum', 'export', 'extends', 'false', 'finally', 'for', 'function', 'if', 'implements', 'import',
  'in', 'instanceof', 'interface', 'let', 'new', 'null', 'package', 'private', 'protected', 'public', 'return',
  'static', 'super', 'switch', 'this', 'throw', 'true', 'try', 'typeof', 'var', 'void', 'while', 'with', 'yield',
]);

const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

function setOf(lists) {
  const set = new SetCtor();
  for (let l = 0; l < lists.length; l++) {
    const list = lists[l];
    for (let i = 0; i < list.length; i++) SetPrototypeAdd(set, list[i]);
  }
  return set;
}

const reserved = setOf([RESERVED_WORDS]);

export class RealmGlobals {
  #allowed;
  #locals = new SetCtor();
  #baseline;
  #memo;
  #stackTraceLimit;

  /** `deprecatedIdentifiers`: the deprecated-identifier table, or a list of its keys. */
  constructor(deprecatedIdentifiers) {
    const deprecated = ArrayIsArray(deprecatedIdentifiers) ? deprecatedIdentifiers
      : deprecatedIdentifiers !== null && typeof deprecatedIdentifiers === 'object' ? ObjectKeys(deprecatedIdentifiers) : [];
    this.#allowed = setOf([REZIRED_ALLOWED_GLOBALS, KEPT_GLOBALS, deprecated]);
  }

  /**
   * The global names to hide from a run under `policy` (run-policy.js): in safe mode every
   * global but the allowed and kept ones and the realm locals; in developer
   * mode only those that appeared after the realm's first run and are no
   * realm locals. Names a run declares itself, and names that cannot be a
   * parameter, are never hidden.
   */
  shadowsFor(policy, globalNames, parameterNames) {
    if (this.#baseline === undefined) this.#baseline = setOf([globalNames]);
    // Runs mostly meet the same globals: the answer is kept until the policy,
    // the parameters, the global names or the realm locals change.
    const memo = this.#memo;
    if (memo !== undefined && memo.policy === policy && sameTexts(memo.parameters, parameterNames) &&
        memo.locals === SetPrototypeGetSize(this.#locals) && sameTexts(memo.names, globalNames)) {
      return memo.hidden;
    }
    const hidden = this.#shadows(policy, globalNames, parameterNames);
    this.#memo = { __proto__: null, policy, parameters: parameterNames, locals: SetPrototypeGetSize(this.#locals), names: globalNames, hidden };
    return hidden;
  }

  #shadows(policy, globalNames, parameterNames) {
    const parameters = setOf([parameterNames]);
    const developer = policy.developer;
    const hidden = [];
    for (let i = 0; i < globalNames.length; i++) {
      const name = globalNames[i];
      if (typeof name !== 'string') continue;
      if (SetPrototypeHas(parameters, name) || SetPrototypeHas(this.#allowed, name) || SetPrototypeHas(this.#locals, name)) continue;
      if (developer && SetPrototypeHas(this.#baseline, name)) continue;
      if (RegExpPrototypeTest(IDENTIFIER, name) && !SetPrototypeHas(reserved, name)) arrayPush(hidden, name);
    }
    return hidden;
  }

  /**
   * Error.stackTraceLimit as the realm's first run found it, given back to
   * each run: the engine takes an error's frames by it, so a limit of 0 that
   * one run set would take the location out of every later run's failure.
   * A run that sets it sees its own setting until the next run starts; a
   * limit that a run made unchangeable stays.
   */
  restoreStackTraceLimit() {
    const current = descriptorCopy(ReflectGetOwnPropertyDescriptor(ErrorCtor, 'stackTraceLimit'));
    const first = this.#stackTraceLimit;
    if (first === undefined) {
      this.#stackTraceLimit = current === undefined ? null : current;
      return;
    }
    if (first === null ? current === undefined : sameDescriptor(current, first)) return;
    if (first === null) {
      ReflectDeleteProperty(ErrorCtor, 'stackTraceLimit');
      return;
    }
    if (!ReflectDefineProperty(ErrorCtor, 'stackTraceLimit', first) && current !== undefined && current.writable === true) {
      ReflectSet(ErrorCtor, 'stackTraceLimit', first.value);
    }
  }

  /** Every name of `namesAfter` that `namesBefore` lacks becomes a realm local. */
  adopt(namesBefore, namesAfter) {
    // Most runs make no global: nothing to look up then.
    if (sameTexts(namesBefore, namesAfter)) return;
    const before = setOf([namesBefore]);
    for (let i = 0; i < namesAfter.length; i++) {
      if (!SetPrototypeHas(before, namesAfter[i])) SetPrototypeAdd(this.#locals, namesAfter[i]);
    }
  }
}

/** Whether two lists hold the same texts in the same order. */
export function sameTexts(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The own string-keyed property names of the global object, in own-keys order. */
export function ownGlobalNames(globalObject) {
  // The engine leaves the symbols out: no copy element by element.
  return ObjectSetPrototypeOf(ObjectGetOwnPropertyNames(globalObject), null);
}

/** The file name under which a phase's script is compiled. */
export function scriptFilenameForPhase(phase) {
  const descriptor = typeof phase === 'string' ? PHASE_DESCRIPTORS[phase] : undefined;
  if (descriptor === undefined) throw new TypeErrorCtor('scriptFilenameForPhase: no script phase ' + (typeof phase === 'string' ? '"' + phase + '"' : typeof phase));
  return descriptor.scriptFilename;
}
