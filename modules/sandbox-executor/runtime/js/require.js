// The realm's CommonJS require: specifiers resolve against the requiring
// module through the runtime's module loader, files run once in a function
// wrapper, and the cache is keyed by resolved URL, so cycles see the
// partial exports of a module still loading.
import { native } from "./core.js";
import { loadBuiltin } from "./modules.js";
import {
  JSONParse,
  ObjectCreate,
  ObjectDefineProperty,
  ReflectApply,
  StringCtor,
  StringPrototypeLastIndexOf,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  TypeErrorCtor,
  decodeURIComponentFn,
} from "./primordials.js";

const parameters = ["exports", "require", "module", "__filename", "__dirname"];

// Resolved URL -> module record.
const cache = ObjectCreate(null);

// A file URL's path; other URLs stay as they are.
function pathOf(url) {
  return StringPrototypeStartsWith(url, "file://") ? decodeURIComponentFn(StringPrototypeSlice(url, 7)) : url;
}

function dirnameOf(path) {
  const slash = StringPrototypeLastIndexOf(path, "/");
  return slash <= 0 ? "/" : StringPrototypeSlice(path, 0, slash);
}

function load(url, parent) {
  const cached = cache[url];
  if (cached !== undefined) return cached.exports;
  const source = native.loadModule(url);
  const type = source[0];
  const text = source[1];
  if (type === "builtin") {
    const exports = loadBuiltin(text);
    if (exports === undefined) throw new TypeErrorCtor(`Cannot load module "${url}"`);
    return exports;
  }
  const filename = pathOf(url);
  const module = { __proto__: null, id: url, filename, exports: {}, loaded: false, parent };
  ObjectDefineProperty(cache, url, { __proto__: null, value: module, writable: true, enumerable: true, configurable: true });
  try {
    if (type === "json") {
      module.exports = JSONParse(text);
    } else {
      const body = native.compileFunction(text, url, parameters);
      ReflectApply(body, module.exports, [module.exports, createRequire(url, module), module, filename, dirnameOf(filename)]);
    }
  } catch (error) {
    delete cache[url];
    throw error;
  }
  module.loaded = true;
  return module.exports;
}

// A require whose relative specifiers start from `referrer` (a URL).
export function createRequire(referrer, parent = null) {
  const base = StringCtor(referrer);
  function require(specifier) {
    if (typeof specifier !== "string") throw new TypeErrorCtor('The "id" argument must be of type string');
    return load(native.resolveModule(specifier, base), parent);
  }
  require.resolve = (specifier) => native.resolveModule(StringCtor(specifier), base);
  require.cache = cache;
  return require;
}
