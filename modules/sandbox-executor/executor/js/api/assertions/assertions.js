// The chai plugin that adds the HTTP assertion vocabulary (http-vocabulary.js)
// to the chai behind `zv.expect` and the `to` chains of the request and
// response objects, installed once per chai.

import { TypeErrorCtor, WeakSetCtor, WeakSetPrototypeAdd, WeakSetPrototypeHas, isObjectLike } from '#primordials';
import { libraryEntries } from './library-entries.js';
import { HttpVocabulary } from './http-vocabulary.js';

const installed = new WeakSetCtor();

function isChai(value) {
  return isObjectLike(value) && typeof value.expect === 'function' && typeof value.use === 'function'
    && typeof value.Assertion === 'function';
}

/** The chai plugin with the HTTP vocabulary. */
export function reziredAssertions(libs) {
  const library = libraryEntries(libs);

  return function plugin(chai, utils) {
    const vocabulary = new HttpVocabulary(chai, utils, library);
    vocabulary.addKinds();
    vocabulary.addStatuses();
    vocabulary.addHeaders();
    vocabulary.addBodies();
    vocabulary.addMeasures();
    vocabulary.addSchema();
  };
}

/** chai's `expect`, with the plugin installed once per chai `Assertion` class. */
export function reziredExpect(libs) {
  const chai = libs === null || libs === undefined ? undefined : libs.chai;
  if (!isChai(chai)) throw new TypeErrorCtor('The chai library lacks its plugin interface');
  if (!WeakSetPrototypeHas(installed, chai.Assertion)) {
    chai.use(reziredAssertions(libs));
    WeakSetPrototypeAdd(installed, chai.Assertion);
  }
  return chai.expect;
}
