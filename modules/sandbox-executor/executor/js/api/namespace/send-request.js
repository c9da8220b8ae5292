// `zv.sendRequest`: a script's own HTTP request, put to the host as a
// sendRequest yield, answered with a response object. Promise and callback
// forms; the callback is always called on a later microtask.

import {
  ArrayIsArray,
  ErrorCtor,
  NumberIsFinite,
  ObjectFreeze,
  ObjectHasOwn,
  ObjectKeys,
  PromiseCtor,
  PromisePrototypeThen,
  PromiseResolve,
  ReflectApply,
  TypeErrorCtor,
  arrayIndexOf,
  base64Decode,
  captureFetchGlobals,
  defineData,
  defineHidden,
  dict,
  getUnplanted,
  realmUrlText,
  highResolutionNow,
  nullProtoArray,
  arrayPush,
  textOf,
  utf8Decode,
} from '#primordials';
import { field } from '../common/property-list.js';
import { createCookieList } from '../cookies/cookie-list.js';
import { isUrlLike, urlLikeText } from '../request/script-url.js';
import { isBuiltScriptRequest } from '../request/script-request.js';
import { cookieInitsOf, nameErrorClass, rejected, reziredResponseOf } from './execution.js';

// the realm's clock, taken before any script runs
captureFetchGlobals();

export const OAUTH2_TOKEN_KEYS = ObjectFreeze(['accessToken', 'headerPrefix', 'addTokenTo']);

export class SendRequestInvalidArgs extends ErrorCtor {
  constructor() {
    super('sendRequest: a non-empty url is required.');
    defineData(this, 'kind', 'send-request-invalid-args');
  }
}
nameErrorClass(SendRequestInvalidArgs, 'Error');

export class SendRequestError extends ErrorCtor {
  constructor(url, cause) {
    super('sendRequest: the request could not be sent.');
    defineData(this, 'kind', 'send-request-network-error');
    defineData(this, 'url', url);
    defineHidden(this, 'cause', cause);
  }
}
nameErrorClass(SendRequestError, 'Error');

/**
 * A JSON value of a script value: non-finite numbers become null, values
 * JSON has no form for convert to nothing (undefined). A value met again
 * inside itself converts to nothing too, so a cyclic request cannot
 * exhaust the stack.
 */
export function toJsonValue(value, ancestors = nullProtoArray()) {
  if (value === null || typeof value === 'string' || typeof value === 'boolean') return value;
  if (typeof value === 'number') return NumberIsFinite(value) ? value : null;
  if (typeof value !== 'object') return undefined;
  if (arrayIndexOf(ancestors, value) >= 0) return undefined;
  arrayPush(ancestors, value);
  let out;
  if (ArrayIsArray(value)) {
    out = nullProtoArray();
    for (let i = 0; i < value.length; i++) {
      const converted = toJsonValue(value[i], ancestors);
      arrayPush(out, converted === undefined ? null : converted);
    }
  } else {
    out = dict();
    const keys = ObjectKeys(value);
    for (let i = 0; i < keys.length; i++) {
      const converted = toJsonValue(value[keys[i]], ancestors);
      if (converted !== undefined) defineData(out, keys[i], converted);
    }
  }
  ancestors.length = ancestors.length - 1;
  return out;
}

/**
 * A member of a script's value, read like `value[key]` (null and undefined
 * throw the TypeError of reading them) except that the realm's shared
 * prototypes are never consulted: a getter planted there would be handed the
 * value, a row or a definition of a later run.
 */
function memberOf(value, key) {
  if (value === null || value === undefined) throw new TypeErrorCtor(`Cannot read properties of ${value} (reading '${key}')`);
  return getUnplanted(value, key);
}

/** The script's `header` as {key, value} rows: enabled list rows (later keys win) or an object's texts. */
export function headerRowsOf(header) {
  const byKey = dict();
  if (ArrayIsArray(header)) {
    for (let i = 0; i < header.length; i++) {
      const row = header[i];
      if (memberOf(row, 'disabled') !== true) defineData(byKey, memberOf(row, 'key'), memberOf(row, 'value'));
    }
  } else if (header) {
    const keys = ObjectKeys(header);
    for (let i = 0; i < keys.length; i++) defineData(byKey, keys[i], textOf(header[keys[i]]));
  }
  const rows = nullProtoArray();
  const keys = ObjectKeys(byKey);
  for (let i = 0; i < keys.length; i++) arrayPush(rows, defineData(defineData(dict(), 'key', keys[i]), 'value', byKey[keys[i]]));
  return rows;
}

/** An "oauth2" auth keeps only the token rows: client secrets never reach the host. */
export function authOf(auth) {
  if (auth === null || typeof auth !== 'object' || memberOf(auth, 'type') !== 'oauth2') return auth;
  const rows = memberOf(auth, 'oauth2');
  if (rows === undefined || rows === null || typeof rows === 'string') return auth;
  if (!ArrayIsArray(rows)) throw new TypeErrorCtor('sendRequest: auth.oauth2 must be a list of {key, value} rows');
  const kept = nullProtoArray();
  for (let i = 0; i < rows.length; i++) {
    if (arrayIndexOf(OAUTH2_TOKEN_KEYS, memberOf(rows[i], 'key')) >= 0) arrayPush(kept, rows[i]);
  }
  return defineData(defineData(dict(), 'type', 'oauth2'), 'oauth2', kept);
}

/**
 * What a script's request stands for, or undefined when it is none: a text or
 * a realm URL object is the URL; the script's own request object is its
 * Request JSON; any other object (a copy of the request included) is itself,
 * its own enumerable keys. Its `url` is the URL text when the request's or
 * the JSON's `url` is Url-like or a realm URL object.
 * Gives {source, url}.
 */
function requestSourceOf(request) {
  let source = request;
  const realmUrl = realmUrlText(request);
  if (typeof request === 'string') source = defineData(dict(), 'url', request);
  else if (request === null || typeof request !== 'object') return undefined;
  else if (realmUrl !== undefined) source = defineData(dict(), 'url', realmUrl);
  else if (isBuiltScriptRequest(request)) source = request.toJSON();
  let url = getUnplanted(source, 'url');
  const given = source === request || typeof request !== 'object' ? url : getUnplanted(request, 'url');
  if (isUrlLike(given)) url = urlLikeText(given);
  else if (isUrlLike(url)) url = urlLikeText(url);
  else url = realmUrlText(url) ?? url;
  return { __proto__: null, source, url };
}

/** The request definition of a script's request (its source and URL), JSON-safe. */
export function requestDefinitionOf(source, url) {
  const definition = dict();
  const keys = ObjectKeys(source);
  for (let i = 0; i < keys.length; i++) defineData(definition, keys[i], keys[i] === 'url' ? url : source[keys[i]]);
  if (!ObjectHasOwn(definition, 'url')) defineData(definition, 'url', url);
  const method = getUnplanted(source, 'method');
  defineData(definition, 'method', method === undefined || method === null ? 'GET' : method);
  defineData(definition, 'header', headerRowsOf(getUnplanted(source, 'header')));
  const auth = getUnplanted(source, 'auth');
  if (auth !== undefined) defineData(definition, 'auth', authOf(auth));
  // the definition stands for the request: a reference back to it is a cycle
  return toJsonValue(definition, arrayPush(nullProtoArray(), source));
}

/** The body text of a sent response: Base64 bytes read as UTF-8 when so encoded. */
function bodyTextOf(response) {
  const body = field(response, 'body');
  if (field(response, 'bodyEncoding') !== 'base64') return body;
  return utf8Decode(base64Decode(body === undefined || body === null ? '' : textOf(body)));
}

function laterMicrotask(fn) {
  PromisePrototypeThen(PromiseResolve(undefined), fn);
}

/** `zv.sendRequest` over the runner's send function (definition → promise of the send envelope). */
export function createSendRequestOver(send) {
  return function sendRequest(request, callback) {
    const hasCallback = typeof callback === 'function';
    const given = requestSourceOf(request);
    const url = given === undefined ? undefined : given.url;
    if (!url) {
      const error = new SendRequestInvalidArgs();
      if (hasCallback) laterMicrotask(() => callback(error));
      const failed = rejected(error);
      if (hasCallback) PromisePrototypeThen(failed, undefined, () => {});
      return failed;
    }
    const definition = requestDefinitionOf(given.source, url);
    const started = highResolutionNow();
    const promise = new PromiseCtor((resolve, reject) => {
      const fail = (cause) => {
        const error = new SendRequestError(url, cause);
        if (hasCallback) laterMicrotask(() => callback(error));
        reject(error);
      };
      const succeed = (envelope) => {
        if (field(envelope, 'ok') !== true) {
          fail(field(envelope, 'error'));
          return;
        }
        const sent = field(envelope, 'response');
        let response;
        let history;
        try {
          response = reziredResponseOf({
            code: field(sent, 'status'),
            reason: field(sent, 'statusText'),
            headers: field(sent, 'headers'),
            body: bodyTextOf(sent),
            responseTime: highResolutionNow() - started,
            cookies: field(sent, 'cookies'),
          });
          const sentHistory = field(sent, 'history');
          if (sentHistory !== undefined) history = { cookies: createCookieList(cookieInitsOf(field(sentHistory, 'cookies'))) };
        } catch (error) {
          fail(error);
          return;
        }
        if (hasCallback) {
          laterMicrotask(() => {
            try {
              if (history === undefined) callback(null, response);
              else callback(null, response, history);
            } catch (error) {
              callback(error);
            }
          });
        }
        resolve(response);
      };
      let answered;
      try {
        answered = PromiseResolve(ReflectApply(send, undefined, [definition]));
      } catch (error) {
        fail(error);
        return;
      }
      PromisePrototypeThen(answered, succeed, fail);
    });
    if (hasCallback) PromisePrototypeThen(promise, undefined, () => {});
    return promise;
  };
}
