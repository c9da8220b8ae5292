// The `zv.response` of a script: `HttpScriptResponse` for every entry type
// but gRPC, whose frozen object is built in grpc-response.js.

import {
  ArrayIsArray,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectKeys,
  arrayPush,
  bufferOfBytes,
  defineData,
  nullProtoArray,
  takeRealmBuffer,
  TypedArrayPrototypeGetLength,
  utf8ByteLength,
} from '#primordials';
import { field } from '../common/property-list.js';
import { ResponseCore, bytesOf, responseJson } from './response.js';
import { reziredExpect } from '../assertions/assertions.js';
import { buildScriptGrpcResponse } from './grpc-response.js';

// Taken while the bundle is evaluated, after the realm defined its globals.
const realmBuffer = /* @__PURE__ */ takeRealmBuffer();

function present(value) {
  return value !== null && value !== undefined;
}

function isObject(value) {
  return value !== null && typeof value === 'object';
}

function copyOwn(record) {
  const out = {};
  const keys = ObjectKeys(record);
  for (let i = 0; i < keys.length; i++) defineData(out, keys[i], record[keys[i]]);
  return out;
}

/** The cookie definition of a snapshot in a response record. */
export function cookieInitOf(snapshot) {
  const init = {};
  defineData(init, 'name', field(snapshot, 'name'));
  defineData(init, 'value', field(snapshot, 'value'));
  defineData(init, 'domain', field(snapshot, 'domain'));
  defineData(init, 'path', field(snapshot, 'path'));
  defineData(init, 'secure', field(snapshot, 'secure') === true ? true : undefined);
  defineData(init, 'httpOnly', field(snapshot, 'httpOnly') === true ? true : undefined);
  const expiry = field(snapshot, 'expiry');
  if (field(expiry, 'type') === 'absolute') defineData(init, 'expires', field(expiry, 'date'));
  return init;
}

/** Header rows: the received `headerList` when given, else the entries of `headers`. */
function headerRowsOf(record) {
  const rows = nullProtoArray();
  const list = field(record, 'headerList');
  if (ArrayIsArray(list)) {
    for (let i = 0; i < list.length; i++) {
      if (isObject(list[i])) arrayPush(rows, { key: field(list[i], 'key'), value: field(list[i], 'value') });
    }
    return rows;
  }
  const headers = field(record, 'headers');
  if (!isObject(headers)) return rows;
  const keys = ObjectKeys(headers);
  for (let i = 0; i < keys.length; i++) arrayPush(rows, { key: keys[i], value: headers[keys[i]] });
  return rows;
}

function cookieInitsOf(record) {
  const cookies = field(record, 'cookies');
  if (!ArrayIsArray(cookies)) return undefined;
  const inits = [];
  for (let i = 0; i < cookies.length; i++) if (isObject(cookies[i])) arrayPush(inits, cookieInitOf(cookies[i]));
  return inits;
}

// A body that claims Base64 but is not still gives a response: its size is
// then that of the text as received, instead of failing the whole run.
function byteLengthOf(body, encoding) {
  const text = body === undefined || body === null ? '' : '' + body;
  if (encoding === 'base64') {
    try {
      return TypedArrayPrototypeGetLength(bytesOf(text, encoding));
    } catch {
      // the text as received, below
    }
  }
  return utf8ByteLength(text);
}

export class HttpScriptResponse extends ResponseCore {
  // Own members after the base ones, defined in their order.
  statusText;
  responseSize;
  #received;
  #stream;

  constructor(record, libs) {
    const bodyEncoding = field(record, 'bodyEncoding');
    super({
      code: field(record, 'status'),
      reason: field(record, 'statusText'),
      header: headerRowsOf(record),
      cookie: cookieInitsOf(record),
      body: field(record, 'body'),
      responseTime: field(record, 'time'),
    }, { headerNames: 'as-received', bodyEncoding });
    this.#received = record;
    this.statusText = field(record, 'statusText');
    this.responseSize = byteLengthOf(field(record, 'body'), bodyEncoding);
    if (present(bodyEncoding)) defineData(this, 'bodyEncoding', bodyEncoding);
    defineData(this, 'time', field(record, 'time'));
    // Methods over `self` rather than arrows: the bundle renames a function
    // bound to a name at every creation; these answer for this response
    // whatever receiver they are called on, as arrows would.
    const self = this;
    ObjectDefineProperty(this, 'to', {
      __proto__: null,
      get() {
        return reziredExpect(libs)(self).to;
      },
      enumerable: true,
      configurable: false,
    });
    ObjectDefineProperty(this, 'stream', {
      __proto__: null,
      get() {
        return present(self.#stream) ? self.#stream : bufferOfBytes(realmBuffer, bytesOf(self.body, bodyEncoding));
      },
      set(value) {
        self.#stream = value;
      },
      enumerable: false,
      configurable: false,
    });
  }

  toJSON() {
    const record = this.#received;
    const out = {};
    defineData(out, 'status', field(record, 'status'));
    defineData(out, 'statusText', field(record, 'statusText'));
    const headers = field(record, 'headers');
    defineData(out, 'headers', isObject(headers) ? copyOwn(headers) : headers);
    defineData(out, 'body', field(record, 'body'));
    const bodyEncoding = field(record, 'bodyEncoding');
    if (present(bodyEncoding)) defineData(out, 'bodyEncoding', bodyEncoding);
    defineData(out, 'time', field(record, 'time'));
    const core = responseJson(this);
    const tail = ['id', 'code', 'header', 'cookie', 'responseTime'];
    for (let i = 0; i < tail.length; i++) defineData(out, tail[i], core[tail[i]]);
    return out;
  }
}

export function buildScriptHttpResponse(record, libs) {
  return new HttpScriptResponse(record, libs);
}

/** The response of a post-response run that received none. */
export function buildEmptyScriptResponse(libs) {
  return new HttpScriptResponse({ status: 0, statusText: '', headers: {}, body: '', time: 0 }, libs);
}

/** "grpc" gives the gRPC object; every other entry type the HTTP one. */
export function buildScriptResponse(record, libs, entryType) {
  return entryType === 'grpc' ? buildScriptGrpcResponse(record, libs) : buildScriptHttpResponse(record, libs);
}

ObjectFreeze(HttpScriptResponse);
ObjectFreeze(HttpScriptResponse.prototype);
