// `zv.test`: declares and runs one test at once and records its outcome in the
// run's test results. A failing test never throws out of `zv.test`, and its
// error text is built without trusting what the script threw.

import { ReflectApply, arrayPush, defineData, messageOf, textOf } from '#primordials';

function arityOf(fn) {
  try {
    return fn.length;
  } catch {
    // a Proxy may refuse to tell; such a test runs without `done`
    return 0;
  }
}

/**
 * The test function over a list of test results {name, status "passed" |
 * "failed" | "skipped", error (failed only)}, with `skip` (name) and
 * `index` () (tests declared so far, skipped ones included).
 */
export function createTestFunction(results) {
  let declared = 0;
  const record = (name, status, error) => {
    const result = { name, status };
    if (status === 'failed') defineData(result, 'error', error);
    arrayPush(results, result);
  };

  function test(name, fn) {
    declared++;
    const text = textOf(name);
    if (typeof fn !== 'function') {
      record(text, 'passed');
      return;
    }
    if (arityOf(fn) >= 1) {
      let threw = false;
      const done = (error) => {
        if (threw) return;
        if (error) record(text, 'failed', messageOf(error));
        else record(text, 'passed');
      };
      try {
        ReflectApply(fn, undefined, [done]);
      } catch (error) {
        threw = true;
        record(text, 'failed', messageOf(error));
      }
      return;
    }
    try {
      ReflectApply(fn, undefined, []);
    } catch (error) {
      record(text, 'failed', messageOf(error));
      return;
    }
    record(text, 'passed');
  }

  defineData(test, 'skip', (name) => {
    declared++;
    record(textOf(name), 'skipped');
  });
  defineData(test, 'index', () => declared);
  return test;
}
