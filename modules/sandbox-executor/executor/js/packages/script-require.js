// The two `require` functions scripts meet. The script `require` is made
// once per run, its methods once per session; the global `require` once per
// session, and loads built-in libraries only.
//
//   createScriptRequire(folder, isNodeModule, policy, script, gate, userPackages, globals, evaluate?)
//     → require(id). folder: the session's PackageFolder; isNodeModule: the
//     runtime's isBuiltin; policy: the run policy of the execute; script: its script
//     number; gate: its "blacklistedPackages" (undefined when absent);
//     userPackages: its "userPackages"; globals: the run's script globals;
//     evaluate: the realm's indirect eval (the default).
//   createGlobalRequire(folder) → require(id) of built-in libraries.

import {
  ObjectFreeze,
  StringPrototypeEndsWith,
  TypeErrorCtor,
  defineData,
  dict,
  evalGlobal,
  realmAtob,
  realmBtoa,
  ownValue,
} from '#primordials';
import { installFailureOf, isDeniedName, isPackageAllowedByPolicy, policyOf } from './gate.js';
import {
  deniedError, installFailedError, notFoundError, orgPolicyError, outsideFolderError, refusalOf, versionNotExactError,
} from './package-errors.js';
import { folderTargetOf } from './require-id.js';
import { storeAdmission } from './store-admission.js';
import { makerFromText } from '../base/function-makers.js';
import { createUserPackages } from './user-packages.js';

const TIMER_NAMES = ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'setImmediate', 'clearImmediate'];

// The run's own timers, so that work made through them keeps the run open.
function runTimers(globals) {
  const timers = dict();
  for (let i = 0; i < TIMER_NAMES.length; i++) defineData(timers, TIMER_NAMES[i], ownValue(globals, TIMER_NAMES[i]));
  return ObjectFreeze(timers);
}

function checkId(id) {
  // A non-string could give another text at every conversion.
  if (typeof id !== 'string') throw new TypeErrorCtor('require: the package id must be a string');
}

function fromFolder(folder, path, id, script, gate, admit) {
  try {
    return folder.npm(path, id, script, admit);
  } catch (error) {
    const failure = installFailureOf(gate);
    const refusal = refusalOf(error);
    if (failure !== undefined && refusal !== undefined && refusal.reason === 'not_found') {
      throw installFailedError(id, failure, error);
    }
    throw error;
  }
}

function requireFromStore(folder, id, script, gate) {
  const target = folderTargetOf(id);
  if (target.kind === 'refused') {
    throw target.reason === 'version_not_exact' ? versionNotExactError(target.packageName) : outsideFolderError(target.packageName);
  }
  const packageName = target.kind === 'npm' ? target.packageName : target.builtIn.packageName;
  if (isDeniedName(gate, packageName)) throw deniedError(id);
  if (target.kind === 'built-in') return folder.builtIn(target.builtIn.id);
  if (target.kind === 'npm' && !isPackageAllowedByPolicy(policyOf(gate), packageName, target.version)) {
    throw orgPolicyError(packageName);
  }
  // A built-in library's own files load what they need unasked.
  return fromFolder(folder, target.path, id, script, gate, target.kind === 'npm' ? storeAdmission(gate) : undefined);
}

// One run's script `require`: what it loads from, with the run's timers and
// user packages made at their first require.
class ScriptRequire {
  #folder;
  #isNodeModule;
  #developer;
  #script;
  #gate;
  #userPackages;
  #globals;
  #evaluate;
  #timers;
  #userPackageTable;

  constructor(folder, isNodeModule, policy, script, gate, userPackages, globals, evaluate) {
    this.#folder = folder;
    this.#isNodeModule = isNodeModule;
    this.#developer = policy.developer;
    this.#script = script;
    this.#gate = gate;
    this.#userPackages = userPackages;
    this.#globals = globals;
    this.#evaluate = evaluate;
  }

  load(id, require) {
    checkId(id);
    if (id === 'timers' || id === 'node:timers') {
      if (this.#timers === undefined) this.#timers = runTimers(this.#globals);
      return this.#timers;
    }
    if (id === 'atob') return realmAtob();
    if (id === 'btoa') return realmBtoa();
    const folder = this.#folder;
    const isNodeModule = this.#isNodeModule;
    if (isNodeModule(id) === true) return this.#developer ? folder.node(id) : folder.safeNode(id, this.#gate);
    if (StringPrototypeEndsWith(id, '.js')) {
      if (this.#userPackageTable === undefined) this.#userPackageTable = createUserPackages(this.#userPackages, this.#globals, this.#evaluate);
      return this.#userPackageTable.load(id, require);
    }
    return requireFromStore(folder, id, this.#script, this.#gate);
  }
}

// A run's `require` over its state.
const makeRequire = makerFromText(`(function () {
  "use strict";
  return function (state) {
    return function require(id) {
      return state.load(id, require);
    };
  };
})`, []);

export function createScriptRequire(folder, isNodeModule, policy, script, gate, userPackages, globals, evaluate = evalGlobal) {
  return makeRequire(new ScriptRequire(folder, isNodeModule, policy, script, gate, userPackages, globals, evaluate));
}

export function createGlobalRequire(folder) {
  return function require(id) {
    checkId(id);
    const target = folderTargetOf(id);
    if (target.kind !== 'built-in') throw notFoundError(id);
    return folder.builtIn(target.builtIn.id);
  };
}
