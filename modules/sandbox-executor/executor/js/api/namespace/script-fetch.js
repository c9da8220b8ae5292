// The script's `fetch`: a standard Request put to the host as a sendRequest
// yield, answered with a standard Response. It never touches the network.

import {
  ObjectFreeze,
  PromiseCtor,
  PromisePrototypeThen,
  PromiseResolve,
  ReflectApply,
  TypeErrorCtor,
  TypedArrayPrototypeGetLength,
  Uint8ArrayCtor,
  arrayIndexOf,
  arrayPush,
  base64Decode,
  base64Encode,
  captureFetchGlobals,
  defineData,
  dict,
  fetchGlobals,
  isInstanceOf,
  nullProtoArray,
  takeRequestBodyReader,
  textOf,
  utf8Decode,
  utf8Encode,
} from '#primordials';
import { field } from '../common/property-list.js';
import { makerFromText } from '../../base/function-makers.js';

// the realm's fetch classes, taken before any script runs
captureFetchGlobals();

export const NULL_BODY_STATUSES = ObjectFreeze([204, 205, 304]);

const BOM = [0xef, 0xbb, 0xbf];

function sameBytes(a, b) {
  const length = TypedArrayPrototypeGetLength(a);
  if (length !== TypedArrayPrototypeGetLength(b)) return false;
  for (let i = 0; i < length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** Body of a definition: UTF-8 text when the bytes are exactly that text, else Base64. */
export function bodyOfBytes(bytes) {
  const hasBom = TypedArrayPrototypeGetLength(bytes) >= 3 && bytes[0] === BOM[0] && bytes[1] === BOM[1] && bytes[2] === BOM[2];
  // the decoder drops one leading byte-order mark; the definition keeps it
  const text = (hasBom ? '\uFEFF' : '') + utf8Decode(bytes);
  const body = defineData(dict(), 'mode', 'raw');
  if (sameBytes(utf8Encode(text), bytes)) return { body: defineData(body, 'raw', text), encoding: undefined };
  return { body: defineData(body, 'raw', base64Encode(bytes)), encoding: 'base64' };
}

function definitionOf(web, request, bytes) {
  const definition = dict();
  defineData(definition, 'url', web.requestUrl(request));
  defineData(definition, 'method', web.requestMethod(request));
  const header = nullProtoArray();
  web.headersForEach(web.requestHeaders(request), (value, key) => {
    arrayPush(header, defineData(defineData(dict(), 'key', key), 'value', value));
  });
  defineData(definition, 'header', header);
  if (bytes !== undefined) {
    const { body, encoding } = bodyOfBytes(bytes);
    defineData(definition, 'body', body);
    if (encoding !== undefined) defineData(definition, 'bodyEncoding', encoding);
  }
  return definition;
}

function responseOf(web, envelope) {
  if (field(envelope, 'ok') !== true) throw new TypeErrorCtor(textOf(field(field(envelope, 'error'), 'message')));
  const sent = field(envelope, 'response');
  const status = field(sent, 'status');
  const init = dict();
  defineData(init, 'status', status);
  const statusText = field(sent, 'statusText');
  if (statusText !== undefined) defineData(init, 'statusText', statusText);
  const headers = field(sent, 'headers');
  if (headers !== null && typeof headers === 'object') defineData(init, 'headers', headers);
  let body = null;
  if (arrayIndexOf(NULL_BODY_STATUSES, status) < 0) {
    const given = field(sent, 'body');
    const text = given === undefined || given === null ? '' : textOf(given);
    body = field(sent, 'bodyEncoding') === 'base64' ? base64Decode(text) : text;
  }
  return new web.Response(body, init);
}

/**
 * The request's body: null for none, its bytes, or a promise of {bytes}. The
 * realm's own fetch hands the bytes over as they are held; a body that is a
 * stream, or a realm without that reader, is read to its end.
 */
function bodyBytesOf(web, request) {
  const read = takeRequestBodyReader();
  if (read !== undefined) return read(request);
  if (web.requestBody(request) === null) return null;
  return PromisePrototypeThen(web.requestArrayBuffer(request), (buffer) => ({ __proto__: null, bytes: new Uint8ArrayCtor(buffer) }));
}

/** The script's `fetch` over the runner's send function (definition → promise of the send envelope). */
// A fetch of the script's over the run's sender.
function fetchThrough(send, resource, init) {
  return new PromiseCtor((resolve, reject) => {
    const web = fetchGlobals();
    const request = new web.Request(resource, init);
    const ask = (bytes) => PromisePrototypeThen(
      PromiseResolve(ReflectApply(send, undefined, [definitionOf(web, request, bytes)])),
      (envelope) => responseOf(web, envelope),
    );
    // settled from here, never resolved with a promise: that would call
    // Promise.prototype.then as a script may have left it
    const settle = (bytes) => PromisePrototypeThen(ask(bytes), resolve, reject);
    const body = bodyBytesOf(web, request);
    if (body === null) settle(undefined);
    else if (isInstanceOf(body, Uint8ArrayCtor)) settle(body);
    else PromisePrototypeThen(body, (read) => settle(read.bytes), reject);
  });
}

export const fetchOver = makerFromText(`(function (fetchThrough) {
  "use strict";
  return function (send) {
    return function fetch(resource, init) {
      return fetchThrough(send, resource, init);
    };
  };
})`, [fetchThrough]);
