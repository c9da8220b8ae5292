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
  ObjectCreate,
  ObjectDefineProperties,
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
import { forwardingTable, stateCarrier } from './member-table.js';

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

// The state of one HTTP request object, in one part per member group. The
// parts hold the run's values in private fields; the members scripts call
// are the request table's, shared by the session.

/** Appends each valid op to the collector's mutations, once the request is built. */
class Recorder {
  #mutations;
  #ready = false;
  #record = (op) => this.#take(op);

  constructor(collector) {
    const given = field(collector, 'mutations');
    this.#mutations = ArrayIsArray(given) ? given : undefined;
  }

  /** The function the parts record through. */
  get record() {
    return this.#record;
  }

  get collecting() {
    return this.#mutations !== undefined;
  }

  start() {
    this.#ready = true;
  }

  #take(op) {
    if (!this.#ready || this.#mutations === undefined) return;
    const parsed = parseRequestMutation(op);
    if (parsed !== undefined) arrayPush(this.#mutations, parsed);
  }
}

class UrlPart {
  #createUrl;
  #record;
  #own;
  #current = UNSET;

  constructor(request, details, createUrl, record) {
    const pathVariables = ArrayIsArray(field(request, 'pathVariables')) ? field(request, 'pathVariables') : undefined;
    const givenQuery = field(field(details, 'rows'), 'queryParams');
    this.#createUrl = createUrl;
    this.#record = record;
    const own = createUrl(field(request, 'url'), present(givenQuery) ? givenQuery : field(request, 'queryParams'), pathVariables,
      (op) => {
        if (this.#current === own) record(op);
      });
    this.#own = own;
    this.#current = own;
  }

  /** A Url of the text that records nothing. */
  detached(text) {
    const url = this.#createUrl('', [], [], noop);
    callUrl(url, 'update', [text]);
    return url;
  }

  get value() {
    return this.#current;
  }

  set value(value) {
    const own = this.#own;
    if (value !== own && isUrlLike(value)) {
      const before = this.#current;
      // while unset, the own Url's update records nothing
      this.#current = UNSET;
      try {
        callUrl(own, 'update', [jsonFormOf(value, 'getPathWithQuery')]);
      } catch (error) {
        this.#current = before;
        throw error;
      }
      this.#current = own;
      this.#recordReplacement(own);
      return;
    }
    this.#current = value;
    this.#recordReplacement(value);
  }

  #recordReplacement(value) {
    const record = this.#record;
    let source;
    let sent;
    if (typeof value === 'string') {
      source = this.detached(value);
      sent = value;
    } else if (isUrlLike(value)) {
      source = value;
      sent = callUrl(value, 'toString', []);
    } else if (isObject(value)) {
      source = this.detached(value);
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
  }

  json() {
    const current = this.#current;
    if (typeof current === 'string') return current;
    if (isUrlLike(current)) return callUrl(current, 'toJSON', []);
    if (isObject(current)) return callUrl(this.detached(current), 'toJSON', []);
    return undefined;
  }

  /** Calls a member of the current Url; a value that is no Url has none. */
  call(member, args) {
    const current = this.#current;
    if (!isUrlLike(current)) throw urlMemberError(member);
    return callUrl(current, member, args);
  }
}

class HeadersPart {
  #headers;
  #list;
  #record;

  constructor(rows, record) {
    const { headers, list } = createScriptRequestHeaders(rows, record);
    this.#headers = ObjectFreeze(headers);
    this.#list = list;
    this.#record = record;
  }

  get facade() {
    return this.#headers;
  }

  json() {
    return ReflectApply(LIST_TO_JSON, this.#list, []);
  }

  remove(toRemove, options) {
    const header = typeof toRemove === 'string' ? toRemove : field(toRemove, 'key');
    if (typeof header !== 'string' || header === '') return;
    if (field(options, 'ignoreCase') === true) {
      this.#headers.remove(header);
      return;
    }
    const members = this.#list.members;
    for (let i = members.length - 1; i >= 0; i--) if (field(members[i], 'key') === header) arrayRemoveAt(members, i);
    this.#record({ kind: 'remove', name: header, matchCase: true });
  }

  upsert(header) {
    if (!isObject(header)) return;
    const key = field(header, 'key');
    if (typeof key !== 'string' || key === '') return;
    const value = textOrEmpty(field(header, 'value'));
    const list = this.#list;
    const members = list.members;
    let existing;
    for (let i = 0; i < members.length && existing === undefined; i++) if (field(members[i], 'key') === key) existing = members[i];
    if (existing !== undefined) ReflectApply(HEADER_ASSIGN, existing, [{ key: field(existing, 'key'), value }]);
    else arrayPush(members, listOps.adopt(list, new RequestHeader({ key, value })));
    this.#record({ kind: 'upsert', name: key, value, matchCase: true });
  }

  toObject(options) {
    return listOps.toObject(this.#list, !!field(options, 'enabled'), field(options, 'ignoreCase') !== true, true,
      !!field(options, 'sanitizeKeys'));
  }

  forEach(callback, owner) {
    const members = arrayCopy(this.#list.members);
    for (let i = 0; i < members.length; i++) callback(members[i], owner);
  }

  /** The value of the last Content-Length row, enabled or not. */
  declaredLength() {
    const members = this.#list.members;
    for (let i = members.length - 1; i >= 0; i--) {
      if (StringPrototypeToLowerCase(textOrEmpty(field(members[i], 'key'))) === 'content-length') return field(members[i], 'value');
    }
    return undefined;
  }
}

class BodyPart {
  #seed;
  #createBody;
  #record;
  #body;

  constructor(request, createBody, record) {
    this.#seed = hasOwn(request, 'query')
      ? {
        entryKind: 'graphql',
        query: field(request, 'query'),
        ...(hasOwn(request, 'variables') && { variables: field(request, 'variables') }),
        ...(hasOwn(request, 'operationName') && { operationName: field(request, 'operationName') }),
      }
      : { entryKind: 'http', body: field(request, 'body') };
    this.#createBody = createBody;
    this.#record = record;
    this.#body = this.#make(this.#seed);
  }

  #make(init) {
    const made = this.#createBody(init, this.#record);
    return isObject(made) ? ObjectFreeze(made) : undefined;
  }

  get value() {
    return this.#body;
  }

  assign(value) {
    if (this.#body === undefined) this.#body = this.#make({ ...this.#seed, forceCreate: true });
    const body = this.#body;
    if (body === undefined) return;
    if (!present(value)) body.disabled = true;
    else body.update(value);
  }

  size() {
    return this.#body === undefined ? 0 : utf8ByteLength(this.#body.toString());
  }
}

// The saved auth's object is made at its first use: making it records
// nothing, and most scripts never touch the auth.
class AuthPart {
  #saved;
  #recorder;
  #auth;
  #made = false;
  #batching = false;

  constructor(saved, recorder) {
    this.#saved = saved;
    this.#recorder = recorder;
  }

  get value() {
    if (!this.#made) {
      this.#made = true;
      const shown = reziredAuthOf(this.#saved);
      if (shown !== undefined) this.#auth = this.#make(shown);
    }
    return this.#auth;
  }

  #replace(auth) {
    this.#made = true;
    this.#auth = auth;
  }

  /** Assigned by a script: a non-object removes the auth and records nothing. */
  assign(value) {
    if (!isObject(value)) {
      this.#replace(undefined);
      return;
    }
    this.set(typeof value.toJSON === 'function' ? value.toJSON() : value);
  }

  set(definition) {
    this.#replace(this.#make(definition));
    this.#recordAuth();
  }

  json() {
    const auth = this.value;
    return auth === undefined ? undefined : ReflectApply(AUTH_TO_JSON, auth, []);
  }

  authorizeUsing(type, options) {
    let chosen = type;
    let settings = options;
    if (isObject(type) && !present(options)) {
      chosen = field(type, 'type');
      settings = {};
      const keys = ObjectKeys(type);
      for (let i = 0; i < keys.length; i++) if (keys[i] !== 'type') defineData(settings, keys[i], type[keys[i]]);
    }
    if (chosen === null) {
      this.#replace(undefined);
      this.#recordAuth();
      return;
    }
    if (typeof chosen !== 'string' || chosen === 'type') return;
    this.#batching = true;
    try {
      if (this.value === undefined) this.#replace(this.#make(undefined));
      else ReflectApply(AUTH_CLEAR, this.#auth, [chosen]);
      ReflectApply(AUTH_USE, this.#auth, [chosen, settings]);
    } finally {
      this.#batching = false;
    }
    this.#recordAuth();
  }

  // An auth object that was replaced records nothing more, like a replaced Url.
  #make(definition) {
    const made = new RequestAuth(definition, () => {
      if (this.#auth === made) this.#recordAuth();
    });
    return made;
  }

  #recordAuth() {
    if (this.#batching || !this.#recorder.collecting) return;
    const write = authWriteOf(this.#auth, this.#saved);
    for (let i = 0; i < write.warnings.length; i++) warn(write.warnings[i]);
    this.#recorder.record(write.op);
    if (write.op.kind === 'auth-set' && field(write.op.auth, 'type') === AuthType.inherit) this.#auth = undefined;
  }
}

class ProxyPart {
  #parseUrl;
  #proxy;

  constructor(sent, parseUrl) {
    this.#parseUrl = parseUrl;
    this.#proxy = isObject(sent) ? createScriptProxyConfig(proxyDefinitionOf(sent), parseUrl) : undefined;
  }

  get value() {
    return this.#proxy;
  }

  set value(value) {
    this.#proxy = isObject(value) ? this.#of(value) : undefined;
  }

  /** From `update`: a truthy value only. */
  update(value) {
    if (value) this.#proxy = this.#of(value);
  }

  #of(value) {
    return createScriptProxyConfig(jsonFormOf(value, 'getProxyUrl'), this.#parseUrl);
  }

  json() {
    return this.#proxy === undefined ? undefined : this.#proxy.toJSON();
  }
}

class CertificatePart {
  #parseUrl;
  #handle;

  constructor(sent, carried, parseUrl) {
    this.#parseUrl = parseUrl;
    if (isObject(carried)) this.#handle = carried;
    else if (isObject(sent)) {
      this.#handle = createScriptCertificate(certificateDefinitionOf(sent), parseUrl, {
        host: field(sent, 'host'),
        port: field(sent, 'port'),
      });
    }
  }

  get value() {
    return this.#handle === undefined ? undefined : this.#handle.certificate;
  }

  set value(value) {
    this.#handle = isObject(value) ? this.#of(value) : undefined;
  }

  /** From `update`: a truthy value only. */
  update(value) {
    if (value) this.#handle = this.#of(value);
  }

  #of(value) {
    return createScriptCertificate(jsonFormOf(value, 'canApplyTo'), this.#parseUrl, undefined);
  }

  copy() {
    return this.#handle === undefined ? undefined : this.#handle.copy();
  }

  json() {
    return this.#handle === undefined ? undefined : this.#handle.certificate.toJSON();
  }
}

// The members of a request object, by the names scripts call them; the
// parts hold the state of each group.
class HttpRequestState {
  #request;
  #libs;
  #recorder;
  #self;
  #url;
  #method;
  #headers;
  #queryParams;
  #body;
  #description;
  #id;
  #name;
  #proxy;
  #certificate;
  #auth;

  constructor(request, libs, details, collector, carriedCertificate) {
    this.#request = request;
    this.#libs = libs;
    const recorder = new Recorder(collector);
    this.#recorder = recorder;
    const record = recorder.record;
    const createBody = libs.createScriptBody;
    const url = new UrlPart(request, details, libs.createScriptUrl, record);
    this.#url = url;
    this.#method = StringCtor(field(request, 'method'));
    const givenHeaders = field(field(details, 'rows'), 'headers');
    this.#headers = new HeadersPart(present(givenHeaders) ? givenHeaders : field(request, 'headers'), record);
    this.#queryParams = ObjectFreeze(kvpToRecord(field(request, 'queryParams')));
    this.#body = new BodyPart(request, createBody, record);
    const parseUrl = (text) => url.detached(text);
    const givenDescription = field(details, 'description');
    this.#description = givenDescription === undefined ? undefined : createScriptDescription(givenDescription, 'text/markdown');
    this.#id = field(details, 'id');
    this.#name = field(details, 'name');
    this.#proxy = new ProxyPart(field(details, 'proxy'), parseUrl);
    this.#certificate = new CertificatePart(field(details, 'certificate'), carriedCertificate, parseUrl);
    this.#auth = new AuthPart(field(details, 'auth'), recorder);
  }

  /** The object scripts see; from here on changes are recorded. */
  started(self) {
    this.#self = self;
    this.#recorder.start();
  }

  get headerFacade() {
    return this.#headers.facade;
  }

  get queryParams() {
    return this.#queryParams;
  }

  get url() {
    return this.#url.value;
  }

  set url(value) {
    this.#url.value = value;
  }

  get method() {
    return this.#method;
  }

  set method(value) {
    this.#setMethod(StringPrototypeToUpperCase(StringCtor(value)));
  }

  #setMethod(value) {
    this.#method = value;
    this.#recorder.record({ kind: 'method-set', method: value });
  }

  get body() {
    return this.#body.value;
  }

  set body(value) {
    this.#body.assign(value);
  }

  addHeader(header) {
    this.#headers.facade.add(header);
  }

  removeHeader(toRemove, options) {
    this.#headers.remove(toRemove, options);
  }

  upsertHeader(header) {
    this.#headers.upsert(header);
  }

  get id() {
    return this.#id;
  }

  set id(value) {
    this.#id = value;
  }

  get name() {
    return this.#name;
  }

  set name(value) {
    this.#name = value;
  }

  get description() {
    return this.#description;
  }

  set description(value) {
    if (typeof value === 'string') this.#description = createScriptDescription(value, 'text/plain');
    else if (isObject(value)) {
      const type = field(value, 'type');
      this.#description = createScriptDescription(field(value, 'content'), present(type) ? type : 'text/plain');
    } else this.#description = undefined;
  }

  get proxy() {
    return this.#proxy.value;
  }

  set proxy(value) {
    this.#proxy.value = value;
  }

  get certificate() {
    return this.#certificate.value;
  }

  set certificate(value) {
    this.#certificate.value = value;
  }

  get auth() {
    return this.#auth.value;
  }

  set auth(value) {
    this.#auth.assign(value);
  }

  authorizeUsing(type, options) {
    this.#auth.authorizeUsing(type, options);
  }

  get to() {
    return reziredExpect(this.#libs)(this.#self).to;
  }

  getHeaders(options) {
    return this.#headers.toObject(options);
  }

  forEachHeader(callback) {
    this.#headers.forEach(callback, this.#self);
  }

  addQueryParams(params) {
    this.#url.call('addQueryParams', [params]);
  }

  removeQueryParams(params) {
    this.#url.call('removeQueryParams', [params]);
  }

  size() {
    const length = this.#headers.declaredLength();
    let bodySize;
    let source;
    if (length !== undefined && !NumberIsNaN(NumberParseFloat(length)) && NumberIsFinite(NumberCtor(length))) {
      bodySize = NumberParseInt(length, 10);
      source = 'CONTENT-LENGTH';
    } else {
      bodySize = this.#body.size();
      source = 'COMPUTED';
    }
    const line = this.#method + ' ' + this.#url.call('getPathWithQuery', []) + ' HTTP/X.X\r\n\r\n';
    const header = line.length + this.#headers.facade.contentSize();
    return { body: bodySize, header, total: bodySize + header, source };
  }

  update(options) {
    if (!isObject(options)) return;
    if (hasOwn(options, 'url')) {
      const next = field(options, 'url');
      this.#url.call('update', [present(next) ? next : '']);
    }
    const header = field(options, 'header');
    if (header !== undefined && header !== '') this.#headers.facade.repopulate(header);
    if (hasOwn(options, 'method')) {
      const next = field(options, 'method');
      this.#setMethod(present(next) ? StringPrototypeToUpperCase(StringCtor(next)) : 'GET');
    }
    if (hasOwn(options, 'body')) this.#body.assign(field(options, 'body'));
    if (field(options, 'auth')) this.#auth.set(field(options, 'auth'));
    this.#proxy.update(field(options, 'proxy'));
    this.#certificate.update(field(options, 'certificate'));
  }

  clone() {
    const description = this.#description;
    const cloneDetails = {
      id: this.#id,
      name: this.#name,
      ...(description !== undefined && { description: textOrEmpty(field(description, 'content')) }),
      auth: { type: AuthType.inherit },
    };
    const copy = buildScriptHttpRequest(this.#request, this.#libs, cloneDetails, undefined, this.#certificate.copy());
    const url = this.#url.json();
    const body = this.#body.value;
    const definition = detachedBodyDefinition(body);
    const auth = this.#auth;
    const proxy = this.#proxy;
    copy.update({
      ...(url !== undefined && { url }),
      method: this.#method,
      header: this.#headers.json(),
      ...(definition !== undefined && { body: definition }),
      ...(auth.value !== undefined && { auth: auth.json() }),
      ...(proxy.value !== undefined && { proxy: proxy.json() }),
    });
    if (definition === undefined && body !== undefined && body.disabled === true) copy.body = null;
    if (description !== undefined) copy.description.update(field(description, 'content'), field(description, 'type'));
    return copy;
  }

  toJSON() {
    const out = {};
    const id = this.#id;
    const name = this.#name;
    const description = this.#description;
    if (id !== '' && id !== undefined) defineData(out, 'id', id);
    if (name !== '' && name !== undefined) defineData(out, 'name', name);
    if (description !== undefined) {
      defineData(out, 'description', { content: field(description, 'content'), type: field(description, 'type') });
    }
    const url = this.#url.json();
    if (url !== undefined) defineData(out, 'url', url);
    const headerRows = this.#headers.json();
    if (headerRows.length > 0) defineData(out, 'header', headerRows);
    defineData(out, 'method', this.#method);
    const body = this.#body.value;
    defineData(out, 'body', body === undefined ? undefined : body.toJSON());
    if (this.#auth.value !== undefined) defineData(out, 'auth', this.#auth.json());
    if (this.#proxy.value !== undefined) defineData(out, 'proxy', this.#proxy.json());
    const certificate = this.#certificate.json();
    if (certificate !== undefined) defineData(out, 'certificate', certificate);
    defineData(out, 'headers', sentHeaders(headerRows));
    defineData(out, 'queryParams', this.#queryParams);
    return out;
  }
}

const requestState = stateCarrier();

// The members of every HTTP request object, in the order scripts see them;
// `headers` and `queryParams`, values of each request, go between the two.
const REQUEST_HEAD = forwardingTable(requestState.stateOf, HttpRequestState, [
  ['url', 'get/set'], ['method', 'get/set'],
], { configurable: false, writable: false });
const REQUEST_TAIL = forwardingTable(requestState.stateOf, HttpRequestState, [
  ['body', 'get/set'], ['addHeader', 'method/1'], ['removeHeader', 'method/2'], ['upsertHeader', 'method/1'],
  ['id', 'get/set'], ['name', 'get/set'], ['description', 'get/set'], ['proxy', 'get/set'], ['certificate', 'get/set'],
  ['auth', 'get/set'], ['authorizeUsing', 'method/2'], ['to', 'get'], ['getHeaders', 'method/1'],
  ['forEachHeader', 'method/1'], ['addQueryParams', 'method/1'], ['removeQueryParams', 'method/1'], ['clone', 'method/0'],
  ['update', 'method/1'], ['size', 'method/0'], ['toJSON', 'method/0'],
], { configurable: false, writable: false });

/** The frozen HTTP request object of a script. */
export function buildScriptHttpRequest(request, libs, details, collector, carriedCertificate) {
  const state = new HttpRequestState(request, libs, details, collector, carriedCertificate);
  const self = requestState.attach(ObjectCreate(ObjectPrototype, REQUEST_HEAD), state);
  defineData(self, 'headers', state.headerFacade);
  defineData(self, 'queryParams', state.queryParams);
  ObjectDefineProperties(self, REQUEST_TAIL);
  state.started(self);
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
