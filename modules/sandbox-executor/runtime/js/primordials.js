// Built-ins captured before any script runs, for the realm's own code and the
// extensions' JavaScript alike. Scripts share the realm and may replace
// prototype methods, iterators, species constructors, Symbol-keyed hooks and
// globals; system code calls these captured functions instead, and avoids
// spread, for-of and destructuring of arrays, which go through replaceable
// iterators.
//
// Names: `FooCtor` is a constructor, `FooBar` the static `Foo.bar`,
// `FooPrototypeBar` the method `Foo.prototype.bar` taking `this` first, and
// camelCase names are helpers built on them.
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
  ownKeys: ReflectOwnKeys,
  set: ReflectSet,
} = Reflect;

export const ObjectPrototype = Object.prototype;
export const ObjectCreate = Object.create;
export const ObjectDefineProperty = Object.defineProperty;
export const ObjectFreeze = Object.freeze;
export const ObjectGetOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
export const ObjectGetPrototypeOf = Object.getPrototypeOf;
export const ObjectKeys = Object.keys;
export const ObjectSetPrototypeOf = Object.setPrototypeOf;
// Not Object.hasOwn: the snapshot is built before the engine provides it, so a
// stand-in captured then would look up hasOwnProperty late.
export const ObjectHasOwn = /* @__PURE__ */ uncurryThis(Object.prototype.hasOwnProperty);
export const ObjectPrototypeToString = /* @__PURE__ */ uncurryThis(Object.prototype.toString);

export const ArrayIsArray = Array.isArray;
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
export const TypeErrorCtor = TypeError;

export const JSONParse = JSON.parse;
export const JSONStringify = JSON.stringify;

export const NumberCtor = Number;
export const NumberIsFinite = Number.isFinite;
export const NumberIsInteger = Number.isInteger;
export const NumberParseInt = Number.parseInt;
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
/**
 * JSON from outside the realm, every object without a prototype, so a lookup
 * of an absent key never reaches what a script planted on Object.prototype.
 * A leading byte-order mark is ignored.
 */
export function parseHostJson(text) {
  const body = StringPrototypeCharCodeAt(text, 0) === 0xfeff ? StringPrototypeSlice(text, 1) : text;
  const root = JSONParse(body);
  // Walked with a stack of its own: a reviver recurses, and a text nested a
  // few thousand levels deep would overflow the engine's stack.
  const pending = nullProtoArray();
  pending[0] = root;
  while (pending.length > 0) {
    const value = pending[pending.length - 1];
    pending.length -= 1;
    if (value === null || typeof value !== 'object') continue;
    if (ArrayIsArray(value)) {
      for (let i = 0; i < value.length; i++) pending[pending.length] = value[i];
    } else {
      ObjectSetPrototypeOf(value, null);
      const keys = ObjectKeys(value);
      for (let i = 0; i < keys.length; i++) pending[pending.length] = value[keys[i]];
    }
  }
  return root;
}
/** The indirect eval of the realm as it was before any script: global scope, sloppy mode. */
export const evalGlobal = globalThis.eval;

// ---------------------------------------------------------------------------
// Dates: the clock is read only when a function runs.

export const DateCtor = Date;
export const DateNow = Date.now;
export const DateParse = Date.parse;
const DatePrototypeGetTime = /* @__PURE__ */ uncurryThis(Date.prototype.getTime);
export const DatePrototypeToISOString = /* @__PURE__ */ uncurryThis(Date.prototype.toISOString);
export const DatePrototypeToUTCString = /* @__PURE__ */ uncurryThis(Date.prototype.toUTCString);

/** Latest and earliest instants a Date can hold, in milliseconds. */
export const DATE_MAX_MS = 8.64e15;

/** True for a real Date (any realm), valid or not. */
export function isDate(value) {
  if (value === null || typeof value !== 'object') return false;
  try {
    DatePrototypeGetTime(value);
    return true;
  } catch {
    return false;
  }
}

/** True for a Date that holds a time. */
export function isValidDate(value) {
  return isDate(value) && DatePrototypeGetTime(value) === DatePrototypeGetTime(value);
}

// ---------------------------------------------------------------------------
// Bytes

export const Uint8ArrayCtor = Uint8Array;
export const ArrayBufferCtor = ArrayBuffer;
export const ArrayBufferIsView = ArrayBuffer.isView;
const typedArrayPrototype = ObjectGetPrototypeOf(Uint8Array.prototype);
const TypedArrayPrototypeGetBuffer = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(typedArrayPrototype, 'buffer').get);
const TypedArrayPrototypeGetByteOffset = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(typedArrayPrototype, 'byteOffset').get);

/** A view of `bytes` from `start` to `end`, made without species lookups. */
function byteView(bytes, start, end) {
  return new Uint8ArrayCtor(TypedArrayPrototypeGetBuffer(bytes), TypedArrayPrototypeGetByteOffset(bytes) + start, end - start);
}

// ---------------------------------------------------------------------------
// Objects and arrays written with DefineOwnProperty, so setters a script puts
// on Object.prototype or Array.prototype never see system objects.

// Descriptors have no prototype, so fields a script plants on Object.prototype
// ("get", "value") never reach defineProperty.
const dataDescriptor = (value) => ({ __proto__: null, value, writable: true, enumerable: true, configurable: true });

/** An array without a prototype: its elements never reach a setter or species constructor. */
export function nullProtoArray() {
  return ObjectSetPrototypeOf([], null);
}

/** A null-prototype object: lookups never reach Object.prototype. */
export function dict() {
  return ObjectCreate(null);
}

/** Defines an own enumerable data property, also for keys such as "__proto__". */
export function defineData(target, key, value) {
  ObjectDefineProperty(target, key, dataDescriptor(value));
  return target;
}

/** Defines a hidden (non-enumerable, writable, configurable) own data property. */
export function defineHidden(target, key, value) {
  ObjectDefineProperty(target, key, { __proto__: null, value, writable: true, enumerable: false, configurable: true });
  return target;
}

/**
 * Appends without reaching a setter a script put on Array.prototype: an
 * array without a prototype takes a plain write (which keeps its elements
 * fast); any other gets a define-style write.
 */
export function arrayPush(array, value) {
  if (ObjectGetPrototypeOf(array) === null) array[array.length] = value;
  else ObjectDefineProperty(array, array.length, dataDescriptor(value));
  return array;
}

export function arrayCopy(array) {
  const out = [];
  for (let i = 0; i < array.length; i++) arrayPush(out, array[i]);
  return out;
}

export function arrayIndexOf(array, value) {
  for (let i = 0; i < array.length; i++) if (array[i] === value) return i;
  return -1;
}

export function arrayRemoveAt(array, index) {
  for (let i = index; i < array.length - 1; i++) array[i] = array[i + 1];
  array.length = array.length - 1;
}

export function arrayInsertAt(array, index, value) {
  arrayPush(array, undefined);
  for (let i = array.length - 1; i > index; i--) array[i] = array[i - 1];
  array[index] = value;
}

// ---------------------------------------------------------------------------
// Texts

/** Splits a text at every occurrence of a separator text (String#split without its hooks). */
export function splitText(text, separator) {
  const out = [];
  if (separator === '') {
    for (let i = 0; i < text.length; i++) arrayPush(out, text[i]);
    return out;
  }
  let start = 0;
  for (;;) {
    const at = StringPrototypeIndexOf(text, separator, start);
    if (at < 0) break;
    arrayPush(out, StringPrototypeSlice(text, start, at));
    start = at + separator.length;
  }
  arrayPush(out, StringPrototypeSlice(text, start));
  return out;
}

/** Replaces every match of a global regular expression through `fn(match)`. */
export function replaceAllMatches(text, globalRegExp, fn) {
  let out = '';
  let last = 0;
  let from = 0;
  for (;;) {
    // Set before every search: `fn` may run code that uses the same expression.
    globalRegExp.lastIndex = from;
    const m = RegExpPrototypeExec(globalRegExp, text);
    if (m === null) break;
    const end = m.index + m[0].length;
    out += StringPrototypeSlice(text, last, m.index) + fn(m);
    last = end;
    from = m[0].length === 0 ? end + 1 : end;
  }
  globalRegExp.lastIndex = 0;
  return out + StringPrototypeSlice(text, last);
}

/** Array#join without its lookups: null, undefined and holes give the empty text. */
export function joinTexts(parts, separator) {
  let out = '';
  for (let i = 0; i < parts.length; i++) {
    const v = parts[i];
    const text = v === null || v === undefined ? '' : typeof v === 'symbol' ? SymbolPrototypeToString(v) : '' + v;
    out += i === 0 ? text : separator + text;
  }
  return out;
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

function getterOf(prototype, name) {
  return uncurryThis(ObjectGetOwnPropertyDescriptor(prototype, name).get);
}

function captureGlobals() {
  const realm = globalThis;
  const URL = realm.URL;
  if (web.URL === undefined && typeof URL === 'function') {
    const parts = dict();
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

/** A random version 4 UUID from the platform's crypto service. */
export function randomUUID() {
  return ReflectApply(captured('randomUUID'), web.crypto, []);
}

/**
 * Bytes of `text[from, to)` once converted to UTF-8, without converting it: a
 * surrogate pair counts 4, a lone surrogate 3 (it becomes U+FFFD).
 */
export function utf8ByteLength(text, from = 0, to = text.length) {
  let bytes = 0;
  for (let i = from; i < to; i++) {
    const code = StringPrototypeCharCodeAt(text, i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < to) {
      const next = StringPrototypeCharCodeAt(text, i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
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
    const out = dict();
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
// Texts of values that scripts throw or hand over. Building them never throws:
// a script may throw an object without a prototype, a revoked Proxy or an
// Error whose `message` getter throws, and its failure must still have a text.

function taggedText(value) {
  try {
    return ObjectPrototypeToString(value);
  } catch {
    // a revoked Proxy cannot even be tagged
    return typeof value === 'function' ? '[object Function]' : '[object Object]';
  }
}

/**
 * The value's text as string concatenation gives it, or its tag when that
 * throws. An object that brings no conversion of its own is converted the
 * way its realm prototype would, without reading that prototype: a hook a
 * script planted there would be handed the value.
 */
export function textOf(value) {
  return textOfAt(value, 0);
}

// Deeper than any array a script would stringify on purpose; a cycle ends here.
const MAX_TEXT_DEPTH = 8;

function textOfAt(value, depth) {
  if (typeof value === 'string') return value;
  if (typeof value === 'symbol') return SymbolPrototypeToString(value);
  try {
    if (value !== null && (typeof value === 'object' || typeof value === 'function') && !convertsItself(value)) {
      return intrinsicText(value, depth);
    }
    return '' + value;
  } catch {
    return taggedText(value);
  }
}

function convertsItself(value) {
  return getUnplanted(value, SymbolToPrimitive) !== undefined || getUnplanted(value, 'toString') !== undefined ||
    getUnplanted(value, 'valueOf') !== undefined;
}

// What `'' + value` gives for a value whose conversion is its realm prototype's.
function intrinsicText(value, depth) {
  const base = intrinsicBase(value);
  if (base === null) return taggedText(value);
  const { name, tag } = intrinsicPrototypeInfo(base);
  switch (name) {
    case 'Array':
    case 'TypedArray': {
      if (depth >= MAX_TEXT_DEPTH) return '';
      const parts = nullProtoArray();
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        parts[i] = item === null || item === undefined ? '' : textOfAt(item, depth + 1);
      }
      return joinTexts(parts, ',');
    }
    case 'Function':
    case 'AsyncFunction':
    case 'GeneratorFunction':
    case 'AsyncGeneratorFunction':
      return FunctionPrototypeToString(value);
    case 'Date':
      return DatePrototypeToString(value);
    case 'RegExp': {
      const parts = regExpParts(value);
      return parts === undefined ? '/(?:)/' : '/' + parts.source + '/' + parts.flags;
    }
    case 'Boolean': return '' + BooleanPrototypeValueOf(value);
    case 'Number': return '' + NumberPrototypeValueOf(value);
    case 'String': return StringPrototypeValueOf(value);
    case 'Symbol': return SymbolPrototypeToString(SymbolPrototypeValueOf(value));
    case 'BigInt': return '' + BigIntPrototypeValueOf(value);
    default: {
      if (name === 'Error' || StringPrototypeEndsWith(name, 'Error')) {
        const ownName = getUnplanted(value, 'name');
        const shown = ownName === undefined ? name : textOfAt(ownName, depth + 1);
        const message = getUnplanted(value, 'message');
        const text = message === undefined ? '' : textOfAt(message, depth + 1);
        if (shown === '') return text;
        return text === '' ? shown : shown + ': ' + text;
      }
      const own = getUnplanted(value, SymbolToStringTag);
      return '[object ' + (typeof own === 'string' ? own : tag ?? (name === 'Object' ? 'Object' : name)) + ']';
    }
  }
}

/** The message of an `Error`, the text of anything else; never throws. */
export function messageOf(value) {
  let isError = false;
  try {
    isError = isInstanceOf(value, ErrorCtor);
  } catch {
    // a revoked Proxy has no prototype to test
  }
  if (!isError) return textOf(value);
  try {
    // Error.prototype's own message is the empty text.
    const message = getUnplanted(value, 'message');
    return message === undefined ? '' : textOf(message);
  } catch {
    return taggedText(value);
  }
}

// ---------------------------------------------------------------------------
// Event records, log encoding and script failures: getters read through their
// captured accessors, so a value is classified by its internal slots and
// never by methods a script may have replaced.

export const RangeErrorCtor = RangeError;
export const SymbolPrototypeGetDescription = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(Symbol.prototype, 'description').get);
export const MapPrototypeGetSize = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(Map.prototype, 'size').get);
export const SetPrototypeDelete = /* @__PURE__ */ uncurryThis(Set.prototype.delete);
export const SetPrototypeForEach = /* @__PURE__ */ uncurryThis(Set.prototype.forEach);
export const SetPrototypeGetSize = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(Set.prototype, 'size').get);
export const ArrayBufferPrototypeGetByteLength = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get);
export const TypedArrayPrototype = typedArrayPrototype;
export const TypedArrayPrototypeGetLength = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(typedArrayPrototype, 'length').get);
export const TypedArrayPrototypeGetSymbolToStringTag = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(typedArrayPrototype, Symbol.toStringTag).get);
const RegExpPrototype = RegExp.prototype;
export const RegExpPrototypeGetSource = /* @__PURE__ */ uncurryThis(ObjectGetOwnPropertyDescriptor(RegExpPrototype, 'source').get);

// Each flag's own getter, in the order the `flags` getter writes them; that
// getter itself would read the flags through replaceable accessors.
const regExpFlagGetters = /* @__PURE__ */ (() => {
  const out = nullProtoArray();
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
// Package loading: the realm's own atob and btoa, as captured before any
// script could replace the globals, for require("atob") and require("btoa").

/** The realm's atob as captured; throws when the realm has none. */
export const realmAtob = () => captured('atob');
/** The realm's btoa as captured; throws when the realm has none. */
export const realmBtoa = () => captured('btoa');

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
export const NumberIsNaN = Number.isNaN;
