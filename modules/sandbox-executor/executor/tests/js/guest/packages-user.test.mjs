import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseHostJson } from '#primordials';
import { createScriptRequire } from '../../../js/packages/script-require.js';
import { PACKAGE_HIDDEN_NAMES, PACKAGE_PARAMETERS } from '../../../js/packages/user-packages.js';
import { OPEN_GATE, fakeFolder, gateOf, isNodeModule, outcomeOf, refusal, scriptGlobals } from './packages-fakes.mjs';
import { DEVELOPER_POLICY, SAFE_POLICY } from '../../../js/guest/run-policy.js';

const GATE = { deniedNames: ['lodash', 'mine'], policy: { choice: 'allow_all' } };

/** A run's require over user packages (an object or JSON text) as the host sends them; `log` collects console.log calls. */
function runRequire(packages, { evaluate, gate = GATE } = {}) {
  const log = [];
  const globals = scriptGlobals({ console: { log: (...args) => log.push(args.join(' ')) } });
  const { folder } = fakeFolder({ 'left-pad': () => 'store left-pad' });
  const userPackages = parseHostJson(typeof packages === 'string' ? packages : JSON.stringify(packages));
  const require = createScriptRequire(folder, isNodeModule, SAFE_POLICY, 0, gateOf(gate), userPackages, globals, evaluate);
  return { require, log, globals };
}

test('a user package is evaluated once per run with the run\'s globals', () => {
  const packages = {
    mine: 'console.log("mine runs"); module.exports = { answer: 42, pad: require("left-pad") };',
    viaExports: 'exports.kind = "exports"; exports.same = module.exports === exports;',
    globals: 'module.exports = { zv, console, fetch, setTimeout, clearTimeout, setInterval, clearInterval, setImmediate, clearImmediate, require, id: module.id };',
  };
  const { require, log, globals } = runRequire(packages);
  const mine = require('mine.js');
  assert.deepEqual(mine, { answer: 42, pad: 'store left-pad' }, 'the deny list and the policy do not apply to user packages');
  assert.equal(require('mine.js'), mine);
  assert.deepEqual(log, ['mine runs']);
  assert.deepEqual({ ...require('viaExports.js') }, { kind: 'exports', same: true });

  const seen = require('globals.js');
  for (const name of ['zv', 'console', 'fetch', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'setImmediate', 'clearImmediate']) {
    assert.equal(seen[name], globals[name], name);
  }
  assert.equal(seen.require, require, 'the package gets this run\'s require');
  assert.equal(seen.id, 'globals');

  // Another run evaluates it again.
  const other = runRequire(packages);
  assert.notEqual(other.require('mine.js'), mine);
  assert.deepEqual(other.log, ['mine runs']);
});

test('a user package sees none of the legacy globals', () => {
  const names = ['tv4', 'cheerio', 'rezired', '_', 'CryptoJS', 'xml2Json', 'responseBody', 'velkin'];
  const planted = names.filter((name) => !Object.hasOwn(globalThis, name));
  for (const name of planted) globalThis[name] = `global ${name}`;
  try {
    const source = `module.exports = [${names.map((name) => `typeof ${name}`).join(', ')}];`;
    const { require } = runRequire({ hidden: source });
    assert.deepEqual(require('hidden.js'), names.map(() => 'undefined'));
  } finally {
    for (const name of planted) delete globalThis[name];
  }
  assert.equal(PACKAGE_HIDDEN_NAMES.length, 19);
  assert.equal(PACKAGE_PARAMETERS.split(', ').length, 31);
  assert.equal(PACKAGE_PARAMETERS.slice(0, 33), 'module, exports, require, zv, con');
});

test('cyclic requires see partial exports', () => {
  const { require } = runRequire({
    self: 'exports.before = 1; exports.self = require("self.js"); exports.after = 2;',
    a: 'exports.fromA = "a"; const b = require("b.js"); exports.bSawA = b.sawA;',
    b: 'const a = require("a.js"); exports.sawA = Object.keys(a).join(",");',
  });
  const self = require('self.js');
  assert.equal(self.self, self);
  assert.deepEqual(Object.keys(self), ['before', 'self', 'after']);
  assert.equal(require('a.js').bSawA, 'fromA');
});

test('failures inside a user package', () => {
  const packages = {
    throws: 'exports.partial = true; throw new Error("boom");',
    typeError: 'null.x;',
    throwsText: 'throw "plain text";',
    syntax: 'exports.x = ;',
    denied: 'exports.early = 1; require("lodash");',
    deniedDeep: 'require("denied.js");',
    missingDep: 'require("gone.js");',
    outer: 'require("throws.js");',
    breaksOut: '}; }); (function () { return function () {',
  };
  const cases = [
    ['throws.js', { error: { name: 'CustomPackageError', message: "Error in package 'throws': boom", details: undefined } }],
    ['typeError.js', { error: { name: 'CustomPackageError', message: "Error in package 'typeError': TypeError: Cannot read properties of null (reading 'x')", details: undefined } }],
    ['throwsText.js', { error: { name: 'CustomPackageError', message: "Error in package 'throwsText': plain text", details: undefined } }],
    ['denied.js', refusal('blacklisted', 'lodash', "Error in package 'denied': Package 'lodash' is not allowed.")],
    ['deniedDeep.js', refusal('blacklisted', 'lodash', "Error in package 'deniedDeep': Error in package 'denied': Package 'lodash' is not allowed.")],
    ['missingDep.js', refusal('not_found', 'gone.js', "Error in package 'missingDep': Cannot find package 'gone'")],
    ['outer.js', { error: { name: 'CustomPackageError', message: "Error in package 'outer': Error in package 'throws': boom", details: undefined } }],
    ['nothing.js', refusal('not_found', 'nothing.js', "Cannot find package 'nothing'")],
    ['toString.js', refusal('not_found', 'toString.js', "Cannot find package 'toString'")],
  ];
  for (const [id, expected] of cases) {
    const { require } = runRequire(packages);
    assert.deepEqual(outcomeOf(() => require(id)), expected, id);
  }

  const { require } = runRequire(packages);
  const syntax = outcomeOf(() => require('syntax.js')).error;
  assert.equal(syntax.name, 'CustomPackageError');
  assert.match(syntax.message, /^Error in package 'syntax': SyntaxError: /);

  // The failed module stays remembered with what it exported so far.
  let first;
  try {
    require('throws.js');
  } catch (error) {
    first = error;
  }
  assert.equal(first.cause.message, 'boom');
  assert.deepEqual({ ...require('throws.js') }, { partial: true });
  assert.throws(() => require('denied.js'), (error) => error.cause.details.reason === 'blacklisted');
  assert.equal(require('denied.js').early, 1);
});

test('a source that is not a text, and names that are keys of Object.prototype', () => {
  const { require } = runRequire('{"number": 5, "__proto__": "module.exports = \\"own __proto__\\";"}');
  assert.deepEqual(outcomeOf(() => require('number.js')), refusal('not_found', 'number.js', "Cannot find package 'number'"));
  assert.equal(require('__proto__.js'), 'own __proto__');
  assert.deepEqual(outcomeOf(() => require('hasOwnProperty.js')),
    refusal('not_found', 'hasOwnProperty.js', "Cannot find package 'hasOwnProperty'"));
});

test('a wrapper that does not give functions', () => {
  const cases = [
    ['the evaluation gives no function', () => 42],
    ['the factory gives no function', () => () => 'text'],
  ];
  for (const [label, evaluate] of cases) {
    const { require } = runRequire({ p: 'module.exports = 1;' }, { evaluate });
    assert.deepEqual(outcomeOf(() => require('p.js')),
      { error: { name: 'Error', message: 'The package could not be wrapped', details: undefined } }, label);
  }
  // The wrapper is evaluated as one expression text.
  let text;
  const { require } = runRequire({ p: 'module.exports = 1;' }, { evaluate: (t) => { text = t; return (0, eval)(t); } });
  assert.equal(require('p.js'), 1);
  assert.equal(text, `(function (${PACKAGE_PARAMETERS}) { return function () {\nmodule.exports = 1;\n}; })`);
});

test('a package that deleted module.exports gives nothing planted on Object.prototype', () => {
  const { require } = runRequire({ gone: 'delete module.exports;' });
  Object.defineProperty(Object.prototype, 'exports', { configurable: true, get: () => 'planted' });
  try {
    assert.equal(require('gone.js'), undefined);
  } finally {
    delete Object.prototype.exports;
  }
});

test('user packages with an open gate and in developer mode', () => {
  const { folder } = fakeFolder({});
  const require = createScriptRequire(folder, isNodeModule, DEVELOPER_POLICY, 0, gateOf(OPEN_GATE),
    parseHostJson('{"dev":"module.exports = require(\\"child_process\\");"}'), scriptGlobals());
  assert.deepEqual(require('dev.js'), { node: 'child_process' });
});
