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
//     finishing     {policy, resolver, currentMessage}: the namespace is built
//                   finished, as finishZvNamespace would leave it; info, the
//                   scopes, request, response, vault, cookies, sendRequest,
//                   execution and visualizer are built at their first use
//
//   The namespace is seen through a proxy whose traps build a member at its
//   first use and lock it as a data property, so what a script can tell of
//   it (descriptors, key order, values through any receiver) is as if every
//   member had been built at once. Unfinished, the request alone is built so.
//     builders      the pieces built elsewhere, each optional:
//                   buildScriptRequest(request, entryType, libs, details, grpcContext, collector)
//                   buildScriptResponse(response, libs, entryType), buildEmptyScriptResponse(libs)
//                   buildScriptMessage(message, libs)
//                   createExecutionNamespace(collector, phase, location, runRequest, skipRequest)
//                   createSendRequestOver(send)
//                   createVisualizer(collector, libs)
//
//   initialCookies(zv) → what the cookies member held when it was made
//   initialMessage(zv) → the message the namespace built from its context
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
  ObjectHasOwn,
  ObjectKeys,
  ObjectSetPrototypeOf,
  ProxyCtor,
  ReflectApply,
  ReflectDefineProperty,
  ReflectDeleteProperty,
  ReflectGet,
  ReflectGetOwnPropertyDescriptor,
  ReflectPreventExtensions,
  ReflectSet,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeSet,
  arrayIndexOf,
  arrayPush,
  defineData,
  dict,
  evalGlobal,
  joinTexts,
  nullProtoArray,
  textOf,
} from '#primordials';
import { PHASE_DESCRIPTORS } from '../../base/contracts.js';
import { field, hasOwn } from '../common/property-list.js';
import { reziredExpect } from '../assertions/assertions.js';
import { scriptAuthOf } from '../request/request-auth.js';
import { INERT_COOKIE_BRIDGE, createCookiesNamespace } from '../cookies/cookie-jar.js';
import { GivenReceiver, literalMaker, stateCarrier } from '../common/member-table.js';
import { RunScopes } from '../variables/run-scopes.js';
import { descriptorCopy } from '../../base/plain-data.js';
import { createTestFunction } from '../assertions/zv-test.js';
import { Vault } from '../variables/vault.js';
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
  const name = responseBuilderOf(received, entryType, phase);
  if (name === undefined) return null;
  const build = field(builders, name);
  if (!isFunction(build)) return undefined;
  return present(received) ? build(received, libs, entryType) : build(libs);
}

/** The builder the script response needs; none when it is null. */
function responseBuilderOf(received, entryType, phase) {
  if (present(received)) return 'buildScriptResponse';
  return entryType === 'grpc' || phase !== 'post-response' ? undefined : 'buildEmptyScriptResponse';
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
    // Methods: the bundle renames a function bound to a name at every creation.
    ObjectDefineProperty(collector, names[i], {
      __proto__: null,
      get() {
        return field(runState, stateName);
      },
      set(value) {
        defineData(runState, stateName, value);
      },
      enumerable: true,
      configurable: false,
    });
  }
  return ObjectFreeze(collector);
}

// The members of one run that are built on first use, with what they are
// built from. A namespace and its proxy carry their parts in a private
// field, where the proxy's traps (one frozen handler for the session) find
// them, so nothing of one run reaches another through them.
class NamespaceParts {
  #options;
  #context;
  #runState;
  #libs;
  #phase;
  #entryType;
  #descriptor;
  #send;
  #currentMessage;
  #fixedMessage;
  #built;
  #lazy;
  #settled;
  #messageShown = false;
  #scopes;
  #cookieItems;

  constructor(options, context, runState, libs, phase, entryType, descriptor, send) {
    this.#options = options;
    this.#context = context;
    this.#runState = runState;
    this.#libs = libs;
    this.#phase = phase;
    this.#entryType = entryType;
    this.#descriptor = descriptor;
    this.#send = send;
  }

  builder(name) {
    const fn = field(field(this.#options, 'builders'), name);
    return isFunction(fn) ? fn : undefined;
  }

  answerMessage(fixedMessage, currentMessage, shown) {
    this.#fixedMessage = fixedMessage;
    this.#currentMessage = currentMessage;
    this.#messageShown = shown;
  }

  /** Whether the namespace shows `message` as the accessor answering the current message. */
  answersMessage() {
    return this.#messageShown;
  }

  /** `name` waits on the namespace as a placeholder until its first use. */
  wait(name) {
    if (this.#lazy === undefined) this.#lazy = dict();
    this.#lazy[name] = true;
  }

  /** The members of `lazy` (a table shared by the runs of a phase) wait as placeholders. */
  waitFor(lazy) {
    this.#lazy = lazy;
  }

  waiting(key) {
    const lazy = this.#lazy;
    if (lazy === undefined || lazy[key] !== true) return false;
    const settled = this.#settled;
    return settled === undefined || settled[key] !== true;
  }

  /** Builds a waiting member and locks it in its place. */
  settle(target, name) {
    const value = this.member(name);
    ObjectDefineProperty(target, name, lockedData(value));
    if (this.#settled === undefined) this.#settled = dict();
    this.#settled[name] = true;
  }

  settleAll(target) {
    if (this.#lazy === undefined) return;
    const names = ObjectKeys(this.#lazy);
    for (let i = 0; i < names.length; i++) if (this.waiting(names[i])) this.settle(target, names[i]);
  }

  message() {
    return isFunction(this.#currentMessage) ? this.#currentMessage() : this.#fixedMessage;
  }

  initialMessage() {
    return this.#fixedMessage;
  }

  member(name) {
    if (this.#built === undefined) this.#built = dict();
    const built = this.#built;
    if (ObjectHasOwn(built, name)) return built[name];
    const value = this.#build(name);
    built[name] = value;
    return value;
  }

  /** The run's scopes, each made at its first need with the host writes the run state holds by then. */
  scopes() {
    if (this.#scopes === undefined) this.#scopes = new RunScopes(this.#context, field(this.#runState, 'rawMutations'), field(this.#options, 'resolver'));
    return this.#scopes;
  }

  #build(name) {
    const context = this.#context;
    switch (name) {
      case 'environment':
      case 'globals':
      case 'collectionVariables':
      case 'variables':
      case 'iterationData': return this.scopes().scope(name);
      case 'info': return createInfo(context, this.#descriptor);
      case 'request': return this.#request();
      case 'response': return scriptResponseOf(field(context, 'response'), this.#libs, this.#entryType, this.#phase, field(this.#options, 'builders'));
      case 'vault': return this.#vault();
      case 'cookies': return this.#cookies();
      case 'sendRequest': return this.builder('createSendRequestOver')(this.#send);
      case 'execution': return this.#execution();
      case 'visualizer': return this.builder('createVisualizer')(collectorOver(this.#runState, { output: 'visualizerOutput' }), this.#libs);
      default: throw new ErrorCtor(`zv: no member ${textOf(name)} is built on first read`);
    }
  }

  #request() {
    const context = this.#context;
    const auth = field(context, 'auth');
    const grpcContext = this.#entryType === 'grpc' && present(auth) ? { auth } : undefined;
    const collector = ObjectFreeze({ mutations: field(this.#runState, 'requestMutations') });
    return this.builder('buildScriptRequest')(field(context, 'request'), this.#entryType, this.#libs, requestDetails(context), grpcContext, collector);
  }

  #vault() {
    const yields = field(this.#options, 'yields');
    const emit = field(this.#options, 'emit');
    const vaultWrite = canAsk(yields)
      ? async (write) => {
        await askHost(yields, emit, 'vaultWrite', write);
      }
      : undefined;
    return new Vault(this.#context, vaultWrite);
  }

  #cookies() {
    const bridge = field(this.#options, 'cookieBridge');
    const cookies = createCookiesNamespace({
      hostAllowlist: field(this.#context, 'hostAllowlist'),
      bridge: present(bridge) ? bridge : INERT_COOKIE_BRIDGE,
      requestUrl: field(field(this.#context, 'request'), 'url'),
    });
    this.#cookieItems = cookieItemsOf(cookies);
    return cookies;
  }

  /** The cookies that `cookies` held when it was made, as a fresh list: the legacy surface shows them. */
  initialCookies() {
    const copy = nullProtoArray();
    try {
      this.member('cookies');
    } catch {
      return copy;
    }
    const items = this.#cookieItems;
    for (let i = 0; i < items.length; i++) arrayPush(copy, items[i]);
    return copy;
  }

  #execution() {
    const executionCollector = collectorOver(this.#runState, { directive: 'executionDirective', onSkip: 'onSkip' });
    const skipRequest = createSkipRequest(executionCollector, this.#phase);
    const createExecution = this.builder('createExecutionNamespace');
    const givenLocation = field(this.#context, 'location');
    const location = ArrayIsArray(givenLocation) ? givenLocation : [];
    const runRequest = field(this.#options, 'runRequest');
    return createExecution === undefined
      ? ObjectFreeze({ skipRequest })
      : createExecution(executionCollector, this.#phase, location, isFunction(runRequest) ? runRequest : undefined, skipRequest);
  }
}

const SCOPE_MEMBERS = ['environment', 'globals', 'collectionVariables', 'variables', 'iterationData'];
// What `all()` of a cookie list gives, copied; none when it fails.
function cookieItemsOf(cookies) {
  const items = nullProtoArray();
  try {
    const all = cookies.all();
    for (let i = 0; i < all.length; i++) arrayPush(items, all[i]);
  } catch {
    items.length = 0;
  }
  return items;
}

// The parts ride on the namespace and on the proxy through which scripts
// see it (below), so the system's own functions may be handed either.
const namespaceParts = stateCarrier();
const partsOf = namespaceParts.stateOf;

// `message` answers the run's current message, whatever the receiver.
const MESSAGE_GETTER = /* @__PURE__ */ ObjectFreeze(ObjectGetOwnPropertyDescriptor({
  get message() {
    const parts = partsOf(this);
    return parts === undefined ? undefined : parts.message();
  },
}, 'message').get);
const MESSAGE_DESCRIPTOR = /* @__PURE__ */ ObjectFreeze({ __proto__: null, get: MESSAGE_GETTER, set: undefined, enumerable: true, configurable: false });

function lockedData(value) {
  return { __proto__: null, value, writable: false, enumerable: true, configurable: false };
}

// A descriptor that a trap is handed or answers is read with inherited
// fields, and Object.prototype may hold a `get` a script planted: the traps
// pass copies of its own fields (descriptorCopy).

// The traps of every namespace. A member built on first use waits
// on the object as a placeholder in its place; a read answers the member,
// built then, and before anything can see the placeholder's attributes or
// change it, a trap locks the member as the data property the script is
// meant to see, so the surface is exact for any receiver while a run builds
// only what it touches. One frozen handler without a prototype
// serves the session: a trap planted on Object.prototype never becomes one.
class LazyMemberTraps {
  // A read needs no lock: the placeholder is writable and configurable, so
  // the trap may answer the member itself, and redefining a member of an
  // object this large costs more than building most of them.
  get(target, key, receiver) {
    const parts = namespaceParts.stateOf(target);
    if (parts.waiting(key)) return parts.member(key);
    if (key === 'message' && parts.answersMessage()) return parts.message();
    return ReflectGet(target, key, receiver);
  }

  set(target, key, value, receiver) {
    const parts = namespaceParts.stateOf(target);
    if (parts.waiting(key)) parts.settle(target, key);
    return ReflectSet(target, key, value, receiver);
  }

  getOwnPropertyDescriptor(target, key) {
    const parts = namespaceParts.stateOf(target);
    if (parts.waiting(key)) parts.settle(target, key);
    const descriptor = ReflectGetOwnPropertyDescriptor(target, key);
    return descriptorCopy(descriptor);
  }

  defineProperty(target, key, descriptor) {
    const parts = namespaceParts.stateOf(target);
    if (parts.waiting(key)) parts.settle(target, key);
    return ReflectDefineProperty(target, key, descriptorCopy(descriptor));
  }

  deleteProperty(target, key) {
    const parts = namespaceParts.stateOf(target);
    if (parts.waiting(key)) parts.settle(target, key);
    return ReflectDeleteProperty(target, key);
  }

  preventExtensions(target) {
    namespaceParts.stateOf(target).settleAll(target);
    return ReflectPreventExtensions(target);
  }
}
ObjectSetPrototypeOf(LazyMemberTraps.prototype, null);
ObjectFreeze(LazyMemberTraps.prototype);
const LAZY_MEMBER_TRAPS = /* @__PURE__ */ ObjectFreeze(new LazyMemberTraps());

// The members of a namespace in their order, and those that wait as
// placeholders (each built at its first use, the response excepted).
const MEMBER_ORDER = ['test', 'expect', 'info', ...SCOPE_MEMBERS, 'request', 'response', 'vault', 'cookies', 'sendRequest', 'execution', 'visualizer', 'message', 'isSafeMode'];
const LAZY_MEMBERS = ['info', ...SCOPE_MEMBERS, 'request', 'response', 'vault', 'cookies', 'sendRequest', 'execution', 'visualizer'];

// Phase ("" for an unfinished namespace, which has every member) and the
// members left out → {make, lazy}: `make({test, expect, isSafeMode})` gives
// the namespace as one literal, compiled once, each member in its place and
// those of `lazy` as placeholders: defining the members one by one cost more
// than the rest of a trivial run's namespace.
const layouts = dict();

function layoutOf(phase, absent) {
  const id = phase + '|' + joinTexts(absent, ',');
  const known = layouts[id];
  if (known !== undefined) return known;
  const lazy = dict();
  const members = nullProtoArray();
  for (let i = 0; i < MEMBER_ORDER.length; i++) {
    const name = MEMBER_ORDER[i];
    const phases = PHASE_RESTRICTED[name];
    if (phase !== '' && phases !== undefined && arrayIndexOf(phases, phase) < 0) continue;
    if (arrayIndexOf(absent, name) >= 0) continue;
    const waits = arrayIndexOf(LAZY_MEMBERS, name) >= 0;
    arrayPush(members, [name, waits || name === 'message' ? 'hole' : 'value']);
    if (waits) lazy[name] = true;
  }
  const layout = ObjectFreeze({ __proto__: null, make: literalMaker(members), lazy: ObjectFreeze(lazy) });
  layouts[id] = layout;
  return layout;
}

// The members whose builders are not given.
function absentMembers(parts, context, entryType, phase, send) {
  const absent = nullProtoArray();
  if (parts.builder('buildScriptRequest') === undefined) arrayPush(absent, 'request');
  const responseBuilder = responseBuilderOf(field(context, 'response'), entryType, phase);
  if (responseBuilder !== undefined && parts.builder(responseBuilder) === undefined) arrayPush(absent, 'response');
  if (parts.builder('createSendRequestOver') === undefined || !isFunction(send)) arrayPush(absent, 'sendRequest');
  if (parts.builder('createVisualizer') === undefined) arrayPush(absent, 'visualizer');
  if (parts.builder('buildScriptMessage') === undefined) arrayPush(absent, 'message');
  return absent;
}

export function createZvNamespace(options) {
  const runState = field(options, 'runState');
  const libs = field(options, 'libs');
  const context = field(options, 'context');
  const phase = field(options, 'phase');
  const entryTypeGiven = field(options, 'entryType');
  const entryType = present(entryTypeGiven) ? entryTypeGiven : 'http';
  const yields = field(options, 'yields');
  const emit = field(options, 'emit');
  const finishing = field(options, 'finishing');
  const finished = present(finishing);
  const descriptor = phaseDescriptor(phase);
  let send = field(options, 'sendRequest');
  if (!isFunction(send) && canAsk(yields)) send = async (definition) => field(await askHost(yields, emit, 'sendRequest', definition), 'result');
  const parts = new NamespaceParts(options, context, runState, libs, phase, entryType, descriptor, send);

  const test = createTestFunction(runList(runState, 'testResults'), runState);
  const expect = reziredExpect(libs);
  runTable(runState, 'rawMutations');
  defineData(runState, 'applyScopeWrites', (writes) => parts.scopes().applyScopeWrites(writes));
  runList(runState, 'requestMutations');
  // Built now, though it waits like the others: a response that cannot be
  // built stops the execute before the script runs.
  parts.member('response');
  const buildMessage = parts.builder('buildScriptMessage');
  const message = field(context, 'message');
  const builtMessage = buildMessage !== undefined && present(message) ? buildMessage(message, libs) : null;

  const layout = layoutOf(finished ? phase : '', absentMembers(parts, context, entryType, phase, send));
  const safe = finished && field(finishing, 'policy').developer !== true;
  const zv = namespaceParts.attach(layout.make({ test, expect, isSafeMode: safe }), parts);
  const messageShown = ObjectHasOwn(zv, 'message');
  if (finished) {
    parts.waitFor(layout.lazy);
    parts.answerMessage(builtMessage, field(finishing, 'currentMessage'), messageShown);
    if (messageShown) ObjectDefineProperty(zv, 'message', MESSAGE_DESCRIPTOR);
    defineDynamicMembers(zv, field(finishing, 'resolver'));
  } else {
    // As the finishing steps expect, writable members built at once; most
    // scripts never touch the request, which costs more than the rest.
    const names = ObjectKeys(layout.lazy);
    for (let i = 0; i < names.length; i++) {
      if (names[i] === 'request') parts.wait('request');
      else defineData(zv, names[i], parts.member(names[i]));
    }
    if (messageShown) defineData(zv, 'message', builtMessage);
  }
  return namespaceParts.attach(new ProxyCtor(zv, LAZY_MEMBER_TRAPS), parts);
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
    } else {
      ObjectDefineProperty(zv, name, lockedData(zv[name]));
    }
  }
  return zv;
}

/**
 * The cookies of the `cookies` member of a namespace built here as they were
 * when it was made (making it now when it was not yet), as a fresh list;
 * undefined for another object.
 */
export function initialCookies(zv) {
  const parts = partsOf(zv);
  return parts === undefined ? undefined : parts.initialCookies();
}

/** The message a namespace built here made from its context (null without one); undefined for another object. */
export function initialMessage(zv) {
  const parts = partsOf(zv);
  return parts === undefined ? undefined : parts.initialMessage();
}

export function finishZvNamespace(zv, options) {
  const phase = field(options, 'phase');
  defineData(zv, 'isSafeMode', field(options, 'policy').developer !== true);
  const names = ObjectKeys(zv);
  for (let i = 0; i < names.length; i++) {
    const phases = PHASE_RESTRICTED[names[i]];
    if (phases !== undefined && arrayIndexOf(phases, phase) < 0) ReflectDeleteProperty(zv, names[i]);
  }
  lockReadOnlyMembers(zv, field(options, 'currentMessage'));
  defineDynamicMembers(zv, field(options, 'resolver'));
  return zv;
}

/** One writable member per dynamic variable of the resolver, after the others. */
function defineDynamicMembers(zv, resolver) {
  if (resolver === null || typeof resolver !== 'object' || !isFunction(resolver.list) || !isFunction(resolver.resolve)) return;
  const Definer = memberDefinerFor(resolver);
  new Definer(zv);
}
