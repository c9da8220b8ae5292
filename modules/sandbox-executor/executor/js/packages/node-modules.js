// Node built-in modules in safe mode: the stubs that stand in for "fs" and
// "os", and the refusals of "node:" imports handed to the module loader.
//
//   NODE_MODULE_STUBS: name → maker of the stub ("fs", "os").
//   makeNodeModuleStub(name) → a new frozen stub, or undefined for another name.
//   safeModeImportRefusals(builtinModules, gate) → {"node:<name>": refusal text}
//     for every Node module outside the safe set, stubbed ones included;
//     frozen, and the same object while the list and the gate's note stay.

import {
  ArrayIsArray,
  NumberCtor,
  ObjectFreeze,
  ObjectHasOwn,
  ObjectKeys,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  defineData,
  dict,
  nullProtoArray,
  ownValue,
} from '#primordials';
import { isSafeNodeModule } from './catalogue.js';
import { orgRequiresSafeMode } from './gate.js';
import { safeModeRefusalText } from './package-errors.js';

// Stubs are shared by every run of the session, so they are frozen: a run
// cannot plant a function on them for a later run to call. Functions give a
// fresh array or object on each call for the same reason.
function osStub() {
  const networkInterfaces = () => ({});
  const tmpdir = () => '/tmp';
  const functions = {
    __proto__: null,
    endianness: () => 'LE',
    hostname: () => '',
    loadavg: () => [],
    uptime: () => 0,
    freemem: () => NumberCtor.MAX_VALUE,
    totalmem: () => NumberCtor.MAX_VALUE,
    cpus: () => [],
    type: () => 'Browser',
    release: () => '',
    networkInterfaces,
    getNetworkInterfaces: networkInterfaces,
    arch: () => 'javascript',
    platform: () => 'browser',
    tmpdir,
    tmpDir: tmpdir,
    homedir: () => '/',
  };
  const os = {};
  const names = ObjectKeys(functions);
  for (let i = 0; i < names.length; i++) defineData(os, names[i], ObjectFreeze(functions[names[i]]));
  defineData(os, 'EOL', '\n');
  return ObjectFreeze(os);
}

export const NODE_MODULE_STUBS = ObjectFreeze({
  __proto__: null,
  fs: () => ObjectFreeze({}),
  os: osStub,
});

export function makeNodeModuleStub(name) {
  return ObjectHasOwn(NODE_MODULE_STUBS, name) ? NODE_MODULE_STUBS[name]() : undefined;
}

const NODE_PREFIX = 'node:';

export const withoutNodePrefix = (id) => (StringPrototypeStartsWith(id, NODE_PREFIX) ? StringPrototypeSlice(id, NODE_PREFIX.length) : id);

// The refusals of the last call, with the module list and the gate's note
// they were made from: every safe-mode execute asks, and the answer rarely
// changes, so a call that finds both the same gets the same frozen object.
let lastEntries;
let lastNote;
let lastRefusals;

export function safeModeImportRefusals(builtinModules, gate) {
  if (!ArrayIsArray(builtinModules)) return dict();
  const orgNote = orgRequiresSafeMode(gate);
  const entries = nullProtoArray();
  for (let i = 0; i < builtinModules.length; i++) entries[i] = ownValue(builtinModules, i);
  if (lastRefusals !== undefined && orgNote === lastNote && sameEntries(entries, lastEntries)) return lastRefusals;
  const refusals = dict();
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    if (typeof entry !== 'string') continue;
    const name = withoutNodePrefix(entry);
    if (!isSafeNodeModule(name)) defineData(refusals, NODE_PREFIX + name, safeModeRefusalText(name, orgNote));
  }
  lastEntries = entries;
  lastNote = orgNote;
  lastRefusals = ObjectFreeze(refusals);
  return lastRefusals;
}

function sameEntries(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
