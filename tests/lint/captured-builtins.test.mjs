// The lint rules of system code, with cases made from every capture the
// primordials export: each built-in it stands for is flagged where it runs
// late, and left alone at module scope, shadowed, or in its captured form.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { RuleTester } from 'eslint';
import capturedBuiltins from '../../tools/eslint/captured-builtins.mjs';
import reasonedDisable from '../../tools/eslint/reasoned-disable.mjs';
import { capturedNames, realmCaptures, systemCaptures } from '../../tools/eslint/captured-names.mjs';

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const tester = new RuleTester({ languageOptions: { ecmaVersion: 'latest', sourceType: 'module' } });
const late = { moduleScopeRunsLate: true };

const statics = [...systemCaptures.statics];
const globals = [...systemCaptures.globals];
const methods = [...systemCaptures.methods.keys()];

describe('what the captures stand for', () => {
  it('offers the realm\'s modules only what the realm captures', () => {
    assert.ok(systemCaptures.statics.has('Object.defineProperties'));
    assert.ok(!realmCaptures.statics.has('Object.defineProperties'));
    for (const [key] of realmCaptures.statics) assert.ok(systemCaptures.statics.has(key), key);
  });

  it('covers the usual suspects', () => {
    for (const key of ['Object.keys', 'JSON.stringify', 'Array.isArray', 'Promise.resolve', 'Reflect.apply']) {
      assert.ok(systemCaptures.statics.has(key), key);
    }
    for (const name of ['Map', 'Set', 'Promise', 'TypeError', 'String', 'setTimeout']) assert.ok(systemCaptures.globals.has(name), name);
    for (const name of ['push', 'join', 'slice', 'startsWith', 'get', 'then', 'call', 'hasOwnProperty']) assert.ok(systemCaptures.methods.has(name), name);
  });

  it('reads each export name by the naming scheme, checked against the built-ins', () => {
    const cases = [
      // export name, kind, what it stands for (undefined: nothing to flag)
      ['MapCtor', 'globals', 'Map'],
      ['encodeURIComponentFn', 'globals', 'encodeURIComponent'],
      ['ObjectGetOwnPropertyNames', 'statics', 'Object.getOwnPropertyNames'],
      ['ArrayBufferIsView', 'statics', 'ArrayBuffer.isView'],
      ['StringPrototypeTrimStart', 'methods', 'trimStart'],
      ['TypedArrayPrototypeSet', 'methods', 'set'],
      ['MapPrototypeGetSize', 'methods', undefined], // an accessor, read as a property
      ['MapPrototypeSize', 'methods', undefined],
      ['ObjectNoSuchMember', 'statics', undefined],
      ['TypedArrayPrototype', 'globals', undefined],
      ['isInstanceOf', 'globals', undefined],
    ];
    for (const [name, kind, expected] of cases) {
      const table = capturedNames([name]);
      const found = [...table[kind].keys()].filter((key) => !systemCaptures.globals.has(key) || kind !== 'globals' || table.globals.get(key) === name);
      assert.deepEqual(found, expected === undefined ? [] : [expected], name);
    }
  });
});

tester.run('captured-builtins: statics', capturedBuiltins, {
  valid: statics.flatMap(([key, capture]) => [
    `const x = ${key};`,
    `const x = (() => ${key})();`,
    `import { ${capture} } from '#primordials'; export function f() { return ${capture}; }`,
    `export function f(${key.split('.')[0]}) { return ${key}; }`,
  ]),
  invalid: statics.flatMap(([key, capture]) => [
    { code: `export function f() { return ${key}; }`, errors: [{ messageId: 'static', data: { name: key, capture } }] },
    { code: `const x = ${key};`, options: [late], errors: [{ messageId: 'static' }] },
    { code: `class A { x = ${key}; }`, errors: [{ messageId: 'static' }] },
  ]),
});

tester.run('captured-builtins: globals', capturedBuiltins, {
  valid: globals.flatMap(([name]) => [
    `const x = ${name};`,
    `class A { static x = ${name}; }`,
    // `eval` cannot be bound in a module.
    ...(name === 'eval' ? [] : [
      `export function f(${name}) { return ${name}; }`,
      `import { ${name} } from './elsewhere.js'; export const f = () => ${name};`,
    ]),
    `export const f = (realm) => realm.${name};`,
  ]),
  invalid: globals.flatMap(([name, capture]) => [
    { code: `export const f = () => ${name};`, errors: [{ messageId: 'global', data: { name, capture } }] },
    { code: `export const f = () => globalThis.${name};`, errors: [{ messageId: 'global', data: { name, capture } }] },
    { code: `export const x = ${name};`, options: [late], errors: [{ messageId: 'global' }] },
  ]),
});

// What only the executor captures has no captured form in the realm's modules
// (unless its global itself has one there: Number.parseFloat still reads Number).
const executorOnly = statics.filter(([key]) => !realmCaptures.statics.has(key) && !realmCaptures.globals.has(key.split('.')[0]));
tester.run('captured-builtins: the realm\'s captures', capturedBuiltins, {
  valid: executorOnly.map(([key]) => ({ code: `export const f = () => ${key};`, options: [{ captures: 'realm' }] })),
  invalid: [...realmCaptures.statics].map(([key, capture]) => ({
    code: `export const f = () => ${key};`,
    options: [{ captures: 'realm' }],
    errors: [{ messageId: 'static', data: { name: key, capture } }],
  })),
});

tester.run('captured-builtins: prototypes', capturedBuiltins, {
  valid: ['const slice = Array.prototype.slice;', 'export const f = (Array) => Array.prototype;'],
  invalid: ['Array', 'Object', 'Function', 'Map', 'String'].map((name) => ({
    code: `export const f = (x) => ${name}.prototype;`,
    errors: [{ messageId: 'prototype', data: { name } }],
  })),
});

tester.run('captured-builtins: calls on values', capturedBuiltins, {
  valid: methods.flatMap((name) => [
    `export const f = (value) => value.${name};`,
    `export const f = (value) => value[${JSON.stringify(name)}];`,
    `const list = []; list.${name}(1);`,
    `class A extends B { m() { return super.${name}(1); } }`,
    `class A { ${name}() {} m() { return this.${name}(1); } }`,
    `class A { ${name} = () => 1; m() { return this.${name}(1); } }`,
    { code: `import { listOps } from './list.js'; export const f = (list) => listOps.${name}(list);`, options: [{ ownObjects: ['listOps'] }] },
  ]),
  invalid: methods.flatMap((name) => [
    { code: `export const f = (value) => value.${name}(1);`, errors: [{ messageId: 'method', data: { name, capture: systemCaptures.methods.get(name).join(' or ') } }] },
    { code: `export const f = (value) => value?.${name}(1);`, errors: [{ messageId: 'method' }] },
    { code: `export const f = (value) => value.inner['${name}'](1);`, errors: [{ messageId: 'method' }] },
    { code: `const list = []; list.${name}(1);`, options: [late], errors: [{ messageId: 'method' }] },
    // The class declares no such method: `this` may be anything it inherits from.
    { code: `class A extends Array { m() { return this.${name}(1); } }`, errors: [{ messageId: 'method' }] },
    { code: `export const f = (list) => list.ops.${name}(list);`, options: [{ ownObjects: ['ops'] }], errors: [{ messageId: 'method' }] },
    { code: `class A { ${name}() {} m() { return () => other.${name}(1); } }`, errors: [{ messageId: 'method' }] },
    { code: `class A { ${name}() {} m() { return function () { return this.${name}(1); }; } }`, errors: [{ messageId: 'method' }] },
  ]),
});

// A directive without rule names silences this rule too, so the cases name one.
tester.run('reasoned-disable', reasonedDisable, {
  valid: [
    '// eslint-disable-next-line no-var -- the list is made here and never leaves\nvar x = 1;',
    'var x = 1; // eslint-disable-line no-var -- kept for the old loader',
    '/* eslint-disable no-var -- the module runs before any script */',
    '// eslint is the linter',
  ],
  invalid: [
    '// eslint-disable-next-line no-var\nvar x = 1;',
    'var x = 1;\n/* eslint-disable no-var */',
    '/* eslint-disable-next-line no-var, no-undef */\nvar x = 1;',
  ].map((code) => ({ code, errors: [{ messageId: 'reason' }] })),
});
