// The `zv.response` of a gRPC entry: a frozen plain object over the received
// record, with its own assertion vocabulary.

import {
  ArrayIsArray,
  ErrorCtor,
  JSONParse,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectKeys,
  StringPrototypeToLowerCase,
  arrayPush,
  defineData,
} from '#primordials';
import { field } from '../common/property-list.js';
import { realmData } from '../../base/realm-data.js';
import { createGrpcAssertions, stringOf } from '../assertions/script-assertions.js';

const FACADE_METHODS = ['get', 'has', 'all'];

function isObject(value) {
  return value !== null && typeof value === 'object';
}

/** A shallow copy of a host record's own entries; "__proto__" stays an entry. */
function copyOwn(record) {
  const out = {};
  if (!isObject(record)) return out;
  const keys = ObjectKeys(record);
  for (let i = 0; i < keys.length; i++) defineData(out, keys[i], record[keys[i]]);
  return out;
}

/** Read-only header facade over gRPC metadata or trailers. */
export function buildResponseHeaders(record) {
  const entries = copyOwn(record);
  const keys = ObjectKeys(entries);
  const find = (name) => {
    const wanted = StringPrototypeToLowerCase(stringOf(name));
    for (let i = 0; i < keys.length; i++) if (StringPrototypeToLowerCase(keys[i]) === wanted) return i;
    return -1;
  };
  const headers = {};
  defineData(headers, 'get', (name) => {
    const at = find(name);
    return at < 0 ? undefined : entries[keys[at]];
  });
  defineData(headers, 'has', (name) => find(name) >= 0);
  defineData(headers, 'all', () => copyOwn(entries));
  for (let i = 0; i < keys.length; i++) defineData(headers, keys[i], entries[keys[i]]);
  for (let i = 0; i < FACADE_METHODS.length; i++) {
    ObjectDefineProperty(headers, FACADE_METHODS[i], { __proto__: null, enumerable: false });
  }
  return ObjectFreeze(headers);
}

function copyMessages(messages, freeze) {
  const out = [];
  if (ArrayIsArray(messages)) {
    for (let i = 0; i < messages.length; i++) {
      const message = messages[i];
      arrayPush(out, !isObject(message) ? message : freeze ? ObjectFreeze(realmData(message)) : realmData(message));
    }
  }
  return out;
}

export function buildScriptGrpcResponse(record, libs) {
  const statusCode = field(record, 'statusCode');
  const statusMessage = field(record, 'statusMessage');
  const metadata = field(record, 'metadata');
  const trailers = field(record, 'trailers');
  const responseTime = field(record, 'responseTime');
  const messages = ObjectFreeze(copyMessages(field(record, 'messages'), true));
  const hasMessages = messages.length > 0;
  const lastData = hasMessages ? field(messages[messages.length - 1], 'data') : undefined;

  const response = {
    statusCode,
    statusMessage,
    metadata: buildResponseHeaders(metadata),
    trailers: buildResponseHeaders(trailers),
    messages,
    responseTime,
    json() {
      if (!hasMessages) throw new ErrorCtor('No messages received \u2014 cannot parse JSON');
      return JSONParse(lastData);
    },
    text() {
      if (!hasMessages) throw new ErrorCtor('No messages received');
      return lastData;
    },
    toJSON() {
      // copies, so that changing the JSON form never changes what `to` reads
      const received = field(record, 'messages');
      return {
        statusCode,
        statusMessage,
        metadata: isObject(metadata) ? copyOwn(metadata) : metadata,
        trailers: isObject(trailers) ? copyOwn(trailers) : trailers,
        messages: ArrayIsArray(received) ? copyMessages(received, false) : received,
        responseTime,
      };
    },
  };
  ObjectDefineProperty(response, 'to', {
    __proto__: null,
    get: () => createGrpcAssertions(statusCode, metadata, trailers, hasMessages ? lastData : '', false, libs),
    enumerable: true,
    configurable: false,
  });
  return ObjectFreeze(response);
}
