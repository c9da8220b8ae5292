// The legacy globals: `tests`, `globals`, `environment`, `data`, `request`,
// `iteration`, `velkin` (also `rezired`), `tv4`, `Backbone`, `cheerio` and,
// with a response, `responseCookies`, `responseHeaders`, `responseTime`,
// `responseCode` and `responseBody`, each served by the run's `zv` object or a
// built-in library. The first use of a deprecated one in a run is reported.
//
//   SHIM_BODY: the shim's source, with "__REASONS__" to fill.
//   LEGACY_REZIRED_SHIM: "(function (host) {" + the filled body + "})".
//   buildLegacyRezired({zv, context, emit, loadPackage}) → {values, finish}:
//     the shim, evaluated as global code of the realm once per source text,
//     called with the host.
//   isLegacyRezired(value) → whether the value has that shape.
//
// The shim runs in the scripts' realm, where an earlier script may have
// replaced any global: it reaches built-ins only through the captured ones it
// is handed, writes host data define-style, and gives its proxies handlers
// without a prototype.

import {
  ErrorCtor,
  JSONStringify,
  ObjectFreeze,
  ObjectHasOwn,
  ObjectKeys,
  ObjectSetPrototypeOf,
  ProxyCtor,
  ReflectApply,
  ReflectConstruct,
  ReflectDefineProperty,
  ReflectDeleteProperty,
  ReflectGet,
  ReflectGetOwnPropertyDescriptor,
  ReflectGetPrototypeOf,
  ReflectHas,
  ReflectIsExtensible,
  ReflectOwnKeys,
  ReflectPreventExtensions,
  ReflectSet,
  ReflectSetPrototypeOf,
  SetCtor,
  SetPrototypeAdd,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  TypeErrorCtor,
  defineData,
  dict,
  evalGlobal,
  getUnplanted,
  intrinsicBase,
  parseHostJson,
  textOf,
  ownValue,
} from '#primordials';
import * as primordials from '#primordials';
import { descriptorCopy } from '../../base/plain-data.js';
import { realmData } from '../../base/realm-data.js';
import { DEPRECATED_IDENTIFIERS } from './deprecations.js';
import { HTTP_REASONS } from '../response/http-reasons.js';
import { startingValues } from '../variables/run-scopes.js';
import { initialCookies } from './zv-namespace.js';

/** The largest response body that `responseBody` carries. */
export const MAX_RESPONSE_BYTES = 52428800;

function deepFreeze(value) {
  if (value === null || typeof value !== 'object') return value;
  const keys = ObjectKeys(value);
  for (let i = 0; i < keys.length; i++) deepFreeze(value[keys[i]]);
  return ObjectFreeze(value);
}

// The reason table is the same text at every build: parsing it once per
// execute would cost more than the rest of the shim. Frozen, so runs that
// share it cannot change it for one another.
let parsedText;
let parsedValue;
function parseFrozenJson(text) {
  if (text !== parsedText) {
    parsedValue = deepFreeze(parseHostJson(text));
    parsedText = text;
  }
  return parsedValue;
}

// A write a script makes through a guard: an own property takes it as an
// assignment would; a new key is defined, so no setter up the chain sees it.
function writeOwn(target, name, value) {
  if (ReflectGetOwnPropertyDescriptor(target, name) !== undefined) ReflectSet(target, name, value, target);
  else ReflectDefineProperty(target, name, { __proto__: null, value, writable: true, enumerable: true, configurable: true });
}

// A descriptor crosses a trap as a copy without a prototype (descriptorCopy).

/** The target of a guard's handler, filled at its first use. */
function readyTarget(handler, target) {
  const fill = handler.fill;
  if (fill === undefined) return target;
  handler.fill = undefined;
  fill(target);
  return target;
}

// The traps of the legacy objects, made once for every run: a guard's
// handler inherits them and holds its run's parts (the key, the run's warn,
// whether it is the legacy object, with its "velkin." warnings and plain
// writes, and until the first use how its target is filled). Each trap fills
// the target first, then acts on it as the engine would without the trap,
// warning where the object does. Most scripts never touch the legacy values,
// so their targets are filled at the first use of any kind.
const GUARD_TRAPS = /* @__PURE__ */ (() => {
  const traps = {
    __proto__: null,
    get(object, name) {
      readyTarget(this, object);
      if (this.legacyObject) {
        if (typeof name === 'string') this.warn('velkin.' + name);
      } else if (typeof name !== 'symbol') this.warn(this.key);
      return ReflectGet(object, name);
    },
    set(object, name, value, receiver) {
      readyTarget(this, object);
      if (this.legacyObject) return ReflectSet(object, name, value, receiver);
      this.warn(this.key);
      writeOwn(object, name, value);
      return true;
    },
    apply(object, receiver, args) {
      readyTarget(this, object);
      if (!this.legacyObject) this.warn(this.key);
      return ReflectApply(object, receiver, args);
    },
  };
  const forwarding = {
    __proto__: null,
    has: (object, name) => ReflectHas(object, name),
    ownKeys: (object) => ReflectOwnKeys(object),
    getOwnPropertyDescriptor: (object, name) => descriptorCopy(ReflectGetOwnPropertyDescriptor(object, name)),
    defineProperty: (object, name, descriptor) => ReflectDefineProperty(object, name, descriptorCopy(descriptor)),
    deleteProperty: (object, name) => ReflectDeleteProperty(object, name),
    getPrototypeOf: (object) => ReflectGetPrototypeOf(object),
    setPrototypeOf: (object, prototype) => ReflectSetPrototypeOf(object, prototype),
    isExtensible: (object) => ReflectIsExtensible(object),
    preventExtensions: (object) => ReflectPreventExtensions(object),
  };
  const names = ObjectKeys(forwarding);
  for (let i = 0; i < names.length; i++) {
    const forward = forwarding[names[i]];
    traps[names[i]] = function (object, name, value) {
      readyTarget(this, object);
      return forward(object, name, value);
    };
  }
  return ObjectFreeze(traps);
})();

// The traps of tv4, Backbone and cheerio: a handler holds the key, the run's
// warn and the run's load of the library, made at its first use.
const LIBRARY_TRAPS = ObjectFreeze({
  __proto__: null,
  get(target, name) {
    if (typeof name !== 'symbol') this.warn(this.key);
    return ReflectGet(this.load(), name);
  },
  set(target, name, value) {
    this.warn(this.key);
    return ReflectSet(this.load(), name, value);
  },
  has(target, name) {
    return ReflectHas(this.load(), name);
  },
  apply(target, receiver, args) {
    this.warn(this.key);
    return ReflectApply(this.load(), receiver, args);
  },
  construct(target, args) {
    this.warn(this.key);
    return ReflectConstruct(this.load(), args);
  },
});

// A guarded object's handler: the run's parts of the guard (see GUARD_TRAPS),
// with the proxy and its target. Its traps come from its class's prototype:
// no prototype is set on an object at every run, which the engine does in
// its runtime.
class GuardHandler {
  key;
  fill;
  legacyObject;
  warn;
  target;
  proxy;

  constructor(key, fill, target, legacyObject, warn) {
    this.key = key;
    this.fill = fill;
    this.legacyObject = legacyObject;
    this.warn = warn;
    this.target = target;
    this.proxy = new ProxyCtor(target, this);
  }
}

// A lazy library's handler: the key, the run's warn, and the run's load of
// the library through the script's require, made at its first use.
class LibraryHandler {
  key;
  warn;
  #id;
  #adapt;
  #loadPackage;
  #loaded = false;
  #library;
  proxy;

  constructor(key, id, adapt, target, loadPackage, warn) {
    this.key = key;
    this.warn = warn;
    this.#id = id;
    this.#adapt = adapt;
    this.#loadPackage = loadPackage;
    this.proxy = new ProxyCtor(target, this);
  }

  load() {
    if (!this.#loaded) {
      const value = ReflectApply(this.#loadPackage, undefined, [this.#id]);
      this.#library = this.#adapt === undefined ? value : ReflectApply(this.#adapt, undefined, [value]);
      this.#loaded = true;
    }
    return this.#library;
  }
}

// Both prototypes end in the traps, which have no prototype: no lookup of a
// trap reaches Object.prototype.
ObjectSetPrototypeOf(GuardHandler.prototype, GUARD_TRAPS);
ObjectFreeze(GuardHandler.prototype);
ObjectSetPrototypeOf(LibraryHandler.prototype, LIBRARY_TRAPS);
ObjectFreeze(LibraryHandler.prototype);

// The identifiers whose first use in a run is reported.
const KNOWN_DEPRECATIONS = /* @__PURE__ */ (() => {
  const known = new SetCtor();
  const names = ObjectKeys(DEPRECATED_IDENTIFIERS);
  for (let i = 0; i < names.length; i++) SetPrototypeAdd(known, names[i]);
  return known;
})();

// The text the legacy setters store: a value that is false or truthy and has
// a toString is stored as its text. A text, number, boolean or symbol is
// converted as the scopes convert it, an object by its own or its class's
// toString, else by its realm prototype's as the engine made it: a toString a
// script replaced on a realm prototype is never handed the value.
function legacyText(value) {
  if (value !== false && !value) return value;
  if (typeof value !== 'object' && typeof value !== 'function') return textOf(value);
  const own = getUnplanted(value, 'toString');
  if (typeof own === 'function') return ReflectApply(own, value, []);
  return own === undefined && intrinsicBase(value) !== null ? textOf(value) : value;
}

// What the shim may call: taken when the bundle was evaluated, before any script.
const SHIM_BUILT_INS = /* @__PURE__ */ (() => {
  const names = [
    'ArrayIsArray', 'ErrorCtor', 'MathFloor', 'ObjectHasOwn', 'ObjectKeys', 'ProxyCtor', 'ReflectApply', 'ReflectDeleteProperty',
    'SetCtor', 'SetPrototypeAdd', 'SetPrototypeHas', 'StringPrototypeCharCodeAt', 'StringPrototypeEndsWith',
    'StringPrototypeToLowerCase', 'StringPrototypeToUpperCase', 'arrayPush', 'base64Decode', 'defineData', 'defineHidden',
    'dict', 'nullProtoArray', 'textOf', 'utf8ByteLength', 'utf8Decode',
  ];
  const builtIns = dict();
  for (let i = 0; i < names.length; i++) {
    if (typeof primordials[names[i]] !== 'function') throw new TypeErrorCtor('A built-in the realm needs is missing');
    defineData(builtIns, names[i], primordials[names[i]]);
  }
  defineData(builtIns, 'ownValue', ownValue);
  defineData(builtIns, 'realmData', realmData);
  defineData(builtIns, 'parseFrozenJson', parseFrozenJson);
  defineData(builtIns, 'startingValues', startingValues);
  defineData(builtIns, 'initialCookies', initialCookies);
  defineData(builtIns, 'writeOwn', writeOwn);
  defineData(builtIns, 'legacyText', legacyText);
  defineData(builtIns, 'readyTarget', readyTarget);
  defineData(builtIns, 'GuardHandler', GuardHandler);
  defineData(builtIns, 'LibraryHandler', LibraryHandler);
  defineData(builtIns, 'knownDeprecations', KNOWN_DEPRECATIONS);
  return ObjectFreeze(builtIns);
})();

export const SHIM_BODY = `
"use strict";
const B = host.builtIns;
const zv = host.zv;
const context = host.context;
const emit = host.emit;
const loadPackage = host.loadPackage;
const REASONS = B.parseFrozenJson(__REASONS__);
const MAX_RESPONSE_BYTES = ${MAX_RESPONSE_BYTES};
const own = B.ownValue;
const isObject = (value) => value !== null && typeof value === "object";

const seen = new B.SetCtor();
let warnings = true;
let finished = false;

function warn(key) {
  if (!warnings || B.SetPrototypeHas(seen, key)) return;
  B.SetPrototypeAdd(seen, key);
  if (B.SetPrototypeHas(B.knownDeprecations, key)) emit(key);
}

// A write the script makes through a guard: an own property takes it as an
// assignment would; a new key is defined, so no setter up the chain sees it.
const writeOwn = B.writeOwn;

// → its handler, with the proxy and its target; fill(target) at the first
// use, or a target given filled.
function guarded(key, fill, target, legacyObject) {
  return new B.GuardHandler(key, fill, target === undefined ? {} : target, legacyObject === true, warn);
}

function guard(key, target) {
  return guarded(key, undefined, target).proxy;
}

/** The target of a guarded object, filled. */
function filled(guardedObject) {
  return B.readyTarget(guardedObject, guardedObject.target);
}

function copyInto(out, source) {
  if (!isObject(source)) return out;
  const keys = B.ObjectKeys(source);
  for (let i = 0; i < keys.length; i++) B.defineData(out, keys[i], source[keys[i]]);
  return out;
}

function copyOwn(source) {
  return copyInto({}, source);
}

function isDisabled(row) {
  return own(row, "disabled") === true || own(row, "isEnabled") === false;
}

// Rows reduced to key → value; a key met again collects its values into a list.
function collect(out, key, value) {
  if (!B.ObjectHasOwn(out, key)) {
    B.defineData(out, key, value);
    return;
  }
  const held = out[key];
  if (B.ArrayIsArray(held)) B.arrayPush(held, value);
  else {
    const list = [];
    B.arrayPush(list, held);
    B.arrayPush(list, value);
    B.defineData(out, key, list);
  }
}

// Header rows go by their lower-cased, non-empty name; form rows by their key as written.
function rowTable(rows, headers) {
  const out = {};
  if (!B.ArrayIsArray(rows)) return out;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    if (!isObject(row) || isDisabled(row)) continue;
    let key = own(row, "key");
    if (headers) {
      if (typeof key !== "string" || key === "") continue;
      key = B.StringPrototypeToLowerCase(key);
    }
    collect(out, key, own(row, "value"));
  }
  return out;
}

function requestData(request) {
  const body = own(request, "body");
  if (!isObject(body)) return {};
  let type = own(body, "contentType");
  if (type === undefined || type === null) type = own(request, "contentType");
  if (type === "json" || type === "raw") {
    const raw = own(body, "raw");
    return typeof raw === "string" && raw !== "" ? raw : {};
  }
  if (type === "form") return rowTable(own(body, "formUrlEncoded"), false);
  if (type === "multipart/form-data") return rowTable(own(body, "formData"), false);
  return {};
}

// Objects of fixed keys are written as literals: a literal defines its keys,
// so no setter up the chain sees them.
function legacyRequest() {
  const request = own(context, "request");
  if (!isObject(request) || !B.ArrayIsArray(own(request, "headers")) || typeof own(request, "url") !== "string") return {};
  const info = own(context, "info");
  const description = own(context, "requestDescription");
  const rowHeaders = own(own(context, "requestRows"), "headers");
  const method = own(request, "method");
  return {
    id: own(info, "requestId"),
    name: own(info, "requestName"),
    description: typeof description === "string" ? description : undefined,
    headers: rowTable(rowHeaders !== undefined && rowHeaders !== null ? rowHeaders : own(request, "headers"), true),
    method: typeof method === "string" ? B.StringPrototypeToUpperCase(method) : method,
    url: own(request, "url"),
    data: requestData(request),
  };
}

function statusDetails(response) {
  const status = own(response, "status");
  if (typeof status !== "number") return { code: NaN, name: "", detail: "" };
  const row = own(REASONS, status);
  const statusText = own(response, "statusText");
  const sent = typeof statusText === "string" && statusText !== "" ? statusText : undefined;
  if (row !== undefined) return { name: sent === undefined ? row[0] : sent, detail: row[1], code: status, standardName: row[0] };
  return sent === undefined ? { code: status } : { name: sent, code: status };
}

function headerMap(response) {
  const lines = own(response, "headerList");
  if (!B.ArrayIsArray(lines)) return copyOwn(own(response, "headers"));
  const out = {};
  for (let i = 0; i < lines.length; i++) {
    if (isObject(lines[i])) B.defineData(out, own(lines[i], "key"), own(lines[i], "value"));
  }
  return out;
}

function base64Length(text) {
  let bytes = B.MathFloor((text.length * 3) / 4);
  if (B.StringPrototypeEndsWith(text, "==")) bytes -= 2;
  else if (B.StringPrototypeEndsWith(text, "=")) bytes -= 1;
  return bytes;
}

// Legacy scripts parse it as the body they received, so a Base64 body is
// handed over decoded.
function responseBodyOf(response) {
  const body = own(response, "body");
  const base64 = own(response, "bodyEncoding") === "base64";
  let size = own(response, "size");
  if (typeof size !== "number") size = typeof body !== "string" ? 0 : base64 ? base64Length(body) : B.utf8ByteLength(body);
  if (size > MAX_RESPONSE_BYTES) return undefined;
  if (typeof body !== "string") return undefined;
  if (!base64) return body;
  try {
    return B.utf8Decode(B.base64Decode(body));
  } catch (error) {
    return body;
  }
}

// The cookies as zv.cookies was made, taken at the first use: a run that
// never uses them never makes the cookie jar.
function cookieList() {
  let taken;
  const cookieItems = () => {
    if (taken !== undefined) return taken;
    taken = B.initialCookies(zv);
    if (taken !== undefined) return taken;
    taken = B.nullProtoArray();
    try {
      const all = zv.cookies.all();
      for (let i = 0; i < all.length; i++) B.arrayPush(taken, all[i]);
    } catch (error) {
      taken.length = 0;
    }
    return taken;
  };
  const copy = () => {
    const items = cookieItems();
    const out = [];
    for (let i = 0; i < items.length; i++) B.arrayPush(out, items[i]);
    return out;
  };
  const one = (name) => {
    const items = cookieItems();
    const text = B.textOf(name);
    for (let i = 0; i < items.length; i++) if (isObject(items[i]) && items[i].name === text) return items[i];
    return undefined;
  };
  const each = (fn, receiver, keep) => {
    const items = cookieItems();
    const out = [];
    for (let i = 0; i < items.length; i++) {
      const result = B.ReflectApply(fn, receiver, [items[i], i]);
      if (keep === "map") B.arrayPush(out, result);
      else if (keep === "filter" && result) B.arrayPush(out, items[i]);
      else if (keep === "find" && result) return items[i];
    }
    return keep === "find" ? undefined : out;
  };
  // The methods sit one level up, so the list enumerates as empty; made per
  // build, like everything else here.
  const methods = {
    all: copy,
    one,
    get: (name) => {
      const cookie = one(name);
      return cookie === undefined ? undefined : cookie.value;
    },
    has: (name) => one(name) !== undefined,
    count: () => cookieItems().length,
    idx: (index) => cookieItems()[index],
    each: (fn, receiver) => {
      each(fn, receiver, "each");
    },
    map: (fn, receiver) => each(fn, receiver, "map"),
    filter: (fn, receiver) => each(fn, receiver, "filter"),
    find: (fn, receiver) => each(fn, receiver, "find"),
    toObject: () => {
      const items = cookieItems();
      const out = {};
      for (let i = 0; i < items.length; i++) if (isObject(items[i])) B.defineData(out, items[i].name, items[i].value);
      return out;
    },
    toJSON: copy,
  };
  return { __proto__: null, list: { __proto__: methods }, one };
}

function headerLookup(response, name) {
  const headers = own(response, "headers");
  if (!isObject(headers)) return undefined;
  const wanted = B.StringPrototypeToLowerCase(B.textOf(name));
  const keys = B.ObjectKeys(headers);
  for (let i = 0; i < keys.length; i++) if (B.StringPrototypeToLowerCase(keys[i]) === wanted) return headers[keys[i]];
  return undefined;
}

function lazyLibrary(key, id, adapt) {
  return new B.LibraryHandler(key, id, adapt, adapt === undefined ? {} : function () {}, loadPackage, warn).proxy;
}

function adaptCheerio(library) {
  const libraryLoad = library.load;
  const cheerio = function cheerio(selector, scope, root) {
    const query = B.ReflectApply(libraryLoad, library, [root === undefined || root === null ? "" : root, undefined, false]);
    return B.ReflectApply(query, undefined, [selector, scope]);
  };
  const keys = B.ObjectKeys(library);
  for (let i = 0; i < keys.length; i++) if (keys[i] !== "load") B.defineData(cheerio, keys[i], library[keys[i]]);
  B.defineData(cheerio, "load", function load(content, options, isDocument) {
    return B.ReflectApply(libraryLoad, library, [content, options, isDocument === undefined || isDocument === null ? false : isDocument]);
  });
  return cheerio;
}

function clearOwn(target) {
  const keys = B.ObjectKeys(target);
  for (let i = 0; i < keys.length; i++) B.ReflectDeleteProperty(target, keys[i]);
}

function variableMembers(members, prefix, snapshotOf, scope) {
  members["set" + prefix + "Variable"] = (key, value) => {
    const text = B.legacyText(value);
    writeOwn(filled(snapshotOf), key, text);
    return scope.set(key, text);
  };
  members["get" + prefix + "Variable"] = (key) => scope.get(key);
  members["clear" + prefix + "Variables"] = () => {
    clearOwn(filled(snapshotOf));
    return scope.clear();
  };
  members["clear" + prefix + "Variable"] = (key) => {
    if (key) B.ReflectDeleteProperty(filled(snapshotOf), key);
    return scope.unset(key);
  };
}

// What a scope held before the script ran, from the execute input.
const initialValues = (name) => (target) => copyInto(target, B.startingValues(context, name));

const response = own(context, "response");
const hasResponse = response !== undefined && response !== null;
const environment = guarded("environment", initialValues("environment"));
const globals = guarded("globals", initialValues("globals"));
const iterationValues = own(context, "iterationValues");
// The context's iteration values are handed over as realm data; an array
// row is copied at once, as its target must be an array.
const data = !isObject(iterationValues) ? guarded("data", initialValues("iterationData"))
  : B.ArrayIsArray(iterationValues) ? guarded("data", undefined, B.realmData(iterationValues))
    : guarded("data", (target) => copyInto(target, B.realmData(iterationValues)));
const tests = {};
const cookies = hasResponse ? cookieList() : undefined;

function fillLegacyObject(legacy) {
  const members = { __proto__: null };
  variableMembers(members, "Environment", environment, zv.environment);
  variableMembers(members, "Global", globals, zv.globals);
  members.setNextRequest = (target) => {
    const execution = zv.execution;
    if (isObject(execution) && typeof execution.setNextRequest === "function") return execution.setNextRequest(target);
    return undefined;
  };
  if (hasResponse) {
    members.getResponseCookie = (name) => cookies.one(name);
    members.getResponseHeader = (name) => headerLookup(response, name);
  }
  const memberNames = B.ObjectKeys(members);
  for (let i = 0; i < memberNames.length; i++) B.defineHidden(legacy, memberNames[i], members[memberNames[i]]);
}

const info = own(context, "info");
const iteration = own(info, "iteration");
const values = {
  __proto__: null,
  tests: guard("tests", tests),
  globals: globals.proxy,
  environment: environment.proxy,
  data: data.proxy,
  request: guarded("request", (target) => copyInto(target, legacyRequest())).proxy,
  iteration: typeof iteration === "number" ? iteration : 0,
  velkin: guarded("velkin", fillLegacyObject, undefined, true).proxy,
  tv4: lazyLibrary("tv4", "tv4"),
  Backbone: lazyLibrary("Backbone", "backbone"),
  cheerio: lazyLibrary("cheerio", "cheerio", adaptCheerio),
};
// Without a prototype, so a plain write is safe here.
if (hasResponse) {
  const time = own(response, "time");
  values.responseCookies = guard("responseCookies", cookies.list);
  values.responseHeaders = guarded("responseHeaders", (target) => copyInto(target, headerMap(response))).proxy;
  values.responseTime = typeof time === "number" ? time : NaN;
  values.responseCode = guarded("responseCode", (target) => copyInto(target, statusDetails(response))).proxy;
  values.responseBody = responseBodyOf(response);
}

function finish() {
  if (finished) return;
  finished = true;
  warnings = false;
  const test = zv.test;
  if (typeof test !== "function") return;
  const names = B.ObjectKeys(tests);
  for (let i = 0; i < names.length; i++) {
    const value = tests[names[i]];
    B.ReflectApply(test, zv, [names[i], function () {
      if (value) return;
      const error = new B.ErrorCtor("expected " + B.textOf(value) + " to be truthy");
      B.defineHidden(error, "name", "AssertionError");
      throw error;
    }]);
  }
}

return { __proto__: null, values, finish };
`;

function fill(text, placeholder, value) {
  const at = StringPrototypeIndexOf(text, placeholder);
  if (at < 0) throw new ErrorCtor('The legacy shim has no ' + placeholder);
  return StringPrototypeSlice(text, 0, at) + value + StringPrototypeSlice(text, at + placeholder.length);
}

export const LEGACY_REZIRED_SHIM = /* @__PURE__ */ (() => {
  const body = fill(SHIM_BODY, '__REASONS__', JSONStringify(JSONStringify(HTTP_REASONS)));
  return '(function (host) {' + body + '})';
})();

export function isLegacyRezired(value) {
  if (value === null || typeof value !== 'object') return false;
  const values = ownValue(value, 'values');
  return values !== null && typeof values === 'object' && typeof ownValue(value, 'finish') === 'function';
}

// The shim function of the last source evaluated: it holds nothing of a run
// (each call builds its own surface), so every run of the session calls the
// same one instead of evaluating the text again.
let shimSource;
let shimFunction;

function shimOf(source) {
  if (source === shimSource) return shimFunction;
  const shim = (0, evalGlobal)(source);
  if (typeof shim !== 'function') throw new TypeErrorCtor('The legacy Rezired shim did not evaluate to a function');
  shimSource = source;
  shimFunction = shim;
  return shim;
}

/** The legacy values and `finish` of one run over the legacy host {zv, context, emit, loadPackage}. */
export function buildLegacyRezired(host, source = LEGACY_REZIRED_SHIM) {
  const shim = shimOf(source);
  const handed = dict();
  defineData(handed, 'zv', ownValue(host, 'zv'));
  defineData(handed, 'context', ownValue(host, 'context'));
  defineData(handed, 'emit', ownValue(host, 'emit'));
  defineData(handed, 'loadPackage', ownValue(host, 'loadPackage'));
  defineData(handed, 'builtIns', SHIM_BUILT_INS);
  const built = ReflectApply(shim, undefined, [handed]);
  if (!isLegacyRezired(built)) throw new TypeErrorCtor('The legacy Rezired shim did not build its surface');
  return built;
}
