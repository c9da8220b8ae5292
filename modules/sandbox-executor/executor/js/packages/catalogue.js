// The catalogue of what a script may require without a package of its own:
// the built-in libraries the guest carries, the two global functions, and
// the Node built-in modules that safe mode lets through.
//
//   EXTERNAL_BUILTIN_PACKAGES: frozen rows {id, entry, version}.
//   BUILT_INS: the same rows with `packageName` (the entry before its first "/").
//   builtInById(id) → the row whose id is `id`, or undefined.
//   builtInByPackageName(name) → the row of that package, or undefined.
//   GLOBAL_REQUIRE_IDS: "atob", "btoa".
//   NODE_BUILTIN_PACKAGES: the 13 Node module ids that safe mode allows.
//   SAFE_NODE_MODULES: those ids, bare and with "node:"; isSafeNodeModule(id) tests one.

import {
  MapCtor,
  MapPrototypeGet,
  MapPrototypeSet,
  ObjectFreeze,
  SetCtor,
  SetPrototypeAdd,
  SetPrototypeHas,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  arrayPush,
  nullProtoArray,
} from '#primordials';

const row = (id, entry, version) => ObjectFreeze({ __proto__: null, id, entry, version });

export const EXTERNAL_BUILTIN_PACKAGES = ObjectFreeze([
  row('moment', 'moment', '2.30.1'),
  row('xml2js', 'xml2js', '0.6.2'),
  row('uuid', 'uuid', '11.1.0'),
  row('csv-parse/lib/sync', 'csv-parse/sync', '5.6.0'),
  row('cheerio', 'cheerio', '1.0.0'),
  row('crypto-js', 'crypto-js', '4.2.0'),
  row('chai', 'chai', '6.2.2'),
  row('ajv', 'ajv', '8.17.1'),
  row('lodash', 'lodash', '4.18.1'),
  row('tv4', 'tv4', '1.3.0'),
  row('backbone', 'backbone', '1.6.0'),
  row('handlebars', 'handlebars', '4.7.10'),
]);

function packageNameOfEntry(entry) {
  const slash = StringPrototypeIndexOf(entry, '/');
  return slash < 0 ? entry : StringPrototypeSlice(entry, 0, slash);
}

export const BUILT_INS = /* @__PURE__ */ (() => {
  const rows = nullProtoArray();
  for (let i = 0; i < EXTERNAL_BUILTIN_PACKAGES.length; i++) {
    const { id, entry, version } = EXTERNAL_BUILTIN_PACKAGES[i];
    arrayPush(rows, ObjectFreeze({ __proto__: null, id, entry, version, packageName: packageNameOfEntry(entry) }));
  }
  return ObjectFreeze(rows);
})();

function indexBy(field) {
  const map = new MapCtor();
  for (let i = 0; i < BUILT_INS.length; i++) MapPrototypeSet(map, BUILT_INS[i][field], BUILT_INS[i]);
  return map;
}

const byId = /* @__PURE__ */ indexBy('id');
const byPackageName = /* @__PURE__ */ indexBy('packageName');

export const builtInById = (id) => MapPrototypeGet(byId, id);
export const builtInByPackageName = (name) => MapPrototypeGet(byPackageName, name);

export const GLOBAL_REQUIRE_IDS = ObjectFreeze(['atob', 'btoa']);

export const NODE_BUILTIN_PACKAGES = ObjectFreeze([
  'events', 'stream', 'timers', 'util', 'assert', 'buffer', 'crypto', 'path', 'punycode', 'querystring',
  'string_decoder', 'url', 'zlib',
]);

export const SAFE_NODE_MODULES = /* @__PURE__ */ (() => {
  const ids = nullProtoArray();
  for (let i = 0; i < NODE_BUILTIN_PACKAGES.length; i++) arrayPush(ids, NODE_BUILTIN_PACKAGES[i]);
  for (let i = 0; i < NODE_BUILTIN_PACKAGES.length; i++) arrayPush(ids, 'node:' + NODE_BUILTIN_PACKAGES[i]);
  return ObjectFreeze(ids);
})();

const safeNodeModules = /* @__PURE__ */ (() => {
  const set = new SetCtor();
  for (let i = 0; i < SAFE_NODE_MODULES.length; i++) SetPrototypeAdd(set, SAFE_NODE_MODULES[i]);
  return set;
})();

export const isSafeNodeModule = (id) => SetPrototypeHas(safeNodeModules, id);
