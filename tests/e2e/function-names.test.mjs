// The bundles rename functions whose names collide and name them back: every
// function that a script reaches from the realm's own globals (those a bare
// ECMAScript context lacks) and from the built-in libraries has the name it
// has in Node, where the same globals and packages are not bundled.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

import { openSession } from './script-session.mjs';

const LIBRARIES = ['moment', 'xml2js', 'uuid', 'csv-parse/lib/sync', 'cheerio', 'crypto-js', 'chai', 'ajv', 'lodash',
  'handlebars', 'tv4', 'backbone'];
// The package behind a library id, where they differ.
const PACKAGES = { 'csv-parse/lib/sync': 'csv-parse/sync' };
// lodash takes these from Node's util.types where it finds them.
const NODE_ONLY = new Set(['isArrayBuffer', 'isDate', 'isMap', 'isRegExp', 'isSet', 'isTypedArray']
  .map((name) => `lodash.${name}`));
// The engine's globals: libraries replace some of them in the realm.
const ENGINE_GLOBALS = new Set(Object.getOwnPropertyNames(vm.runInNewContext('globalThis')));
const ownGlobal = (at) => !at.startsWith('global.') || !ENGINE_GLOBALS.has(at.split('.')[1]);

// Every function reachable through own properties and prototypes, first
// path wins: [path, own name]. Below a root [path, value, true], an
// accessor's value counts as a data property's would: the bundle gives a
// module's exports through getters. Runs in the realm and here.
function functionNames(roots) {
  const names = [];
  const seen = new Set();
  const queue = [];
  const add = (value, at, read) => {
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value)) return;
    seen.add(value);
    queue.push([value, at, read]);
  };
  for (const [at, value, read = false] of roots) add(value, at, read);
  for (let i = 0; i < queue.length; i++) {
    const [value, at, read] = queue[i];
    if (typeof value === 'function') {
      const own = Reflect.getOwnPropertyDescriptor(value, 'name');
      names.push([at, own !== undefined && 'value' in own ? own.value : null]);
    }
    for (const key of Reflect.ownKeys(value)) {
      const step = typeof key === 'symbol' ? `[${String(key)}]` : key;
      const own = Reflect.getOwnPropertyDescriptor(value, key);
      if ('value' in own) add(own.value, `${at}.${step}`, read);
      else {
        if (read) try { add(value[key], `${at}.${step}`, read); } catch {}
        add(own.get, `${at}.get ${step}`, read);
        add(own.set, `${at}.set ${step}`, read);
      }
    }
    add(Reflect.getPrototypeOf(value), `${at}.__proto__`, read);
  }
  return names;
}

const SCRIPT = `
  const roots = [['global', Function('return this')()], ...${JSON.stringify(LIBRARIES)}.map((id) => [id, require(id), true])];
  const text = JSON.stringify((${functionNames})(roots));
  for (let i = 0; i < text.length; i += 65536) console.log(text.slice(i, i + 65536));`;

test('functions of the globals and of the built-in libraries have the names they have in Node', async (t) => {
  const session = await openSession(t);
  const { result, logs } = await session.run({ script: SCRIPT }, { budgetMs: 60000 });
  assert.equal(result.error, undefined, JSON.stringify(result.error));
  const inRealm = new Map(JSON.parse(logs.map((log) => log.args[0]).join('')));

  const requireLibrary = createRequire(fileURLToPath(new URL('../../modules/sandbox-executor/executor/js/libraries/loaders.cjs', import.meta.url)));
  const inNode = functionNames([['global', globalThis], ...LIBRARIES.map((id) => [id, requireLibrary(PACKAGES[id] ?? id), true])]);

  const compared = new Set();
  const differences = [];
  for (const [at, name] of inNode) {
    if (!inRealm.has(at) || NODE_ONLY.has(at) || !ownGlobal(at)) continue;
    compared.add(at.split('.')[0]);
    if (inRealm.get(at) !== name) differences.push(`${at}: ${JSON.stringify(inRealm.get(at))}, in Node ${JSON.stringify(name)}`);
  }
  assert.deepEqual(differences, []);
  assert.deepEqual([...compared].sort(), ['global', ...LIBRARIES].sort());
});
