// The captured built-ins of the executor's JavaScript: the realm's captures
// and helpers (runtime/js/primordials.js and helpers.js), and what only the
// executor's records, package loading, script requests and responses use,
// taken here when the guest bundle is evaluated, after the realm has defined
// its globals and before any script runs. Executor modules import all of it
// as '#primordials'.
import {
  DateNow,
  ErrorCtor,
  ObjectGetOwnPropertyDescriptor,
  ObjectGetPrototypeOf,
  ReflectApply,
  getterOf,
  uncurryThis,
} from '../../runtime/js/primordials.js';

export * from '../../runtime/js/primordials.js';
export * from '../../runtime/js/helpers.js';
export * from '../../runtime/js/shared-text.js';

// Members of the script API's objects come from tables made once per session.
export const ObjectDefineProperties = Object.defineProperties;

// ---------------------------------------------------------------------------
// Event records, log encoding and script failures: getters read through their
// captured accessors, so a value is classified by its internal slots and
// never by methods a script may have replaced.

const typedArrayPrototype = ObjectGetPrototypeOf(Uint8Array.prototype);

export const SymbolPrototypeGetDescription = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(Symbol.prototype, 'description').get);
export const MapPrototypeGetSize = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(Map.prototype, 'size').get);
export const SetPrototypeDelete = /* @__PURE__ */ uncurryThis(Set.prototype.delete);
export const SetPrototypeForEach = /* @__PURE__ */ uncurryThis(Set.prototype.forEach);
export const SetPrototypeGetSize = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(Set.prototype, 'size').get);
export const TypedArrayPrototype = typedArrayPrototype;

// ---------------------------------------------------------------------------
// Package loading: the realm's own atob and btoa, as captured before any
// script could replace the globals, for require("atob") and require("btoa").

const realmBase64 = { __proto__: null, atob: globalThis.atob, btoa: globalThis.btoa };

function realmFunction(name) {
  const fn = realmBase64[name];
  if (typeof fn !== 'function') throw new ErrorCtor(`${name} is not available in this realm`);
  return fn;
}

/** The realm's atob as captured; throws when the realm has none. */
export const realmAtob = () => realmFunction('atob');
/** The realm's btoa as captured; throws when the realm has none. */
export const realmBtoa = () => realmFunction('btoa');

// ---------------------------------------------------------------------------
// Script requests: the realm's fetch classes and its high-resolution clock.
// The realm defines them after this module is evaluated, so the modules that
// use them call captureFetchGlobals() when they are evaluated, before any
// script runs; what is taken once is never taken again.

const fetchWeb = {
  __proto__: null,
  Request: undefined,
  Response: undefined,
  requestUrl: undefined,
  requestMethod: undefined,
  requestHeaders: undefined,
  requestBody: undefined,
  requestArrayBuffer: undefined,
  headersForEach: undefined,
  performance: undefined,
  performanceNow: undefined,
};

export function captureFetchGlobals() {
  const realm = globalThis;
  const { Request, Response, Headers, performance } = realm;
  if (fetchWeb.Request === undefined && typeof Request === 'function' && typeof Response === 'function' && typeof Headers === 'function') {
    const proto = Request.prototype;
    fetchWeb.requestUrl = getterOf(proto, 'url');
    fetchWeb.requestMethod = getterOf(proto, 'method');
    fetchWeb.requestHeaders = getterOf(proto, 'headers');
    // `body` and `arrayBuffer` live on a shared body base in some realms
    fetchWeb.requestBody = uncurryThis(descriptorAlongChain(proto, 'body').get);
    fetchWeb.requestArrayBuffer = uncurryThis(descriptorAlongChain(proto, 'arrayBuffer').value);
    fetchWeb.headersForEach = uncurryThis(Headers.prototype.forEach);
    fetchWeb.Response = Response;
    fetchWeb.Request = Request;
  }
  if (fetchWeb.performance === undefined && performance !== null && typeof performance === 'object' && typeof performance.now === 'function') {
    fetchWeb.performanceNow = performance.now;
    fetchWeb.performance = performance;
  }
}

function descriptorAlongChain(target, key) {
  for (let level = target; level !== null; level = ObjectGetPrototypeOf(level)) {
    const descriptor = ObjectGetOwnPropertyDescriptor(level, key);
    if (descriptor !== undefined) return descriptor;
  }
  throw new ErrorCtor(`${key} is not available in this realm`);
}

captureFetchGlobals();

/** The captured fetch classes and accessors; throws when the realm has none. */
export function fetchGlobals() {
  if (fetchWeb.Request === undefined) throw new ErrorCtor('fetch is not available in this realm');
  return fetchWeb;
}

/** Milliseconds of the realm's high-resolution clock, fractional; the wall clock where there is none. */
export function highResolutionNow() {
  if (fetchWeb.performance === undefined) return DateNow();
  return ReflectApply(fetchWeb.performanceNow, fetchWeb.performance, []);
}

// Script responses: the realm's Node-compatible Buffer. The realm defines it
// after this module is evaluated, so a module that needs it takes it with
// takeRealmBuffer() while that module is evaluated, before any script runs.

/** {Buffer, from} of the realm's Buffer global as it is now, or undefined when it has none. */
export function takeRealmBuffer() {
  const BufferCtor = globalThis.Buffer;
  if (typeof BufferCtor !== 'function' || typeof BufferCtor.from !== 'function') return undefined;
  return { __proto__: null, Buffer: BufferCtor, from: BufferCtor.from };
}

/** A new Buffer holding a copy of `bytes`, made with a Buffer taken by takeRealmBuffer(). */
export function bufferOfBytes(taken, bytes) {
  if (taken === undefined) throw new ErrorCtor('Buffer is not available in this realm');
  return ReflectApply(taken.from, taken.Buffer, [bytes]);
}

// Script request objects: the numeric test of a declared Content-Length.
export const NumberParseFloat = Number.parseFloat;
