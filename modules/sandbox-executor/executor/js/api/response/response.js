// The response class family that scripts see: `ResponseCore`, the base of every
// HTTP-style response, and `ReziredResponse` for the answers of
// `zv.sendRequest` and `zv.execution.runRequest`.

import {
  notThenable,
  ArrayIsArray,
  ErrorCtor,
  ObjectDefineProperty,
  ObjectFreeze,
  RegExpPrototypeExec,
  StringPrototypeToLowerCase,
  StringPrototypeTrim,
  arrayPush,
  defineData,
  dict,
  nullProtoArray,
  NumberCtor,
  base64Decode,
  base64Encode,
  randomUUID,
  utf8Encode,
  TypedArrayPrototypeGetLength,
} from '#primordials';
import { field } from '../common/property-list.js';
import { createScriptRequestHeaders, headerText } from '../request/request-headers.js';
import { createCookieList } from '../cookies/cookie-list.js';
import { httpStatusReason } from './http-status.js';
import { contentInfoOf } from './content-info.js';
import { parseJsonText, stripJsonp } from './json-body.js';
import { recognizeResponses } from '../assertions/script-objects.js';

/** Facade methods of a response header list; a header of one of these names gets no member. */
export const RESPONSE_HEADER_METHODS = ObjectFreeze([
  'add', 'upsert', 'remove', 'clear', 'has', 'get', 'all', 'count', 'idx', 'indexOf', 'each', 'eachParent',
  'map', 'filter', 'find', 'reduce', 'one', 'toObject', 'toString', 'toJSON', 'insert', 'insertAfter',
  'prepend', 'append', 'populate', 'repopulate', 'assimilate', 'contentSize',
]);

const HIDDEN_NAMES = dict();
for (let i = 0; i < RESPONSE_HEADER_METHODS.length; i++) HIDDEN_NAMES[RESPONSE_HEADER_METHODS[i]] = true;
HIDDEN_NAMES.__proto__ = true;

const DIGITS = /^[0-9]+$/;
const noRecord = () => {};

/** The bytes of a body: Base64-decoded when `encoding` is "base64", else UTF-8. */
export function bytesOf(body, encoding) {
  if (encoding === 'base64') return base64Decode(body === undefined || body === null ? '' : '' + body);
  return utf8Encode(body === undefined || body === null ? '' : '' + body);
}

/**
 * The header list of a response: the header facade over the received rows,
 * recording nothing, its methods hidden, and one member per header name. The
 * rows' texts are taken here; their header objects are made when a facade
 * method first needs them.
 */
export function createResponseHeaders(rows, lowerCase) {
  const seed = nullProtoArray();
  if (ArrayIsArray(rows)) {
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i];
      if (row !== null && typeof row === 'object') arrayPush(seed, { key: headerText(field(row, 'key')), value: headerText(field(row, 'value')) });
    }
  }
  const { headers } = createScriptRequestHeaders(seed, noRecord, true, true);
  for (let i = 0; i < seed.length; i++) {
    let name = seed[i].key;
    if (lowerCase) name = StringPrototypeToLowerCase(name);
    if (HIDDEN_NAMES[name] === true) continue;
    defineData(headers, name, seed[i].value);
  }
  return headers;
}

function headerValue(response, name) {
  const headers = response.headers;
  if (headers === null || typeof headers !== 'object' || typeof headers.get !== 'function') return undefined;
  // eslint-disable-next-line zv/captured-builtins -- the response's header list, as a script calls it
  return headers.get(name);
}

export class ResponseCore {
  // The own members in their order, defined as the instance is made: a
  // field is defined, never set, so nothing on a prototype sees it, and
  // every response shares one shape.
  id;
  status = '';
  code;
  body;
  responseTime;
  headers;
  cookies;
  #sentReason;
  #lowerCaseHeaders;
  #bodyEncoding;

  constructor(definition, options) {
    const init = definition !== null && typeof definition === 'object' ? definition : {};
    ObjectDefineProperty(this, 'id', { __proto__: null, value: randomUUID(), enumerable: true, writable: false, configurable: false });
    this.#lowerCaseHeaders = field(options, 'headerNames') === 'lower-case';
    this.code = field(init, 'code');
    this.body = field(init, 'body');
    this.responseTime = field(init, 'responseTime');
    this.#apply(init, true);
    this.#bodyEncoding = field(options, 'bodyEncoding');
  }

  update(definition) {
    // own members only: nothing planted on Object.prototype reaches a response
    this.#apply(definition !== null && typeof definition === 'object' ? definition : {}, false);
  }

  // `made`: the constructor's call, when every member is this object's own
  // writable field still.
  #apply(init, made) {
    const reason = field(init, 'reason');
    const code = field(init, 'code');
    this.#sentReason = reason !== undefined && reason !== '' ? { code, reason } : undefined;
    const standard = httpStatusReason(code);
    if (this.#sentReason !== undefined) this.status = reason;
    else if (standard !== undefined) this.status = standard.name;
    if (code !== undefined) this.code = code;
    const headers = createResponseHeaders(field(init, 'header'), this.#lowerCaseHeaders);
    if (made) this.headers = headers;
    else defineData(this, 'headers', headers);
    const body = field(init, 'body');
    if (body !== undefined) {
      this.body = body;
      this.#bodyEncoding = undefined;
    }
    const cookies = field(init, 'cookie');
    const list = createCookieList(ArrayIsArray(cookies) ? cookies : undefined);
    if (made) this.cookies = list;
    else defineData(this, 'cookies', list);
    const responseTime = field(init, 'responseTime');
    if (responseTime !== undefined) this.responseTime = responseTime;
  }

  reason() {
    const status = this.status;
    if (status !== '' && status !== undefined && status !== null) return status;
    const standard = httpStatusReason(this.code);
    return standard === undefined ? undefined : standard.name;
  }

  details() {
    const code = this.code;
    const standard = httpStatusReason(code);
    const sent = this.#sentReason;
    const sentName = sent !== undefined && sent.code === code ? sent.reason : undefined;
    if (standard === undefined) return sentName === undefined ? { code } : { name: sentName, code };
    return { name: sentName ?? standard.name, detail: standard.detail, code, standardName: standard.name };
  }

  text() {
    return this.body;
  }

  json(reviver, strict) {
    return parseJsonText(this.text(), reviver, strict);
  }

  jsonp(reviver, strict) {
    return parseJsonText(stripJsonp(this.text()), reviver, strict);
  }

  contentInfo() {
    return contentInfoOf(headerValue(this, 'Content-Type'), headerValue(this, 'Content-Disposition'));
  }

  dataURI() {
    const contentType = contentInfoOf(headerValue(this, 'Content-Type')).contentType;
    if (contentType === undefined) return '';
    return 'data:' + contentType + ';base64, ' + base64Encode(bytesOf(this.body, this.#bodyEncoding));
  }

  size() {
    const declared = headerValue(this, 'Content-Length');
    let body;
    if (typeof declared === 'string' && RegExpPrototypeExec(DIGITS, StringPrototypeTrim(declared)) !== null) {
      body = NumberCtor(StringPrototypeTrim(declared));
    } else {
      body = TypedArrayPrototypeGetLength(bytesOf(this.body, this.#bodyEncoding));
    }
    const headers = this.headers;
    const listSize = headers !== null && typeof headers === 'object' && typeof headers.contentSize === 'function'
      ? headers.contentSize()
      : 0;
    const header = ('HTTP/X.X ' + this.code + ' ' + this.reason() + '\r\n\r\n').length + listSize;
    return { body, header, total: body + header };
  }

  encoding() {
    const declared = headerValue(this, 'Content-Encoding');
    if (typeof declared === 'string' && declared !== '') return { format: declared, source: 'header' };
    const bytes = bytesOf(this.body, this.#bodyEncoding);
    if (TypedArrayPrototypeGetLength(bytes) >= 3 && bytes[0] === 0x1f && bytes[1] === 0x8b && bytes[2] === 0x08) {
      return { format: 'gzip', source: 'body' };
    }
    return { format: undefined, source: undefined };
  }

  mime() {
    throw new ErrorCtor('`Response#mime` has been discontinued, use `Response#contentInfo` instead.');
  }
}

/** The JSON form of a response: {id, status, code, header, body, cookie, responseTime}. */
export function responseJson(response) {
  return {
    id: response.id,
    status: response.status,
    code: response.code,
    header: response.headers.toJSON(),
    body: response.body,
    cookie: response.cookies.toJSON(),
    responseTime: response.responseTime,
  };
}

export class ReziredResponse extends ResponseCore {
  static _rezired_propertyName = 'Response';

  // the engine's implicit derived constructor spreads its arguments through
  // the realm's replaceable array iterator
  constructor(definition, options) {
    super(definition, options);
  }

  toJSON() {
    return responseJson(this);
  }
}

ObjectFreeze(ResponseCore);
recognizeResponses(ResponseCore);
// promises resolve with these objects
notThenable(ResponseCore.prototype);
ObjectFreeze(ResponseCore.prototype);
ObjectFreeze(ReziredResponse);
ObjectFreeze(ReziredResponse.prototype);
