// The package load of a session's "ready": the realm's Node module API,
// Sugar, the package folder, the built-in libraries and the globals that
// serve them. What no session needs to do again is done once, when the
// bundle is evaluated into the snapshot.
import {
  ArrayIsArray,
  ObjectDefineProperty,
  ObjectGetOwnPropertyDescriptor,
  ReflectApply,
  ReflectDeleteProperty,
} from '#primordials';
import { SetupError } from './protocol.js';
import { realmConsole } from './runner.js';
import { createScriptBody } from '../api/request/request-body.js';
import { createScriptUrl } from '../api/request/script-url.js';
import { takeLibraryEntries } from '../api/assertions/library-entries.js';
import { browserPath, builtInsOf, installConvenienceGlobals, loadSugar } from '../libraries/compat.js';
import { evaluateSugar, loadBuiltIns } from 'ext:zv_executor/libraries.js';
import { PackageFolder, createGlobalRequire } from '../packages/index.js';
import { createRequire as createRealmRequire } from 'ext:runtime/require.js';
import { transportOps as ops } from 'ext:zv_executor/ops.js';

// The package load: the realm's Node module API, Sugar, the package folder,
// the built-in libraries and the globals that serve them.
export async function loadPackages() {
  const nodeModule = await import('node:module');
  if (bundled.sugarError !== undefined) throw bundled.sugarError;
  const folder = ops.packagesDir();
  if (typeof nodeModule.createRequire !== 'function' || typeof nodeModule.isBuiltin !== 'function' ||
      !ArrayIsArray(nodeModule.builtinModules) || folder === null) {
    throw new SetupError('The executor has no package folder', 'package-folder');
  }
  // the realm's own: node:module's puts every load to the run's package gate
  const folderRequire = createRealmRequire(`${folder}/package.json`);
  const timersModule = folderRequire('node:timers');
  const bufferModule = folderRequire('node:buffer');
  if (typeof timersModule?.setImmediate !== 'function' || typeof timersModule?.clearImmediate !== 'function' ||
      typeof bufferModule?.Buffer !== 'function') {
    throw new SetupError('The executor lacks a Node module the built-ins use', 'node-modules');
  }
  if (bundled.builtIns === undefined) throw bundled.librariesError;
  const packageFolder = new PackageFolder(folderRequire, bundled.builtIns, browserPath,
    (admit) => createRealmRequire(`${folder}/package.json`, admit));
  if (bufferModule.File === undefined) {
    ObjectDefineProperty(bufferModule, 'File', { __proto__: null, value: globalThis.File, writable: true, configurable: true });
  }
  const libs = librariesFrom(bundled.builtIns, bundled.ajvFormats);
  const globalRequire = createGlobalRequire(packageFolder);
  ObjectDefineProperty(globalThis, 'require', { __proto__: null, value: globalRequire, writable: false, enumerable: false, configurable: false });
  installConvenienceGlobals(globalThis, globalRequire, realmConsole.warn);
  // Nothing can stand in for the namespace that each run passes in.
  ObjectDefineProperty(globalThis, 'zv', { __proto__: null, value: undefined, writable: false, enumerable: false, configurable: false });
  return { __proto__: null, folder: packageFolder, libs, isNodeModule: nodeModule.isBuiltin, builtinModules: nodeModule.builtinModules };
}

// Done once, when the bundle is evaluated into the snapshot, so that no boot
// pays for it: Sugar goes into the realm, and the built-in libraries are made
// over the realm's built-in modules (the only modules they ask for), the ones
// the package load needs evaluated. Failures are kept for "ready".
function prepareLibraries() {
  const prepared = { __proto__: null, sugarError: undefined, librariesError: undefined, builtIns: undefined, scriptLodash: undefined,
    ajvFormats: undefined };
  try {
    loadSugar(() => ReflectApply(evaluateSugar, globalThis, []), globalThis);
  } catch (error) {
    prepared.sugarError = new SetupError('Sugar did not load', 'built-in-libraries', { cause: error });
    return prepared;
  }
  try {
    const realmRequire = createRealmRequire('/');
    const timersModule = realmRequire('node:timers');
    const loaders = loadBuiltIns(realmRequire, realmRequire('node:process'), realmRequire('node:buffer').Buffer, globalThis,
      timersModule.setImmediate, timersModule.clearImmediate);
    const builtIns = builtInsOf(loaders);
    builtIns.chai();
    builtIns.lodash();
    builtIns.handlebars();
    builtIns.ajv();
    prepared.ajvFormats = loaders['ajv-formats']();
    prepared.scriptLodash = scriptLodashOf(builtIns.lodash());
    prepared.builtIns = builtIns;
  } catch (error) {
    prepared.librariesError = error;
  }
  return prepared;
}

// The scripts' `_`: an instance of its own, so that what a script does to it
// leaves the built-in lodash alone. Made here, once, rather than at every
// session's start, where it took most of the time to "ready". An instance
// keeps the global `_` of its making for noConflict; in a session that
// global gives the built-in lodash, so the instance is made with it there.
function scriptLodashOf(lodash) {
  if (typeof lodash?.runInContext !== 'function') return undefined;
  const before = ObjectGetOwnPropertyDescriptor(globalThis, '_');
  ObjectDefineProperty(globalThis, '_', { __proto__: null, value: lodash, writable: true, enumerable: false, configurable: true });
  try {
    return lodash.runInContext();
  } finally {
    if (before === undefined) ReflectDeleteProperty(globalThis, '_');
    else ObjectDefineProperty(globalThis, '_', before);
  }
}

const bundled = prepareLibraries();

/** The scripts' lodash made into the snapshot, or undefined when it could not be made. */
export function preparedScriptLodash() {
  return bundled.scriptLodash;
}

function librariesFrom(builtIns, ajvFormats) {
  const chai = builtIns.chai();
  const lodash = builtIns.lodash();
  const handlebars = builtIns.handlebars();
  const isObject = (value) => value !== null && typeof value === 'object';
  if (!isObject(chai) || typeof chai.expect !== 'function' || typeof lodash !== 'function' ||
      typeof lodash.get !== 'function' || !isObject(handlebars) || typeof handlebars.compile !== 'function') {
    throw new SetupError('A built-in library did not load', 'built-in-libraries');
  }
  return takeLibraryEntries({ __proto__: null, chai, lodash, ajv: builtIns.ajv(), ajvFormats, handlebars, createScriptUrl,
    createScriptBody });
}
