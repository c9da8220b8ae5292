// The errors of package loading and their texts. Every refusal is a
// `PackageError` whose `details` the runner reports as the result's
// "errorDetails".
//
//   PackageError(message, reason, packageId, options?) — `details` is
//     {kind: "script_package_unsupported", reason, packageId}.
//   CustomPackageError(name, {cause}) — a failure inside a user package.
//   refusalOf(value) → {reason, packageId} of a PackageError made here, else undefined.
//   INSTALL_FAILURE_MESSAGES, installFailureText(key) → the text after "could not be installed: ".
//   SAFE_MODE_UNSUPPORTED_CLAUSE, SAFE_MODE_REQUIRED_NOTE,
//   safeModeRefusalText(packageId, orgRequiresSafeMode) → the safe-mode refusal.
//   The refusal builders below give each reason's error with its text.

import {
  ErrorCtor,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectHasOwn,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
  defineData,
} from '#primordials';
import { failureText } from '../base/failure-text.js';

export const PACKAGE_REFUSAL_KIND = 'script_package_unsupported';

// Reason and package id of every PackageError made here: a package may
// rewrite a caught error's members, but not these.
const refusals = new WeakMapCtor();

function errorOptions(options) {
  if (options === null || typeof options !== 'object' || !ObjectHasOwn(options, 'cause')) return undefined;
  return { __proto__: null, cause: options.cause };
}

function nameClass(ctor, name) {
  ObjectDefineProperty(ctor.prototype, 'name', { __proto__: null, value: name, writable: true, configurable: true });
}

export class PackageError extends ErrorCtor {
  constructor(message, reason, packageId, options) {
    super(message, errorOptions(options));
    const details = ObjectFreeze({ kind: PACKAGE_REFUSAL_KIND, reason, packageId });
    defineData(this, 'details', details);
    WeakMapPrototypeSet(refusals, this, ObjectFreeze({ __proto__: null, reason, packageId }));
  }
}
nameClass(PackageError, 'PackageError');

export class CustomPackageError extends ErrorCtor {
  constructor(name, options) {
    const cause = errorOptions(options);
    super(`Error in package '${name}': ${failureText(cause === undefined ? undefined : cause.cause)}`, cause);
  }
}
nameClass(CustomPackageError, 'CustomPackageError');

/** {reason, packageId} when `value` is a PackageError made here; undefined otherwise. */
export function refusalOf(value) {
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return undefined;
  return WeakMapPrototypeGet(refusals, value);
}

export const INSTALL_FAILURE_MESSAGES = ObjectFreeze({
  __proto__: null,
  unreachable: 'the package registry could not be reached. Check your network, Settings \u2192 Proxy and your .npmrc.',
  'timed-out': 'the install timed out. Check your network and Settings \u2192 Proxy.',
  'proxy-auth': 'the proxy asked for credentials (HTTP 407). Check Settings \u2192 Proxy.',
  'registry-auth': 'the registry refused access (HTTP 401 or 403). Check the registry credentials in your .npmrc.',
  certificate: "the registry's certificate is not trusted. Add your organization's CA certificate in Settings \u2192 Certificates.",
  'not-found': 'the registry has no such package or version, or another package of this run.',
  other: "the install failed. The app's main.log has the package manager's error.",
});

/** The text of an install failure; a key the table lacks reads as "other". */
export function installFailureText(key) {
  return ObjectHasOwn(INSTALL_FAILURE_MESSAGES, key) ? INSTALL_FAILURE_MESSAGES[key] : INSTALL_FAILURE_MESSAGES.other;
}

export const SAFE_MODE_UNSUPPORTED_CLAUSE = 'it is not supported in Safe mode. It runs only in Developer mode.';
export const SAFE_MODE_REQUIRED_NOTE = 'Your organization requires Safe mode, so Developer mode is not available to you.';

export function safeModeRefusalText(packageId, orgRequiresSafeMode) {
  const text = `Package '${packageId}' cannot be used in Safe mode \u2014 ${SAFE_MODE_UNSUPPORTED_CLAUSE}`;
  return orgRequiresSafeMode === true ? `${text} ${SAFE_MODE_REQUIRED_NOTE}` : text;
}

export const outsideFolderError = (packageName) => new PackageError(
  `'${packageName}' is not a package; only installed packages can be required.`, 'outside_folder', packageName);

export const versionNotExactError = (packageName) => new PackageError(
  `Package '${packageName}' must be required at an exact version, such as '${packageName}@1.2.3'.`,
  'version_not_exact', packageName);

export const deniedError = (id) => new PackageError(`Package '${id}' is not allowed.`, 'blacklisted', id);

export const orgPolicyError = (packageName) => new PackageError(
  `Package '${packageName}' is blocked by your organization's package policy. Ask an admin in your organization to approve it.`,
  'org_policy', packageName);

export const notFoundError = (id, cause) => new PackageError(
  `Package '${id}' not found.`, 'not_found', id, cause === undefined ? undefined : { __proto__: null, cause });

export const installFailedError = (id, failure, cause) => new PackageError(
  `Package '${id}' could not be installed: ${installFailureText(failure)}`, 'install_failed', id,
  { __proto__: null, cause });

export const noUserPackageError = (id, name) => new PackageError(`Cannot find package '${name}'`, 'not_found', id);

export const safeModeError = (packageId, orgRequiresSafeMode) => new PackageError(
  safeModeRefusalText(packageId, orgRequiresSafeMode), 'other', packageId);
