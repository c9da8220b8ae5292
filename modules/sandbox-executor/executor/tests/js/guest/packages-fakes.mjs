// Fakes for the package tests (not a test file itself): a package store with
// a store require, built-in loaders, the runtime's Node-module test, gates
// as the host sends them, and outcomes to compare in tables.
import { parseHostJson } from '#primordials';
import { PackageFolder } from '../../../js/packages/package-folder.js';

const NODE_NAMES = ['fs', 'fs/promises', 'os', 'child_process', 'path', 'events', 'timers', 'crypto', 'buffer', 'test'];

const nodeIds = new Set([...NODE_NAMES, ...NODE_NAMES.map((name) => `node:${name}`)]);

/** The runtime's test for a Node built-in module name (it calls nothing a tampering test replaces). */
export const isNodeModule = (id) => nodeIds.has(id);

/** A gate as the host's JSON gives it: objects without prototypes. */
export const gateOf = (gate) => parseHostJson(JSON.stringify(gate));

export const OPEN_GATE = { deniedNames: [], policy: { choice: 'allow_all', entries: [] } };

/**
 * A store require over `files` (path → function making its exports, run once
 * until the cache is cleared); Node modules give {node: name}; anything else
 * fails as the runtime does, with code "MODULE_NOT_FOUND".
 */
export function fakeStore(files = {}) {
  const evaluations = [];
  const cache = Object.create(null);
  const folderRequire = (path) => {
    if (path === 'node:path') return { posix: { sep: '/' } };
    if (isNodeModule(path)) return { node: path };
    if (path in cache) return cache[path];
    if (!Object.hasOwn(files, path)) {
      throw Object.assign(new Error(`Cannot find module '${path}'`), { code: 'MODULE_NOT_FOUND' });
    }
    evaluations[evaluations.length] = path;
    const exports = files[path]();
    cache[path] = exports;
    return exports;
  };
  folderRequire.cache = cache;
  return { folderRequire, cache, evaluations };
}

/** Loaders of the built-in libraries: each gives {builtIn: id}, the same object every time. */
export function fakeBuiltIns() {
  const ids = ['moment', 'xml2js', 'uuid', 'csv-parse/lib/sync', 'cheerio', 'crypto-js', 'chai', 'ajv', 'lodash',
    'tv4', 'backbone', 'handlebars'];
  const record = Object.create(null);
  for (const id of ids) {
    const exports = { builtIn: id };
    record[id] = () => exports;
  }
  return record;
}

/** The browser path maker: records each call. */
export function fakeBrowserPath() {
  const made = [];
  const make = (posix) => {
    made.push(posix);
    return Object.freeze({ browserPath: true, sep: posix.sep });
  };
  return { make, made };
}

/** A package folder over a fake store, with everything the tests look at. */
export function fakeFolder(files) {
  const store = fakeStore(files);
  const browserPath = fakeBrowserPath();
  // What store packages load in turn is judged by the realm's require, which the end-to-end tests drive.
  const folder = new PackageFolder(store.folderRequire, fakeBuiltIns(), browserPath.make, () => store.folderRequire);
  return { folder, store, browserPath };
}

/** {value} of a call, or {error: {name, message, details}} of what it threw. */
export function outcomeOf(fn) {
  try {
    return { value: fn() };
  } catch (error) {
    return { error: { name: error.name, message: error.message, details: error.details && { ...error.details } } };
  }
}

/** The outcome expected of a package refusal. */
export const refusal = (reason, packageId, message) => ({
  error: { name: 'PackageError', message, details: { kind: 'script_package_unsupported', reason, packageId } },
});

/** The run's script globals as the runner hands them over: a record without prototype. */
export function scriptGlobals(overrides = {}) {
  const globals = Object.create(null);
  for (const name of ['zv', 'console', 'fetch', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval',
    'setImmediate', 'clearImmediate']) {
    globals[name] = Object.hasOwn(overrides, name) ? overrides[name] : function runGlobal() {};
  }
  return globals;
}
