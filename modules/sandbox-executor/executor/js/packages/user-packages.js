// The script's own packages: source texts of the execute input's
// "userPackages", required as "<name>.js", evaluated once per run in a
// wrapper that hands them the run's script globals and hides the legacy ones.
//
//   PACKAGE_HIDDEN_NAMES: the names a package sees as undefined.
//   PACKAGE_PARAMETERS: the wrapper's parameter list text.
//   WRAP_FAILURE: "The package could not be wrapped".
//   createUserPackages(userPackages, globals, evaluate) → {load(id, scriptRequire)}:
//     one table per script require; `evaluate` is the realm's indirect eval.

import {
  ErrorCtor,
  MapCtor,
  MapPrototypeGet,
  MapPrototypeHas,
  MapPrototypeSet,
  ObjectFreeze,
  ReflectApply,
  StringPrototypeSlice,
  arrayPush,
  getUnplanted,
  joinTexts,
  nullProtoArray,
  ownValue,
} from '#primordials';
import { failureText } from '../base/failure-text.js';
import { LEGACY_REZIRED_NAMES, SCRIPT_GLOBAL_NAMES } from '../base/script-globals.js';
import { CustomPackageError, PackageError, noUserPackageError, refusalOf } from './package-errors.js';

function frozenList(lists) {
  const out = nullProtoArray();
  for (let l = 0; l < lists.length; l++) for (let i = 0; i < lists[l].length; i++) arrayPush(out, lists[l][i]);
  return ObjectFreeze(out);
}

export const PACKAGE_HIDDEN_NAMES = /* @__PURE__ */ frozenList([LEGACY_REZIRED_NAMES, ['rezired', '_', 'CryptoJS', 'xml2Json']]);

export const PACKAGE_PARAMETERS = /* @__PURE__ */ joinTexts(
  frozenList([['module', 'exports', 'require'], SCRIPT_GLOBAL_NAMES, PACKAGE_HIDDEN_NAMES]), ', ');

export const WRAP_FAILURE = 'The package could not be wrapped';

function failureIn(name, error) {
  const refusal = refusalOf(error);
  if (refusal === undefined) return new CustomPackageError(name, { __proto__: null, cause: error });
  return new PackageError(`Error in package '${name}': ${failureText(error)}`, refusal.reason, refusal.packageId,
    { __proto__: null, cause: error });
}

export function createUserPackages(userPackages, globals, evaluate) {
  // Per run: name → module record, remembered before evaluation so that
  // cyclic and repeated requires see its exports as they stand.
  const modules = new MapCtor();

  const argumentsFor = (module, scriptRequire) => {
    const args = nullProtoArray();
    arrayPush(args, module);
    arrayPush(args, module.exports);
    arrayPush(args, scriptRequire);
    for (let i = 0; i < SCRIPT_GLOBAL_NAMES.length; i++) arrayPush(args, ownValue(globals, SCRIPT_GLOBAL_NAMES[i]));
    for (let i = 0; i < PACKAGE_HIDDEN_NAMES.length; i++) arrayPush(args, undefined);
    return args;
  };

  const evaluateModule = (name, source, module, scriptRequire) => {
    let factory;
    try {
      factory = evaluate(`(function (${PACKAGE_PARAMETERS}) { return function () {\n${source}\n}; })`);
    } catch (error) {
      throw failureIn(name, error);
    }
    if (typeof factory !== 'function') throw new ErrorCtor(WRAP_FAILURE);
    let body;
    try {
      body = ReflectApply(factory, undefined, argumentsFor(module, scriptRequire));
    } catch (error) {
      throw failureIn(name, error);
    }
    if (typeof body !== 'function') throw new ErrorCtor(WRAP_FAILURE);
    try {
      ReflectApply(body, undefined, []);
    } catch (error) {
      throw failureIn(name, error);
    }
  };

  const load = (id, scriptRequire) => {
    const name = StringPrototypeSlice(id, 0, id.length - 3);
    if (MapPrototypeHas(modules, name)) return getUnplanted(MapPrototypeGet(modules, name), 'exports');
    const source = ownValue(userPackages, name);
    if (typeof source !== 'string') throw noUserPackageError(id, name);
    const module = { id: name, exports: {} };
    MapPrototypeSet(modules, name, module);
    evaluateModule(name, source, module, scriptRequire);
    return getUnplanted(module, 'exports');
  };

  return { __proto__: null, load };
}
