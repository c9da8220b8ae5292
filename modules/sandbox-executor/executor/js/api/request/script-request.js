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
  StringCtor,
  StringPrototypeToUpperCase,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
  arrayCopy,
  arrayPush,
  defineData,
} from '#primordials';
import { realmData } from '../../base/realm-data.js';
import { field, hasOwn } from '../common/property-list.js';
import { createScriptDescription } from './description.js';
import { reziredExpect } from '../assertions/assertions.js';
import { markScriptRequest } from '../assertions/script-objects.js';
import { AuthType } from '../../base/contracts.js';
import { ownAccessorMaker, stateCarrier } from '../common/member-table.js';
import {
  AuthPart,
  BodyPart,
  CertificatePart,
  HeadersPart,
  ProxyPart,
  Recorder,
  UrlPart,
  detachedUrl,
  isObject,
  present,
  textOrEmpty,
} from './request-parts.js';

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

// The members of a request object, by the names scripts call them; the
// parts hold the state of each group.
// Not bound to a name where it is used: the bundle would rename it at every creation.
function detachedParserOf(createUrl) {
  return (text) => detachedUrl(createUrl, text);
}

class HttpRequestState {
  #request;
  #libs;
  #details;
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
    this.#details = details;
    this.#method = StringCtor(field(request, 'method'));
    const givenHeaders = field(field(details, 'rows'), 'headers');
    this.#headers = new HeadersPart(present(givenHeaders) ? givenHeaders : field(request, 'headers'), record);
    this.#queryParams = ObjectFreeze(kvpToRecord(field(request, 'queryParams')));
    const parseUrl = detachedParserOf(libs.createScriptUrl);
    const givenDescription = field(details, 'description');
    this.#description = givenDescription === undefined ? undefined : createScriptDescription(givenDescription, 'text/markdown');
    this.#id = field(details, 'id');
    this.#name = field(details, 'name');
    this.#proxy = new ProxyPart(field(details, 'proxy'), parseUrl);
    this.#certificate = new CertificatePart(field(details, 'certificate'), carriedCertificate, parseUrl);
    this.#auth = new AuthPart(field(details, 'auth'), recorder);
  }

  // The URL and the body are made at their first use, recording nothing
  // while they are made, as when the request itself is built.
  #urlPart() {
    if (this.#url === undefined) {
      const recorder = this.#recorder;
      this.#url = recorder.held(() => new UrlPart(this.#request, this.#details, this.#libs.createScriptUrl, recorder.record));
    }
    return this.#url;
  }

  #bodyPart() {
    if (this.#body === undefined) {
      const recorder = this.#recorder;
      this.#body = recorder.held(() => new BodyPart(this.#request, this.#libs.createScriptBody, recorder.record));
    }
    return this.#body;
  }

  /** The object scripts see; from here on changes are recorded. */
  started(self) {
    this.#self = self;
    this.#recorder.start();
  }

  get headers() {
    return this.#headers.facade;
  }

  get queryParams() {
    return this.#queryParams;
  }

  get url() {
    return this.#urlPart().value;
  }

  set url(value) {
    this.#urlPart().value = value;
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
    return this.#bodyPart().value;
  }

  set body(value) {
    this.#bodyPart().assign(value);
  }

  addHeader(header) {
    // eslint-disable-next-line zv/captured-builtins -- the header list facade's own add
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
    // eslint-disable-next-line zv/captured-builtins -- the header list's own forEach
    this.#headers.forEach(callback, this.#self);
  }

  addQueryParams(params) {
    // eslint-disable-next-line zv/captured-builtins -- the URL part's own call
    this.#urlPart().call('addQueryParams', [params]);
  }

  removeQueryParams(params) {
    // eslint-disable-next-line zv/captured-builtins -- the URL part's own call
    this.#urlPart().call('removeQueryParams', [params]);
  }

  size() {
    const length = this.#headers.declaredLength();
    let bodySize;
    let source;
    if (length !== undefined && !NumberIsNaN(NumberParseFloat(length)) && NumberIsFinite(NumberCtor(length))) {
      bodySize = NumberParseInt(length, 10);
      source = 'CONTENT-LENGTH';
    } else {
      bodySize = this.#bodyPart().size();
      source = 'COMPUTED';
    }
    // eslint-disable-next-line zv/captured-builtins -- the URL part's own call
    const line = this.#method + ' ' + this.#urlPart().call('getPathWithQuery', []) + ' HTTP/X.X\r\n\r\n';
    const header = line.length + this.#headers.facade.contentSize();
    return { body: bodySize, header, total: bodySize + header, source };
  }

  update(options) {
    if (!isObject(options)) return;
    if (hasOwn(options, 'url')) {
      const next = field(options, 'url');
      // eslint-disable-next-line zv/captured-builtins -- the URL part's own call
      this.#urlPart().call('update', [present(next) ? next : '']);
    }
    const header = field(options, 'header');
    if (header !== undefined && header !== '') this.#headers.facade.repopulate(header);
    if (hasOwn(options, 'method')) {
      const next = field(options, 'method');
      this.#setMethod(present(next) ? StringPrototypeToUpperCase(StringCtor(next)) : 'GET');
    }
    if (hasOwn(options, 'body')) this.#bodyPart().assign(field(options, 'body'));
    // eslint-disable-next-line zv/captured-builtins -- the auth part's own set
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
    const url = this.#urlPart().json();
    const body = this.#bodyPart().value;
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
    const url = this.#urlPart().json();
    if (url !== undefined) defineData(out, 'url', url);
    const headerRows = this.#headers.json();
    if (headerRows.length > 0) defineData(out, 'header', headerRows);
    defineData(out, 'method', this.#method);
    const body = this.#bodyPart().value;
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

// The members of every HTTP request object, in the order scripts see them.
// Its accessors are its own, so they work through a proxy of the request.
const makeRequestMembers = ownAccessorMaker(requestState.stateOf, HttpRequestState, [
  ['url', 'get/set'], ['method', 'get/set'], ['headers', 'value'], ['queryParams', 'value'],
  ['body', 'get/set'], ['addHeader', 'method/1'], ['removeHeader', 'method/2'], ['upsertHeader', 'method/1'],
  ['id', 'get/set'], ['name', 'get/set'], ['description', 'get/set'], ['proxy', 'get/set'], ['certificate', 'get/set'],
  ['auth', 'get/set'], ['authorizeUsing', 'method/2'], ['to', 'get'], ['getHeaders', 'method/1'],
  ['forEachHeader', 'method/1'], ['addQueryParams', 'method/1'], ['removeQueryParams', 'method/1'], ['clone', 'method/0'],
  ['update', 'method/1'], ['size', 'method/0'], ['toJSON', 'method/0'],
]);

/** Whether `value` is an HTTP request object built here (not a copy, a proxy or a derived object). */
export function isBuiltScriptRequest(value) {
  return requestState.stateOf(value) !== undefined;
}

/** The frozen HTTP request object of a script. */
export function buildScriptHttpRequest(request, libs, details, collector, carriedCertificate) {
  const state = new HttpRequestState(request, libs, details, collector, carriedCertificate);
  const self = requestState.attach(makeRequestMembers(state), state);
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
