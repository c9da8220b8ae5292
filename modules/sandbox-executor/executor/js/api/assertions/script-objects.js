// Which values are the script's HTTP requests and responses, as the assertion
// vocabulary recognizes them: requests registered as they are built,
// responses by their base class, and either by the class name a constructor
// chain carries.

import { SetCtor, SetPrototypeAdd, SetPrototypeHas, WeakSetCtor, WeakSetPrototypeAdd, WeakSetPrototypeHas, isObjectLike } from '#primordials';
import { dataMemberOf } from '../../base/plain-data.js';

const scriptRequests = new WeakSetCtor();

// The base class of the script's responses, named by the response module as
// it is evaluated: the vocabulary stands below the responses that use it.
let responseBase = null;

/** Names the class whose instances (and its subclasses') are the script's responses. */
export function recognizeResponses(base) {
  responseBase = base;
}

/** Registers an HTTP request object built for a script. */
export function markScriptRequest(request) {
  if (isObjectLike(request)) {
    WeakSetPrototypeAdd(scriptRequests, request);
  }
  return request;
}

function constructorChainNames(value, name) {
  let ctor = dataMemberOf(value, 'constructor');
  const seen = new SetCtor();
  while (typeof ctor === 'function' && !SetPrototypeHas(seen, ctor)) {
    SetPrototypeAdd(seen, ctor);
    if (dataMemberOf(ctor, '_rezired_propertyName') === name) return true;
    ctor = dataMemberOf(ctor, 'super_');
  }
  return false;
}

export function isScriptRequest(value) {
  return isObjectLike(value) && (WeakSetPrototypeHas(scriptRequests, value) || constructorChainNames(value, 'Request'));
}

export function isScriptResponse(value) {
  return isObjectLike(value) && ((responseBase !== null && value instanceof responseBase) || constructorChainNames(value, 'Response'));
}
