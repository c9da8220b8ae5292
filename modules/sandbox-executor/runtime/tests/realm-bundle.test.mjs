import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { build } from 'esbuild';
import { REALM_BUNDLE_OPTIONS, REALM_MINIFY, protectNaming } from '../js/realm-bundle.mjs';

// Two modules with the same top-level names, so that the bundler renames;
// the entry gives their functions, and those a call makes, as [source name,
// function] pairs.
const FIXTURE = {
  'a.js': `
    export function helper() {}
    export class Shape { static make() { return new Shape(); } }
    export const arrow = () => 1;
    export const expression = function () {};
    export function setTimeout() { return globalThis.setTimeout; }
    export function nested() { const inner = () => 2; function local() {} return [inner, local]; }`,
  'b.js': `
    export function helper() {}
    export class Shape {}
    export const arrow = () => 3;
    export const expression = function named() {};`,
};
const ENTRY = `
  import * as a from './a.js';
  import * as b from './b.js';
  export const functions = () => {
    const [inner, local] = a.nested();
    return [
      ['helper', a.helper], ['Shape', a.Shape], ['arrow', a.arrow], ['expression', a.expression],
      ['setTimeout', a.setTimeout], ['nested', a.nested], ['inner', inner], ['local', local],
      ['helper', b.helper], ['Shape', b.Shape], ['arrow', b.arrow], ['named', b.expression],
    ];
  };`;

async function bundleFixture() {
  const fixture = {
    name: 'fixture',
    setup(b) {
      b.onResolve({ filter: /^\.\/[ab]\.js$/ }, (a) => ({ path: a.path.slice(2), namespace: 'fixture' }));
      b.onLoad({ filter: /.*/, namespace: 'fixture' }, (a) => ({ contents: FIXTURE[a.path], loader: 'js' }));
    },
  };
  const result = await build({
    ...REALM_BUNDLE_OPTIONS,
    ...REALM_MINIFY,
    stdin: { contents: ENTRY, resolveDir: '.', sourcefile: 'entry.js' },
    globalName: '__fixture',
    plugins: [fixture],
    logLevel: 'silent',
  });
  return `${result.outputFiles[0].text}\n__fixture.functions;`;
}

// Runs a bundle in a fresh Node with engine natives, then its functions with
// accessors for the descriptor fields planted on Object.prototype and for
// "name" on Function.prototype, as a script would plant them before the
// realm makes functions; gives each
// function's source name, name and whether it kept fast properties.
function runFixture(source) {
  const program = `
    const functions = (0, eval)(${JSON.stringify(source)});
    // The helper reads a function's own name, never an inherited one.
    const inherited = Object.getOwnPropertyDescriptor(Function.prototype, 'name');
    Object.defineProperty(Function.prototype, 'name', { get() { throw new Error('planted name'); }, configurable: true });
    const planted = ['get', 'set', 'value'];
    for (const key of planted) {
      Object.defineProperty(Object.prototype, key, { __proto__: null, get() { throw new Error('planted ' + key); }, configurable: true });
    }
    const made = functions();
    for (const key of planted) delete Object.prototype[key];
    Object.defineProperty(Function.prototype, 'name', inherited);
    console.log(JSON.stringify(made.map(([want, fn]) => [want, fn.name, %HasFastProperties(fn)])));`;
  return JSON.parse(execFileSync(process.execPath, ['--allow-natives-syntax', '-e', program], { encoding: 'utf8' }));
}

test('bundled functions keep their source names, and only those made with another name are named again', async () => {
  const bundled = await bundleFixture();
  // The fixture must make the bundler rename, or it proves nothing.
  assert.match(bundled, /function helper2\(/);
  // The same bundle with a helper that names nothing: each function's name as made.
  const unnamed = bundled.replace(/=\(target,value\)=>__defProp\(target,"name",\{value,configurable:!0\}\)/, '=(target)=>target');
  assert.notEqual(unnamed, bundled);
  const asMade = runFixture(unnamed);
  const named = runFixture(protectNaming(bundled));
  assert.ok(asMade.some(([want, name]) => name !== want) && asMade.some(([want, name]) => name === want));
  named.forEach(([want, name, fast], i) => {
    assert.equal(name, want);
    // Naming a function again turns it into a dictionary-mode object.
    assert.equal(fast, asMade[i][1] === want, `${want}, made as ${JSON.stringify(asMade[i][1])}`);
  });
});

test('the naming helper is found in the bundler output, or the build stops', () => {
  assert.throws(() => protectNaming('var x = 1;'), /names functions with a helper this build does not know/);
});
