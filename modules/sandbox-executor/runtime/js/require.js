// The realm's CommonJS require. Specifiers resolve as Node resolves them:
// built-in modules by name; relative and absolute paths as a file, with
// ".js" or ".json" added, or as a folder with its package.json "main" or
// index file; "#" names through the nearest package.json "imports"; bare
// names through the "node_modules" folders from the requiring file's folder
// up ("exports" with the conditions "require", "node" and "default", else
// "main"). Every probe and read goes through the runtime's module loader,
// which decides what may be read. Files run once in a function wrapper; the
// cache is keyed by file name, so a cycle sees the partial exports of a
// module still loading.
import { op_compile_function, op_read_module, op_stat_module } from "ext:core/ops";
import { exports as packageExports, imports as packageImports } from "resolve.exports";
import { setHook } from "./core.js";
import { ownValue } from "./helpers.js";
import { builtinModuleNames, loadBuiltin } from "./modules.js";
import {
  ErrorCtor,
  JSONParse,
  ObjectCreate,
  ObjectDefineProperty,
  ReflectApply,
  ReflectDeleteProperty,
  StringCtor,
  StringPrototypeEndsWith,
  StringPrototypeIndexOf,
  StringPrototypeLastIndexOf,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  TypeErrorCtor,
} from "./primordials.js";

const parameters = ["exports", "require", "module", "__filename", "__dirname"];
const FILE_EXTENSIONS = [".js", ".json", ".node"];
const INDEX_FILES = ["index.js", "index.json", "index.node"];

// File name -> module record.
const cache = ObjectCreate(null);
const builtinSet = ObjectCreate(null);
for (let i = 0; i < builtinModuleNames.length; i++) builtinSet[builtinModuleNames[i]] = true;

/** True for a name of the realm's built-in modules, with or without "node:". */
export function isBuiltin(name) {
  if (typeof name !== "string") return false;
  const bare = StringPrototypeStartsWith(name, "node:") ? StringPrototypeSlice(name, 5) : name;
  return builtinSet[bare] === true;
}

const urlOf = (path) => `file://${path}`;
const pathOf = (name) => (StringPrototypeStartsWith(name, "file://") ? StringPrototypeSlice(name, 7) : name);

function dirnameOf(path) {
  const slash = StringPrototypeLastIndexOf(path, "/");
  return slash <= 0 ? "/" : StringPrototypeSlice(path, 0, slash);
}

// "/a/./b/../c" -> "/a/c". One pass over the text, no arrays: every probe
// of every file a require loads normalises its path.
function normalize(path) {
  let result = "";
  for (let start = 0; start <= path.length;) {
    let end = StringPrototypeIndexOf(path, "/", start);
    if (end < 0) end = path.length;
    const part = StringPrototypeSlice(path, start, end);
    if (part === "..") result = StringPrototypeSlice(result, 0, result === "" ? 0 : StringPrototypeLastIndexOf(result, "/"));
    else if (part !== "" && part !== ".") result += `/${part}`;
    start = end + 1;
  }
  return result === "" ? "/" : result;
}

const join = (dir, rest) => normalize(`${dir}/${rest}`);

function notFound(specifier, from) {
  const error = new ErrorCtor(`Cannot find module '${specifier}' from '${from}'`);
  error.code = "MODULE_NOT_FOUND";
  return error;
}

const kindOf = (path) => op_stat_module(urlOf(path));

function readJson(path) {
  return JSONParse(op_read_module(urlOf(path)));
}

// The package.json of a folder, or undefined.
function packageJsonIn(dir) {
  const path = join(dir, "package.json");
  return kindOf(path) === "file" ? readJson(path) : undefined;
}

function loadAsFile(path) {
  if (kindOf(path) === "file") return path;
  for (let i = 0; i < FILE_EXTENSIONS.length; i++) {
    if (kindOf(path + FILE_EXTENSIONS[i]) === "file") return path + FILE_EXTENSIONS[i];
  }
  return undefined;
}

function loadIndex(dir) {
  for (let i = 0; i < INDEX_FILES.length; i++) {
    const path = join(dir, INDEX_FILES[i]);
    if (kindOf(path) === "file") return path;
  }
  return undefined;
}

function loadAsDirectory(dir) {
  if (kindOf(dir) !== "directory") return undefined;
  const pkg = packageJsonIn(dir);
  const main = pkg === undefined ? undefined : ownValue(pkg, "main");
  if (typeof main === "string" && main !== "") {
    const mainPath = join(dir, main);
    const found = loadAsFile(mainPath) ?? loadIndex(mainPath);
    if (found !== undefined) return found;
  }
  return loadIndex(dir);
}

const loadAsFileOrDirectory = (path) => loadAsFile(path) ?? loadAsDirectory(path);

// The first existing target of an exports or imports match.
function firstTarget(targets, dir) {
  for (let i = 0; targets !== undefined && i < targets.length; i++) {
    const path = join(dir, targets[i]);
    if (kindOf(path) === "file") return path;
  }
  return undefined;
}

// The package name of a bare specifier ("@scope/name" or "name").
function packageNameOf(specifier) {
  let end = StringPrototypeIndexOf(specifier, "/");
  if (StringPrototypeStartsWith(specifier, "@") && end > 0) end = StringPrototypeIndexOf(specifier, "/", end + 1);
  return end < 0 ? specifier : StringPrototypeSlice(specifier, 0, end);
}

// The folders Node looks in for `name`, from `dir` up; a folder that the
// loader refuses ends the walk.
function loadNodeModules(specifier, dir, forRequire = true) {
  const name = packageNameOf(specifier);
  const subpath = `.${StringPrototypeSlice(specifier, name.length)}`;
  for (let current = dir; ; current = dirnameOf(current)) {
    if (!StringPrototypeEndsWith(current, "/node_modules")) {
      const folder = join(current, "node_modules");
      let kind;
      try {
        kind = kindOf(folder);
      } catch {
        return undefined;
      }
      if (kind === "directory") {
        const packageDir = join(folder, name);
        const pkg = packageJsonIn(packageDir);
        if (pkg !== undefined && ownValue(pkg, "exports") !== undefined && pkg.exports !== null) {
          const found = firstTarget(packageExports(pkg, subpath, { require: forRequire }), packageDir);
          if (found === undefined) throw notFound(specifier, dir);
          return found;
        }
        const found = loadAsFileOrDirectory(join(folder, specifier));
        if (found !== undefined) return found;
      }
    }
    if (current === "/") return undefined;
  }
}

function loadPackageImports(specifier, dir) {
  for (let current = dir; ; current = dirnameOf(current)) {
    let pkg;
    try {
      pkg = packageJsonIn(current);
    } catch {
      return undefined;
    }
    if (pkg !== undefined) {
      if (ownValue(pkg, "imports") === undefined || pkg.imports === null) return undefined;
      return firstTarget(packageImports(pkg, specifier, { require: true }), current);
    }
    if (current === "/") return undefined;
  }
}

function resolveFilename(specifier, dir) {
  let found;
  if (StringPrototypeStartsWith(specifier, "./") || StringPrototypeStartsWith(specifier, "../") ||
      StringPrototypeStartsWith(specifier, "/") || specifier === "." || specifier === "..") {
    found = loadAsFileOrDirectory(StringPrototypeStartsWith(specifier, "/") ? normalize(specifier) : join(dir, specifier));
  } else if (StringPrototypeStartsWith(specifier, "#")) {
    found = loadPackageImports(specifier, dir);
  } else {
    found = loadNodeModules(specifier, dir);
  }
  if (found === undefined) throw notFound(specifier, dir);
  return found;
}

function load(filename, parent, admit) {
  const cached = cache[filename];
  if (cached !== undefined) return cached.exports;
  if (StringPrototypeEndsWith(filename, ".node")) {
    throw new ErrorCtor(`Cannot load '${filename}': native addons are not available in scripts`);
  }
  if (StringPrototypeEndsWith(filename, ".mjs")) {
    throw new ErrorCtor(`require() of the ES module '${filename}' is not supported: use import()`);
  }
  const text = op_read_module(urlOf(filename));
  const module = { __proto__: null, id: filename, filename, exports: {}, loaded: false, parent };
  ObjectDefineProperty(cache, filename, { __proto__: null, value: module, writable: true, enumerable: true, configurable: true });
  try {
    if (StringPrototypeEndsWith(filename, ".json")) {
      module.exports = JSONParse(text);
    } else {
      const body = op_compile_function(text, urlOf(filename), parameters);
      const dirname = dirnameOf(filename);
      ReflectApply(body, module.exports, [module.exports, makeRequire(filename, module, admit, admit !== undefined), module, filename, dirname]);
    }
  } catch (error) {
    ReflectDeleteProperty(cache, filename);
    throw error;
  }
  module.loaded = true;
  return module.exports;
}

// `admit`, when given, goes down to every module loaded through this require;
// `asks` says whether this require's own loads are put to it.
function makeRequire(filename, parent, admit, asks) {
  const dir = dirnameOf(filename);
  function require(specifier) {
    if (typeof specifier !== "string") throw new TypeErrorCtor('The "id" argument must be of type string');
    if (isBuiltin(specifier)) {
      const builtin = loadBuiltin(specifier);
      if (builtin === undefined) throw new TypeErrorCtor(`Cannot load module "${specifier}"`);
      return builtin;
    }
    const found = resolveFilename(specifier, dir);
    // Asked on every require, cached or not.
    if (asks) admit(filename, found);
    return load(found, parent, admit);
  }
  require.resolve = (specifier) => {
    const text = StringCtor(specifier);
    return isBuiltin(text) ? text : resolveFilename(text, dir);
  };
  require.cache = cache;
  return require;
}

// The admission of the run going on, as the embedder gives it: a function
// (from, to) that throws to refuse, or undefined. Asked at each load, never
// kept: a require or a module made in one run may load in another.
let currentAdmission = () => undefined;

/** Sets how loads find the admission of the run going on (`current()` gives it or undefined). */
export function setRunAdmission(current) {
  currentAdmission = current;
}

function admitForRun(from, to) {
  const admit = currentAdmission();
  if (admit !== undefined) admit(from, to);
}

// For a require that `node:module` made: its file may be any file, so what
// it loads is asked as if from outside every package.
const admitAsOutsider = (from, to) => admitForRun("", to);

/**
 * The file URL that `import` of a bare package name from the module at
 * `referrer` (a file URL) loads: the "node_modules" folders from its folder
 * up, "exports" with the conditions "import", "node" and "default", else
 * "main" or the index file. Throws when there is none.
 */
export function resolvePackageImport(specifier, referrer) {
  const dir = dirnameOf(pathOf(referrer));
  const found = loadNodeModules(specifier, dir, false);
  if (found === undefined) throw notFound(specifier, dir);
  return urlOf(found);
}

function checkFilename(filename) {
  if (typeof filename !== "string" || !(StringPrototypeStartsWith(filename, "/") || StringPrototypeStartsWith(filename, "file://"))) {
    throw new TypeErrorCtor('The "filename" argument must be an absolute path or a file URL');
  }
}

/**
 * A require whose relative specifiers start from the folder of `filename` (a
 * path or a file URL). `admit(from, to)`, when given, is asked before a module
 * loaded through it (at any depth) loads a file: `from` is that module's file,
 * `to` the file its specifier resolved to; it throws to refuse. The loads of
 * the returned require itself are not asked.
 */
export function createRequire(filename, admit = undefined) {
  checkFilename(filename);
  if (admit !== undefined && typeof admit !== "function") throw new TypeErrorCtor('The "admit" argument must be a function');
  return makeRequire(normalize(pathOf(filename)), null, admit, false);
}

/**
 * `createRequire` of `node:module`: as createRequire, except that its loads,
 * and theirs in turn, are put to the admission of the run going on.
 */
export function createModuleRequire(filename) {
  checkFilename(filename);
  return makeRequire(normalize(pathOf(filename)), null, admitAsOutsider, true);
}

export const builtinModules = builtinModuleNames;

// The module map asks here for a bare name that a module of the package store imports.
// What it finds is put to the admission of the run going on.
setHook("resolvePackage", (specifier, referrer) => {
  if (isBuiltin(specifier)) return `node:${StringPrototypeStartsWith(specifier, "node:") ? StringPrototypeSlice(specifier, 5) : specifier}`;
  const url = resolvePackageImport(specifier, referrer);
  admitForRun(pathOf(referrer), pathOf(url));
  return url;
});
