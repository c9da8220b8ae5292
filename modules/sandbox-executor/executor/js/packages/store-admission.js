// Which store packages a store package may load. The deny list holds for every
// file that one package of the store loads from another, by the name of the
// store folder the file lies in (an alias folder stands for its name), so a
// denied package loads through no other. The organisation's policy judges
// only what a script requires itself: approving a package approves what it
// needs. Files of one package load each other freely, and the files of a
// built-in library's package (loaded without an admission) are not asked at all.
//
//   storeAdmission(gate) → admit(from, to) for the store's require (the same
//     function for the same gate), or undefined when there is no gate.
//   packageFolderOf(file) → the store folder ("…/node_modules/name" or
//     "…/node_modules/@scope/name") that a file lies in, or undefined.

import {
  StringPrototypeEndsWith,
  StringPrototypeIndexOf,
  StringPrototypeLastIndexOf,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
} from '#primordials';
import { isDeniedName } from './gate.js';
import { deniedError } from './package-errors.js';
import { packageOfFolder } from './require-id.js';

const MODULES = '/node_modules/';
// A bare name also resolves to a lone file "node_modules/<name>" with one of these.
const FILE_EXTENSIONS = ['.js', '.json', '.node'];

function withoutFileExtension(name) {
  for (let i = 0; i < FILE_EXTENSIONS.length; i++) {
    if (StringPrototypeEndsWith(name, FILE_EXTENSIONS[i])) return StringPrototypeSlice(name, 0, name.length - FILE_EXTENSIONS[i].length);
  }
  return name;
}

export function packageFolderOf(file) {
  const at = StringPrototypeLastIndexOf(file, MODULES);
  if (at < 0) return undefined;
  const start = at + MODULES.length;
  let end = StringPrototypeIndexOf(file, '/', start);
  if (end >= 0 && StringPrototypeStartsWith(file, '@', start)) end = StringPrototypeIndexOf(file, '/', end + 1);
  if (end >= 0) return StringPrototypeSlice(file, 0, end);
  return StringPrototypeSlice(file, 0, start) + withoutFileExtension(StringPrototypeSlice(file, start));
}

function checkFolder(gate, folder) {
  const { packageName } = packageOfFolder(StringPrototypeSlice(folder, StringPrototypeLastIndexOf(folder, MODULES) + MODULES.length));
  if (isDeniedName(gate, packageName)) throw deniedError(packageName);
}

const admissions = new WeakMapCtor();

const admissionOf = (gate) => (from, to) => {
  const folder = packageFolderOf(to);
  if (folder !== undefined && folder !== packageFolderOf(from)) checkFolder(gate, folder);
};

export function storeAdmission(gate) {
  if (gate === undefined || gate === null) return undefined;
  if (typeof gate !== 'object') return admissionOf(gate);
  let admit = WeakMapPrototypeGet(admissions, gate);
  if (admit === undefined) {
    admit = admissionOf(gate);
    WeakMapPrototypeSet(admissions, gate, admit);
  }
  return admit;
}
