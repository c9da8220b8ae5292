// Script results and on-message batch results, with their keys in the order
// the host reads them. Every object and list of a result has no prototype,
// so nothing a script planted on Object.prototype runs while the result
// settles a promise or is written as JSON.
//
//   buildScriptResult({mutationDiff, testResults, requestMutations,
//     executionDirective, visualizerOutput, failure}) -> script result
//   timeoutFailure() -> the failure of a script that ran past its budget
//   buildCompileFailureResult(failure) -> the result of a batch whose script
//     does not compile
//   createBatchOutcome() -> {testResults, requestMutations, messageErrors,
//     messagesCompleted}, the batch's working record
//   stampMessageIndex(testResult, index) -> the test result with "messageIndex"
//   messageErrorOf(messageIndex, failure) -> a message error of a batch
//   buildBatchResult(outcome, mutationDiff) -> batch result
//
// A failure is a failure record {error, errorOrigin, errorDetails?,
// errorLocation?} as the error locations build it from a thrown value. The
// builders run when a run ends and never throw on what they are given.

import { ArrayIsArray, ReflectDeleteProperty, arrayPush, defineData, dict, nullProtoArray, ownValue } from '#primordials';
import { toRequestMutationDiff } from '../api/request/request-mutations.js';
import { copyData, copyList, isRecord } from '../base/plain-data.js';

export const ASYNC_TIMEOUT_ERROR = 'The script timed out before its asynchronous work finished';

const FAILURE_KEYS = ['error', 'errorOrigin', 'errorDetails', 'errorLocation'];

function scriptOrigin() {
  const origin = dict();
  defineData(origin, 'by', 'script');
  return origin;
}

export function timeoutFailure() {
  const failure = dict();
  defineData(failure, 'error', ASYNC_TIMEOUT_ERROR);
  defineData(failure, 'errorOrigin', scriptOrigin());
  return failure;
}

// What other modules or a script made may be ordinary objects, or worse; a
// value that cannot even be copied is left out rather than failing the run.
function attempt(fn, value) {
  try {
    return fn(value);
  } catch {
    return undefined;
  }
}

const safeCopy = (value) => attempt(copyData, value);

// The result's first three keys: the diff, no log lines (they travel as log
// records) and the test results.
function resultHead(mutationDiff, testResults) {
  const diff = safeCopy(mutationDiff);
  const result = dict();
  defineData(result, 'mutationDiff', isRecord(diff) ? diff : dict());
  defineData(result, 'logs', nullProtoArray());
  defineData(result, 'testResults', testResults);
  return result;
}

function copyTestResults(list) {
  const out = nullProtoArray();
  if (!ArrayIsArray(list)) return out;
  for (let i = 0; i < list.length; i++) arrayPush(out, safeCopy(list[i]));
  return out;
}

// The request mutation diff, present only when the operations make one.
function addRequestMutationDiff(result, requestMutations) {
  const diff = safeCopy(attempt(toRequestMutationDiff, requestMutations));
  if (diff !== undefined) defineData(result, 'requestMutationDiff', diff);
}

function addFailure(result, failure) {
  for (let i = 0; i < FAILURE_KEYS.length; i++) {
    const value = safeCopy(ownValue(failure, FAILURE_KEYS[i]));
    if (value !== undefined) defineData(result, FAILURE_KEYS[i], value);
  }
}

export function buildScriptResult(parts) {
  const result = resultHead(ownValue(parts, 'mutationDiff'), copyTestResults(ownValue(parts, 'testResults')));
  addRequestMutationDiff(result, ownValue(parts, 'requestMutations'));
  const directive = safeCopy(ownValue(parts, 'executionDirective'));
  if (directive !== undefined) defineData(result, 'executionDirective', directive);
  const visualizer = safeCopy(ownValue(parts, 'visualizerOutput'));
  if (visualizer !== undefined) defineData(result, 'visualizerOutput', visualizer);
  addFailure(result, ownValue(parts, 'failure'));
  return result;
}

export function buildCompileFailureResult(failure) {
  const result = resultHead(dict(), nullProtoArray());
  addFailure(result, failure);
  return result;
}

export function createBatchOutcome() {
  const outcome = dict();
  defineData(outcome, 'testResults', nullProtoArray());
  defineData(outcome, 'requestMutations', nullProtoArray());
  defineData(outcome, 'messageErrors', nullProtoArray());
  defineData(outcome, 'messagesCompleted', 0);
  return outcome;
}

export function stampMessageIndex(testResult, index) {
  const copy = safeCopy(testResult);
  const stamped = isRecord(copy) ? copy : dict();
  // added at the end, also over a key of that name
  ReflectDeleteProperty(stamped, 'messageIndex');
  defineData(stamped, 'messageIndex', index);
  return stamped;
}

export function messageErrorOf(messageIndex, failure) {
  const entry = dict();
  defineData(entry, 'messageIndex', messageIndex);
  defineData(entry, 'error', safeCopy(ownValue(failure, 'error')));
  const location = safeCopy(ownValue(failure, 'errorLocation'));
  if (location !== undefined) defineData(entry, 'errorLocation', location);
  return entry;
}

export function buildBatchResult(outcome, mutationDiff) {
  const result = resultHead(mutationDiff, copyList(ownValue(outcome, 'testResults')));
  addRequestMutationDiff(result, ownValue(outcome, 'requestMutations'));
  const errors = ownValue(outcome, 'messageErrors');
  if (ArrayIsArray(errors) && errors.length > 0) defineData(result, 'messageErrors', copyList(errors));
  const completed = ownValue(outcome, 'messagesCompleted');
  defineData(result, 'messagesCompleted', typeof completed === 'number' ? completed : 0);
  return result;
}
