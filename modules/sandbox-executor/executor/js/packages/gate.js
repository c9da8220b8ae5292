// The package gate of an execute input ("blacklistedPackages") and the
// organisation's package policy. The gate is host data: it is read by own
// keys only. An execute without a gate (developer mode only) restricts
// nothing; a gate whose policy is not an object approves no store package.
//
//   isDeniedName(gate, name) → true when "deniedNames" holds `name` exactly.
//   policyOf(gate) → the policy to test store packages against.
//   installFailureOf(gate) → the "installFailure" key, or undefined.
//   orgRequiresSafeMode(gate) → true only when "safeModeRequiredByOrg" is `true`.
//   isPackageAllowedByPolicy(policy, packageName, version) → boolean.
//   versionPermits(approved, requested) → whether one approved version admits a requested one.

import {
  ArrayIsArray,
  MapCtor,
  MapPrototypeGet,
  MapPrototypeSet,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
  arrayPush,
  nullProtoArray,
  splitText,
  ownValue,
} from '#primordials';
import { parseRequireId } from './require-id.js';

const ALLOW_ALL = { __proto__: null, choice: 'allow_all' };

export function isDeniedName(gate, name) {
  const denied = ownValue(gate, 'deniedNames');
  if (!ArrayIsArray(denied)) return false;
  for (let i = 0; i < denied.length; i++) if (ownValue(denied, i) === name) return true;
  return false;
}

export function policyOf(gate) {
  if (gate === undefined || gate === null) return ALLOW_ALL;
  return ownValue(gate, 'policy');
}

export function installFailureOf(gate) {
  const failure = ownValue(gate, 'installFailure');
  return typeof failure === 'string' ? failure : undefined;
}

export const orgRequiresSafeMode = (gate) => ownValue(gate, 'safeModeRequiredByOrg') === true;

// Policy object → Map package name → approved versions (undefined for "any").
const approvedIndexes = new WeakMapCtor();

function approvedVersionsFor(policy, packageName) {
  let index = WeakMapPrototypeGet(approvedIndexes, policy);
  if (index === undefined) {
    index = new MapCtor();
    const entries = ownValue(policy, 'entries');
    const count = ArrayIsArray(entries) ? entries.length : 0;
    for (let i = 0; i < count; i++) {
      const entry = ownValue(entries, i);
      if (typeof entry !== 'string') continue;
      const { packageName: name, version } = parseRequireId(entry);
      let versions = MapPrototypeGet(index, name);
      if (versions === undefined) {
        versions = nullProtoArray();
        MapPrototypeSet(index, name, versions);
      }
      arrayPush(versions, version);
    }
    WeakMapPrototypeSet(approvedIndexes, policy, index);
  }
  return MapPrototypeGet(index, packageName);
}

export function versionPermits(approved, requested) {
  if (approved === undefined || approved === '*') return true;
  if (requested === undefined) return false;
  const approvedSegments = splitText(approved, '.');
  const last = approvedSegments.length - 1;
  if (approvedSegments[last] !== '*') return approved === requested;
  const requestedSegments = splitText(requested, '.');
  if (requestedSegments.length < last) return false;
  for (let i = 0; i < last; i++) if (approvedSegments[i] !== requestedSegments[i]) return false;
  return true;
}

export function isPackageAllowedByPolicy(policy, packageName, version) {
  if (policy === null || typeof policy !== 'object') return false;
  const choice = ownValue(policy, 'choice');
  if (choice === 'allow_all') return true;
  if (choice === 'deny') return false;
  const versions = approvedVersionsFor(policy, packageName);
  if (versions === undefined) return false;
  for (let i = 0; i < versions.length; i++) if (versionPermits(versions[i], version)) return true;
  return false;
}
