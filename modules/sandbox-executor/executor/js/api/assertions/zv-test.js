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
  errorMessageOf,
  nullProtoArray,
  PromiseCtor,
  PromisePrototypeThen,
  textOf,
} from '#primordials';
import { field } from '../common/property-list.js';
import { GivenReceiver } from '../common/member-table.js';
import { makerFromText } from '../../base/function-makers.js';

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
// The tests of one run: what `zv.test` and its members call. Made once for
// the session, the methods cost a run nothing to make.
class TestBook {
  #results;
  #holdWork;
  #declared = 0;
  // Tests without their outcome yet, in declaration order.
  #open = nullProtoArray();

  constructor(results, holdWork) {
    this.#results = results;
    this.#holdWork = holdWork;
  }

  declared() {
    return this.#declared;
  }

  record(name, status, error) {
    const result = { name, status };
    if (status === 'failed') defineData(result, 'error', error);
    arrayPush(this.#results, result);
  }

  skip(name) {
    this.#declared++;
    this.record(textOf(name), 'skipped');
  }

  // One open test: `settle` records its outcome once and lets the run go on.
  #openTest(name, unsettledError) {
    const entry = { __proto__: null, name, unsettledError, closed: false, doneCalled: false, ended: false, release: undefined };
    const holdWork = this.#holdWork;
    entry.release = typeof holdWork === 'function' ? holdWork() : undefined;
    arrayPush(this.#open, entry);
    return entry;
  }

  #close(entry) {
    if (entry.closed) return false;
    entry.closed = true;
    if (typeof entry.release === 'function') entry.release();
    return true;
  }

  #settle(entry, status, error) {
    if (this.#close(entry)) this.record(entry.name, status, error);
  }

  run(name, fn) {
    this.#declared++;
    const text = textOf(name);
    if (typeof fn !== 'function') {
      this.record(text, 'passed');
      return;
    }
    if (arityOf(fn) >= 1) {
      this.#runWithDone(text, fn);
      return;
    }
    let returned;
    try {
      returned = ReflectApply(fn, undefined, []);
    } catch (error) {
      this.record(text, 'failed', errorMessageOf(error));
      return;
    }
    let then;
    try {
      then = thenOf(returned);
    } catch (error) {
      this.record(text, 'failed', errorMessageOf(error));
      return;
    }
    if (then === undefined) {
      this.record(text, 'passed');
      return;
    }
    const entry = this.#openTest(text, TEST_NOT_SETTLED_ERROR);
    try {
      then(() => this.#settle(entry, 'passed'), (error) => this.#settle(entry, 'failed', errorMessageOf(error)));
    } catch (error) {
      this.#settle(entry, 'failed', errorMessageOf(error));
    }
  }

  // Every call of `done` records one result; the first ends the wait. A
  // throw, or a rejection of what the function returned before `done` was
  // called, records the failure and makes every later `done` do nothing.
  #runWithDone(text, fn) {
    const entry = this.#openTest(text, DONE_NOT_CALLED_ERROR);
    const done = (error) => {
      if (entry.ended || (entry.closed && !entry.doneCalled)) return;
      entry.doneCalled = true;
      this.#close(entry);
      if (error) this.record(text, 'failed', errorMessageOf(error));
      else this.record(text, 'passed');
    };
    let returned;
    try {
      returned = ReflectApply(fn, undefined, [done]);
    } catch (error) {
      this.#settle(entry, 'failed', errorMessageOf(error));
      return;
    }
    try {
      const then = thenOf(returned);
      if (then !== undefined) then(() => {}, (error) => this.#settle(entry, 'failed', errorMessageOf(error)));
    } catch (error) {
      this.#settle(entry, 'failed', errorMessageOf(error));
    }
  }

  /** Records every test still open as failed; what they do later is ignored. */
  endPendingTests() {
    const ending = this.#open;
    this.#open = nullProtoArray();
    for (let i = 0; i < ending.length; i++) {
      this.#settle(ending[i], 'failed', ending[i].unsettledError);
      ending[i].ended = true;
    }
  }
}

// The test function of a run over its book. `skip` and `index` are fields,
// defined as defineData would, and keep the empty names they have as
// arguments.
const makeTestFunction = makerFromText(`(function (GivenReceiver) {
  "use strict";
  class BookCarrier extends GivenReceiver {
    #book;
    constructor(test, book) {
      super(test);
      this.#book = book;
    }
    static bookOf(test) {
      return test.#book;
    }
  }
  class TestMembers extends BookCarrier {
    constructor(test, book) {
      super(test, book);
    }
    skip = (0, (name) => {
      BookCarrier.bookOf(this).skip(name);
    });
    index = (0, () => BookCarrier.bookOf(this).declared());
  }
  return function (book) {
    function test(name, fn) {
      book.run(name, fn);
    }
    return new TestMembers(test, book);
  };
})`, [GivenReceiver]);

/**
 * The test function over a list of test results {name, status "passed" |
 * "failed" | "skipped", error (failed only)}, with `skip` (name) and
 * `index` () (tests declared so far, skipped ones included).
 *
 * `runState` (optional): its `holdWork` () → settle function makes an open
 * test work the run waits for; `endPendingTests` () is installed on it.
 */
export function createTestFunction(results, runState) {
  const book = new TestBook(results, field(runState, 'holdWork'));
  if (runState !== null && typeof runState === 'object') defineData(runState, 'endPendingTests', () => book.endPendingTests());
  return makeTestFunction(book);
}
