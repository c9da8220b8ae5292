// The realm's built-ins, captured before any script runs, for the realm's own
// code and the extensions' JavaScript alike (helpers built on them are in
// helpers.js; what only the executor uses it captures itself, in its own
// primordials.js). Scripts share the realm and may replace
// prototype methods, iterators, species constructors, Symbol-keyed hooks and
// globals; system code calls these captured functions instead, and avoids
// spread, for-of and destructuring of arrays, which go through replaceable
// iterators.
//
// Names: `FooCtor` is a constructor, `FooBar` the static `Foo.bar`,
// `FooPrototypeBar` the method `Foo.prototype.bar` taking `this` first, and
// camelCase names are the captured web globals and the lookups that read
// through what was captured.
//
// The snapshot tool evaluates this module before the realm has its web APIs
// and before the engine adds some late built-ins (Object.hasOwn, Array
// findLast, SharedArrayBuffer, ...): none of those is captured here, the web
// APIs wait for captureRealmGlobals(), and nothing random or time-dependent is
// computed while the module is evaluated.

const { bind, call } = Function.prototype;

/** Turns a prototype method into a function taking `this` first. */
export const uncurryThis = bind.bind(call);

export const {
  apply: ReflectApply,
  construct: ReflectConstruct,
  defineProperty: ReflectDefineProperty,
  deleteProperty: ReflectDeleteProperty,
  get: ReflectGet,
  getOwnPropertyDescriptor: ReflectGetOwnPropertyDescriptor,
  getPrototypeOf: ReflectGetPrototypeOf,
  has: ReflectHas,
  isExtensible: ReflectIsExtensible,
  ownKeys: ReflectOwnKeys,
  preventExtensions: ReflectPreventExtensions,
  set: ReflectSet,
  setPrototypeOf: ReflectSetPrototypeOf,
} = Reflect;

export const ObjectPrototype = Object.prototype;
export const ArrayPrototype = Array.prototype;
export const ObjectCreate = Object.create;
export const ObjectDefineProperty = Object.defineProperty;
export const ObjectFreeze = Object.freeze;
export const ObjectGetOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
export const ObjectGetOwnPropertyNames = Object.getOwnPropertyNames;
export const ObjectGetPrototypeOf = Object.getPrototypeOf;
export const ObjectIsExtensible = Object.isExtensible;
export const ObjectKeys = Object.keys;
export const ObjectSetPrototypeOf = Object.setPrototypeOf;
// Not Object.hasOwn: the snapshot is built before the engine provides it, so a
// stand-in captured then would look up hasOwnProperty late.
export const ObjectHasOwn = /* @__PURE__ */ uncurryThis(Object.prototype.hasOwnProperty);
export const ObjectPrototypeToString = /* @__PURE__ */ uncurryThis(Object.prototype.toString);

export const ArrayIsArray = Array.isArray;
export const ArrayPrototypeIncludes = /* @__PURE__ */ uncurryThis(Array.prototype.includes);
export const ArrayPrototypeJoin = /* @__PURE__ */ uncurryThis(Array.prototype.join);
export const ArrayPrototypePop = /* @__PURE__ */ uncurryThis(Array.prototype.pop);
export const ArrayPrototypePush = /* @__PURE__ */ uncurryThis(Array.prototype.push);
export const ArrayPrototypeSlice = /* @__PURE__ */ uncurryThis(Array.prototype.slice);
export const ArrayPrototypeSplice = /* @__PURE__ */ uncurryThis(Array.prototype.splice);

const FunctionPrototypeSymbolHasInstance = Function.prototype[Symbol.hasInstance];
/**
 * `value instanceof ctor` without calling a Symbol.hasInstance that a script
 * may have defined on `ctor`: that function would be handed the value.
 */
export const isInstanceOf = (value, ctor) => ReflectApply(FunctionPrototypeSymbolHasInstance, ctor, [value]);

export const BooleanCtor = Boolean;
export const ErrorCtor = Error;
export const ProxyCtor = Proxy;
export const SyntaxErrorCtor = SyntaxError;
export const RangeErrorCtor = RangeError;
export const TypeErrorCtor = TypeError;

export const JSONParse = JSON.parse;
export const JSONStringify = JSON.stringify;

export const NumberCtor = Number;
export const NumberIsFinite = Number.isFinite;
export const NumberIsInteger = Number.isInteger;
export const NumberIsNaN = Number.isNaN;
export const NumberParseInt = Number.parseInt;
export const MathCeil = Math.ceil;
export const MathFloor = Math.floor;
export const MathMax = Math.max;
export const MathMin = Math.min;
export const MathTrunc = Math.trunc;

export const StringCtor = String;
export const StringFromCharCode = String.fromCharCode;
export const StringPrototypeCharCodeAt = /* @__PURE__ */ uncurryThis(String.prototype.charCodeAt);
export const StringPrototypeCodePointAt = /* @__PURE__ */ uncurryThis(String.prototype.codePointAt);
export const StringPrototypeEndsWith = /* @__PURE__ */ uncurryThis(String.prototype.endsWith);
export const StringPrototypeIncludes = /* @__PURE__ */ uncurryThis(String.prototype.includes);
export const StringPrototypeIndexOf = /* @__PURE__ */ uncurryThis(String.prototype.indexOf);
export const StringPrototypeLastIndexOf = /* @__PURE__ */ uncurryThis(String.prototype.lastIndexOf);
export const StringPrototypeSlice = /* @__PURE__ */ uncurryThis(String.prototype.slice);
export const StringPrototypeStartsWith = /* @__PURE__ */ uncurryThis(String.prototype.startsWith);
export const StringPrototypeToLowerCase = /* @__PURE__ */ uncurryThis(String.prototype.toLowerCase);
export const StringPrototypeToUpperCase = /* @__PURE__ */ uncurryThis(String.prototype.toUpperCase);
export const StringPrototypeTrim = /* @__PURE__ */ uncurryThis(String.prototype.trim);
export const StringPrototypeTrimStart = /* @__PURE__ */ uncurryThis(String.prototype.trimStart);
export const SymbolPrototypeToString = /* @__PURE__ */ uncurryThis(Symbol.prototype.toString);

export const RegExpCtor = RegExp;
export const RegExpPrototypeExec = /* @__PURE__ */ uncurryThis(RegExp.prototype.exec);
// RegExp#test would look up `exec` on the expression.
export const RegExpPrototypeTest = (re, text) => RegExpPrototypeExec(re, text) !== null;

export const encodeURIComponentFn = encodeURIComponent;
export const decodeURIComponentFn = decodeURIComponent;

export const MapCtor = Map;
export const MapPrototypeDelete = /* @__PURE__ */ uncurryThis(Map.prototype.delete);
export const MapPrototypeGet = /* @__PURE__ */ uncurryThis(Map.prototype.get);
export const MapPrototypeHas = /* @__PURE__ */ uncurryThis(Map.prototype.has);
export const MapPrototypeSet = /* @__PURE__ */ uncurryThis(Map.prototype.set);
export const SetCtor = Set;
export const SetPrototypeAdd = /* @__PURE__ */ uncurryThis(Set.prototype.add);
export const SetPrototypeHas = /* @__PURE__ */ uncurryThis(Set.prototype.has);
export const WeakMapCtor = WeakMap;
export const WeakMapPrototypeGet = /* @__PURE__ */ uncurryThis(WeakMap.prototype.get);
export const WeakMapPrototypeHas = /* @__PURE__ */ uncurryThis(WeakMap.prototype.has);
export const WeakMapPrototypeSet = /* @__PURE__ */ uncurryThis(WeakMap.prototype.set);
export const WeakSetCtor = WeakSet;
export const WeakSetPrototypeAdd = /* @__PURE__ */ uncurryThis(WeakSet.prototype.add);
export const WeakSetPrototypeHas = /* @__PURE__ */ uncurryThis(WeakSet.prototype.has);

export const MapPrototypeForEach = /* @__PURE__ */ uncurryThis(Map.prototype.forEach);
export const MapPrototypeClear = /* @__PURE__ */ uncurryThis(Map.prototype.clear);
export const PromiseCtor = Promise;
export const PromisePrototypeThen = /* @__PURE__ */ uncurryThis(Promise.prototype.then);
const PromiseResolveFn = Promise.resolve;
/** Promise.resolve without a lookup of the global Promise. */
export const PromiseResolve = (value) => ReflectApply(PromiseResolveFn, PromiseCtor, [value]);
/** The indirect eval of the realm as it was before any script: global scope, sloppy mode. */
export const evalGlobal = globalThis.eval;

// ---------------------------------------------------------------------------
// Dates: the clock is read only when a function runs.

export const DateCtor = Date;
export const DateNow = Date.now;
export const DateParse = Date.parse;
export const DatePrototypeGetTime = /* @__PURE__ */ uncurryThis(Date.prototype.getTime);
export const DatePrototypeToISOString = /* @__PURE__ */ uncurryThis(Date.prototype.toISOString);
export const DatePrototypeToUTCString = /* @__PURE__ */ uncurryThis(Date.prototype.toUTCString);

// ---------------------------------------------------------------------------
// Bytes

export const Uint8ArrayCtor = Uint8Array;
export const ArrayBufferCtor = ArrayBuffer;
export const ArrayBufferIsView = ArrayBuffer.isView;
export const ArrayBufferPrototypeSlice = /* @__PURE__ */ uncurryThis(ArrayBuffer.prototype.slice);
export const ArrayBufferPrototypeGetByteLength = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get);
const typedArrayPrototype = ObjectGetPrototypeOf(Uint8Array.prototype);
export const TypedArrayPrototypeGetLength = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(typedArrayPrototype, 'length').get);
export const TypedArrayPrototypeGetSymbolToStringTag = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(typedArrayPrototype, Symbol.toStringTag).get);
export const TypedArrayPrototypeGetBuffer = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(typedArrayPrototype, 'buffer').get);
const TypedArrayPrototypeGetByteOffset = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(typedArrayPrototype, 'byteOffset').get);

const TypedArrayPrototypeGetByteLength = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(typedArrayPrototype, 'byteLength').get);
export const TypedArrayPrototypeSet = /* @__PURE__ */ uncurryThis(typedArrayPrototype.set);
export const TypedArrayPrototypeSlice = /* @__PURE__ */ uncurryThis(typedArrayPrototype.slice);
const DataViewPrototypeGetBuffer = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(DataView.prototype, 'buffer').get);
const DataViewPrototypeGetByteOffset = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(DataView.prototype, 'byteOffset').get);
const DataViewPrototypeGetByteLength = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(DataView.prototype, 'byteLength').get);

/** A copy of the bytes that a typed array or a DataView looks at. */
export function copyOfViewBytes(view) {
  const typed = TypedArrayPrototypeGetSymbolToStringTag(view) !== undefined;
  const buffer = typed ? TypedArrayPrototypeGetBuffer(view) : DataViewPrototypeGetBuffer(view);
  const offset = typed ? TypedArrayPrototypeGetByteOffset(view) : DataViewPrototypeGetByteOffset(view);
  const length = typed ? TypedArrayPrototypeGetByteLength(view) : DataViewPrototypeGetByteLength(view);
  return new Uint8ArrayCtor(new Uint8ArrayCtor(buffer, offset, length));
}

/** A view of `bytes` from `start` to `end`, made without species lookups. */
function byteView(bytes, start, end) {
  return new Uint8ArrayCtor(TypedArrayPrototypeGetBuffer(bytes), TypedArrayPrototypeGetByteOffset(bytes) + start, end - start);
}

// ---------------------------------------------------------------------------
// Realm globals of the web platform. The realm defines them after this module
// is evaluated, so they are taken by captureRealmGlobals(): once here for
// whatever exists already, and once more by the realm when it has defined
// them all. Nothing is looked up on the global object when a function runs,
// so a script that replaces a global never reaches the system.

const web = {
  __proto__: null,
  console: undefined,
  URL: undefined,
  urlParts: undefined,
  encoder: undefined,
  encode: undefined,
  decoder: undefined,
  decode: undefined,
  atob: undefined,
  btoa: undefined,
  crypto: undefined,
  randomUUID: undefined,
  preventDefault: undefined,
  stopImmediatePropagation: undefined,
  rejectionReason: undefined,
  errorEventError: undefined,
};
let consoleTaken = false;

// What a URL parse gives system code.
const URL_PARTS = ['href', 'protocol', 'username', 'password', 'hostname', 'port', 'pathname', 'search', 'hash'];

/** The getter of an accessor property, taking `this` first. */
export function getterOf(prototype, name) {
  return uncurryThis(ObjectGetOwnPropertyDescriptor(prototype, name).get);
}

function captureGlobals() {
  const realm = globalThis;
  const URL = realm.URL;
  if (web.URL === undefined && typeof URL === 'function') {
    const parts = ObjectCreate(null);
    for (let i = 0; i < URL_PARTS.length; i++) parts[URL_PARTS[i]] = getterOf(URL.prototype, URL_PARTS[i]);
    web.urlParts = parts;
    web.URL = URL;
  }
  const TextEncoder = realm.TextEncoder;
  if (web.encoder === undefined && typeof TextEncoder === 'function') {
    web.encode = /* @__PURE__ */ uncurryThis(TextEncoder.prototype.encode);
    web.encoder = new TextEncoder();
  }
  const TextDecoder = realm.TextDecoder;
  if (web.decoder === undefined && typeof TextDecoder === 'function') {
    web.decode = /* @__PURE__ */ uncurryThis(TextDecoder.prototype.decode);
    web.decoder = new TextDecoder('utf-8');
  }
  if (web.atob === undefined && typeof realm.atob === 'function') web.atob = realm.atob;
  if (web.btoa === undefined && typeof realm.btoa === 'function') web.btoa = realm.btoa;
  const crypto = realm.crypto;
  if (web.crypto === undefined && crypto !== null && typeof crypto === 'object' && typeof crypto.randomUUID === 'function') {
    web.randomUUID = crypto.randomUUID;
    web.crypto = crypto;
  }
  const Event = realm.Event;
  if (web.preventDefault === undefined && typeof Event === 'function') {
    web.preventDefault = uncurryThis(Event.prototype.preventDefault);
    web.stopImmediatePropagation = uncurryThis(Event.prototype.stopImmediatePropagation);
  }
  const PromiseRejectionEvent = realm.PromiseRejectionEvent;
  if (web.rejectionReason === undefined && typeof PromiseRejectionEvent === 'function') {
    web.rejectionReason = getterOf(PromiseRejectionEvent.prototype, 'reason');
  }
  const ErrorEvent = realm.ErrorEvent;
  if (web.errorEventError === undefined && typeof ErrorEvent === 'function') {
    web.errorEventError = getterOf(ErrorEvent.prototype, 'error');
  }
}

/**
 * Takes the web platform globals that are not captured yet (URL,
 * TextEncoder, TextDecoder, atob, btoa, crypto) and, on its first call, the
 * realm's console. The realm calls it once it has defined them, before any
 * script runs.
 */
export function captureRealmGlobals() {
  captureGlobals();
  // The engine's own console exists before the realm installs its one.
  if (!consoleTaken) {
    consoleTaken = true;
    web.console = globalThis.console;
  }
}

captureGlobals();
web.console = globalThis.console;

function captured(name) {
  const value = web[name];
  if (value === undefined) throw new ErrorCtor(`${name} is not available in this realm`);
  return value;
}

// The global object's "error" and "unhandledrejection" events as the realm
// made them: members a script replaced on the event prototypes would be
// handed every later event, and could keep its default from being prevented.

/** Event#preventDefault of the realm's events. */
export const eventPreventDefault = (event) => captured('preventDefault')(event);
/** Event#stopImmediatePropagation of the realm's events. */
export const eventStopImmediatePropagation = (event) => captured('stopImmediatePropagation')(event);
/** The `reason` of a realm PromiseRejectionEvent. */
export const rejectionEventReason = (event) => captured('rejectionReason')(event);
/** The `error` of a realm ErrorEvent. */
export const errorEventError = (event) => captured('errorEventError')(event);

/**
 * The text of one of the realm's URL objects, read through the `href` getter
 * as the realm defined it (a script may replace the prototype's `toJSON`,
 * `toString` and getters); undefined for any other value.
 */
export function realmUrlText(value) {
  if (web.urlParts === undefined || value === null || typeof value !== 'object') return undefined;
  try {
    return web.urlParts.href(value);
  } catch {
    return undefined;
  }
}

/** A random version 4 UUID from the platform's crypto service. */
export function randomUUID() {
  return ReflectApply(captured('randomUUID'), web.crypto, []);
}

// ---------------------------------------------------------------------------
// Codecs of system work: UTF-8, Base64 and the WHATWG URL parse. The realm
// hands in its native operations with useCodecs() before any script runs, so
// a later run's bodies and URLs never pass through anything a script can
// replace; plain Node (the unit tests) keeps the platform's web APIs below.

const codecs = {
  __proto__: null,
  utf8Encode: (text) => web.encode(captured('encoder'), text),
  utf8Decode: (bytes) => web.decode(captured('decoder'), bytes),
  base64Decode(text) {
    const binary = ReflectApply(captured('atob'), undefined, [text]);
    const bytes = new Uint8ArrayCtor(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = StringPrototypeCharCodeAt(binary, i);
    return bytes;
  },
  base64Encode(bytes) {
    const btoa = captured('btoa');
    let binary = '';
    const CHUNK = 0x8000;
    for (let i = 0; i < bytes.length; i += CHUNK) {
      const end = i + CHUNK < bytes.length ? i + CHUNK : bytes.length;
      binary += ReflectApply(StringFromCharCode, undefined, byteView(bytes, i, end));
    }
    return ReflectApply(btoa, undefined, [binary]);
  },
  parseUrl(text) {
    const URLCtor = captured('URL');
    const url = new URLCtor(text);
    const out = ObjectCreate(null);
    for (let i = 0; i < URL_PARTS.length; i++) out[URL_PARTS[i]] = web.urlParts[URL_PARTS[i]](url);
    return out;
  },
};

/**
 * Replaces the codecs with the realm's own {utf8Encode, utf8Decode,
 * base64Decode, base64Encode, parseUrl}.
 */
export function useCodecs(given) {
  codecs.utf8Encode = given.utf8Encode;
  codecs.utf8Decode = given.utf8Decode;
  codecs.base64Decode = given.base64Decode;
  codecs.base64Encode = given.base64Encode;
  codecs.parseUrl = given.parseUrl;
}

/** UTF-8 bytes of a text. */
export const utf8Encode = (text) => codecs.utf8Encode(text);

/** Text of UTF-8 bytes; invalid sequences become U+FFFD, a leading byte order mark is dropped. */
export const utf8Decode = (bytes) => codecs.utf8Decode(bytes);

/** Bytes of a Base64 text; throws the platform's decoding error when it is not Base64. */
export const base64Decode = (text) => codecs.base64Decode(text);

/** Base64 text of bytes. */
export const base64Encode = (bytes) => codecs.base64Encode(bytes);

/**
 * The parts of a WHATWG URL parse as the URL accessors give them (href,
 * protocol, username, password, hostname, port, pathname, search, hash) in a
 * null-prototype object; throws the platform's TypeError for an invalid URL.
 */
export const parseWebUrl = (text) => codecs.parseUrl(text);

/**
 * Writes a warning with the realm console's `warn`; a failing write is
 * ignored. The method is looked up when called, so a console that redirects
 * its output keeps receiving the warnings.
 */
export function warn(message) {
  try {
    const console = web.console;
    const fn = console?.warn;
    if (typeof fn === 'function') ReflectApply(fn, console, [message]);
  } catch {
    // the warning is advisory
  }
}

// ---------------------------------------------------------------------------
// Values classified by their internal slots: getters read through their
// captured accessors, never by methods a script may have replaced.

const RegExpPrototype = RegExp.prototype;
export const RegExpPrototypeGetSource = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(RegExpPrototype, 'source').get);

// Each flag's own getter, in the order the `flags` getter writes them; that
// getter itself would read the flags through replaceable accessors.
const regExpFlagGetters = /* @__PURE__ */ (() => {
  const out = ObjectSetPrototypeOf([], null);
  const names = [['hasIndices', 'd'], ['global', 'g'], ['ignoreCase', 'i'], ['multiline', 'm'], ['dotAll', 's'], ['unicode', 'u'], ['unicodeSets', 'v'], ['sticky', 'y']];
  for (let i = 0; i < names.length; i++) {
    const descriptor = ObjectGetOwnPropertyDescriptor(RegExpPrototype, names[i][0]);
    if (descriptor !== undefined && typeof descriptor.get === 'function') {
      out[out.length] = { __proto__: null, flag: names[i][1], get: uncurryThis(descriptor.get) };
    }
  }
  return out;
})();

/** {source, flags} of a real RegExp, or undefined for any other value. */
export function regExpParts(value) {
  if (value === null || typeof value !== 'object' || value === RegExpPrototype) return undefined;
  let source;
  try {
    source = RegExpPrototypeGetSource(value);
  } catch {
    return undefined;
  }
  let flags = '';
  for (let i = 0; i < regExpFlagGetters.length; i++) {
    if (regExpFlagGetters[i].get(value) === true) flags += regExpFlagGetters[i].flag;
  }
  return { __proto__: null, source, flags };
}

export const FunctionPrototypeToString = /* @__PURE__ */ uncurryThis(Function.prototype.toString);
export const DatePrototypeToString = /* @__PURE__ */ uncurryThis(Date.prototype.toString);
export const BooleanPrototypeValueOf = /* @__PURE__ */ uncurryThis(Boolean.prototype.valueOf);
export const NumberPrototypeValueOf = /* @__PURE__ */ uncurryThis(Number.prototype.valueOf);
export const StringPrototypeValueOf = /* @__PURE__ */ uncurryThis(String.prototype.valueOf);
export const SymbolPrototypeValueOf = /* @__PURE__ */ uncurryThis(Symbol.prototype.valueOf);
export const BigIntPrototypeValueOf = /* @__PURE__ */ uncurryThis(BigInt.prototype.valueOf);
export const SymbolToPrimitive = Symbol.toPrimitive;
export const SymbolToStringTag = Symbol.toStringTag;

// The realm's own prototypes, each with the name of its constructor and its
// own Symbol.toStringTag as the engine made them. A script may redefine any
// member of these objects, so system code reads none of them: it stops at
// the first one in a value's chain and uses what was captured here.
const intrinsicPrototypes = /* @__PURE__ */ (() => {
  const table = new MapCtor();
  const add = (ctor) => {
    if (typeof ctor !== 'function') return; // an engine without it
    const prototype = ctor.prototype;
    const tagDescriptor = ObjectGetOwnPropertyDescriptor(prototype, Symbol.toStringTag);
    const tag = tagDescriptor !== undefined && typeof tagDescriptor.value === 'string' ? tagDescriptor.value : undefined;
    MapPrototypeSet(table, prototype, { __proto__: null, name: ctor.name, tag });
  };
  const ctors = [
    Object, Function, Array, Error, EvalError, RangeError, ReferenceError, SyntaxError, TypeError, URIError,
    globalThis.AggregateError, Date, RegExp, Map, Set, WeakMap, WeakSet, Promise, Boolean, Number, String, Symbol,
    BigInt, ArrayBuffer, DataView, ObjectGetPrototypeOf(Uint8Array),
    ObjectGetPrototypeOf(async function () {}).constructor,
    ObjectGetPrototypeOf(function* () {}).constructor,
    ObjectGetPrototypeOf(async function* () {}).constructor,
  ];
  for (let i = 0; i < ctors.length; i++) add(ctors[i]);
  return table;
})();

/**
 * {name, tag} of a realm prototype: its constructor's name and its own
 * Symbol.toStringTag as the engine made them; undefined for other objects.
 */
export function intrinsicPrototypeInfo(object) {
  return MapPrototypeGet(intrinsicPrototypes, object);
}

// Deeper than any real prototype chain; a proxy can make an endless one.
const MAX_PROTOTYPE_DEPTH = 10000;

/**
 * The first realm prototype on the chain of `target` (itself included), or
 * null when the chain ends without one. Proxy traps run and may throw.
 */
export function intrinsicBase(target) {
  let level = target;
  for (let depth = 0; depth < MAX_PROTOTYPE_DEPTH && level !== null; depth++) {
    if (MapPrototypeHas(intrinsicPrototypes, level)) return level;
    level = ReflectGetPrototypeOf(level);
  }
  return null;
}

/**
 * `target[key]` looked up along the prototype chain up to the first realm
 * prototype, which is never read: a script may have planted a getter there
 * (a `toJSON`, a `details`, a `name`) that must not run on system work.
 * Undefined when the key is not found before it. Proxies and getters of the
 * value itself still run and may throw.
 */
export function getUnplanted(target, key) {
  let level = target;
  for (let depth = 0; depth < MAX_PROTOTYPE_DEPTH && level !== null && !MapPrototypeHas(intrinsicPrototypes, level); depth++) {
    if (ObjectHasOwn(level, key)) return ReflectGet(level, key, target);
    level = ReflectGetPrototypeOf(level);
  }
  return undefined;
}

// ---------------------------------------------------------------------------
// Set by the realm's fetch: how system code takes a request's body without
// making it a stream. It gives null for no body, the bytes when they are
// held, or a promise of {bytes} for a stream; the body is used afterwards.

let requestBodyReader;

export function setRequestBodyReader(read) {
  requestBodyReader = read;
}

/** The reader the realm's fetch set, or undefined where there is none. */
export function takeRequestBodyReader() {
  return requestBodyReader;
}
