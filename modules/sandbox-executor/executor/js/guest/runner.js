// The script runner: one execute call becomes one run. It builds the run's
// services and `zv` namespace, compiles the script in a wrapper whose
// parameters are the names a script may use, runs it under the call's time
// budget, waits for the work the script registered and assembles the result.
//
//   runScript(input, budgetMs, host) -> promise of the script or batch result
//   realmConsole                     -> the console given to scripts
//
// `host` is the run services record: {emit, yields, libs, fetchOver, builders,
// resolver (the dynamic-variable resolver), timers, createLodash(),
// createRequire(globals)}.
import {
  ArrayIsArray,
  DateNow,
  ErrorCtor,
  MapCtor,
  MapPrototypeClear,
  MapPrototypeGet,
  MapPrototypeGetSize,
  MapPrototypeSet,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectGetOwnPropertyDescriptor,
  ObjectHasOwn,
  ObjectKeys,
  ObjectSetPrototypeOf,
  PromiseCtor,
  PromisePrototypeThen,
  ReflectApply,
  arrayPush,
  defineData,
  dict,
  evalGlobal,
  joinTexts,
  messageOf,
  nullProtoArray,
  randomUUID,
} from '#primordials';
import { createCookieCallerBridge } from '../api/cookie-jar.js';
import { AsyncRegistry } from './async-registry.js';
import { CurrentMessage } from './current-message.js';
import { scriptErrorOf } from './failures.js';
import { encodeLogArg } from './log-encoding.js';
import { RealmGlobals, ownGlobalNames, scriptFilenameForPhase } from './realm-globals.js';
import { deprecationEvent, logEvent, yieldEvent } from './records.js';
import { inflateMutations, mergeWrites, toRawScopeMutations } from './mutation-diff.js';
import {
  ASYNC_TIMEOUT_ERROR,
  buildBatchResult,
  buildCompileFailureResult,
  buildScriptResult,
  createBatchOutcome,
  messageErrorOf,
  stampMessageIndex,
  timeoutFailure,
} from './results.js';
import { createZvNamespace, initialMessage } from '../api/zv-namespace.js';
import { DEPRECATED_IDENTIFIERS, createEvalAlias, deprecationPolicyOf, formatDeprecationMessage } from '../api/deprecations.js';
import { buildLegacyRezired } from '../api/legacy-shim.js';
import { isSkipSignal } from '../api/skip-request.js';

export { ASYNC_TIMEOUT_ERROR };
export const ON_MESSAGE_TIMEOUT_ERROR = 'On-message script exceeded the per-message execution timeout';

export const SCRIPT_GLOBAL_NAMES = ObjectFreeze([
  'zv', 'console', 'fetch', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'setImmediate', 'clearImmediate',
]);
const SCRIPT_PARAMETERS = ObjectFreeze(['require', ...SCRIPT_GLOBAL_NAMES, 'pm', '_']);

// What the realm shares across runs.
const liveRuns = nullProtoArray();
// The deprecated identifiers are served by the legacy globals: never hidden.
const realmGlobals = new RealmGlobals(DEPRECATED_IDENTIFIERS);
let realmLodash;

function newestLiveRun() {
  return liveRuns.length > 0 ? liveRuns[liveRuns.length - 1] : undefined;
}

function consoleMethod(level) {
  return function (...args) {
    const run = newestLiveRun();
    if (run !== undefined) run.log(level, args);
  };
}

/** The console given to scripts: each method writes to the newest live run. */
export const realmConsole = ObjectFreeze({
  __proto__: null,
  log: consoleMethod('log'),
  info: consoleMethod('info'),
  warn: consoleMethod('warn'),
  error: consoleMethod('error'),
  debug: consoleMethod('debug'),
  clear: consoleMethod('clear'),
});


// The value Error.prepareStackTrace had when the bundle was evaluated.
const bundledPrepareStackTrace = ObjectGetOwnPropertyDescriptor(ErrorCtor, 'prepareStackTrace')?.value;

/** Safe mode fixes Error.prepareStackTrace for the rest of the session. */
export function lockStackTraceFormat() {
  const own = ObjectGetOwnPropertyDescriptor(ErrorCtor, 'prepareStackTrace');
  if (own !== undefined && !own.configurable) return;
  ObjectDefineProperty(ErrorCtor, 'prepareStackTrace', {
    __proto__: null, value: bundledPrepareStackTrace, writable: false, configurable: false, enumerable: false,
  });
}

/** The wrapper function of a script; a syntax error of the script is thrown here. */
// Wrappers by their text: a script run again (every message of a batch, the
// same pre-request script for each request) is not compiled again. A
// wrapper holds no state of its own; each call makes its own scope.
const wrappers = new MapCtor();
const MAX_WRAPPERS = 64;

export function compileScript(source, fileName, parameters, hidden) {
  let text = joinTexts(parameters, ', ');
  if (hidden.length > 0) text += `, ${joinTexts(hidden, ', ')}`;
  // The outer arrow hands back the script's own promise: were it async, the
  // engine would adopt that promise through Promise.prototype.then, which a
  // script may have replaced.
  const code = `((${text}) => (async () => {\n${source}\n;\n})())\n//# sourceURL=${fileName}`;
  const known = MapPrototypeGet(wrappers, code);
  if (known !== undefined) return known;
  const wrapper = (0, evalGlobal)(code);
  if (typeof wrapper !== 'function') throw new ErrorCtor('The script could not be wrapped');
  if (MapPrototypeGetSize(wrappers) >= MAX_WRAPPERS) MapPrototypeClear(wrappers);
  MapPrototypeSet(wrappers, code, wrapper);
  return wrapper;
}

function delay(timers, ms) {
  return new PromiseCtor((resolve) => timers.scheduleTimer(resolve, ms));
}

async function drain(registry, deadline, timers) {
  while (registry.holdingCount() > 0 && !registry.isSealed() && DateNow() < deadline) await delay(timers, 1);
}

export async function runScript(input, budgetMs, host) {
  const { emit, yields, timers } = host;
  const context = input.context;
  const policy = input.policy;
  const phase = input.phase;
  const source = input.script;

  const diffServices = { __proto__: null, randomUUID };

  // Preparing the run.
  const runState = { __proto__: null, testResults: nullProtoArray(), rawMutations: dict(), requestMutations: nullProtoArray() };
  const asked = nullProtoArray();
  const intervals = dict();
  let ended;
  let failure;
  let deadlineHandle;
  const endWaiters = nullProtoArray();

  const log = (level, args, origin) => {
    if (ended !== undefined) return;
    const encoded = nullProtoArray();
    for (let i = 0; i < args.length; i++) arrayPush(encoded, encodeLogArg(args[i]));
    emit(logEvent(level, encoded, DateNow(), origin));
  };
  const registry = new AsyncRegistry({
    timers,
    onCallbackError: (error) => {
      if (!isSkipSignal(error)) log('error', [`Uncaught error: ${messageOf(error)}`], 'runtime');
    },
  });
  // Tests whose outcome is not known yet are work the run waits for.
  runState.holdWork = () => registry.register();
  const ask = (request) => {
    if (ended !== undefined) return PromiseReject(new ErrorCtor('The script has ended'));
    const { id, answer } = yields.ask(request, (y) => emit(yieldEvent(y.id, y.kind, y.call)));
    arrayPush(asked, id);
    return registry.registerPromise(answer);
  };
  const request = (kind, call) => defineData(defineData(dict(), 'kind', kind), 'call', call);
  const sendRequest = (definition) => PromisePrototypeThen(ask(request('sendRequest', definition)), (reply) => reply.result);
  const runRequest = (descriptor) => {
    const call = defineData(dict(), 'requestId', descriptor.requestId);
    if (ObjectHasOwn(descriptor, 'variableOverrides')) defineData(call, 'variableOverrides', descriptor.variableOverrides);
    defineData(call, 'changes', inflateMutations(runState.rawMutations, context, diffServices));
    return PromisePrototypeThen(ask(request('runRequest', call)), (reply) => {
      const writes = toRawScopeMutations(reply.result.changes);
      mergeWrites(runState.rawMutations, writes);
      runState.applyScopeWrites(writes);
      return reply.result.answer;
    });
  };
  // A cookie list resolved as it came would look up `then` on Array.prototype.
  const cookieBridge = createCookieCallerBridge(context.cookieJarSeed, (kind, call) =>
    PromisePrototypeThen(ask(request(kind, call)), (reply) => (ArrayIsArray(reply.result) ? ObjectSetPrototypeOf(reply.result, null) : reply.result)));
  const scriptFetch = typeof host.fetchOver === 'function' ? host.fetchOver(sendRequest) : undefined;

  // What zv.message answers; made once the namespace has built the first message.
  let currentMessage;
  const zv = createZvNamespace({
    __proto__: null,
    runState,
    libs: host.libs,
    context,
    phase,
    entryType: input.entryType,
    cookieBridge,
    // The namespace's own questions (the vault's writes) are the run's too.
    yields: { __proto__: null, ask: (question) => ask(question) },
    sendRequest,
    runRequest,
    resolver: host.resolver,
    builders: host.builders,
    finishing: { __proto__: null, policy, resolver: host.resolver, currentMessage: () => currentMessage.read() },
  });
  // Read only when the namespace has a `message` member, which its builder made.
  currentMessage = new CurrentMessage((record) => host.builders.buildScriptMessage(record, host.libs), initialMessage(zv));

  const endPendingTests = () => {
    if (typeof runState.endPendingTests === 'function') runState.endPendingTests();
  };

  const emitDeprecation = (identifier, shimmed) => {
    if (ended !== undefined) return;
    emit(deprecationEvent(identifier, shimmed));
    const policy = deprecationPolicyOf(identifier);
    if (policy !== undefined) log('warn', [formatDeprecationMessage(identifier, policy)]);
  };

  // Script timers: each a registry timer of the run.
  const callIfFunction = (fn) => () => {
    if (typeof fn === 'function') ReflectApply(fn, undefined, []);
  };
  const setTimeoutFn = (fn, ms = 0) => registry.setTimer(callIfFunction(fn), ms);
  const clearTimerFn = (id) => registry.clearTimer(id);
  const setIntervalFn = (fn, ms = 0) => {
    let id;
    const tick = () => {
      if (typeof fn === 'function') ReflectApply(fn, undefined, []);
      if (ObjectHasOwn(intervals, id)) intervals[id] = registry.setTimer(tick, ms);
    };
    id = registry.setTimer(tick, ms);
    intervals[id] = id;
    return id;
  };
  const clearIntervalFn = (id) => {
    registry.clearTimer(ObjectHasOwn(intervals, id) ? intervals[id] : id);
    delete intervals[id];
  };
  const globals = defineData(dict(), 'zv', zv);
  defineData(globals, 'console', realmConsole);
  defineData(globals, 'fetch', scriptFetch);
  defineData(globals, 'setTimeout', setTimeoutFn);
  defineData(globals, 'clearTimeout', clearTimerFn);
  defineData(globals, 'setInterval', setIntervalFn);
  defineData(globals, 'clearInterval', clearIntervalFn);
  defineData(globals, 'setImmediate', (fn) => setTimeoutFn(fn, 0));
  defineData(globals, 'clearImmediate', clearTimerFn);
  const scriptRequire = host.createRequire(globals);

  const legacy = buildLegacyRezired({
    __proto__: null,
    zv,
    context,
    emit: (identifier) => emitDeprecation(identifier, true),
    loadPackage: scriptRequire,
  });
  const legacyValues = legacy.values;
  const legacyNames = ObjectKeys(legacyValues);
  const legacyFinish = legacy.finish;
  const parameters = nullProtoArray();
  for (let i = 0; i < SCRIPT_PARAMETERS.length; i++) arrayPush(parameters, SCRIPT_PARAMETERS[i]);
  for (let i = 0; i < legacyNames.length; i++) arrayPush(parameters, legacyNames[i]);
  arrayPush(parameters, 'rezired');

  const record = { __proto__: null, log };
  arrayPush(liveRuns, record);
  if (!policy.developer) lockStackTraceFormat();
  if (realmLodash === undefined) realmLodash = host.createLodash();
  const pm = createEvalAlias(zv, () => emitDeprecation('pm', true));
  const fileName = scriptFilenameForPhase(phase);

  const argumentsOf = () => {
    const args = nullProtoArray();
    arrayPush(args, scriptRequire);
    for (let i = 0; i < SCRIPT_GLOBAL_NAMES.length; i++) arrayPush(args, globals[SCRIPT_GLOBAL_NAMES[i]]);
    arrayPush(args, pm);
    arrayPush(args, realmLodash);
    for (let i = 0; i < legacyNames.length; i++) arrayPush(args, legacyValues[legacyNames[i]]);
    arrayPush(args, legacyValues.velkin);
    return args;
  };
  const compile = () => {
    const names = ownGlobalNames(globalThis);
    const hidden = realmGlobals.shadowsFor(policy, names, parameters);
    return { __proto__: null, key: joinTexts(hidden, ','), names, wrapper: compileScript(source, fileName, parameters, hidden) };
  };
  // `names`: the global names of the compile right before, when nothing ran since.
  const runWrapped = async (wrapper, names) => {
    const before = names ?? ownGlobalNames(globalThis);
    try {
      await ReflectApply(wrapper, undefined, argumentsOf());
    } finally {
      realmGlobals.adopt(before, ownGlobalNames(globalThis));
    }
  };

  const endRun = (outcome) => {
    if (ended !== undefined) return ended;
    endPendingTests();
    try {
      const held = registry.holdingCount();
      if (outcome === 'completed' && held > 0) {
        log('warn', [`The script ended with ${held} unfinished async operation(s) after ${budgetMs} ms`]);
      }
    } catch {
      // the warning is advisory
    }
    registry.seal();
    for (let i = 0; i < liveRuns.length; i++) {
      if (liveRuns[i] === record) {
        for (let k = i; k < liveRuns.length - 1; k++) liveRuns[k] = liveRuns[k + 1];
        liveRuns.length = liveRuns.length - 1;
        break;
      }
    }
    yields.close(asked);
    if (deadlineHandle !== undefined) timers.cancelTimer(deadlineHandle);
    const failurePart = outcome === 'timedOut' && failure === undefined ? timeoutFailure() : failure;
    let mutationDiff;
    try {
      mutationDiff = inflateMutations(runState.rawMutations, context, diffServices);
    } catch {
      mutationDiff = dict();
    }
    ended = buildScriptResult({
      __proto__: null,
      mutationDiff,
      testResults: runState.testResults,
      requestMutations: runState.requestMutations,
      executionDirective: runState.executionDirective,
      visualizerOutput: runState.visualizerOutput,
      failure: failurePart,
    });
    for (let i = 0; i < endWaiters.length; i++) endWaiters[i]();
    return ended;
  };

  if (input.messageBatch !== undefined) return runBatch();

  // A single script.
  runState.onSkip = () => {
    legacyFinish();
    endRun('skipped');
  };
  const deadline = DateNow() + budgetMs;
  deadlineHandle = timers.scheduleTimer(() => endRun('timedOut'), budgetMs);
  const body = (async () => {
    try {
      const compiled = compile();
      await runWrapped(compiled.wrapper, compiled.names);
    } catch (error) {
      if (!isSkipSignal(error)) failure = scriptErrorOf(error, source, fileName);
    }
    legacyFinish();
    await drain(registry, deadline, timers);
  })();
  await new PromiseCtor((resolve) => {
    arrayPush(endWaiters, resolve);
    PromisePrototypeThen(body, resolve, resolve);
  });
  return endRun(registry.holdingCount() > 0 ? 'timedOut' : 'completed');

  async function runBatch() {
    const outcome = createBatchOutcome();
    let compiled;
    try {
      compiled = compile();
    } catch (error) {
      endRun('completed');
      return buildCompileFailureResult(scriptErrorOf(error, source, fileName));
    }
    const messages = input.messageBatch;
    for (let position = 0; position < messages.length; position++) {
      currentMessage.moveTo(messages[position]);
      // Results name a message by the index the host gave it.
      const index = messages[position].index;
      const next = compile();
      if (next.key !== compiled.key) compiled = next;
      let timer;
      let rejected;
      try {
        await new PromiseCtor((resolve, reject) => {
          timer = timers.scheduleTimer(() => reject(new ErrorCtor(ON_MESSAGE_TIMEOUT_ERROR)), budgetMs);
          PromisePrototypeThen(runWrapped(compiled.wrapper), resolve, reject);
        });
      } catch (error) {
        rejected = { __proto__: null, error };
      }
      timers.cancelTimer(timer);
      await drain(registry, DateNow() + budgetMs, timers);
      endPendingTests();
      // Emptied in place: the namespace keeps writing to the same lists.
      const tests = runState.testResults;
      for (let i = 0; i < tests.length; i++) arrayPush(outcome.testResults, stampMessageIndex(tests[i], index));
      tests.length = 0;
      const mutations = runState.requestMutations;
      for (let i = 0; i < mutations.length; i++) arrayPush(outcome.requestMutations, mutations[i]);
      mutations.length = 0;
      outcome.messagesCompleted++;
      if (rejected !== undefined && !isSkipSignal(rejected.error)) {
        const record = scriptErrorOf(rejected.error, source, fileName);
        arrayPush(outcome.messageErrors, messageErrorOf(index, record));
        if (record.error === ON_MESSAGE_TIMEOUT_ERROR) break;
      }
    }
    endRun('completed');
    return buildBatchResult(outcome, inflateMutations(runState.rawMutations, context, diffServices));
  }
}

function PromiseReject(error) {
  return new PromiseCtor((resolve, reject) => reject(error));
}
