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
// createRequire(globals), pendingOutsideWork() (optional: whether work that
// no run holds is pending, which may still call back into the run)}.
import {
  ArrayIsArray,
  DateNow,
  ErrorCtor,
  MapCtor,
  MapPrototypeClear,
  MapPrototypeGet,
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
  arrayCopy,
  arrayPush,
  defineData,
  dict,
  evalGlobal,
  joinTexts,
  errorMessageOf,
  nullProtoArray,
  randomUUID,
  rejected,
} from '#primordials';
import { createCookieCallerBridge } from '../api/cookies/cookie-jar.js';
import { AsyncRegistry } from './async-registry.js';
import { CurrentMessage } from './current-message.js';
import { scriptErrorOf } from './failures.js';
import { encodeLogArg } from './log-encoding.js';
import { RealmGlobals, ownGlobalNames, sameTexts, scriptFilenameForPhase } from './realm-globals.js';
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
import { createZvNamespace, initialMessage } from '../api/namespace/zv-namespace.js';
import { DEPRECATED_IDENTIFIERS, createEvalAlias, deprecationPolicyOf, formatDeprecationMessage } from '../api/namespace/deprecations.js';
import { buildLegacyRezired } from '../api/namespace/legacy-shim.js';
import { isSkipSignal } from '../api/namespace/skip-request.js';
import { SCRIPT_GLOBAL_NAMES } from '../base/script-globals.js';

export { ASYNC_TIMEOUT_ERROR };
export const ON_MESSAGE_TIMEOUT_ERROR = 'On-message script exceeded the per-message execution timeout';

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
// Wrappers by script source, each with the names it was compiled with: a
// script run again (every message of a batch, the same pre-request script
// for each request) is not compiled again, nor its text put together. A
// wrapper holds no state of its own; each call makes its own scope.
const wrappers = new MapCtor();
const MAX_WRAPPERS = 64;
let wrapperCount = 0;

export function compileScript(source, fileName, parameters, hidden) {
  let known = MapPrototypeGet(wrappers, source);
  if (known !== undefined) {
    for (let i = 0; i < known.length; i++) {
      const entry = known[i];
      if (entry.fileName === fileName && sameTexts(entry.parameters, parameters) && sameTexts(entry.hidden, hidden)) return entry.wrapper;
    }
  }
  let text = joinTexts(parameters, ', ');
  if (hidden.length > 0) text += `, ${joinTexts(hidden, ', ')}`;
  // The outer arrow hands back the script's own promise: were it async, the
  // engine would adopt that promise through Promise.prototype.then, which a
  // script may have replaced.
  const code = `((${text}) => (async () => {\n${source}\n;\n})())\n//# sourceURL=${fileName}`;
  const wrapper = (0, evalGlobal)(code);
  if (typeof wrapper !== 'function') throw new ErrorCtor('The script could not be wrapped');
  if (wrapperCount >= MAX_WRAPPERS) {
    MapPrototypeClear(wrappers);
    wrapperCount = 0;
    known = undefined;
  }
  if (known === undefined) {
    known = nullProtoArray();
    MapPrototypeSet(wrappers, source, known);
  }
  // Copies: the lists given may be a run's own.
  arrayPush(known, { __proto__: null, fileName, parameters: arrayCopy(parameters), hidden: arrayCopy(hidden), wrapper });
  wrapperCount++;
  return wrapper;
}

function delay(timers, ms) {
  return new PromiseCtor((resolve) => timers.scheduleTimer(resolve, ms));
}

// One execute call: its policy, its state and what it hands to the script.
// The methods are made once for the session; a run makes only the functions
// that it gives away.
class Run {
  #input;
  #budgetMs;
  #host;
  #emit;
  #yields;
  #timers;
  #context;
  #policy;
  #phase;
  #source;
  #fileName;
  #diffServices = { __proto__: null, randomUUID };
  #runState = { __proto__: null, testResults: nullProtoArray(), rawMutations: dict(), requestMutations: nullProtoArray() };
  #asked = nullProtoArray();
  #intervals = dict();
  #ended;
  #failure;
  #deadlineHandle;
  #endWaiters = nullProtoArray();
  #registry;
  // Tests declared in the run whose outcome is not known yet.
  #openTests = 0;
  #zv;
  #currentMessage;
  #globals;
  #scriptRequire;
  #legacyValues;
  #legacyNames;
  #legacyFinish;
  #parameters;
  #pm;

  constructor(input, budgetMs, host) {
    this.#input = input;
    this.#budgetMs = budgetMs;
    this.#host = host;
    this.#emit = host.emit;
    this.#yields = host.yields;
    this.#timers = host.timers;
    this.#context = input.context;
    this.#policy = input.policy;
    this.#phase = input.phase;
    this.#source = input.script;
  }

  // Preparing the run.
  prepare() {
    const host = this.#host;
    const runState = this.#runState;
    // Methods rather than arrows in the records below: a bundle that keeps
    // names names an arrow property when it is made, a method never.
    const run = this;
    const registry = new AsyncRegistry({
      timers: this.#timers,
      onCallbackError(error) {
        if (!isSkipSignal(error)) run.log('error', [`Uncaught error: ${errorMessageOf(error)}`], 'runtime');
      },
    });
    this.#registry = registry;
    // Tests whose outcome is not known yet: the run waits for them while it
    // has other work that could still finish them.
    runState.holdWork = () => this.#openTest();
    // A cookie list resolved as it came would look up `then` on Array.prototype.
    const cookieBridge = createCookieCallerBridge(this.#context.cookieJarSeed, (kind, call) =>
      PromisePrototypeThen(this.#ask(request(kind, call)), resultAsList));
    const sendRequest = this.#sender();
    const scriptFetch = typeof host.fetchOver === 'function' ? host.fetchOver(sendRequest) : undefined;

    const zv = createZvNamespace({
      __proto__: null,
      runState,
      libs: host.libs,
      context: this.#context,
      phase: this.#phase,
      entryType: this.#input.entryType,
      cookieBridge,
      // The namespace's own questions (the vault's writes) are the run's too.
      yields: {
        __proto__: null,
        ask(question) {
          return run.#ask(question);
        },
      },
      sendRequest,
      runRequest(descriptor) {
        return run.#runRequest(descriptor);
      },
      resolver: host.resolver,
      builders: host.builders,
      // What zv.message answers; made once the namespace has built the first message.
      finishing: {
        __proto__: null,
        policy: this.#policy,
        resolver: host.resolver,
        currentMessage() {
          return run.#currentMessage.read();
        },
      },
    });
    this.#zv = zv;
    // Read only when the namespace has a `message` member, which its builder made.
    this.#currentMessage = new CurrentMessage((record) => host.builders.buildScriptMessage(record, host.libs), initialMessage(zv));

    const globals = defineData(dict(), 'zv', zv);
    defineData(globals, 'console', realmConsole);
    defineData(globals, 'fetch', scriptFetch);
    this.#scriptTimers(globals);
    this.#globals = globals;
    const scriptRequire = host.createRequire(globals);
    this.#scriptRequire = scriptRequire;

    const legacy = buildLegacyRezired({
      __proto__: null,
      zv,
      context: this.#context,
      emit(identifier) {
        run.#emitDeprecation(identifier);
      },
      loadPackage: scriptRequire,
    });
    this.#legacyValues = legacy.values;
    this.#legacyNames = ObjectKeys(legacy.values);
    this.#legacyFinish = legacy.finish;
    this.#parameters = parametersFor(this.#legacyNames);

    arrayPush(liveRuns, this);
    if (!this.#policy.developer) lockStackTraceFormat();
    realmGlobals.restoreStackTraceLimit();
    if (realmLodash === undefined) realmLodash = host.createLodash();
    this.#pm = createEvalAlias(zv, () => this.#emitDeprecation('pm'));
    this.#fileName = scriptFilenameForPhase(this.#phase);
  }

  /** A console line of the run; nothing once it has ended. */
  log(level, args, origin) {
    if (this.#ended !== undefined) return;
    const encoded = nullProtoArray();
    for (let i = 0; i < args.length; i++) arrayPush(encoded, encodeLogArg(args[i]));
    this.#emit(logEvent(level, encoded, DateNow(), origin));
  }

  #sender() {
    return (definition) => PromisePrototypeThen(this.#ask(request('sendRequest', definition)), resultOf);
  }

  #ask(question) {
    if (this.#ended !== undefined) return rejected(new ErrorCtor('The script has ended'));
    const emit = this.#emit;
    const { id, answer } = this.#yields.ask(question, (y) => emit(yieldEvent(y.id, y.kind, y.call)));
    arrayPush(this.#asked, id);
    return this.#registry.registerPromise(answer);
  }

  #runRequest(descriptor) {
    const runState = this.#runState;
    const call = defineData(dict(), 'requestId', descriptor.requestId);
    if (ObjectHasOwn(descriptor, 'variableOverrides')) defineData(call, 'variableOverrides', descriptor.variableOverrides);
    defineData(call, 'changes', inflateMutations(runState.rawMutations, this.#context, this.#diffServices));
    return PromisePrototypeThen(this.#ask(request('runRequest', call)), (reply) => {
      const writes = toRawScopeMutations(reply.result.changes);
      mergeWrites(runState.rawMutations, writes);
      runState.applyScopeWrites(writes);
      return reply.result.answer;
    });
  }

  #openTest() {
    if (this.#ended !== undefined) return () => {};
    this.#openTests++;
    let open = true;
    return () => {
      if (!open) return;
      open = false;
      this.#openTests--;
    };
  }

  // Waits while the run holds work (timers, questions to the host) and the
  // deadline is ahead. Open tests do not hold the run by themselves: only the
  // run's held work, work outside it (the realm's other timers, such as a
  // store package's, and developer mode's Node I/O) or a reaction still
  // queued can call a test's `done` or settle its promise. A zero-delay turn
  // of the host timers runs after every reaction queued before it, and each
  // reaction can queue more only as reactions (run before the turn) or as
  // work of those two kinds. So when neither is left after such a turn,
  // nothing can finish an open test any more: they are recorded failed and
  // the run goes on. While there is work, it is waited for and the turn is
  // taken again.
  async #drain(deadline) {
    const registry = this.#registry;
    const timers = this.#timers;
    for (;;) {
      while (registry.holdingCount() > 0 && !registry.isSealed() && DateNow() < deadline) await delay(timers, 1);
      if (this.#openTests === 0 || registry.holdingCount() > 0 || registry.isSealed() || DateNow() >= deadline) return;
      await delay(timers, 0);
      if (this.#openTests === 0 || registry.isSealed()) return;
      if (registry.holdingCount() > 0) continue;
      if (this.#outsideWorkPending()) {
        await delay(timers, 1);
        continue;
      }
      this.#endPendingTests();
      return;
    }
  }

  #outsideWorkPending() {
    const host = this.#host;
    if (typeof host.pendingOutsideWork !== 'function') return false;
    try {
      return host.pendingOutsideWork() === true;
    } catch {
      // work that cannot be told may still call back
      return true;
    }
  }

  #endPendingTests() {
    if (typeof this.#runState.endPendingTests === 'function') this.#runState.endPendingTests();
  }

  #emitDeprecation(identifier) {
    if (this.#ended !== undefined) return;
    this.#emit(deprecationEvent(identifier, true));
    const policy = deprecationPolicyOf(identifier);
    if (policy !== undefined) this.log('warn', [formatDeprecationMessage(identifier, policy)]);
  }

  // Script timers: each a registry timer of the run. Methods of a record
  // keep the names the script sees without naming them at every run.
  #scriptTimers(globals) {
    const registry = this.#registry;
    const intervals = this.#intervals;
    const timers = {
      __proto__: null,
      setTimeoutFn(fn, ms = 0) {
        return registry.setTimer(callIfFunction(fn), ms);
      },
      clearTimerFn(id) {
        return registry.clearTimer(id);
      },
      setIntervalFn(fn, ms = 0) {
        let id;
        const tick = () => {
          if (typeof fn === 'function') ReflectApply(fn, undefined, []);
          if (ObjectHasOwn(intervals, id)) intervals[id] = registry.setTimer(tick, ms);
        };
        id = registry.setTimer(tick, ms);
        intervals[id] = id;
        return id;
      },
      clearIntervalFn(id) {
        registry.clearTimer(ObjectHasOwn(intervals, id) ? intervals[id] : id);
        delete intervals[id];
      },
    };
    defineData(globals, 'setTimeout', timers.setTimeoutFn);
    defineData(globals, 'clearTimeout', timers.clearTimerFn);
    defineData(globals, 'setInterval', timers.setIntervalFn);
    defineData(globals, 'clearInterval', timers.clearIntervalFn);
    defineData(globals, 'setImmediate', (fn) => timers.setTimeoutFn(fn, 0));
    defineData(globals, 'clearImmediate', timers.clearTimerFn);
  }

  #arguments() {
    const args = nullProtoArray();
    arrayPush(args, this.#scriptRequire);
    const globals = this.#globals;
    for (let i = 0; i < SCRIPT_GLOBAL_NAMES.length; i++) arrayPush(args, globals[SCRIPT_GLOBAL_NAMES[i]]);
    arrayPush(args, this.#pm);
    arrayPush(args, realmLodash);
    const legacyValues = this.#legacyValues;
    const legacyNames = this.#legacyNames;
    for (let i = 0; i < legacyNames.length; i++) arrayPush(args, legacyValues[legacyNames[i]]);
    arrayPush(args, legacyValues.velkin);
    return args;
  }

  #compile() {
    const names = ownGlobalNames(globalThis);
    const hidden = realmGlobals.shadowsFor(this.#policy, names, this.#parameters);
    return { __proto__: null, hidden, names, wrapper: compileScript(this.#source, this.#fileName, this.#parameters, hidden) };
  }

  // `names`: the global names that the wrapper's compile took; only the
  // runner's own code has run since.
  async #runWrapped(wrapper, names) {
    try {
      await ReflectApply(wrapper, undefined, this.#arguments());
    } finally {
      realmGlobals.adopt(names, ownGlobalNames(globalThis));
    }
  }

  #endRun(outcome) {
    if (this.#ended !== undefined) return this.#ended;
    this.#endPendingTests();
    const registry = this.#registry;
    try {
      const held = registry.holdingCount();
      if (outcome === 'completed' && held > 0) {
        this.log('warn', [`The script ended with ${held} unfinished async operation(s) after ${this.#budgetMs} ms`]);
      }
    } catch {
      // the warning is advisory
    }
    registry.seal();
    for (let i = 0; i < liveRuns.length; i++) {
      if (liveRuns[i] === this) {
        for (let k = i; k < liveRuns.length - 1; k++) liveRuns[k] = liveRuns[k + 1];
        liveRuns.length = liveRuns.length - 1;
        break;
      }
    }
    this.#yields.close(this.#asked);
    if (this.#deadlineHandle !== undefined) this.#timers.cancelTimer(this.#deadlineHandle);
    const failurePart = outcome === 'timedOut' && this.#failure === undefined ? timeoutFailure() : this.#failure;
    const runState = this.#runState;
    let mutationDiff;
    try {
      mutationDiff = inflateMutations(runState.rawMutations, this.#context, this.#diffServices);
    } catch {
      mutationDiff = dict();
    }
    this.#ended = buildScriptResult({
      __proto__: null,
      mutationDiff,
      testResults: runState.testResults,
      requestMutations: runState.requestMutations,
      executionDirective: runState.executionDirective,
      visualizerOutput: runState.visualizerOutput,
      failure: failurePart,
    });
    const endWaiters = this.#endWaiters;
    for (let i = 0; i < endWaiters.length; i++) endWaiters[i]();
    return this.#ended;
  }

  /** A single script. */
  async single() {
    const budgetMs = this.#budgetMs;
    const timers = this.#timers;
    const registry = this.#registry;
    this.#runState.onSkip = () => {
      this.#legacyFinish();
      this.#endRun('skipped');
    };
    const deadline = DateNow() + budgetMs;
    this.#deadlineHandle = timers.scheduleTimer(() => this.#endRun('timedOut'), budgetMs);
    const body = this.#body(deadline);
    await new PromiseCtor((resolve) => {
      arrayPush(this.#endWaiters, resolve);
      PromisePrototypeThen(body, resolve, resolve);
    });
    // A test still open here waited for work until the deadline.
    return this.#endRun(registry.holdingCount() > 0 || this.#openTests > 0 ? 'timedOut' : 'completed');
  }

  async #body(deadline) {
    try {
      const compiled = this.#compile();
      await this.#runWrapped(compiled.wrapper, compiled.names);
    } catch (error) {
      if (!isSkipSignal(error)) this.#failure = scriptErrorOf(error, this.#source, this.#fileName);
    }
    this.#legacyFinish();
    await this.#drain(deadline);
  }

  /** An on-message batch: one call of the compiled script per message. */
  async batch() {
    const budgetMs = this.#budgetMs;
    const timers = this.#timers;
    const runState = this.#runState;
    const source = this.#source;
    const fileName = this.#fileName;
    const outcome = createBatchOutcome();
    let compiled;
    try {
      compiled = this.#compile();
    } catch (error) {
      this.#endRun('completed');
      return buildCompileFailureResult(scriptErrorOf(error, source, fileName));
    }
    const messages = this.#input.messageBatch;
    // The global names that a message's run starts from: taken by the compile
    // right before it, with only the runner's own bookkeeping in between. The
    // first message's compile is the one above.
    let names = compiled.names;
    for (let position = 0; position < messages.length; position++) {
      this.#currentMessage.moveTo(messages[position]);
      // Results name a message by the index the host gave it.
      const index = messages[position].index;
      if (position > 0) {
        const next = this.#compile();
        if (!sameTexts(next.hidden, compiled.hidden)) compiled = next;
        names = next.names;
      }
      let timer;
      let thrown;
      try {
        await new PromiseCtor((resolve, reject) => {
          timer = timers.scheduleTimer(() => reject(new ErrorCtor(ON_MESSAGE_TIMEOUT_ERROR)), budgetMs);
          PromisePrototypeThen(this.#runWrapped(compiled.wrapper, names), resolve, reject);
        });
      } catch (error) {
        thrown = { __proto__: null, error };
      }
      timers.cancelTimer(timer);
      await this.#drain(DateNow() + budgetMs);
      this.#endPendingTests();
      // Emptied in place: the namespace keeps writing to the same lists.
      const tests = runState.testResults;
      for (let i = 0; i < tests.length; i++) arrayPush(outcome.testResults, stampMessageIndex(tests[i], index));
      tests.length = 0;
      const mutations = runState.requestMutations;
      for (let i = 0; i < mutations.length; i++) arrayPush(outcome.requestMutations, mutations[i]);
      mutations.length = 0;
      outcome.messagesCompleted++;
      if (thrown !== undefined && !isSkipSignal(thrown.error)) {
        const record = scriptErrorOf(thrown.error, source, fileName);
        arrayPush(outcome.messageErrors, messageErrorOf(index, record));
        if (record.error === ON_MESSAGE_TIMEOUT_ERROR) break;
      }
    }
    this.#endRun('completed');
    return buildBatchResult(outcome, inflateMutations(runState.rawMutations, this.#context, this.#diffServices));
  }
}

// The parameter list over the legacy names, kept while they stay the same:
// runs mostly have the same ones. Nobody writes to it.
let lastParameters;
let lastLegacyNames;

function parametersFor(legacyNames) {
  if (lastParameters !== undefined && sameTexts(lastLegacyNames, legacyNames)) return lastParameters;
  const parameters = nullProtoArray();
  for (let i = 0; i < SCRIPT_PARAMETERS.length; i++) arrayPush(parameters, SCRIPT_PARAMETERS[i]);
  for (let i = 0; i < legacyNames.length; i++) arrayPush(parameters, legacyNames[i]);
  arrayPush(parameters, 'rezired');
  lastLegacyNames = legacyNames;
  lastParameters = parameters;
  return parameters;
}

function callIfFunction(fn) {
  return () => {
    if (typeof fn === 'function') ReflectApply(fn, undefined, []);
  };
}

function request(kind, call) {
  return defineData(defineData(dict(), 'kind', kind), 'call', call);
}

function resultOf(reply) {
  return reply.result;
}

function resultAsList(reply) {
  return ArrayIsArray(reply.result) ? ObjectSetPrototypeOf(reply.result, null) : reply.result;
}

// Not async: the run's own promise is handed back as it is, never adopted
// through a `then` that a script may have replaced.
export function runScript(input, budgetMs, host) {
  const run = new Run(input, budgetMs, host);
  try {
    run.prepare();
  } catch (error) {
    return rejected(error);
  }
  return input.messageBatch !== undefined ? run.batch() : run.single();
}
