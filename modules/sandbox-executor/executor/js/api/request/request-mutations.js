// Request mutations: the keyed operations in which a run reports its changes
// to the request, their validation and the grouped diff of the script result.

import { ArrayIsArray, arrayPush, defineData, dict, ownValue } from '#primordials';
import { parseAuthConfig } from './auth-schemas.js';

const RAW_BODY_LANGUAGES = ['text', 'json', 'html', 'xml', 'javascript'];

const isText = (value) => typeof value === 'string';
const isRecord = (value) => value !== null && typeof value === 'object';


function parseParams(params) {
  if (!ArrayIsArray(params)) return undefined;
  const out = [];
  for (let i = 0; i < params.length; i++) {
    const param = params[i];
    if (!isRecord(param)) return undefined;
    const key = ownValue(param, 'key');
    const value = ownValue(param, 'value');
    if (!isText(key) || !isText(value)) return undefined;
    arrayPush(out, { key, value });
  }
  return out;
}

/** A validated body payload of "body-set", or undefined. */
export function parseBodyPayload(value) {
  if (!isRecord(value)) return undefined;
  const mode = ownValue(value, 'mode');
  if (mode === 'none') return { mode };
  if (mode === 'raw') {
    const raw = ownValue(value, 'raw');
    if (!isText(raw)) return undefined;
    const language = ownValue(value, 'language');
    if (language === undefined) return { mode, raw };
    for (let i = 0; i < RAW_BODY_LANGUAGES.length; i++) {
      if (RAW_BODY_LANGUAGES[i] === language) return { mode, raw, language };
    }
    return undefined;
  }
  if (mode === 'urlencoded' || mode === 'formdata') {
    const params = parseParams(ownValue(value, 'params'));
    return params === undefined ? undefined : { mode, params };
  }
  if (mode === 'graphql') {
    const query = ownValue(value, 'query');
    const variables = ownValue(value, 'variables');
    const operationName = ownValue(value, 'operationName');
    if (!isText(query)) return undefined;
    if (variables !== undefined && !isText(variables)) return undefined;
    if (operationName !== undefined && !isText(operationName)) return undefined;
    return {
      mode,
      query,
      ...(variables !== undefined && { variables }),
      ...(operationName !== undefined && { operationName }),
    };
  }
  return undefined;
}

function keptFileRowsOf(value) {
  if (!ArrayIsArray(value)) return undefined;
  const out = [];
  for (let i = 0; i < value.length; i++) {
    const row = value[i];
    if (!isRecord(row)) continue;
    const at = ownValue(row, 'at');
    const savedIndex = ownValue(row, 'savedIndex');
    if (typeof at === 'number' && typeof savedIndex === 'number') arrayPush(out, { at, savedIndex });
  }
  return out.length === 0 ? undefined : out;
}

const trueFlag = (name, value) => (value === true ? { [name]: true } : undefined);

/** A validated request mutation with only its own fields, in order; undefined when the value is none. */
export function parseRequestMutation(value) {
  if (!isRecord(value)) return undefined;
  const op = dict();
  const names = ['kind', 'name', 'value', 'key', 'url', 'method', 'body', 'keptFileRows', 'auth', 'disabled', 'matchCase'];
  for (let i = 0; i < names.length; i++) op[names[i]] = ownValue(value, names[i]);
  const { kind, name, key, url, method } = op;
  switch (kind) {
    case 'clear':
    case 'query-clear':
    case 'auth-none':
      return { kind };
    case 'remove':
      return isText(name) ? { kind, name, ...trueFlag('matchCase', op.matchCase) } : undefined;
    case 'add':
      return isText(name) && isText(op.value) ? { kind, name, value: op.value, ...trueFlag('disabled', op.disabled) } : undefined;
    case 'upsert':
      return isText(name) && isText(op.value) ? { kind, name, value: op.value, ...trueFlag('matchCase', op.matchCase) } : undefined;
    case 'query-remove':
      return isText(key) ? { kind, key } : undefined;
    case 'url-set':
      return isText(url) ? { kind, url } : undefined;
    case 'query-add':
      return isText(key) && isText(op.value) ? { kind, key, value: op.value, ...trueFlag('disabled', op.disabled) } : undefined;
    case 'query-upsert':
      return isText(key) && isText(op.value) ? { kind, key, value: op.value } : undefined;
    case 'method-set':
      return isText(method) ? { kind, method } : undefined;
    case 'body-set': {
      const body = parseBodyPayload(op.body);
      if (body === undefined) return undefined;
      const kept = keptFileRowsOf(op.keptFileRows);
      return { kind, body, ...(kept !== undefined && { keptFileRows: kept }) };
    }
    case 'auth-set': {
      const parsed = parseAuthConfig(op.auth);
      return parsed.success ? { kind, auth: parsed.data } : undefined;
    }
    default:
      return undefined;
  }
}

const GROUP_OF = (() => {
  const groups = dict();
  const table = [
    ['headers', ['add', 'upsert', 'remove', 'clear']],
    ['queryParams', ['query-add', 'query-upsert', 'query-remove', 'query-clear']],
    ['url', ['url-set']],
    ['body', ['body-set']],
    ['method', ['method-set']],
    ['auth', ['auth-set', 'auth-none']],
  ];
  for (let i = 0; i < table.length; i++) {
    for (let k = 0; k < table[i][1].length; k++) groups[table[i][1][k]] = table[i][0];
  }
  return groups;
})();

const GROUP_ORDER = ['headers', 'queryParams', 'url', 'body', 'method', 'auth'];

/** The grouped diff of validated operations, or undefined when none of them is a request mutation. */
export function toRequestMutationDiff(ops) {
  if (!ArrayIsArray(ops)) return undefined;
  const groups = dict();
  let any = false;
  for (let i = 0; i < ops.length; i++) {
    const op = ops[i];
    const kind = isRecord(op) ? ownValue(op, 'kind') : undefined;
    const group = isText(kind) ? GROUP_OF[kind] : undefined;
    if (group === undefined) continue;
    if (groups[group] === undefined) groups[group] = [];
    arrayPush(groups[group], op);
    any = true;
  }
  if (!any) return undefined;
  const diff = {};
  for (let i = 0; i < GROUP_ORDER.length; i++) {
    const name = GROUP_ORDER[i];
    if (groups[name] !== undefined) defineData(diff, name, groups[name]);
  }
  return diff;
}

/** {requestMutationDiff} when the operations make a diff, else an empty object. */
export function requestMutationDiffEntry(ops) {
  const diff = toRequestMutationDiff(ops);
  return diff === undefined ? {} : { requestMutationDiff: diff };
}
