// `zv.request`: the HTTP (and GraphQL) request object, which records every
// change a script makes as a request mutation, and the gRPC request object,
// which records nothing.
//
//   buildScriptRequest(request, entryType, libs, details, grpcContext, collector)
//   buildScriptHttpRequest(request, libs, details, collector?, carriedCertificate?)
//   buildScriptGrpcRequest(request, auth)
//   kvpToRecord(rows), sentHeaders(rows), bodyDefinitionOf(body)

import {
  ArrayIsArray,
  NumberCtor,
  NumberIsFinite,
  NumberIsNaN,
  NumberParseFloat,
  NumberParseInt,
  ObjectFreeze,
  ObjectGetPrototypeOf,
  ObjectKeys,
  ObjectPrototype,
  ReflectApply,
  StringCtor,
  StringPrototypeToLowerCase,
  StringPrototypeToUpperCase,
  TypeErrorCtor,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
  arrayCopy,
  arrayPush,
  arrayRemoveAt,
  defineData,
  utf8ByteLength,
  warn,
} from '#primordials';
import { realmData } from '../guest/realm-data.js';
import { PropertyList, field, hasOwn, jsString, listOps } from './property-list.js';
import { parseRequestMutation } from './request-mutations.js';
import { RequestHeader, createScriptRequestHeaders } from './request-headers.js';
import { RequestAuth, authWriteOf, reziredAuthOf } from './request-auth.js';
import { createScriptProxyConfig, proxyDefinitionOf } from './proxy-config.js';
import { certificateDefinitionOf, createScriptCertificate } from './certificate.js';
import { createScriptDescription } from './description.js';
import { markScriptRequest, reziredExpect } from './assertions.js';
import { AuthType } from './contracts.js';
import { Url, isUrl, isUrlLike } from './script-url.js';

const noop = () => {};

// Methods of the system's own classes as they were before any script ran: a
// script may define members over them on an instance it was handed.
const URL_METHODS = (() => {
  const proto = Url.prototype;
  const names = ['toJSON', 'toString', 'update', 'getPathWithQuery', 'addQueryParams', 'removeQueryParams'];
  const out = { __proto__: null };
  for (let i = 0; i < names.length; i++) out[names[i]] = proto[names[i]];
  return ObjectFreeze(out);
})();
const AUTH_USE = RequestAuth.prototype.use;
const AUTH_CLEAR = RequestAuth.prototype.clear;
const AUTH_TO_JSON = RequestAuth.prototype.toJSON;
const HEADER_ASSIGN = RequestHeader.prototype._assign;
const LIST_TO_JSON = PropertyList.prototype.toJSON;

function isObject(value) {
  return value !== null && typeof value === 'object';
}

function present(value) {
  return value !== null && value !== undefined;
}

function textOrEmpty(value) {
  return present(value) ? jsString(value) : '';
}

/** Calls a Url member: the captured method for a system Url, the value's own otherwise. */
function callUrl(url, name, args) {
  const method = isUrl(url) ? URL_METHODS[name] : url[name];
  return ReflectApply(method, url, args);
}

/** An object mapping each row's key to its value; later rows win, disabled ones count. */
export function kvpToRecord(rows) {
  const out = {};
  if (!ArrayIsArray(rows)) return out;
  const copy = arrayCopy(rows);
  for (let i = 0; i < copy.length; i++) defineData(out, field(copy[i], 'key'), field(copy[i], 'value'));
  return out;
}

/** `kvpToRecord` of the rows that are not disabled. */
export function sentHeaders(rows) {
  const kept = [];
  if (ArrayIsArray(rows)) {
    const copy = arrayCopy(rows);
    for (let i = 0; i < copy.length; i++) if (field(copy[i], 'disabled') !== true) arrayPush(kept, copy[i]);
  }
  return kvpToRecord(kept);
}

const BODY_DEFINITION_MEMBERS = ['raw', 'urlencoded', 'formdata', 'graphql', 'options', 'disabled'];

/** The body definition of a facade; undefined without a mode or in file mode. */
export function bodyDefinitionOf(body) {
  if (!isObject(body)) return undefined;
  const mode = body.mode;
  if (mode === undefined || mode === 'file') return undefined;
  const out = { mode };
  for (let i = 0; i < BODY_DEFINITION_MEMBERS.length; i++) {
    const value = body[BODY_DEFINITION_MEMBERS[i]];
    if (value !== undefined) defineData(out, BODY_DEFINITION_MEMBERS[i], value);
  }
  return out;
}

// A copy of plain data (objects and arrays; cycles kept as cycles), so that a
// clone never shares a working object, or a view of one, with its original.
function plainCopy(value, seen) {
  if (!isObject(value)) return value;
  const known = WeakMapPrototypeGet(seen, value);
  if (known !== undefined) return known;
  if (ArrayIsArray(value)) {
    const out = [];
    WeakMapPrototypeSet(seen, value, out);
    const items = arrayCopy(value);
    for (let i = 0; i < items.length; i++) arrayPush(out, plainCopy(items[i], seen));
    return out;
  }
  const proto = ObjectGetPrototypeOf(value);
  if (proto !== ObjectPrototype && proto !== null) return value;
  const out = {};
  WeakMapPrototypeSet(seen, value, out);
  const keys = ObjectKeys(value);
  for (let i = 0; i < keys.length; i++) defineData(out, keys[i], plainCopy(value[keys[i]], seen));
  return out;
}

function detachedBodyDefinition(body) {
  const definition = bodyDefinitionOf(body);
  if (definition === undefined) return undefined;
  const seen = new WeakMapCtor();
  const out = {};
  const keys = ObjectKeys(definition);
  for (let i = 0; i < keys.length; i++) {
    const value = definition[keys[i]];
    const rows = (keys[i] === 'urlencoded' || keys[i] === 'formdata') && isObject(value) && typeof value.toJSON === 'function';
    defineData(out, keys[i], plainCopy(rows ? value.toJSON() : value, seen));
  }
  return out;
}

/** The JSON form of a value that may be a system object (one with `marker`) or plain data. */
function jsonFormOf(value, marker) {
  if (typeof value[marker] === 'function' && typeof value.toJSON === 'function') return value.toJSON();
  return value;
}

function urlMemberError(member) {
  return new TypeErrorCtor(`zv.request.url.${member} is not a function`);
}

const UNSET = ObjectFreeze({ __proto__: null });

/** The frozen HTTP request object of a script. */
export function buildScriptHttpRequest(request, libs, details, collector, carriedCertificate) {
  const pathVariables = ArrayIsArray(field(request, 'pathVariables')) ? field(request, 'pathVariables') : undefined;
  const given = field(collector, 'mutations');
  const mutations = ArrayIsArray(given) ? given : undefined;

  let ready = false;
  const record = (op) => {
    if (!ready || mutations === undefined) return;
    const parsed = parseRequestMutation(op);
    if (parsed !== undefined) arrayPush(mutations, parsed);
  };

  const createUrl = libs.createScriptUrl;
  const createBody = libs.createScriptBody;
  const detachedUrl = (text) => {
    const url = createUrl('', [], [], noop);
    callUrl(url, 'update', [text]);
    return url;
  };

  // -- URL
  const rows = field(details, 'rows');
  const givenQuery = field(rows, 'queryParams');
  let current = UNSET;
  const ownUrl = createUrl(field(request, 'url'), present(givenQuery) ? givenQuery : field(request, 'queryParams'), pathVariables,
    (op) => {
      if (current === ownUrl) record(op);
    });
  current = ownUrl;

  const recordReplacement = (value) => {
    let source;
    let sent;
    if (typeof value === 'string') {
      source = detachedUrl(value);
      sent = value;
    } else if (isUrlLike(value)) {
      source = value;
      sent = callUrl(value, 'toString', []);
    } else if (isObject(value)) {
      source = detachedUrl(value);
      sent = callUrl(source, 'toString', []);
    } else {
      return;
    }
    record({ kind: 'query-clear' });
    const query = field(callUrl(source, 'toJSON', []), 'query');
    const params = ArrayIsArray(query) ? arrayCopy(query) : [];
    for (let i = 0; i < params.length; i++) {
      record({
        kind: 'query-add',
        key: textOrEmpty(field(params[i], 'key')),
        value: textOrEmpty(field(params[i], 'value')),
        ...(field(params[i], 'disabled') === true && { disabled: true }),
      });
    }
    record({ kind: 'url-set', url: sent });
  };

  const setUrl = (value) => {
    if (value !== ownUrl && isUrlLike(value)) {
      const before = current;
      // while unset, the own Url's update records nothing
      current = UNSET;
      try {
        callUrl(ownUrl, 'update', [jsonFormOf(value, 'getPathWithQuery')]);
      } catch (error) {
        current = before;
        throw error;
      }
      current = ownUrl;
      recordReplacement(ownUrl);
      return;
    }
    current = value;
    recordReplacement(value);
  };

  const urlJson = () => {
    if (typeof current === 'string') return current;
    if (isUrlLike(current)) return callUrl(current, 'toJSON', []);
    if (isObject(current)) return callUrl(detachedUrl(current), 'toJSON', []);
    return undefined;
  };

  const currentUrl = (member) => {
    if (!isUrlLike(current)) throw urlMemberError(member);
    return current;
  };

  // -- method, headers, query snapshot
  let method = StringCtor(field(request, 'method'));
  const givenHeaders = field(rows, 'headers');
  const { headers, list } = createScriptRequestHeaders(present(givenHeaders) ? givenHeaders : field(request, 'headers'), record);
  ObjectFreeze(headers);
  const queryParams = ObjectFreeze(kvpToRecord(field(request, 'queryParams')));

  const setMethod = (value) => {
    method = value;
    record({ kind: 'method-set', method });
  };

  // -- body
  const seed = hasOwn(request, 'query')
    ? {
      entryKind: 'graphql',
      query: field(request, 'query'),
      ...(hasOwn(request, 'variables') && { variables: field(request, 'variables') }),
      ...(hasOwn(request, 'operationName') && { operationName: field(request, 'operationName') }),
    }
    : { entryKind: 'http', body: field(request, 'body') };
  const makeBody = (init) => {
    const made = createBody(init, record);
    return isObject(made) ? ObjectFreeze(made) : undefined;
  };
  let body = makeBody(seed);

  const assignBody = (value) => {
    if (body === undefined) body = makeBody({ ...seed, forceCreate: true });
    if (body === undefined) return;
    if (!present(value)) body.disabled = true;
    else body.update(value);
  };

  // -- description, id, name, proxy, certificate
  const parseUrl = (text) => detachedUrl(text);
  const givenDescription = field(details, 'description');
  let description = givenDescription === undefined ? undefined : createScriptDescription(givenDescription, 'text/markdown');
  let id = field(details, 'id');
  let name = field(details, 'name');
  const proxyOf = (value) => createScriptProxyConfig(jsonFormOf(value, 'getProxyUrl'), parseUrl);
  const sentProxy = field(details, 'proxy');
  let proxy = isObject(sentProxy) ? createScriptProxyConfig(proxyDefinitionOf(sentProxy), parseUrl) : undefined;
  const certificateOf = (value) => createScriptCertificate(jsonFormOf(value, 'canApplyTo'), parseUrl, undefined);
  const sentCertificate = field(details, 'certificate');
  let certificate;
  if (isObject(carriedCertificate)) certificate = carriedCertificate;
  else if (isObject(sentCertificate)) {
    certificate = createScriptCertificate(certificateDefinitionOf(sentCertificate), parseUrl, {
      host: field(sentCertificate, 'host'),
      port: field(sentCertificate, 'port'),
    });
  }

  // -- auth
  const savedAuth = field(details, 'auth');
  let auth;
  let batching = false;
  const recordAuth = () => {
    if (batching || mutations === undefined) return;
    const write = authWriteOf(auth, savedAuth);
    for (let i = 0; i < write.warnings.length; i++) warn(write.warnings[i]);
    record(write.op);
    if (write.op.kind === 'auth-set' && field(write.op.auth, 'type') === AuthType.inherit) auth = undefined;
  };
  // An auth object that was replaced records nothing more, like a replaced Url.
  const makeAuth = (definition) => {
    const made = new RequestAuth(definition, () => {
      if (auth === made) recordAuth();
    });
    return made;
  };
  const shownAuth = reziredAuthOf(savedAuth);
  if (shownAuth !== undefined) auth = makeAuth(shownAuth);

  const setAuth = (value) => {
    auth = makeAuth(value);
    recordAuth();
  };

  const authorizeUsing = (type, options) => {
    let chosen = type;
    let settings = options;
    if (isObject(type) && !present(options)) {
      chosen = field(type, 'type');
      settings = {};
      const keys = ObjectKeys(type);
      for (let i = 0; i < keys.length; i++) if (keys[i] !== 'type') defineData(settings, keys[i], type[keys[i]]);
    }
    if (chosen === null) {
      auth = undefined;
      recordAuth();
      return;
    }
    if (typeof chosen !== 'string' || chosen === 'type') return;
    batching = true;
    try {
      if (auth === undefined) auth = makeAuth(undefined);
      else ReflectApply(AUTH_CLEAR, auth, [chosen]);
      ReflectApply(AUTH_USE, auth, [chosen, settings]);
    } finally {
      batching = false;
    }
    recordAuth();
  };

  // -- headers
  const removeHeader = (toRemove, options) => {
    const header = typeof toRemove === 'string' ? toRemove : field(toRemove, 'key');
    if (typeof header !== 'string' || header === '') return;
    if (field(options, 'ignoreCase') === true) {
      headers.remove(header);
      return;
    }
    const members = list.members;
    for (let i = members.length - 1; i >= 0; i--) if (field(members[i], 'key') === header) arrayRemoveAt(members, i);
    record({ kind: 'remove', name: header, matchCase: true });
  };

  const upsertHeader = (header) => {
    if (!isObject(header)) return;
    const key = field(header, 'key');
    if (typeof key !== 'string' || key === '') return;
    const value = textOrEmpty(field(header, 'value'));
    const members = list.members;
    let existing;
    for (let i = 0; i < members.length && existing === undefined; i++) if (field(members[i], 'key') === key) existing = members[i];
    if (existing !== undefined) ReflectApply(HEADER_ASSIGN, existing, [{ key: field(existing, 'key'), value }]);
    else arrayPush(members, listOps.adopt(list, new RequestHeader({ key, value })));
    record({ kind: 'upsert', name: key, value, matchCase: true });
  };

  // -- size
  const size = () => {
    const members = list.members;
    let declared;
    for (let i = members.length - 1; i >= 0 && declared === undefined; i--) {
      if (StringPrototypeToLowerCase(textOrEmpty(field(members[i], 'key'))) === 'content-length') declared = members[i];
    }
    let bodySize;
    let source;
    const length = declared === undefined ? undefined : field(declared, 'value');
    if (length !== undefined && !NumberIsNaN(NumberParseFloat(length)) && NumberIsFinite(NumberCtor(length))) {
      bodySize = NumberParseInt(length, 10);
      source = 'CONTENT-LENGTH';
    } else {
      bodySize = body === undefined ? 0 : utf8ByteLength(body.toString());
      source = 'COMPUTED';
    }
    const line = method + ' ' + callUrl(currentUrl('getPathWithQuery'), 'getPathWithQuery', []) + ' HTTP/X.X\r\n\r\n';
    const header = line.length + headers.contentSize();
    return { body: bodySize, header, total: bodySize + header, source };
  };

  // -- update, clone, JSON
  const update = (options) => {
    if (!isObject(options)) return;
    if (hasOwn(options, 'url')) {
      const next = field(options, 'url');
      callUrl(currentUrl('update'), 'update', [present(next) ? next : '']);
    }
    const header = field(options, 'header');
    if (header !== undefined && header !== '') headers.repopulate(header);
    if (hasOwn(options, 'method')) {
      const next = field(options, 'method');
      setMethod(present(next) ? StringPrototypeToUpperCase(StringCtor(next)) : 'GET');
    }
    if (hasOwn(options, 'body')) assignBody(field(options, 'body'));
    if (field(options, 'auth')) setAuth(field(options, 'auth'));
    if (field(options, 'proxy')) proxy = proxyOf(field(options, 'proxy'));
    if (field(options, 'certificate')) certificate = certificateOf(field(options, 'certificate'));
  };

  const descriptionJson = () => ({ content: field(description, 'content'), type: field(description, 'type') });

  const clone = () => {
    const cloneDetails = {
      id,
      name,
      ...(description !== undefined && { description: textOrEmpty(field(description, 'content')) }),
      auth: { type: AuthType.inherit },
    };
    const copy = buildScriptHttpRequest(request, libs, cloneDetails, undefined,
      certificate === undefined ? undefined : certificate.copy());
    const url = urlJson();
    const definition = detachedBodyDefinition(body);
    copy.update({
      ...(url !== undefined && { url }),
      method,
      header: ReflectApply(LIST_TO_JSON, list, []),
      ...(definition !== undefined && { body: definition }),
      ...(auth !== undefined && { auth: ReflectApply(AUTH_TO_JSON, auth, []) }),
      ...(proxy !== undefined && { proxy: proxy.toJSON() }),
    });
    if (definition === undefined && body !== undefined && body.disabled === true) copy.body = null;
    if (description !== undefined) copy.description.update(field(description, 'content'), field(description, 'type'));
    return copy;
  };

  const toJSON = () => {
    const out = {};
    if (id !== '' && id !== undefined) defineData(out, 'id', id);
    if (name !== '' && name !== undefined) defineData(out, 'name', name);
    if (description !== undefined) defineData(out, 'description', descriptionJson());
    const url = urlJson();
    if (url !== undefined) defineData(out, 'url', url);
    const headerRows = ReflectApply(LIST_TO_JSON, list, []);
    if (headerRows.length > 0) defineData(out, 'header', headerRows);
    defineData(out, 'method', method);
    defineData(out, 'body', body === undefined ? undefined : body.toJSON());
    if (auth !== undefined) defineData(out, 'auth', ReflectApply(AUTH_TO_JSON, auth, []));
    if (proxy !== undefined) defineData(out, 'proxy', proxy.toJSON());
    if (certificate !== undefined) defineData(out, 'certificate', certificate.certificate.toJSON());
    defineData(out, 'headers', sentHeaders(headerRows));
    defineData(out, 'queryParams', queryParams);
    return out;
  };

  const self = {
    get url() {
      return current;
    },
    set url(value) {
      setUrl(value);
    },
    get method() {
      return method;
    },
    set method(value) {
      setMethod(StringPrototypeToUpperCase(StringCtor(value)));
    },
    headers,
    queryParams,
    get body() {
      return body;
    },
    set body(value) {
      assignBody(value);
    },
    addHeader(header) {
      headers.add(header);
    },
    removeHeader,
    upsertHeader,
    get id() {
      return id;
    },
    set id(value) {
      id = value;
    },
    get name() {
      return name;
    },
    set name(value) {
      name = value;
    },
    get description() {
      return description;
    },
    set description(value) {
      if (typeof value === 'string') description = createScriptDescription(value, 'text/plain');
      else if (isObject(value)) {
        const type = field(value, 'type');
        description = createScriptDescription(field(value, 'content'), present(type) ? type : 'text/plain');
      } else description = undefined;
    },
    get proxy() {
      return proxy;
    },
    set proxy(value) {
      proxy = isObject(value) ? proxyOf(value) : undefined;
    },
    get certificate() {
      return certificate === undefined ? undefined : certificate.certificate;
    },
    set certificate(value) {
      certificate = isObject(value) ? certificateOf(value) : undefined;
    },
    get auth() {
      return auth;
    },
    set auth(value) {
      if (!isObject(value)) {
        auth = undefined;
        return;
      }
      setAuth(typeof value.toJSON === 'function' ? value.toJSON() : value);
    },
    authorizeUsing,
    get to() {
      return reziredExpect(libs)(self).to;
    },
    getHeaders(options) {
      return listOps.toObject(list, !!field(options, 'enabled'), field(options, 'ignoreCase') !== true, true,
        !!field(options, 'sanitizeKeys'));
    },
    forEachHeader(callback) {
      const members = arrayCopy(list.members);
      for (let i = 0; i < members.length; i++) callback(members[i], self);
    },
    addQueryParams(params) {
      callUrl(currentUrl('addQueryParams'), 'addQueryParams', [params]);
    },
    removeQueryParams(params) {
      callUrl(currentUrl('removeQueryParams'), 'removeQueryParams', [params]);
    },
    clone,
    update,
    size,
    toJSON,
  };
  ready = true;
  return markScriptRequest(ObjectFreeze(self));
}

/** The frozen gRPC request object; it records nothing. */
export function buildScriptGrpcRequest(request, auth) {
  let shownAuth = null;
  if (isObject(auth)) {
    const copy = {};
    const keys = ObjectKeys(auth);
    for (let i = 0; i < keys.length; i++) defineData(copy, keys[i], auth[keys[i]]);
    shownAuth = ObjectFreeze(copy);
  }
  const url = field(request, 'url');
  const methodPath = field(request, 'methodPath');
  const metadata = ObjectFreeze(kvpToRecord(field(request, 'metadata')));
  const message = realmData(field(request, 'message'));
  return ObjectFreeze({
    url,
    methodPath,
    metadata,
    message,
    auth: shownAuth,
    toJSON: () => ({ url, methodPath, metadata, message }),
  });
}

/** The request object of an entry type: gRPC's for "grpc", the HTTP one for every other. */
export function buildScriptRequest(request, entryType, libs, details, grpcContext, collector) {
  if (entryType === 'grpc') {
    const auth = field(grpcContext, 'auth');
    return buildScriptGrpcRequest(request, present(auth) ? auth : null);
  }
  return buildScriptHttpRequest(request, libs, details, collector);
}
