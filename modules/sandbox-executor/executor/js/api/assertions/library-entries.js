// The library functions that the system's own assertions and visualizer call,
// taken once when the package load builds the session's libraries record. A
// run may change the shared library objects (`require('lodash').isEqual =
// ...`); what the system calls stays what the libraries held before any run.

import { ErrorCtor, ReflectApply, WeakMapCtor, WeakMapPrototypeGet, WeakMapPrototypeSet, isObjectLike } from '#primordials';
import { field } from '../common/property-list.js';
import { SchemaValidators } from './schema-validators.js';

const taken = new WeakMapCtor();
let ofNothing;

// The library's method as it is now, called on the library as before.
function methodOf(library, name, missing) {
  const fn = isObjectLike(library) ? library[name] : undefined;
  if (typeof fn !== 'function') {
    return () => {
      throw new ErrorCtor(missing);
    };
  }
  return (...args) => ReflectApply(fn, library, args);
}

/** Takes the entry points of the libraries record; returns the record. */
export function takeLibraryEntries(libs) {
  const lodash = field(libs, 'lodash');
  const lodashMissing = 'The lodash library did not load';
  WeakMapPrototypeSet(taken, libs, {
    __proto__: null,
    isEqual: methodOf(lodash, 'isEqual', lodashMissing),
    has: methodOf(lodash, 'has', lodashMissing),
    get: methodOf(lodash, 'get', lodashMissing),
    compileTemplate: methodOf(field(libs, 'handlebars'), 'compile', 'The handlebars library did not load'),
    validators: new SchemaValidators(field(libs, 'ajv'), field(libs, 'ajvFormats')),
  });
  return libs;
}

/** The entry points taken from the record (taken now when the package load did not). */
export function libraryEntries(libs) {
  if (!isObjectLike(libs)) {
    if (ofNothing === undefined) ofNothing = libraryEntries({ __proto__: null });
    return ofNothing;
  }
  let entries = WeakMapPrototypeGet(taken, libs);
  if (entries === undefined) entries = WeakMapPrototypeGet(taken, takeLibraryEntries(libs));
  return entries;
}
