import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scriptErrorOf } from '../../../js/guest/failures.js';
import {
  installFailureOf, isDeniedName, isPackageAllowedByPolicy, orgRequiresSafeMode, policyOf, versionPermits,
} from '../../../js/packages/gate.js';
import { safeModeImportRefusals } from '../../../js/packages/node-modules.js';
import { CustomPackageError, PackageError, refusalOf } from '../../../js/packages/package-errors.js';
import { gateOf } from './packages-fakes.mjs';

test('one approved version admits a requested one', () => {
  const cases = [
    // approved, requested, permits
    [undefined, undefined, true],
    [undefined, '9.9.9', true],
    ['*', undefined, true],
    ['*', '0.0.1', true],
    ['1.*', '1.3.0', true],
    ['1.*', '1', true],
    ['1.*', '2.0.0', false],
    ['1.*', '10.0.0', false],
    ['1.*', undefined, false],
    ['1.2.*', '1.2.9', true],
    ['1.2.*', '1.3.0', false],
    ['1.2.*', '1', false],
    ['1.2.3', '1.2.3', true],
    ['1.2.3', '1.2.4', false],
    ['1.2.3', undefined, false],
    ['1.*.3', '1.5.3', false],
  ];
  for (const [approved, requested, permits] of cases) {
    assert.equal(versionPermits(approved, requested), permits, `${approved} admits ${requested}`);
  }
});

test('the organisation policy over store packages', () => {
  const policies = {
    allowAll: { choice: 'allow_all', entries: [] },
    deny: { choice: 'deny', entries: ['pad-lib'] },
    padLibOne: { choice: 'approved_only', entries: ['pad-lib@1.*'] },
    padLibAny: { choice: 'approved_only', entries: ['pad-lib'] },
    scoped: { choice: 'approved_only', entries: ['@acme/util@2.1.0', '@acme/util@3.*', 'other@*'] },
    noEntries: { choice: 'approved_only' },
    badEntries: { choice: 'approved_only', entries: [7, null, 'pad-lib@1.0.0'] },
    protoName: { choice: 'approved_only', entries: ['__proto__@1.0.0'] },
  };
  const cases = [
    ['allowAll', 'anything', undefined, true],
    ['deny', 'pad-lib', '1.0.0', false],
    ['padLibOne', 'pad-lib', '1.3.0', true],
    ['padLibOne', 'pad-lib', '2.0.0', false],
    ['padLibOne', 'pad-lib', undefined, false],
    ['padLibOne', 'other', '1.0.0', false],
    ['padLibAny', 'pad-lib', '2.0.0', true],
    ['padLibAny', 'pad-lib', undefined, true],
    ['scoped', '@acme/util', '2.1.0', true],
    ['scoped', '@acme/util', '3.4.5', true],
    ['scoped', '@acme/util', '2.2.0', false],
    ['scoped', 'other', undefined, true],
    ['noEntries', 'pad-lib', '1.0.0', false],
    ['badEntries', 'pad-lib', '1.0.0', true],
    ['protoName', '__proto__', '1.0.0', true],
    ['protoName', 'toString', '1.0.0', false],
  ];
  const parsed = Object.fromEntries(Object.entries(policies).map(([k, v]) => [k, gateOf(v)]));
  for (const [policy, name, version, allowed] of cases) {
    // Twice: the second answer comes from the policy's index.
    for (let i = 0; i < 2; i++) {
      assert.equal(isPackageAllowedByPolicy(parsed[policy], name, version), allowed, `${policy}: ${name}@${version}`);
    }
  }
  assert.equal(isPackageAllowedByPolicy(undefined, 'pad-lib', '1.0.0'), false, 'a missing policy approves nothing');
});

test('the gate is read by its own keys, and a missing gate restricts nothing', () => {
  const gate = gateOf({ deniedNames: ['lodash', '__proto__'], policy: { choice: 'deny' }, installFailure: 'timed-out', safeModeRequiredByOrg: true });
  assert.equal(isDeniedName(gate, 'lodash'), true);
  assert.equal(isDeniedName(gate, '__proto__'), true);
  assert.equal(isDeniedName(gate, 'Lodash'), false);
  assert.equal(installFailureOf(gate), 'timed-out');
  assert.equal(orgRequiresSafeMode(gate), true);
  assert.equal(isPackageAllowedByPolicy(policyOf(gate), 'x', '1.0.0'), false);

  const truthyNote = gateOf({ deniedNames: [], policy: { choice: 'allow_all' }, safeModeRequiredByOrg: 'true' });
  assert.equal(orgRequiresSafeMode(truthyNote), false);
  assert.equal(installFailureOf(gateOf({ installFailure: 5 })), undefined);

  assert.equal(isDeniedName(undefined, 'lodash'), false);
  assert.equal(isPackageAllowedByPolicy(policyOf(undefined), 'x', undefined), true);
  assert.equal(installFailureOf(undefined), undefined);
  assert.equal(orgRequiresSafeMode(undefined), false);

  // What a script plants on the realm's prototypes is no part of the gate.
  Object.prototype.deniedNames = ['left-pad'];
  Object.prototype.policy = { choice: 'allow_all' };
  try {
    const bare = gateOf({});
    assert.equal(isDeniedName(bare, 'left-pad'), false);
    assert.equal(isPackageAllowedByPolicy(policyOf(bare), 'left-pad', undefined), false);
  } finally {
    delete Object.prototype.deniedNames;
    delete Object.prototype.policy;
  }
});

const SAFE_TAIL = ' \u2014 it is not supported in Safe mode. It runs only in Developer mode.';
const ORG_NOTE = ' Your organization requires Safe mode, so Developer mode is not available to you.';

test('safe-mode refusals of node: imports', () => {
  const builtinModules = ['fs', 'os', 'events', 'node:test', 'child_process', 'path', 'timers/promises', 'zlib', 'node:sqlite'];
  const expected = (note) => ({
    'node:fs': `Package 'fs' cannot be used in Safe mode${SAFE_TAIL}${note}`,
    'node:os': `Package 'os' cannot be used in Safe mode${SAFE_TAIL}${note}`,
    'node:test': `Package 'test' cannot be used in Safe mode${SAFE_TAIL}${note}`,
    'node:child_process': `Package 'child_process' cannot be used in Safe mode${SAFE_TAIL}${note}`,
    'node:timers/promises': `Package 'timers/promises' cannot be used in Safe mode${SAFE_TAIL}${note}`,
    'node:sqlite': `Package 'sqlite' cannot be used in Safe mode${SAFE_TAIL}${note}`,
  });
  const plain = gateOf({ deniedNames: [], policy: { choice: 'allow_all' } });
  const org = gateOf({ deniedNames: [], policy: { choice: 'allow_all' }, safeModeRequiredByOrg: true });
  const refusals = safeModeImportRefusals(builtinModules, plain);
  assert.equal(Object.getPrototypeOf(refusals), null);
  assert.deepEqual({ ...refusals }, expected(''));
  assert.deepEqual({ ...safeModeImportRefusals(builtinModules, org) }, expected(ORG_NOTE));
  assert.deepEqual({ ...safeModeImportRefusals(['events', 'node:path'], plain) }, {});
});

test('package errors carry their details to the result', () => {
  const cause = new Error('inner');
  const error = new PackageError('Package \'x\' not found.', 'not_found', 'x', { cause });
  assert.ok(error instanceof Error);
  assert.equal(error.name, 'PackageError');
  assert.equal(error.cause, cause);
  assert.equal(String(error), "PackageError: Package 'x' not found.");
  assert.deepEqual({ ...error.details }, { kind: 'script_package_unsupported', reason: 'not_found', packageId: 'x' });
  assert.ok(Object.isFrozen(error.details));
  assert.equal('cause' in new PackageError('m', 'other', 'y'), false);

  const failure = scriptErrorOf(error, 'require("x")', 'pre-request-script.js');
  assert.equal(failure.error, "Package 'x' not found.");
  assert.deepEqual({ ...failure.errorDetails }, { kind: 'script_package_unsupported', reason: 'not_found', packageId: 'x' });

  // A package rewriting a caught error's details does not change its refusal.
  error.details = { kind: 'script_package_unsupported', reason: 'other', packageId: 'y' };
  assert.deepEqual({ ...refusalOf(error) }, { reason: 'not_found', packageId: 'x' });
  assert.equal(refusalOf({ details: error.details }), undefined);

  const cases = [
    [new Error('boom'), "Error in package 'p': boom"],
    [new TypeError('bad'), "Error in package 'p': TypeError: bad"],
    ['text', "Error in package 'p': text"],
    [Object.create(null), "Error in package 'p': [object Object]"],
  ];
  for (const [thrown, message] of cases) {
    const custom = new CustomPackageError('p', { cause: thrown });
    assert.equal(custom.name, 'CustomPackageError');
    assert.equal(custom.message, message);
    assert.equal(custom.cause, thrown);
  }
});

test('package errors are made without reaching what a script planted on Object.prototype', () => {
  const touched = [];
  for (const name of ['details', 'cause', 'name']) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() { touched.push(`get ${name}`); return 'planted'; },
      set() { touched.push(`set ${name}`); },
    });
  }
  try {
    const error = new PackageError('m', 'blacklisted', 'x');
    assert.equal(Object.hasOwn(error, 'cause'), false);
    assert.equal(error.details.reason, 'blacklisted');
    assert.equal(new CustomPackageError('p', { cause: new Error('e') }).message, "Error in package 'p': e");
  } finally {
    for (const name of ['details', 'cause', 'name']) delete Object.prototype[name];
  }
  assert.deepEqual(touched, []);
});
