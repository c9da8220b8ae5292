// The parts of a script's HTTP request object, one per member group: the
// recorder of request mutations, the URL, the headers, the body, the auth,
// the proxy and the certificate. Each holds its run's values in private
// fields; script-request.js puts them together behind the request's members.

import {
  ArrayIsArray,
  ObjectFreeze,
  ObjectKeys,
  ReflectApply,
  StringPrototypeToLowerCase,
  TypeErrorCtor,
  arrayCopy,
  arrayPush,
  arrayRemoveAt,
  defineData,
  utf8ByteLength,
  warn,
} from '#primordials';
import { PropertyList, field, hasOwn, jsString, listOps } from '../common/property-list.js';
import { parseRequestMutation } from './request-mutations.js';
import { RequestHeader, createScriptRequestHeaders } from './request-headers.js';
import { RequestAuth, authWriteOf, reziredAuthOf } from './request-auth.js';
import { createScriptProxyConfig, proxyDefinitionOf } from './proxy-config.js';
import { certificateDefinitionOf, createScriptCertificate } from './certificate.js';
import { AuthType } from '../../base/contracts.js';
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

export function isObject(value) {
  return value !== null && typeof value === 'object';
}

export function present(value) {
  return value !== null && value !== undefined;
}

export function textOrEmpty(value) {
  return present(value) ? jsString(value) : '';
}

/** Calls a Url member: the captured method for a system Url, the value's own otherwise. */
function callUrl(url, name, args) {
  const method = isUrl(url) ? URL_METHODS[name] : url[name];
  return ReflectApply(method, url, args);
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
export class Recorder {
  #mutations;
  #ready = false;
  #record;

  constructor(collector) {
    const given = field(collector, 'mutations');
    this.#mutations = ArrayIsArray(given) ? given : undefined;
    // Assigned, not a field's initializer: the bundle would rename it at every creation.
    this.#record = (op) => this.#take(op);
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

  /** Runs `make` with recording held off, as while the request was being built. */
  held(make) {
    const was = this.#ready;
    this.#ready = false;
    try {
      return make();
    } finally {
      this.#ready = was;
    }
  }

  #take(op) {
    if (!this.#ready || this.#mutations === undefined) return;
    const parsed = parseRequestMutation(op);
    if (parsed !== undefined) arrayPush(this.#mutations, parsed);
  }
}

/** A Url of the text, made by `createUrl`, that records nothing. */
export function detachedUrl(createUrl, text) {
  const url = createUrl('', [], [], noop);
  callUrl(url, 'update', [text]);
  return url;
}

export class UrlPart {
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
    return detachedUrl(this.#createUrl, text);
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

export class HeadersPart {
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

export class BodyPart {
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
    // eslint-disable-next-line zv/captured-builtins -- the request body's own toString
    return this.#body === undefined ? 0 : utf8ByteLength(this.#body.toString());
  }
}

// The saved auth's object is made at its first use: making it records
// nothing, and most scripts never touch the auth.
export class AuthPart {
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

export class ProxyPart {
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

export class CertificatePart {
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
