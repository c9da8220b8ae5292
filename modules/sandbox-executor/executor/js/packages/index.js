// Package loading in the guest, as the package load and the runner use it.
//
//   new PackageFolder(folderRequire, builtIns, makeBrowserPath, makeStoreRequire) — once per session.
//   createGlobalRequire(folder) — the global `require` of built-in libraries.
//   createScriptRequire(folder, isNodeModule, policy, script, gate, userPackages, globals) — per run.
//   safeModeImportRefusals(builtinModules, gate) — what a safe-mode execute hands to refuseNodeImports.
//   storeAdmission(gate) — the package admission a safe-mode run carries with it (the same for one gate).
//   PackageError, CustomPackageError — the errors scripts see.

export { PackageFolder } from './package-folder.js';
export { createGlobalRequire, createScriptRequire } from './script-require.js';
export { safeModeImportRefusals } from './node-modules.js';
export { storeAdmission } from './store-admission.js';
export { CustomPackageError, PackageError } from './package-errors.js';
