// The package folder: one per session, the only way anything is loaded.
// Store packages come through the store's `require` (anchored at the
// store's package.json, so bare ids resolve in its node_modules and no file
// outside the store is read), built-in libraries through their loaders.
//
//   new PackageFolder(folderRequire, builtIns, makeBrowserPath, makeStoreRequire)
//     folderRequire: the store's require (`createRequire(<store>/package.json)`);
//     builtIns: record library id → loader of no arguments;
//     makeBrowserPath: posix path module → the browser path module;
//     makeStoreRequire: admit → the store's require whose packages' own
//       requires are put to `admit(from, to)` (store-admission.js).
//   folder.node(id)             a Node module; "path" is the browser form.
//   folder.safeNode(id, gate)   the same in safe mode: safe modules, the fs/os stubs, else a refusal.
//   folder.stub(name)           the session's stub of "fs" or "os".
//   folder.builtIn(id)          a built-in library by its row id.
//   folder.npm(path, packageId, script, admit)  a store file; the first load of a new script clears
//                                the cache; `admit` (or undefined) judges what the package loads in turn.
//   folder.load(path, packageId, admit)  a store file; a missing one is a "not_found" PackageError.
//   folder.lastScript           the script number whose run last loaded a store package.

import {
  MapCtor,
  MapPrototypeGet,
  MapPrototypeSet,
  ReflectApply,
  ReflectDeleteProperty,
  ReflectOwnKeys,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
  getUnplanted,
  ownValue,
  isObjectLike,
} from '#primordials';
import { isSafeNodeModule } from './catalogue.js';
import { orgRequiresSafeMode } from './gate.js';
import { makeNodeModuleStub, withoutNodePrefix } from './node-modules.js';
import { notFoundError, safeModeError } from './package-errors.js';

// The `code` of a thrown value, read without reaching what a script planted
// on the realm's prototypes; undefined when reading it throws.
function codeOf(thrown) {
  if (!isObjectLike(thrown)) return undefined;
  try {
    return getUnplanted(thrown, 'code');
  } catch {
    return undefined;
  }
}

export class PackageFolder {
  #folderRequire;
  #builtIns;
  #makeBrowserPath;
  #stubs = new MapCtor();
  #browserPath;
  #lastScript;
  #makeStoreRequire;
  // admit → the store require made for it.
  #storeRequires = new WeakMapCtor();

  constructor(folderRequire, builtIns, makeBrowserPath, makeStoreRequire) {
    this.#folderRequire = folderRequire;
    this.#builtIns = builtIns;
    this.#makeBrowserPath = makeBrowserPath;
    this.#makeStoreRequire = makeStoreRequire;
  }

  get lastScript() {
    return this.#lastScript;
  }

  node(id) {
    if (id === 'path' || id === 'node:path') {
      // Made once; a failure is not remembered, so the next require tries again.
      if (this.#browserPath === undefined) {
        const folderRequire = this.#folderRequire;
        const posix = getUnplanted(folderRequire('node:path'), 'posix');
        this.#browserPath = this.#makeBrowserPath(posix);
      }
      return this.#browserPath;
    }
    const folderRequire = this.#folderRequire;
    return folderRequire(id);
  }

  safeNode(id, gate) {
    if (isSafeNodeModule(id)) return this.node(id);
    const name = withoutNodePrefix(id);
    if (name === 'fs' || name === 'os') return this.stub(name);
    throw safeModeError(name, orgRequiresSafeMode(gate));
  }

  stub(name) {
    let stub = MapPrototypeGet(this.#stubs, name);
    if (stub === undefined) {
      stub = makeNodeModuleStub(name);
      if (stub === undefined) throw notFoundError(name);
      MapPrototypeSet(this.#stubs, name, stub);
    }
    return stub;
  }

  builtIn(id) {
    const builtIns = this.#builtIns;
    const loader = ownValue(builtIns, id);
    if (typeof loader !== 'function') throw notFoundError(id);
    return ReflectApply(loader, undefined, []);
  }

  npm(path, packageId, script, admit) {
    if (script !== this.#lastScript) {
      this.#clearCache();
      this.#lastScript = script;
    }
    return this.load(path, packageId, admit);
  }

  load(path, packageId, admit) {
    const storeRequire = admit === undefined ? this.#folderRequire : this.#storeRequireFor(admit);
    try {
      return storeRequire(path);
    } catch (error) {
      if (codeOf(error) === 'MODULE_NOT_FOUND') throw notFoundError(packageId, error);
      throw error;
    }
  }

  #storeRequireFor(admit) {
    let storeRequire = WeakMapPrototypeGet(this.#storeRequires, admit);
    if (storeRequire === undefined) {
      const make = this.#makeStoreRequire;
      storeRequire = make(admit);
      WeakMapPrototypeSet(this.#storeRequires, admit, storeRequire);
    }
    return storeRequire;
  }

  #clearCache() {
    const cache = getUnplanted(this.#folderRequire, 'cache');
    if (!isObjectLike(cache)) return;
    const keys = ReflectOwnKeys(cache);
    for (let i = 0; i < keys.length; i++) ReflectDeleteProperty(cache, keys[i]);
  }
}
