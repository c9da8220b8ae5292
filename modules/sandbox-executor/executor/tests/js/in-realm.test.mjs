// The scripting API's and the guest's tests, run again inside a real session realm (booted
// from the realm test snapshot of the build), where the modules will run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { realmTestFiles, runTestFileInRealm } from './realm-harness.mjs';

// Tests that fail in the realm because of the realm, not of the API modules:
// its web APIs call built-ins as they are when they run, so a script that
// replaced one changes them. Each is reported as a todo until the realm is fixed.
const REALM_GAPS = {};

// Every file starts at once; each test below waits for its own file.
const runs = new Map(realmTestFiles().map((name) => {
  const run = runTestFileInRealm(name).catch((error) => ({ failed: error }));
  return [name, run];
}));

for (const [name, run] of runs) {
  test(`${name} in the session realm`, async (t) => {
    const result = await run;
    if (result.failed) throw result.failed;
    assert.equal(result.outcome, 'settled', `${name} did not finish in the realm: ${result.error}\n${result.stderr}`);
    assert.ok(result.results.length > 0, `${name} queued no test in the realm`);
    const gaps = REALM_GAPS[name] ?? {};
    for (const { name: testName, ok, error } of result.results) {
      const todo = Object.hasOwn(gaps, testName) ? gaps[testName] : undefined;
      await t.test(testName, { todo }, () => {
        if (!ok) throw new Error(error);
        if (todo) t.diagnostic(`"${testName}" now passes in the realm: drop it from REALM_GAPS`);
      });
    }
    for (const gap of Object.keys(gaps)) {
      assert.ok(result.results.some((r) => r.name === gap), `REALM_GAPS names "${gap}", which ${name} no longer has`);
    }
  });
}
