// The legacy globals: `tests`, `globals`, `environment`, `data`, `request`,
// `iteration`, `velkin` (also `rezired`), `tv4`, `Backbone`, `cheerio` and,
// with a response, `responseCookies`, `responseHeaders`, `responseTime`,
// `responseCode` and `responseBody`, each served by the run's `zv` object or a
// built-in library. The first use of a deprecated one in a run is reported.
//
//   LEGACY_REZIRED_NAMES: the 15 legacy global names (packages never see them).
//   SHIM_BODY: the shim's source, with "__KNOWN__" and "__REASONS__" to fill.
//   LEGACY_REZIRED_SHIM: "(function (host) {" + the filled body + "})".
//   buildLegacyRezired({zv, context, emit, loadPackage}) → {values, finish}:
//     the shim evaluated as global code of the realm and called with the host.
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
  ObjectKeys,
  ReflectApply,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  TypeErrorCtor,
  defineData,
  dict,
  evalGlobal,
  parseHostJson,
} from '#primordials';
import * as primordials from '#primordials';
import { ownValue } from '../guest/plain-data.js';
import { realmData } from '../guest/realm-data.js';
import { DEPRECATED_IDENTIFIERS } from './deprecations.js';
import { HTTP_REASONS } from './http-reasons.js';

export const LEGACY_REZIRED_NAMES = ObjectFreeze([
  'tests', 'globals', 'environment', 'data', 'request', 'responseCookies', 'responseHeaders', 'responseTime',
  'responseCode', 'responseBody', 'iteration', 'velkin', 'tv4', 'Backbone', 'cheerio',
]);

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

// What the shim may call: taken when the bundle was evaluated, before any script.
const SHIM_BUILT_INS = /* @__PURE__ */ (() => {
  const names = [
    'ArrayIsArray', 'ErrorCtor', 'MathFloor', 'ObjectHasOwn', 'ObjectKeys', 'ProxyCtor', 'ReflectApply', 'ReflectConstruct',
    'ReflectDefineProperty', 'ReflectDeleteProperty', 'ReflectGet', 'ReflectGetOwnPropertyDescriptor', 'ReflectHas',
    'ReflectSet', 'SetCtor', 'SetPrototypeAdd', 'SetPrototypeHas', 'StringPrototypeCharCodeAt', 'StringPrototypeEndsWith',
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
  return ObjectFreeze(builtIns);
})();

export const SHIM_BODY = `
"use strict";
const B = host.builtIns;
const zv = host.zv;
const context = host.context;
const emit = host.emit;
const loadPackage = host.loadPackage;
const KNOWN = __KNOWN__;
const REASONS = B.parseFrozenJson(__REASONS__);
const MAX_RESPONSE_BYTES = ${MAX_RESPONSE_BYTES};
const own = B.ownValue;
const isObject = (value) => value !== null && typeof value === "object";

const known = new B.SetCtor();
for (let i = 0; i < KNOWN.length; i++) B.SetPrototypeAdd(known, KNOWN[i]);
const seen = new B.SetCtor();
let warnings = true;
let finished = false;

function warn(key) {
  if (!warnings || B.SetPrototypeHas(seen, key)) return;
  B.SetPrototypeAdd(seen, key);
  if (B.SetPrototypeHas(known, key)) emit(key);
}

// A write the script makes through a guard: an own property takes it as an
// assignment would; a new key is defined, so no setter up the chain sees it.
function writeOwn(target, name, value) {
  if (B.ReflectGetOwnPropertyDescriptor(target, name) !== undefined) B.ReflectSet(target, name, value, target);
  else B.ReflectDefineProperty(target, name, { __proto__: null, value, writable: true, enumerable: true, configurable: true });
}

function guard(key, target) {
  return new B.ProxyCtor(target, {
    __proto__: null,
    get(object, name) {
      if (typeof name !== "symbol") warn(key);
      return B.ReflectGet(object, name);
    },
    set(object, name, value) {
      warn(key);
      writeOwn(object, name, value);
      return true;
    },
    apply(object, receiver, args) {
      warn(key);
      return B.ReflectApply(object, receiver, args);
    },
  });
}

function copyOwn(source) {
  const out = {};
  if (!isObject(source)) return out;
  const keys = B.ObjectKeys(source);
  for (let i = 0; i < keys.length; i++) B.defineData(out, keys[i], source[keys[i]]);
  return out;
}

function scopeObject(scope) {
  try {
    return copyOwn(scope.toObject());
  } catch (error) {
    return {};
  }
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

function cookieList() {
  const items = B.nullProtoArray();
  try {
    const all = zv.cookies.all();
    for (let i = 0; i < all.length; i++) B.arrayPush(items, all[i]);
  } catch (error) {
    items.length = 0;
  }
  const copy = () => {
    const out = [];
    for (let i = 0; i < items.length; i++) B.arrayPush(out, items[i]);
    return out;
  };
  const one = (name) => {
    const text = B.textOf(name);
    for (let i = 0; i < items.length; i++) if (isObject(items[i]) && items[i].name === text) return items[i];
    return undefined;
  };
  const each = (fn, receiver, keep) => {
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
    count: () => items.length,
    idx: (index) => items[index],
    each: (fn, receiver) => {
      each(fn, receiver, "each");
    },
    map: (fn, receiver) => each(fn, receiver, "map"),
    filter: (fn, receiver) => each(fn, receiver, "filter"),
    find: (fn, receiver) => each(fn, receiver, "find"),
    toObject: () => {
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
  let library;
  let loaded = false;
  const load = () => {
    if (!loaded) {
      const value = loadPackage(id);
      library = adapt === undefined ? value : adapt(value);
      loaded = true;
    }
    return library;
  };
  return new B.ProxyCtor(adapt === undefined ? {} : function () {}, {
    __proto__: null,
    get(target, name) {
      if (typeof name !== "symbol") warn(key);
      return B.ReflectGet(load(), name);
    },
    set(target, name, value) {
      warn(key);
      return B.ReflectSet(load(), name, value);
    },
    has(target, name) {
      return B.ReflectHas(load(), name);
    },
    apply(target, receiver, args) {
      warn(key);
      return B.ReflectApply(load(), receiver, args);
    },
    construct(target, args) {
      warn(key);
      return B.ReflectConstruct(load(), args);
    },
  });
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

function textForScope(value) {
  return (value === false || value) && typeof value.toString === "function" ? B.ReflectApply(value.toString, value, []) : value;
}

function clearOwn(target) {
  const keys = B.ObjectKeys(target);
  for (let i = 0; i < keys.length; i++) B.ReflectDeleteProperty(target, keys[i]);
}

function variableMembers(members, prefix, snapshot, scope) {
  members["set" + prefix + "Variable"] = (key, value) => {
    const text = textForScope(value);
    writeOwn(snapshot, key, text);
    return scope.set(key, text);
  };
  members["get" + prefix + "Variable"] = (key) => scope.get(key);
  members["clear" + prefix + "Variables"] = () => {
    clearOwn(snapshot);
    return scope.clear();
  };
  members["clear" + prefix + "Variable"] = (key) => {
    if (key) B.ReflectDeleteProperty(snapshot, key);
    return scope.unset(key);
  };
}

const response = own(context, "response");
const hasResponse = response !== undefined && response !== null;
const environment = scopeObject(zv.environment);
const globals = scopeObject(zv.globals);
const iterationValues = own(context, "iterationValues");
const data = isObject(iterationValues) ? B.realmData(iterationValues) : scopeObject(zv.iterationData);
const tests = {};
const cookies = hasResponse ? cookieList() : undefined;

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
const legacy = {};
const memberNames = B.ObjectKeys(members);
for (let i = 0; i < memberNames.length; i++) B.defineHidden(legacy, memberNames[i], members[memberNames[i]]);
const velkin = new B.ProxyCtor(legacy, {
  __proto__: null,
  get(object, name) {
    if (typeof name === "string") warn("velkin." + name);
    return B.ReflectGet(object, name);
  },
});

const info = own(context, "info");
const iteration = own(info, "iteration");
const values = {
  __proto__: null,
  tests: guard("tests", tests),
  globals: guard("globals", globals),
  environment: guard("environment", environment),
  data: guard("data", data),
  request: guard("request", legacyRequest()),
  iteration: typeof iteration === "number" ? iteration : 0,
  velkin,
  tv4: lazyLibrary("tv4", "tv4"),
  Backbone: lazyLibrary("Backbone", "backbone"),
  cheerio: lazyLibrary("cheerio", "cheerio", adaptCheerio),
};
// Without a prototype, so a plain write is safe here.
if (hasResponse) {
  const time = own(response, "time");
  values.responseCookies = guard("responseCookies", cookies.list);
  values.responseHeaders = guard("responseHeaders", headerMap(response));
  values.responseTime = typeof time === "number" ? time : NaN;
  values.responseCode = guard("responseCode", statusDetails(response));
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
  let body = fill(SHIM_BODY, '__KNOWN__', JSONStringify(ObjectKeys(DEPRECATED_IDENTIFIERS)));
  body = fill(body, '__REASONS__', JSONStringify(JSONStringify(HTTP_REASONS)));
  return '(function (host) {' + body + '})';
})();

export function isLegacyRezired(value) {
  if (value === null || typeof value !== 'object') return false;
  const values = ownValue(value, 'values');
  return values !== null && typeof values === 'object' && typeof ownValue(value, 'finish') === 'function';
}

/** The legacy values and `finish` of one run over the legacy host {zv, context, emit, loadPackage}. */
export function buildLegacyRezired(host, source = LEGACY_REZIRED_SHIM) {
  const shim = (0, evalGlobal)(source);
  if (typeof shim !== 'function') throw new TypeErrorCtor('The legacy Rezired shim did not evaluate to a function');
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
