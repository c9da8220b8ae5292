// The grammar of a require id and the folder of the package store it names.
// Store packages live in the store's node_modules under their name, and
// under `aliasFor(name, version)` when a script asks for an exact version.
//
//   stripSubpath(id) → the id's package part (name and version, no subpath).
//   parseRequireId(id) → {packageName, version (or undefined)}.
//   isExactVersion(version) → true for "1.2.3", "1.2.3-rc.1+build" and the like.
//   aliasFor(name, version) → the store folder of a package at an exact version.
//   packageOfFolder(folderName) → {packageName, version (or undefined)} of a store folder.
//   folderTargetOf(id) → {kind "refused", packageName, reason} | {kind "built-in", builtIn}
//     | {kind "built-in-file", builtIn, path} | {kind "npm", packageName, version, path}.
//
// Ids are refused before anything is looked up when a path normalisation
// could move them to another folder: an empty, "." or ".." segment, or a
// "node_modules" segment, which would reach a dependency's own copy under
// another name. An alias folder name ("evil__1.0.0") is read as the name and
// version it stands for, so the deny list and the policy see the real name.

import {
  ObjectFreeze,
  RegExpPrototypeTest,
  StringPrototypeIncludes,
  StringPrototypeIndexOf,
  StringPrototypeLastIndexOf,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  splitText,
} from '#primordials';
import { builtInById, builtInByPackageName } from './catalogue.js';

export const EXACT_VERSION = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/;

export const isExactVersion = (version) => typeof version === 'string' && RegExpPrototypeTest(EXACT_VERSION, version);

export const aliasFor = (name, version) => `${name}__${version}`;

export function stripSubpath(id) {
  if (StringPrototypeStartsWith(id, '@')) {
    const first = StringPrototypeIndexOf(id, '/');
    const second = first < 0 ? -1 : StringPrototypeIndexOf(id, '/', first + 1);
    return second < 0 ? id : StringPrototypeSlice(id, 0, second);
  }
  const slash = StringPrototypeIndexOf(id, '/');
  return slash < 0 ? id : StringPrototypeSlice(id, 0, slash);
}

export function parseRequireId(id) {
  const stripped = stripSubpath(id);
  let at;
  if (StringPrototypeStartsWith(stripped, '@')) {
    const slash = StringPrototypeIndexOf(stripped, '/');
    at = slash < 0 ? -1 : StringPrototypeIndexOf(stripped, '@', slash + 1);
  } else {
    at = StringPrototypeIndexOf(stripped, '@');
  }
  if (at < 0) return { __proto__: null, packageName: stripped, version: undefined };
  const version = StringPrototypeSlice(stripped, at + 1);
  return { __proto__: null, packageName: StringPrototypeSlice(stripped, 0, at), version: version === '' ? undefined : version };
}

// {name, version} when `packageName` is an alias folder name; a version
// holds no "_", so only the text after the last "__" can be one.
function aliasParts(packageName) {
  const at = StringPrototypeLastIndexOf(packageName, '__');
  if (at <= 0) return undefined;
  const version = StringPrototypeSlice(packageName, at + 2);
  const name = StringPrototypeSlice(packageName, 0, at);
  if (!isExactVersion(version) || (StringPrototypeStartsWith(name, '@') && !hasScopedName(name))) return undefined;
  return { __proto__: null, name, version };
}

export function packageOfFolder(folderName) {
  const alias = aliasParts(folderName);
  if (alias === undefined) return { __proto__: null, packageName: folderName, version: undefined };
  return { __proto__: null, packageName: alias.name, version: alias.version };
}

// "@scope/name" with both parts non-empty.
function hasScopedName(name) {
  const slash = StringPrototypeIndexOf(name, '/');
  return slash > 1 && slash < name.length - 1;
}

function hasMovingSegment(id) {
  const segments = splitText(id, '/');
  for (let i = 0; i < segments.length; i++) {
    const segment = segments[i];
    if (segment === '' || segment === '.' || segment === '..' || segment === 'node_modules') return true;
  }
  return false;
}

const refused = (packageName, reason) => ObjectFreeze({ __proto__: null, kind: 'refused', packageName, reason });

export function folderTargetOf(id) {
  if (StringPrototypeStartsWith(id, '.') || StringPrototypeStartsWith(id, '/') ||
      StringPrototypeIncludes(id, '\\') || StringPrototypeIncludes(id, ':') || hasMovingSegment(id)) {
    return refused(id, 'outside_folder');
  }
  const exact = builtInById(id);
  if (exact !== undefined) return ObjectFreeze({ __proto__: null, kind: 'built-in', builtIn: exact });
  const subpath = StringPrototypeSlice(id, stripSubpath(id).length);
  let { packageName, version } = parseRequireId(id);
  const alias = aliasParts(packageName);
  if (alias !== undefined) {
    // "name__1.0.0@2.0.0" names no folder the store makes.
    if (version !== undefined) return refused(id, 'outside_folder');
    packageName = alias.name;
    version = alias.version;
  }
  if (version !== undefined && !isExactVersion(version)) return refused(packageName, 'version_not_exact');
  const builtIn = builtInByPackageName(packageName);
  if (builtIn !== undefined && (version === undefined || version === builtIn.version)) {
    if (packageName + subpath === builtIn.entry) return ObjectFreeze({ __proto__: null, kind: 'built-in', builtIn });
    return ObjectFreeze({ __proto__: null, kind: 'built-in-file', builtIn, path: aliasFor(packageName, builtIn.version) + subpath });
  }
  const folder = version === undefined ? packageName : aliasFor(packageName, version);
  return ObjectFreeze({ __proto__: null, kind: 'npm', packageName, version, path: folder + subpath });
}
