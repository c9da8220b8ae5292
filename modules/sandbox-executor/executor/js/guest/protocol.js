// The isolate-call protocol: which lines are calls, the answer line, the
// set-up failures and the result of an execute whose run gave none.
import {
  ArrayIsArray,
  ErrorCtor,
  JSONStringify,
  ownValue,
  StringCtor,
  defineData,
  dict,
  getUnplanted,
  intrinsicBase,
  intrinsicPrototypeInfo,
  errorMessageOf,
  nullProtoArray,
  parseHostJson,
  textOf,
  isInstanceOf,
} from '#primordials';
import { jsonText } from '../base/json-text.js';

/** A failure of the guest's set-up; its step reaches the answer line. */
export class SetupError extends ErrorCtor {
  constructor(message, step, options) {
    super(message, options);
    this.name = 'SetupError';
    this.step = step;
  }
}

export const STOP_MESSAGES = {
  __proto__: null,
  'timed-out': 'Script execution timed out',
  'out-of-memory': 'The script ran out of memory',
  'sandbox-panic': 'The script sandbox stopped unexpectedly',
  'no-free-slot': 'The script sandbox is running as many scripts as it can',
  'sandbox-ended': 'The script sandbox has ended',
};

/** The result of an execute whose run gave none. */
export function stoppedResult(reason) {
  const origin = defineData(defineData(dict(), 'by', 'sandbox'), 'reason', reason);
  const result = dict();
  defineData(result, 'mutationDiff', dict());
  defineData(result, 'logs', nullProtoArray());
  defineData(result, 'testResults', nullProtoArray());
  defineData(result, 'error', STOP_MESSAGES[reason]);
  defineData(result, 'errorOrigin', origin);
  return result;
}

/**
 * "Name: message" for an Error, the string form otherwise; never throws. A
 * name the error does not carry itself is its realm prototype's as the engine
 * made it: a getter planted there would be handed the error.
 */
export function errorString(error) {
  try {
    if (isInstanceOf(error, ErrorCtor)) {
      const name = getUnplanted(error, 'name');
      return `${name === undefined ? intrinsicPrototypeInfo(intrinsicBase(error)).name : textOf(name)}: ${errorMessageOf(error)}`;
    }
  } catch {
    // falls through to the plain text
  }
  return errorMessageOf(error);
}

/** The call a line holds ({id, method, ...its keys}), or null when it is not a call. */
export function parseIsolateCall(line) {
  let call;
  try {
    call = parseHostJson(line);
  } catch {
    return null;
  }
  if (call === null || typeof call !== 'object' || ArrayIsArray(call) || typeof ownValue(call, 'id') !== 'number') return null;
  const method = ownValue(call, 'method');
  const parsed = defineData(defineData(dict(), 'id', call.id), 'method', method);
  if (method === 'ready') return parsed;
  if (method === 'execute') {
    const ring = ownValue(call, 'ring');
    const inputJson = ownValue(call, 'inputJson');
    const budgetMs = ownValue(call, 'budgetMs');
    if (typeof ring !== 'number' || typeof inputJson !== 'string' || typeof budgetMs !== 'number') return null;
    defineData(parsed, 'ring', ring);
    defineData(parsed, 'inputJson', inputJson);
    return defineData(parsed, 'budgetMs', budgetMs);
  }
  if (method === 'reply') {
    const replyJson = ownValue(call, 'replyJson');
    return typeof replyJson === 'string' ? defineData(parsed, 'replyJson', replyJson) : null;
  }
  return null;
}

/** The answer line of a call: {"id","ok":true}, or {"id","ok":false,"error","step"?} for `error`. */
export function answerText(id, ok, error) {
  // the answer to every call that went well, written at once
  if (ok && typeof id === 'number') return '{"id":' + jsonText(id) + ',"ok":true}';
  const answer = defineData(dict(), 'id', id);
  if (ok) return JSONStringify(defineData(answer, 'ok', true));
  defineData(answer, 'ok', false);
  defineData(answer, 'error', errorMessageOf(error));
  if (error instanceof SetupError) defineData(answer, 'step', StringCtor(error.step));
  return JSONStringify(answer);
}
