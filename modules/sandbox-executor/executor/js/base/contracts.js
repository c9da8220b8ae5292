// Fixed vocabularies shared by the guest and the host. Values are compared by
// exact text; every table is frozen and has no prototype, so a lookup with a
// received text such as "constructor" or "__proto__" finds nothing.

import { ObjectCreate, ObjectFreeze, ObjectKeys, defineData } from '#primordials';

/** A frozen copy of `entries` without a prototype, so received texts look up nothing inherited. */
export function frozenTable(entries) {
  const table = ObjectCreate(null);
  const keys = ObjectKeys(entries);
  for (let i = 0; i < keys.length; i++) defineData(table, keys[i], entries[keys[i]]);
  return ObjectFreeze(table);
}

export const ScriptPhase = frozenTable({
  preRequest: 'pre-request',
  postResponse: 'post-response',
  onMessage: 'on-message',
});

export const ScriptExecutionMode = frozenTable({
  safe: 'safe',
  developer: 'developer',
});

export const EntryType = frozenTable({
  http: 'http',
  graphql: 'graphql',
  grpc: 'grpc',
  mqtt: 'mqtt',
  websocket: 'websocket',
  socketio: 'socketio',
});

export const LogLevel = frozenTable({
  log: 'log',
  warn: 'warn',
  error: 'error',
  info: 'info',
  debug: 'debug',
  clear: 'clear',
});

export const VariableDataType = frozenTable({
  string: 'string',
  number: 'number',
  boolean: 'boolean',
  secret: 'secret',
  array: 'array',
  object: 'object',
});

export const AuthType = frozenTable({
  inherit: 'inherit',
  basicAuth: 'basic_auth',
  bearerToken: 'bearer_token',
  apiKey: 'api_key',
  oauth2: 'oauth_2',
  oauth1: 'oauth_1',
  jwtBearer: 'jwt_bearer',
  digestAuth: 'digest_auth',
  hawk: 'hawk',
  awsSigV4: 'aws_sigv4',
  ntlm: 'ntlm',
});

export const ApiKeyPlacement = frozenTable({
  header: 'header',
  queryParam: 'query_param',
});

export const LOG_TAG_KEY = '$zv';

function descriptor(scriptFilename, infoEventName, exclusiveSurface) {
  return frozenTable({ scriptFilename, infoEventName, exclusiveSurface: ObjectFreeze(exclusiveSurface) });
}

export const PHASE_DESCRIPTORS = frozenTable({
  'pre-request': descriptor('pre-request-script.js', 'prerequest', ['visualizer']),
  'post-response': descriptor('post-response-script.js', 'test', ['response', 'visualizer']),
  'on-message': descriptor('on-message-script.js', 'on-message', ['message']),
});
