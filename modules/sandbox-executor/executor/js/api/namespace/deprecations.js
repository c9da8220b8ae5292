// Deprecated names that scripts still use, what to use instead, and the `pm`
// alias of the `zv` object.
//
//   DEPRECATED_IDENTIFIERS: identifier → policy, {kind "warn-and-suggest-zv",
//     replacement} or {kind "warn-only-alternative", alternative}; its keys are
//     the identifiers the legacy globals may report.
//   RUNNER_DEPRECATIONS: the runner's own table ({pm}), looked up first.
//   deprecationPolicyOf(identifier) → the policy of either table, or undefined.
//   formatDeprecationMessage(identifier, policy) → the warning line.
//   createEvalAlias(target, warn) → a proxy of `target` that calls warn() once,
//     at its first read, write or `in` test with a text key.

import {
  ObjectFreeze,
  ObjectHasOwn,
  ObjectSetPrototypeOf,
  ProxyCtor,
  ReflectGet,
  ReflectHas,
  ReflectSet,
  defineData,
  dict,
  ownValue,
} from '#primordials';

const suggestZv = (replacement) => ObjectFreeze({ __proto__: null, kind: 'warn-and-suggest-zv', replacement });
const alternative = (text) => ObjectFreeze({ __proto__: null, kind: 'warn-only-alternative', alternative: text });

function frozenTable(rows) {
  const table = dict();
  for (let i = 0; i < rows.length; i++) defineData(table, rows[i][0], rows[i][1]);
  return ObjectFreeze(table);
}

export const DEPRECATED_IDENTIFIERS = /* @__PURE__ */ frozenTable([
  ['tests', suggestZv('zv.test()')],
  ['globals', suggestZv('zv.globals')],
  ['environment', suggestZv('zv.environment')],
  ['data', suggestZv('zv.iterationData')],
  ['request', suggestZv('zv.request')],
  ['responseCookies', suggestZv('zv.response.cookies')],
  ['responseHeaders', suggestZv('zv.response.headers')],
  ['responseCode', suggestZv('zv.response.details()')],
  ['tv4', alternative("require('tv4')")],
  ['Backbone', alternative("require('backbone')")],
  ['cheerio', alternative("require('cheerio')")],
  ['velkin.setNextRequest', suggestZv('zv.execution.setNextRequest()')],
  ['velkin.setEnvironmentVariable', suggestZv('zv.environment.set()')],
  ['velkin.getEnvironmentVariable', suggestZv('zv.environment.get()')],
  ['velkin.clearEnvironmentVariables', suggestZv('zv.environment.clear()')],
  ['velkin.clearEnvironmentVariable', suggestZv('zv.environment.unset()')],
  ['velkin.setGlobalVariable', suggestZv('zv.globals.set()')],
  ['velkin.getGlobalVariable', suggestZv('zv.globals.get()')],
  ['velkin.clearGlobalVariables', suggestZv('zv.globals.clear()')],
  ['velkin.clearGlobalVariable', suggestZv('zv.globals.unset()')],
  ['velkin.getResponseCookie', suggestZv('zv.cookies.get()')],
  ['velkin.getResponseHeader', suggestZv('zv.response.headers.get()')],
]);

export const RUNNER_DEPRECATIONS = /* @__PURE__ */ frozenTable([['pm', suggestZv('zv')]]);

export function deprecationPolicyOf(identifier) {
  if (typeof identifier !== 'string') return undefined;
  if (ObjectHasOwn(RUNNER_DEPRECATIONS, identifier)) return RUNNER_DEPRECATIONS[identifier];
  if (ObjectHasOwn(DEPRECATED_IDENTIFIERS, identifier)) return DEPRECATED_IDENTIFIERS[identifier];
  return undefined;
}

function adviceOf(policy) {
  if (policy === null || typeof policy !== 'object') return null;
  const key = policy.kind === 'warn-only-alternative' ? 'alternative' : 'replacement';
  const advice = ownValue(policy, key);
  return advice === undefined || advice === null ? null : advice;
}

export function formatDeprecationMessage(identifier, policy) {
  const advice = adviceOf(policy);
  const head = 'Using "' + identifier + '" is deprecated.';
  return advice === null ? head : head + ' Use "' + advice + '" instead.';
}

// The `pm` alias's handler: whether it has warned, and the run's warn. Its
// traps are methods of its class, made once; the class's prototype has no
// prototype, so a trap planted on Object.prototype never becomes one here.
class AliasHandler {
  #warned = false;
  #warn;

  constructor(warn) {
    this.#warn = warn;
  }

  #touch(key) {
    if (this.#warned || typeof key === 'symbol') return;
    this.#warned = true;
    const warn = this.#warn;
    warn();
  }

  get(object, key) {
    this.#touch(key);
    return ReflectGet(object, key);
  }

  set(object, key, value) {
    this.#touch(key);
    return ReflectSet(object, key, value);
  }

  has(object, key) {
    this.#touch(key);
    return ReflectHas(object, key);
  }
}
ObjectSetPrototypeOf(AliasHandler.prototype, null);
ObjectFreeze(AliasHandler.prototype);

/**
 * The `pm` object: reads, writes and `in` tests with a text key warn once in
 * the alias's life and then act on `target`; symbol keys and every other
 * operation go to `target` without warning.
 */
export function createEvalAlias(target, warn) {
  return new ProxyCtor(target, new AliasHandler(warn));
}
