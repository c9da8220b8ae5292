// The `zv` object of one run, built from the run state and the script context.
//
//   createZvNamespace(options) → zv, members in this order (a member whose
//   builder is not given is left out):
//     test, expect, info, environment, globals, collectionVariables,
//     variables, iterationData, request, response, vault, cookies,
//     sendRequest, execution, visualizer, message, isSafeMode (false)
//
//   options:
//     runState      the runner's run record. Read: testResults, rawMutations,
//                   requestMutations (each made when absent), onSkip, holdWork
//                   (work the run waits for). Written: endPendingTests (the
//                   tests' hook, zv-test.js), applyScopeWrites (the scopes' hook for host writes),
//                   executionDirective and visualizerOutput (via collectors).
//     libs          {chai, lodash, ajv, handlebars, createScriptUrl, createScriptBody}
//     context       the execute input's script context
//     phase         "pre-request" | "post-response" | "on-message"
//     entryType     defaults to "http"
//     cookieBridge  the runner's bridge; the inert one when absent
//     yields, emit  `yields.ask(request, emit)` → promise of the yield reply
//                   (or {answer}); vaultWrite yields, and sendRequest ones
//                   when no sender is given, go through it
//     sendRequest   send-request sender (definition → send envelope), optional
//     runRequest    run-request sender of execution control, optional
//     resolver      dynamic-variable resolver {canResolve, resolve, list}, optional
//     builders      the pieces built elsewhere, each optional:
//                   buildScriptRequest(request, entryType, libs, details, grpcContext, collector)
//                   buildScriptResponse(response, libs, entryType), buildEmptyScriptResponse(libs)
//                   buildScriptMessage(message, libs)
//                   createExecutionNamespace(collector, phase, location, runRequest, skipRequest)
//                   createSendRequestOver(send)
//                   createVisualizer(collector, libs)
//
//   finishZvNamespace(zv, {phase, policy, resolver, currentMessage}): the
//   runner's finishing steps: isSafeMode, phase filter, one function per
//   dynamic variable, read-only members (`message` answering currentMessage()).

import {
  ArrayIsArray,
  ErrorCtor,
  JSONStringify,
  ObjectCreate,
  ObjectDefineProperty,
  ObjectGetOwnPropertyDescriptor,
  ObjectFreeze,
  ObjectKeys,
  ReflectApply,
  ReflectDeleteProperty,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
  arrayIndexOf,
  arrayPush,
  defineData,
  evalGlobal,
  nullProtoArray,
  textOf,
} from '#primordials';
import { PHASE_DESCRIPTORS } from './contracts.js';
import { field, hasOwn } from './property-list.js';
import { reziredExpect } from './assertions.js';
import { scriptAuthOf } from './request-auth.js';
import { INERT_COOKIE_BRIDGE, createCookiesNamespace } from './cookie-jar.js';
import { createRunScopes } from './run-scopes.js';
import { createTestFunction } from './zv-test.js';
import { Vault } from './vault.js';
import { createSkipRequest } from './skip-request.js';

export { INERT_COOKIE_BRIDGE };

/** Surface name → the phases in which that member exists; members not named exist in every phase. */
export const PHASE_RESTRICTED = /* @__PURE__ */ (() => {
  const table = ObjectCreate(null);
  const phases = ObjectKeys(PHASE_DESCRIPTORS);
  for (let p = 0; p < phases.length; p++) {
    const surface = PHASE_DESCRIPTORS[phases[p]].exclusiveSurface;
    for (let i = 0; i < surface.length; i++) {
      if (table[surface[i]] === undefined) defineData(table, surface[i], []);
      arrayPush(table[surface[i]], phases[p]);
    }
  }
  const names = ObjectKeys(table);
  for (let i = 0; i < names.length; i++) ObjectFreeze(table[names[i]]);
  return ObjectFreeze(table);
})();

export const READ_ONLY_ZV_MEMBERS = ObjectFreeze([
  'info', 'vault', 'datasets', 'globals', 'environment', 'collectionVariables', 'variables', 'iterationData',
  'request', 'response', 'message', 'cookies', 'visualizer', 'sendRequest', 'execution', 'require',
]);

const INFO_KEYS = ['requestId', 'requestName', 'iteration', 'iterationCount', 'entryIndex', 'totalEntries'];

function isFunction(value) {
  return typeof value === 'function';
}

function present(value) {
  return value !== null && value !== undefined;
}

function phaseDescriptor(phase) {
  const descriptor = typeof phase === 'string' ? PHASE_DESCRIPTORS[phase] : undefined;
  if (descriptor === undefined) throw new ErrorCtor(`zv: there is no script phase "${textOf(phase)}"`);
  return descriptor;
}

/** The run-state list of `name`, made when absent. */
function runList(runState, name) {
  const list = field(runState, name);
  if (ArrayIsArray(list)) return list;
  const made = [];
  defineData(runState, name, made);
  return made;
}

function runTable(runState, name) {
  const table = field(runState, name);
  if (table !== null && typeof table === 'object') return table;
  const made = {};
  defineData(runState, name, made);
  return made;
}

function createInfo(context, descriptor) {
  const source = field(context, 'info');
  const info = {};
  for (let i = 0; i < INFO_KEYS.length; i++) {
    const value = field(source, INFO_KEYS[i]);
    if (value !== undefined) defineData(info, INFO_KEYS[i], value);
  }
  defineData(info, 'eventName', descriptor.infoEventName);
  return ObjectFreeze(info);
}

function requestDetails(context) {
  const info = field(context, 'info');
  const details = {};
  const given = [
    ['id', field(info, 'requestId')],
    ['name', field(info, 'requestName')],
    ['rows', field(context, 'requestRows')],
    ['description', field(context, 'requestDescription')],
    ['proxy', field(context, 'sentProxy')],
    ['certificate', field(context, 'sentCertificate')],
  ];
  for (let i = 0; i < given.length; i++) if (given[i][1] !== undefined) defineData(details, given[i][0], given[i][1]);
  const sentAuth = field(context, 'sentAuth');
  const auth = scriptAuthOf(present(sentAuth) ? sentAuth : field(context, 'auth'));
  if (auth !== undefined) defineData(details, 'auth', auth);
  return details;
}

/**
 * The response a script sees: the built one when a response was received;
 * else null for gRPC and outside post-response; else the empty HTTP
 * response. Undefined when the builder that this needs is not given.
 */
export function scriptResponseOf(received, libs, entryType, phase, builders) {
  if (present(received)) {
    const build = field(builders, 'buildScriptResponse');
    return isFunction(build) ? build(received, libs, entryType) : undefined;
  }
  if (entryType === 'grpc' || phase !== 'post-response') return null;
  const empty = field(builders, 'buildEmptyScriptResponse');
  return isFunction(empty) ? empty(libs) : undefined;
}

// The session's yield table answers {id, answer}; a runner's ask the answer
// itself. The reply is handed on as the host's own promise, never re-resolved,
// so a `then` a script put on Object.prototype is not looked up on it.
function askHost(yields, emit, kind, call) {
  const asked = ReflectApply(yields.ask, yields, [{ kind, call }, emit]);
  const answer = field(asked, 'answer');
  return answer !== undefined ? answer : asked;
}

function canAsk(yields) {
  return yields !== null && typeof yields === 'object' && isFunction(yields.ask);
}

/** Accessors over run-state fields, for the pieces that leave results there. */
function collectorOver(runState, fields) {
  const collector = {};
  const names = ObjectKeys(fields);
  for (let i = 0; i < names.length; i++) {
    const stateName = fields[names[i]];
    ObjectDefineProperty(collector, names[i], {
      __proto__: null,
      get: () => field(runState, stateName),
      set: (value) => {
        defineData(runState, stateName, value);
      },
      enumerable: true,
      configurable: false,
    });
  }
  return ObjectFreeze(collector);
}

export function createZvNamespace(options) {
  const runState = field(options, 'runState');
  const libs = field(options, 'libs');
  const context = field(options, 'context');
  const phase = field(options, 'phase');
  const entryTypeGiven = field(options, 'entryType');
  const entryType = present(entryTypeGiven) ? entryTypeGiven : 'http';
  const builders = field(options, 'builders');
  const builder = (name) => {
    const fn = field(builders, name);
    return isFunction(fn) ? fn : undefined;
  };
  const yields = field(options, 'yields');
  const emit = field(options, 'emit');
  const descriptor = phaseDescriptor(phase);
  const zv = {};

  defineData(zv, 'test', createTestFunction(runList(runState, 'testResults'), runState));
  defineData(zv, 'expect', reziredExpect(libs));
  defineData(zv, 'info', createInfo(context, descriptor));

  const rawMutations = runTable(runState, 'rawMutations');
  const scopes = createRunScopes(context, rawMutations, field(options, 'resolver'));
  defineData(zv, 'environment', scopes.environment);
  defineData(zv, 'globals', scopes.globals);
  defineData(zv, 'collectionVariables', scopes.collectionVariables);
  defineData(zv, 'variables', scopes.variables);
  defineData(zv, 'iterationData', scopes.iterationData);
  defineData(runState, 'applyScopeWrites', scopes.applyScopeWrites);
  scopes.applyScopeWrites(rawMutations);

  const requestMutations = runList(runState, 'requestMutations');
  const buildRequest = builder('buildScriptRequest');
  if (buildRequest !== undefined) {
    const auth = field(context, 'auth');
    const grpcContext = entryType === 'grpc' && present(auth) ? { auth } : undefined;
    const collector = ObjectFreeze({ mutations: requestMutations });
    // Built on first read: most scripts never touch the request, and building
    // it costs more than the rest of the namespace.
    let request;
    let built = false;
    const get = () => {
      if (!built) {
        request = buildRequest(field(context, 'request'), entryType, libs, requestDetails(context), grpcContext, collector);
        built = true;
      }
      return request;
    };
    ObjectDefineProperty(zv, 'request', { __proto__: null, get, set: undefined, enumerable: true, configurable: true });
  }

  const response = scriptResponseOf(field(context, 'response'), libs, entryType, phase, builders);
  if (response !== undefined) defineData(zv, 'response', response);

  const vaultWrite = canAsk(yields)
    ? async (write) => {
      await askHost(yields, emit, 'vaultWrite', write);
    }
    : undefined;
  defineData(zv, 'vault', new Vault(context, vaultWrite));

  const bridge = field(options, 'cookieBridge');
  defineData(zv, 'cookies', createCookiesNamespace({
    hostAllowlist: field(context, 'hostAllowlist'),
    bridge: present(bridge) ? bridge : INERT_COOKIE_BRIDGE,
    requestUrl: field(field(context, 'request'), 'url'),
  }));

  const sendOver = builder('createSendRequestOver');
  let send = field(options, 'sendRequest');
  if (!isFunction(send) && canAsk(yields)) send = async (definition) => field(await askHost(yields, emit, 'sendRequest', definition), 'result');
  if (sendOver !== undefined && isFunction(send)) defineData(zv, 'sendRequest', sendOver(send));

  const executionCollector = collectorOver(runState, { directive: 'executionDirective', onSkip: 'onSkip' });
  const skipRequest = createSkipRequest(executionCollector, phase);
  const createExecution = builder('createExecutionNamespace');
  const givenLocation = field(context, 'location');
  const location = ArrayIsArray(givenLocation) ? givenLocation : [];
  const runRequest = field(options, 'runRequest');
  defineData(zv, 'execution', createExecution === undefined
    ? ObjectFreeze({ skipRequest })
    : createExecution(executionCollector, phase, location, isFunction(runRequest) ? runRequest : undefined, skipRequest));

  const createVisualizer = builder('createVisualizer');
  if (createVisualizer !== undefined) {
    defineData(zv, 'visualizer', createVisualizer(collectorOver(runState, { output: 'visualizerOutput' }), libs));
  }

  const buildMessage = builder('buildScriptMessage');
  if (buildMessage !== undefined) {
    const message = field(context, 'message');
    defineData(zv, 'message', present(message) ? buildMessage(message, libs) : null);
  }

  defineData(zv, 'isSafeMode', false);
  return zv;
}

// A method named by its variable: no prototype object that a script could
// change, and not a constructor.
function dynamicVariableFunction(resolver, resolve, name) {
  const holder = {
    [name](...given) {
      const args = nullProtoArray();
      args[0] = name;
      for (let i = 0; i < given.length; i++) args[i + 1] = given[i];
      return ReflectApply(resolve, resolver, args);
    },
  };
  return holder[name];
}

// The members of a resolver's functions, made from its first list (a
// resolver's catalogue does not change). The functions hold nothing of a run
// and are frozen, so every run's namespace takes the same ones; each run still
// gets its own writable members. They are defined as the fields of a class
// made once from the list: one defineProperty per member, over a hundred of
// them, cost more than the rest of the namespace.
const memberDefiners = new WeakMapCtor();

// Hands back the object it is given, so a subclass defines its fields there.
class GivenReceiver {
  constructor(target) {
    return target;
  }
}

function memberDefinerOf(names, values) {
  let text = '(function (Base, K, V) { "use strict"; return class extends Base { constructor(target) { super(target); }';
  // Literal names keep each field's store monomorphic; a computed key only
  // where a literal one is not allowed.
  for (let i = 0; i < names.length; i++) {
    const key = names[i] === 'constructor' ? `[K[${i}]]` : JSONStringify(names[i]);
    text += ` ${key} = V[${i}];`;
  }
  text += ' }; })';
  const make = (0, evalGlobal)(text);
  return ObjectFreeze(make(GivenReceiver, names, values));
}

function memberDefinerFor(resolver) {
  let Definer = WeakMapPrototypeGet(memberDefiners, resolver);
  if (Definer !== undefined) return Definer;
  const resolve = resolver.resolve;
  const entries = resolver.list();
  const names = nullProtoArray();
  const values = nullProtoArray();
  for (let i = 0; i < entries.length; i++) {
    const name = field(entries[i], 'name');
    if (typeof name !== 'string') continue;
    arrayPush(names, name);
    arrayPush(values, ObjectFreeze(dynamicVariableFunction(resolver, resolve, name)));
  }
  ObjectFreeze(names);
  ObjectFreeze(values);
  Definer = memberDefinerOf(names, values);
  WeakMapPrototypeSet(memberDefiners, resolver, Definer);
  return Definer;
}

/**
 * Locks the members of READ_ONLY_ZV_MEMBERS that `zv` owns; `message`
 * becomes an accessor answering `currentMessage()`, so the runner can move
 * it from message to message of a batch.
 */
export function lockReadOnlyMembers(zv, currentMessage) {
  for (let i = 0; i < READ_ONLY_ZV_MEMBERS.length; i++) {
    const name = READ_ONLY_ZV_MEMBERS[i];
    if (!hasOwn(zv, name)) continue;
    if (name === 'message') {
      const fixedMessage = zv.message;
      const get = isFunction(currentMessage) ? () => currentMessage() : () => fixedMessage;
      ObjectDefineProperty(zv, name, { __proto__: null, get, set: undefined, enumerable: true, configurable: false });
    } else if (hasOwn(ObjectGetOwnPropertyDescriptor(zv, name), 'get')) {
      // a member built on first read keeps its getter
      ObjectDefineProperty(zv, name, { __proto__: null, set: undefined, enumerable: true, configurable: false });
    } else {
      ObjectDefineProperty(zv, name, { __proto__: null, value: zv[name], writable: false, enumerable: true, configurable: false });
    }
  }
  return zv;
}

export function finishZvNamespace(zv, options) {
  const phase = field(options, 'phase');
  defineData(zv, 'isSafeMode', field(options, 'policy').developer !== true);
  const names = ObjectKeys(zv);
  for (let i = 0; i < names.length; i++) {
    const phases = PHASE_RESTRICTED[names[i]];
    if (phases !== undefined && arrayIndexOf(phases, phase) < 0) ReflectDeleteProperty(zv, names[i]);
  }
  const resolver = field(options, 'resolver');
  if (resolver !== null && typeof resolver === 'object' && isFunction(resolver.list) && isFunction(resolver.resolve)) {
    const Definer = memberDefinerFor(resolver);
    new Definer(zv);
  }
  return lockReadOnlyMembers(zv, field(options, 'currentMessage'));
}
