// `zv.test`: declares and runs one test at once and records its outcome in the
// run's test results. A failing test never throws out of `zv.test`, and its
// error text is built without trusting what the script threw.
//
// A test whose function returns a thenable is recorded when that settles, and
// a callback-style test when it calls `done`; until then it is work the run
// waits for. Results come in the order their outcomes are known. When the
// run (or a batch's message) ends first, `endPendingTests` records each test
// still open as failed, and whatever it does later is ignored.

import {
  ReflectApply,
  arrayPush,
  defineData,
  getUnplanted,
  intrinsicBase,
  messageOf,
  nullProtoArray,
  PromiseCtor,
  PromisePrototypeThen,
  textOf,
} from '#primordials';
import { field } from './property-list.js';

const PromisePrototype = PromiseCtor.prototype;

export const DONE_NOT_CALLED_ERROR = 'The test did not call done() before the script ended';
export const TEST_NOT_SETTLED_ERROR = 'The promise of the test did not settle before the script ended';

function arityOf(fn) {
  try {
    return fn.length;
  } catch {
    // a Proxy may refuse to tell; such a test runs without `done`
    return 0;
  }
}

/**
 * The `then` of a value a test function returned, or undefined when it is no
 * thenable. Realm prototypes are never read, so a `then` an earlier run
 * planted on Object.prototype or Promise.prototype never receives this run's
 * callbacks: a promise of the realm settles through the captured `then`.
 */
function thenOf(value) {
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return undefined;
  const then = getUnplanted(value, 'then');
  if (typeof then === 'function') return (onFulfilled, onRejected) => ReflectApply(then, value, [onFulfilled, onRejected]);
  if (then === undefined && intrinsicBase(value) === PromisePrototype) {
    return (onFulfilled, onRejected) => PromisePrototypeThen(value, onFulfilled, onRejected);
  }
  return undefined;
}

/**
 * The test function over a list of test results {name, status "passed" |
 * "failed" | "skipped", error (failed only)}, with `skip` (name) and
 * `index` () (tests declared so far, skipped ones included).
 *
 * `runState` (optional): its `holdWork` () → settle function makes an open
 * test work the run waits for; `endPendingTests` () is installed on it.
 */
export function createTestFunction(results, runState) {
  let declared = 0;
  const holdWork = field(runState, 'holdWork');
  // Tests without their outcome yet, in declaration order.
  let open = nullProtoArray();
  const record = (name, status, error) => {
    const result = { name, status };
    if (status === 'failed') defineData(result, 'error', error);
    arrayPush(results, result);
  };
  // One open test: `settle` records its outcome once and lets the run go on.
  const openTest = (name, unsettledError) => {
    const entry = { __proto__: null, name, unsettledError, closed: false, doneCalled: false, ended: false, release: undefined };
    entry.release = typeof holdWork === 'function' ? holdWork() : undefined;
    arrayPush(open, entry);
    return entry;
  };
  const close = (entry) => {
    if (entry.closed) return false;
    entry.closed = true;
    if (typeof entry.release === 'function') entry.release();
    return true;
  };
  const settle = (entry, status, error) => {
    if (close(entry)) record(entry.name, status, error);
  };

  function test(name, fn) {
    declared++;
    const text = textOf(name);
    if (typeof fn !== 'function') {
      record(text, 'passed');
      return;
    }
    if (arityOf(fn) >= 1) {
      runWithDone(text, fn);
      return;
    }
    let returned;
    try {
      returned = ReflectApply(fn, undefined, []);
    } catch (error) {
      record(text, 'failed', messageOf(error));
      return;
    }
    let then;
    try {
      then = thenOf(returned);
    } catch (error) {
      record(text, 'failed', messageOf(error));
      return;
    }
    if (then === undefined) {
      record(text, 'passed');
      return;
    }
    const entry = openTest(text, TEST_NOT_SETTLED_ERROR);
    try {
      then(() => settle(entry, 'passed'), (error) => settle(entry, 'failed', messageOf(error)));
    } catch (error) {
      settle(entry, 'failed', messageOf(error));
    }
  }

  // Every call of `done` records one result; the first ends the wait. A
  // throw, or a rejection of what the function returned before `done` was
  // called, records the failure and makes every later `done` do nothing.
  function runWithDone(text, fn) {
    const entry = openTest(text, DONE_NOT_CALLED_ERROR);
    const done = (error) => {
      if (entry.ended || (entry.closed && !entry.doneCalled)) return;
      entry.doneCalled = true;
      close(entry);
      if (error) record(text, 'failed', messageOf(error));
      else record(text, 'passed');
    };
    const fail = (error) => settle(entry, 'failed', messageOf(error));
    let returned;
    try {
      returned = ReflectApply(fn, undefined, [done]);
    } catch (error) {
      fail(error);
      return;
    }
    try {
      const then = thenOf(returned);
      if (then !== undefined) then(() => {}, fail);
    } catch (error) {
      fail(error);
    }
  }

  /** Records every test still open as failed; what they do later is ignored. */
  const endPendingTests = () => {
    const ending = open;
    open = nullProtoArray();
    for (let i = 0; i < ending.length; i++) {
      settle(ending[i], 'failed', ending[i].unsettledError);
      ending[i].ended = true;
    }
  };

  defineData(test, 'skip', (name) => {
    declared++;
    record(textOf(name), 'skipped');
  });
  defineData(test, 'index', () => declared);
  if (runState !== null && typeof runState === 'object') defineData(runState, 'endPendingTests', endPendingTests);
  return test;
}
