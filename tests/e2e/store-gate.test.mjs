// The deny list holds for what a store package loads in turn: a permitted
// package cannot hand a script a denied package, by any path into the store.
// The organisation's policy judges the script's own requires only: a package
// it approves loads what that package needs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openSession } from './script-session.mjs';

const exportsName = (name) => `module.exports = ${JSON.stringify(name)};`;

const STORE = {
  'node_modules/good/index.js': 'exports.load = (id) => require(id);',
  'node_modules/good/lib/inner.js': exportsName('good inner'),
  'node_modules/eager/index.js': "module.exports = require('evil');",
  'node_modules/nested/index.js': "exports.load = () => require('evil');",
  'node_modules/nested/node_modules/evil/index.js': exportsName('nested evil'),
  'node_modules/evil/index.js': exportsName('evil'),
  'node_modules/evil__1.0.0/index.js': exportsName('evil 1.0.0'),
  'node_modules/@x/evil/index.js': exportsName('@x/evil'),
  'node_modules/lone.js': exportsName('lone'),
  'node_modules/pad-lib/index.js': exportsName('pad-lib'),
  'node_modules/pad-lib__1.3.0/index.js': exportsName('pad-lib 1.3.0'),
};

// What `good` loads for each id, and `nested` for its own copy of evil.
const LOADS = ['./lib/inner', 'evil', '../evil', 'evil__1.0.0', '@x/evil', 'lone', 'pad-lib', 'pad-lib__1.3.0'];
const SCRIPT = `
  const good = require('good');
  const out = {};
  const attempt = (name, load) => { try { out[name] = load(); } catch (e) { out[name] = e.message; } };
  for (const id of ${JSON.stringify(LOADS)}) attempt(id, () => good.load(id));
  attempt('nested', () => require('nested').load());
  throw new Error(JSON.stringify(out));`;

const denied = (name) => `Package '${name}' is not allowed.`;
const blocked = (name) =>
  `Package '${name}' is blocked by your organization's package policy. Ask an admin in your organization to approve it.`;

const GATES = [
  {
    name: 'an open gate loads everything',
    gate: { deniedNames: [], policy: { choice: 'allow_all', entries: [] } },
    expected: {
      './lib/inner': 'good inner', evil: 'evil', '../evil': 'evil', 'evil__1.0.0': 'evil 1.0.0', '@x/evil': '@x/evil',
      lone: 'lone', 'pad-lib': 'pad-lib', 'pad-lib__1.3.0': 'pad-lib 1.3.0', nested: 'nested evil',
    },
  },
  {
    name: 'the deny list',
    gate: { deniedNames: ['evil', '@x/evil', 'lone', 'pad-lib'], policy: { choice: 'allow_all', entries: [] } },
    expected: {
      './lib/inner': 'good inner', evil: denied('evil'), '../evil': denied('evil'), 'evil__1.0.0': denied('evil'),
      '@x/evil': denied('@x/evil'), lone: denied('lone'), 'pad-lib': denied('pad-lib'), 'pad-lib__1.3.0': denied('pad-lib'),
      nested: denied('evil'),
    },
  },
  {
    name: 'the organisation policy leaves an approved package\'s own requires alone',
    gate: { deniedNames: [], policy: { choice: 'approved_only', entries: ['good', 'nested'] } },
    expected: {
      './lib/inner': 'good inner', evil: 'evil', '../evil': 'evil', 'evil__1.0.0': 'evil 1.0.0', '@x/evil': '@x/evil',
      lone: 'lone', 'pad-lib': 'pad-lib', 'pad-lib__1.3.0': 'pad-lib 1.3.0', nested: 'nested evil',
    },
  },
  {
    name: 'the deny list under the organisation policy',
    gate: { deniedNames: ['evil', 'pad-lib'], policy: { choice: 'approved_only', entries: ['good', 'nested', 'evil', 'pad-lib'] } },
    expected: {
      './lib/inner': 'good inner', evil: denied('evil'), '../evil': denied('evil'), 'evil__1.0.0': denied('evil'),
      '@x/evil': '@x/evil', lone: 'lone', 'pad-lib': denied('pad-lib'), 'pad-lib__1.3.0': denied('pad-lib'),
      nested: denied('evil'),
    },
  },
];

// What the policy still refuses: the script's own require of a package it does
// not approve, also one that an approved package loads.
const OWN_REQUIRES = [
  ['evil', blocked('evil')],
  ['@x/evil', blocked('@x/evil')],
  ['pad-lib@1.3.0', blocked('pad-lib')],
  ['good', 'loaded'],
];

test('the package gate holds for every require of a store package by a store package', async (t) => {
  const session = await openSession(t, { storeFiles: STORE });
  for (const { name, gate, expected } of GATES) {
    const { result } = await session.run({ script: SCRIPT, gate });
    assert.deepEqual(JSON.parse(result.error.replace(/^Error: /, '')), expected, name);
  }
  // A refusal inside a package's own load reaches the script's require as it is.
  const { result } = await session.run({ script: "require('eager');", gate: GATES[1].gate });
  assert.equal(result.error, denied('evil'));
  assert.deepEqual(result.errorDetails, { kind: 'script_package_unsupported', reason: 'blacklisted', packageId: 'evil' });
  // An approved package that loads an unapproved one as it loads.
  const eager = await session.run({
    script: "if (require('eager') !== 'evil') throw new Error('not loaded');",
    gate: { deniedNames: [], policy: { choice: 'approved_only', entries: ['eager'] } },
  });
  assert.equal(eager.result.error, undefined);
});

test('the organisation policy refuses the script\'s own require of a package it does not approve', async (t) => {
  const session = await openSession(t, { storeFiles: STORE });
  const gate = { deniedNames: [], policy: { choice: 'approved_only', entries: ['good'] } };
  const script = `
    const out = {};
    for (const id of ${JSON.stringify(OWN_REQUIRES.map(([id]) => id))}) {
      try { require(id); out[id] = 'loaded'; } catch (e) { out[id] = e.message; }
    }
    // through the approved package first: a load it made is no approval for the script
    require('good').load('evil');
    try { require('evil'); out.again = 'loaded'; } catch (e) { out.again = e.message; }
    throw new Error(JSON.stringify(out));`;
  const { result } = await session.run({ script, gate });
  assert.deepEqual(JSON.parse(result.error.replace(/^Error: /, '')), { ...Object.fromEntries(OWN_REQUIRES), again: blocked('evil') });
});

// Store packages that reach another package other than by require: a dynamic
// import (of a CommonJS or an ES module package, which imports in turn), and
// node:module's createRequire, required or imported.
const ROUTE_STORE = {
  ...STORE,
  'node_modules/importer/index.js': 'exports.load = (id) => import(id).then((m) => m.default);',
  'node_modules/maker/index.js': "exports.load = (id) => require('module').createRequire(__filename)(id);",
  'node_modules/imported-maker/index.js':
    "exports.load = (id) => import('node:module').then((m) => m.createRequire(__filename)(id));",
  'node_modules/esm-good/package.json': '{"type":"module"}',
  'node_modules/esm-good/index.js': "import evil from 'evil';\nexport default 'esm ' + evil;",
};
const ROUTES = {
  'import()': "require('importer').load('evil')",
  'import() of a module importing it': "require('importer').load('esm-good')",
  'createRequire': "require('maker').load('evil')",
  'createRequire of an imported node:module': "require('imported-maker').load('evil')",
};
const ROUTE_SCRIPT = `
  const out = {};
  for (const [name, load] of Object.entries({ ${Object.entries(ROUTES).map(([name, load]) => `${JSON.stringify(name)}: () => ${load}`).join(', ')} })) {
    try { out[name] = await load(); } catch (e) { out[name] = e.message; }
  }
  throw new Error(JSON.stringify(out));`;

test('the package gate holds for a store package\'s dynamic imports and node:module requires', async (t) => {
  const session = await openSession(t, { storeFiles: ROUTE_STORE });
  const open = { deniedNames: [], policy: { choice: 'allow_all', entries: [] } };
  const cases = [
    ['an open gate', open, ['evil', 'esm evil', 'evil', 'evil']],
    ['the deny list', { ...open, deniedNames: ['evil'] }, [denied('evil'), denied('evil'), denied('evil'), denied('evil')]],
    ['the organisation policy', { deniedNames: [], policy: { choice: 'approved_only', entries: ['importer', 'maker', 'imported-maker', 'esm-good'] } },
      ['evil', 'esm evil', 'evil', 'evil']],
    ['the deny list under the organisation policy',
      { deniedNames: ['evil'], policy: { choice: 'approved_only', entries: ['importer', 'maker', 'imported-maker', 'esm-good'] } },
      [denied('evil'), denied('evil'), denied('evil'), denied('evil')]],
  ];
  // The open gate first: the later runs import a graph it linked.
  for (const [name, gate, values] of cases) {
    const { result } = await session.run({ script: ROUTE_SCRIPT, gate });
    assert.deepEqual(JSON.parse(result.error.replace(/^Error: /, '')), Object.fromEntries(Object.keys(ROUTES).map((route, i) => [route, values[i]])), name);
  }
});
