// `zv.execution`: the directive for the next request, the request's place in
// its collection, skipping it, and running another saved request.

import {
  ArrayIsArray,
  ErrorCtor,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectKeys,
  PromisePrototypeThen,
  PromiseResolve,
  arrayCopy,
  arrayPush,
  defineData,
  dict,
  getUnplanted,
  rejected,
} from '#primordials';
import { field } from '../common/property-list.js';
import { cookieInitOfSnapshot } from '../cookies/cookie.js';
import { ReziredResponse } from '../response/response.js';

export const MAX_RUN_REQUEST_CALLS = 10;

export class RunRequestFailure extends ErrorCtor {
  constructor(message, reason) {
    super(message);
    defineData(this, 'kind', 'run-request-failure');
    defineData(this, 'reason', reason);
  }
}

/** Gives an error class its `name` on the prototype, so a replaced Error.prototype.name never shows, and freezes it. */
export function nameErrorClass(ErrorClass, name) {
  ObjectDefineProperty(ErrorClass.prototype, 'name', {
    __proto__: null,
    value: name,
    writable: true,
    enumerable: false,
    configurable: true,
  });
  ObjectFreeze(ErrorClass.prototype);
  ObjectFreeze(ErrorClass);
}
nameErrorClass(RunRequestFailure, 'RunRequestFailure');

export { rejected };

/**
 * A `ReziredResponse` from a received response's parts; `headers` and the
 * cookie snapshots are host data, read by own keys only.
 */
export function reziredResponseOf(parts) {
  const header = [];
  const headers = field(parts, 'headers');
  if (headers !== null && typeof headers === 'object') {
    const names = ObjectKeys(headers);
    for (let i = 0; i < names.length; i++) arrayPush(header, { key: names[i], value: headers[names[i]] });
  }
  return new ReziredResponse({
    code: field(parts, 'code'),
    reason: field(parts, 'reason'),
    header,
    body: field(parts, 'body'),
    responseTime: field(parts, 'responseTime'),
    cookie: cookieInitsOf(field(parts, 'cookies')),
  }, { headerNames: 'lower-case' });
}

/** Cookie definitions for a cookie list from host cookie snapshots (none when not a list). */
export function cookieInitsOf(snapshots) {
  const inits = [];
  if (!ArrayIsArray(snapshots)) return inits;
  for (let i = 0; i < snapshots.length; i++) arrayPush(inits, cookieInitOfSnapshot(snapshots[i], 'list'));
  return inits;
}

/** The response object of a runRequest answer's `response`. */
export function rehydrate(response) {
  return reziredResponseOf({
    code: field(response, 'code'),
    reason: field(response, 'status'),
    headers: field(response, 'headers'),
    body: field(response, 'responseBody'),
    responseTime: field(response, 'responseTime'),
    cookies: field(response, 'cookies'),
  });
}

/** The frozen copy of the context's location names, with `current` the last one. */
export function createLocation(names) {
  const list = ArrayIsArray(names) ? arrayCopy(names) : [];
  defineData(list, 'current', list.length > 0 ? list[list.length - 1] : undefined);
  return ObjectFreeze(list);
}

function answerOutcome(answer) {
  const kind = field(answer, 'kind');
  if (kind === 'failed') {
    const error = field(answer, 'error');
    throw new RunRequestFailure(field(error, 'message'), field(error, 'kind'));
  }
  if (kind === 'skipped') return null;
  return rehydrate(field(answer, 'response'));
}

/** The `runRequest` function of one run, with its own call counter. */
export function createRunRequest(runRequestFn) {
  let calls = 0;
  return function runRequest(requestId, options) {
    if (typeof requestId !== 'string' || requestId === '') {
      return rejected(new RunRequestFailure('zv.execution.runRequest: a non-empty requestId is required.', 'invalid_argument'));
    }
    calls++;
    if (calls > MAX_RUN_REQUEST_CALLS) {
      return rejected(new RunRequestFailure('zv.execution.runRequest: exceeded the 10-call limit per script.', 'cap_exceeded'));
    }
    let asked;
    try {
      const descriptor = defineData(dict(), 'requestId', requestId);
      // a `variables` planted on a shared prototype is never read
      const variables = options === null || (typeof options !== 'object' && typeof options !== 'function') ? undefined
        : getUnplanted(options, 'variables');
      if (variables) defineData(descriptor, 'variableOverrides', variables);
      defineData(descriptor, 'depth', 0);
      asked = PromiseResolve(runRequestFn(descriptor));
    } catch (error) {
      return rejected(error);
    }
    return PromisePrototypeThen(asked, answerOutcome);
  };
}

/**
 * The frozen `zv.execution` of one run. `collector` has a readable and
 * writable `directive` and a readable `onSkip`; `runRequestFn` is the
 * runner's sender (descriptor → promise of the answer), optional.
 */
export function createExecutionNamespace(collector, phase, location, runRequestFn, skipRequest) {
  const execution = {};
  defineData(execution, 'setNextRequest', function setNextRequest(target) {
    collector.directive = { kind: 'set-next-request', target };
  });
  defineData(execution, 'location', createLocation(location));
  defineData(execution, 'skipRequest', skipRequest);
  if (typeof runRequestFn === 'function') defineData(execution, 'runRequest', createRunRequest(runRequestFn));
  return ObjectFreeze(execution);
}
