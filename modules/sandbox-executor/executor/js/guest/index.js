// The guest: evaluated once into the startup snapshot. At every boot the
// executor calls `start` (an export of the extension's entry module), which
// takes the transport operations, loads the packages and answers the host's
// calls until the session connection closes.
import {
  ArrayIsArray,
  ErrorCtor,
  MapCtor,
  MapPrototypeDelete,
  MapPrototypeForEach,
  MapPrototypeSet,
  NumberIsInteger,
  ObjectDefineProperty,
  ObjectGetOwnPropertyDescriptor,
  PromiseCtor,
  PromisePrototypeThen,
  ReflectApply,
  ReflectDeleteProperty,
  JSONStringify,
  ObjectFreeze,
  ObjectSetPrototypeOf,
  errorEventError,
  joinTexts,
  splitText,
  eventPreventDefault,
  eventStopImmediatePropagation,
  messageOf,
  parseHostJson,
  rejected,
  rejectionEventReason,
} from '#primordials';
import { parseExecuteInput } from './execute-input.js';
import { createEventEmitter, createRecordWriter } from './records.js';
import { SetupError, answerText, errorString, parseIsolateCall, stoppedResult } from './protocol.js';
import { realmConsole, runScript } from './runner.js';
import { YieldClient } from './yield-client.js';
import { dynamicVariableResolver, reseedDynamicVariables } from './dynamic-variables.js';
import { createScriptBody } from '../api/request-body.js';
import { createScriptUrl } from '../api/script-url.js';
import { takeLibraryEntries } from '../api/library-entries.js';
import {
  browserPath,
  builtInsOf,
  installByteOrderMarkTolerantParse,
  installConvenienceGlobals,
  loadSugar,
} from '../libraries/compat.js';
import { evaluateSugar, loadBuiltIns } from 'ext:zv_executor/libraries.js';
import { PackageFolder, createGlobalRequire, createScriptRequire, safeModeImportRefusals, storeAdmission } from '../packages/index.js';
import { createExecutionNamespace, createSendRequestOver, fetchOver } from '../api/execution-builders.js';
import { buildEmptyScriptResponse, buildScriptMessage, buildScriptResponse, createVisualizer } from '../api/script-builders.js';
import { buildScriptRequest } from '../api/script-request.js';
import { isSkipSignal } from '../api/skip-request.js';
import { createRequire as createRealmRequire, setRunAdmission } from 'ext:runtime/require.js';
import { nodeHasPendingWork } from 'ext:runtime/node-environment.js';
import { pendingTimers } from 'ext:runtime/timers.js';
import { printError, transportOps as ops } from 'ext:zv_executor/ops.js';

// The emit operation takes its ring index modulo 2^32, so an index past the
// last ring (2^32, -1 …) would land on another execute's ring: only an integer
// below the session's ring count names a ring. Unknown count: the emit decides.
function isRingOf(ring, ringCount) {
  if (typeof ringCount !== 'number') return true;
  return NumberIsInteger(ring) && ring >= 0 && ring < ringCount;
}

// The pieces of the zv object that are built elsewhere.
const SCRIPT_BUILDERS = ObjectFreeze({
  __proto__: null,
  buildEmptyScriptResponse,
  buildScriptMessage,
  buildScriptRequest,
  buildScriptResponse,
  createExecutionNamespace,
  createSendRequestOver,
  createVisualizer,
});

const WARM_UP_INPUT = JSONStringify({
  mode: 'developer',
  phase: 'pre-request',
  // The scopes are made on a script's first use: reading them here compiles them too.
  script: 'zv.test("warm", () => zv.expect(1).to.equal(1)); zv.variables.replaceIn("{{warm}}");',
  context: { info: { requestId: 'warm-up', collectionId: null }, global: {}, environment: {}, variables: {} },
});

// A timer of the host timers: the realm's timeout, or for no delay its
// immediate. A class: every execute makes one or two.
class HostTimer {
  timeout;
  immediate;
  // Neither fired nor cancelled yet.
  pending = true;
}
ObjectSetPrototypeOf(HostTimer.prototype, null);

// The realm's timers as they are when the session starts, before any script.
// A zero delay is the loop's next turn (an immediate): the realm's timeouts
// wait at least a millisecond, which every execute would pay once. They
// count their own timers still to come, which the realm's count includes:
// the difference is the realm's other timers (those of a store package, say).
function hostTimers() {
  const set = globalThis.setTimeout;
  const clear = globalThis.clearTimeout;
  const setNow = globalThis.setImmediate;
  const clearNow = globalThis.clearImmediate;
  let pending = 0;
  const settle = (handle) => {
    if (!handle.pending) return;
    handle.pending = false;
    pending--;
  };
  return {
    __proto__: null,
    scheduleTimer: (fn, ms) => {
      const handle = new HostTimer();
      const fire = () => {
        settle(handle);
        fn();
      };
      if (ms > 0) handle.timeout = ReflectApply(set, globalThis, [fire, ms]);
      else handle.immediate = ReflectApply(setNow, globalThis, [fire]);
      pending++;
      return handle;
    },
    cancelTimer: (handle) => {
      settle(handle);
      if (handle.immediate !== undefined) ReflectApply(clearNow, globalThis, [handle.immediate]);
      else ReflectApply(clear, globalThis, [handle.timeout]);
    },
    otherTimersPending: () => pendingTimers() > pending,
  };
}

// Scripts get no runtime internals and, unless reading it is allowed, no
// environment. This follows the executor's mode, not an execute's.
function closeRuntimeAccess() {
  // An accessor stands for developer mode's Node process, which the runtime
  // closes itself when a script first reads it; reading it here would make
  // the Node environment at every start.
  const descriptor = ObjectGetOwnPropertyDescriptor(globalThis, 'process');
  const realmProcess = descriptor === undefined ? undefined : descriptor.value;
  if (realmProcess === null || typeof realmProcess !== 'object') return;
  ReflectDeleteProperty(realmProcess, 'binding');
  let envAllowed = false;
  try {
    envAllowed = realmProcess.permission.has('env') === true;
  } catch {
    envAllowed = false;
  }
  if (!envAllowed) realmProcess.env = {};
}

// The package load: the realm's Node module API, Sugar, the package folder,
// the built-in libraries and the globals that serve them.
async function loadPackages() {
  const nodeModule = await import('node:module');
  if (bundled.sugarError !== undefined) throw bundled.sugarError;
  const folder = ops.packagesDir();
  if (typeof nodeModule.createRequire !== 'function' || typeof nodeModule.isBuiltin !== 'function' ||
      !ArrayIsArray(nodeModule.builtinModules) || folder === null) {
    throw new SetupError('The executor has no package folder', 'package-folder');
  }
  // the realm's own: node:module's puts every load to the run's package gate
  const folderRequire = createRealmRequire(`${folder}/package.json`);
  const timersModule = folderRequire('node:timers');
  const bufferModule = folderRequire('node:buffer');
  if (typeof timersModule?.setImmediate !== 'function' || typeof timersModule?.clearImmediate !== 'function' ||
      typeof bufferModule?.Buffer !== 'function') {
    throw new SetupError('The executor lacks a Node module the built-ins use', 'node-modules');
  }
  if (bundled.builtIns === undefined) throw bundled.librariesError;
  const packageFolder = new PackageFolder(folderRequire, bundled.builtIns, browserPath,
    (admit) => createRealmRequire(`${folder}/package.json`, admit));
  if (bufferModule.File === undefined) {
    ObjectDefineProperty(bufferModule, 'File', { __proto__: null, value: globalThis.File, writable: true, configurable: true });
  }
  const libs = librariesFrom(bundled.builtIns, bundled.ajvFormats);
  const globalRequire = createGlobalRequire(packageFolder);
  ObjectDefineProperty(globalThis, 'require', { __proto__: null, value: globalRequire, writable: false, enumerable: false, configurable: false });
  installConvenienceGlobals(globalThis, globalRequire, realmConsole.warn);
  // Nothing can stand in for the namespace that each run passes in.
  ObjectDefineProperty(globalThis, 'zv', { __proto__: null, value: undefined, writable: false, enumerable: false, configurable: false });
  return { __proto__: null, folder: packageFolder, libs, isNodeModule: nodeModule.isBuiltin, builtinModules: nodeModule.builtinModules };
}

// Done once, when the bundle is evaluated into the snapshot, so that no boot
// pays for it: Sugar goes into the realm, and the built-in libraries are made
// over the realm's built-in modules (the only modules they ask for), the ones
// the package load needs evaluated. Failures are kept for "ready".
function prepareLibraries() {
  const prepared = { __proto__: null, sugarError: undefined, librariesError: undefined, builtIns: undefined, scriptLodash: undefined,
    ajvFormats: undefined };
  try {
    loadSugar(() => ReflectApply(evaluateSugar, globalThis, []), globalThis);
  } catch (error) {
    prepared.sugarError = new SetupError('Sugar did not load', 'built-in-libraries', { cause: error });
    return prepared;
  }
  try {
    const realmRequire = createRealmRequire('/');
    const timersModule = realmRequire('node:timers');
    const loaders = loadBuiltIns(realmRequire, realmRequire('node:process'), realmRequire('node:buffer').Buffer, globalThis,
      timersModule.setImmediate, timersModule.clearImmediate);
    const builtIns = builtInsOf(loaders);
    builtIns.chai();
    builtIns.lodash();
    builtIns.handlebars();
    builtIns.ajv();
    prepared.ajvFormats = loaders['ajv-formats']();
    prepared.scriptLodash = scriptLodashOf(builtIns.lodash());
    prepared.builtIns = builtIns;
  } catch (error) {
    prepared.librariesError = error;
  }
  return prepared;
}

// The scripts' `_`: an instance of its own, so that what a script does to it
// leaves the built-in lodash alone. Made here, once, rather than at every
// session's start, where it took most of the time to "ready". An instance
// keeps the global `_` of its making for noConflict; in a session that
// global gives the built-in lodash, so the instance is made with it there.
function scriptLodashOf(lodash) {
  if (typeof lodash?.runInContext !== 'function') return undefined;
  const before = ObjectGetOwnPropertyDescriptor(globalThis, '_');
  ObjectDefineProperty(globalThis, '_', { __proto__: null, value: lodash, writable: true, enumerable: false, configurable: true });
  try {
    return lodash.runInContext();
  } finally {
    if (before === undefined) ReflectDeleteProperty(globalThis, '_');
    else ObjectDefineProperty(globalThis, '_', before);
  }
}

const bundled = prepareLibraries();

function librariesFrom(builtIns, ajvFormats) {
  const chai = builtIns.chai();
  const lodash = builtIns.lodash();
  const handlebars = builtIns.handlebars();
  const isObject = (value) => value !== null && typeof value === 'object';
  if (!isObject(chai) || typeof chai.expect !== 'function' || typeof lodash !== 'function' ||
      typeof lodash.get !== 'function' || !isObject(handlebars) || typeof handlebars.compile !== 'function') {
    throw new SetupError('A built-in library did not load', 'built-in-libraries');
  }
  return takeLibraryEntries({ __proto__: null, chai, lodash, ajv: builtIns.ajv(), ajvFormats, handlebars, createScriptUrl,
    createScriptBody });
}

// The run services of one execute, over what the package load gave and what
// the session keeps. A class: an execute made them as a literal of ten keys
// without a prototype, which the engine builds key by key.
class RunServices {
  emit;
  yields;
  libs;
  fetchOver = fetchOver;
  builders = SCRIPT_BUILDERS;
  resolver = dynamicVariableResolver;
  timers;
  #session;
  #loaded;
  #input;
  #scriptNumber;

  constructor(session, loaded, emit, input, scriptNumber) {
    this.emit = emit;
    this.yields = session.yields;
    this.libs = loaded.libs;
    this.timers = session.timers;
    this.#session = session;
    this.#loaded = loaded;
    this.#input = input;
    this.#scriptNumber = scriptNumber;
  }

  createLodash() {
    return this.#session.scriptLodash(this.#loaded);
  }

  // Work that no run holds but that may still call back into one: the
  // realm's other timers, and developer mode's Node I/O and timers.
  pendingOutsideWork() {
    return this.#session.timers.otherTimersPending() || nodeHasPendingWork();
  }

  createRequire(globals) {
    const loaded = this.#loaded;
    const input = this.#input;
    return createScriptRequire(loaded.folder, loaded.isNodeModule, input.policy, this.#scriptNumber,
      input.blacklistedPackages, input.userPackages, globals);
  }
}
ObjectSetPrototypeOf(RunServices.prototype, null);

export function start() {
  // The snapshot froze the generator's state: every session draws its own values.
  reseedDynamicVariables();
  const rx = ops.rx;
  const tx = ops.tx;
  const emitOp = ops.emit;
  const refuseNodeImports = ops.refuseNodeImports;
  setRunAdmission(ops.runAdmission);
  closeRuntimeAccess();
  // Record parts are cut to what the session's rings can hold.
  const ringBytes = ops.ringBytes();
  const emitRecord = createRecordWriter((ring, text) => emitOp(ring, text), typeof ringBytes === 'number' ? ringBytes : Infinity);
  const ringCount = ops.ringCount();

  // One report per execute in progress; an uncaught error reaches them all.
  const running = new MapCtor();
  const reportUncaught = (what, error) => {
    const text = `${what}: ${messageOf(error)}`;
    MapPrototypeForEach(running, (report) => report(text));
  };
  // The guest reports these to the executes in progress and no listener
  // after it sees them: one a run left behind would be handed the errors of
  // every later run.
  globalThis.addEventListener('unhandledrejection', (event) => {
    eventPreventDefault(event);
    eventStopImmediatePropagation(event);
    const reason = rejectionEventReason(event);
    if (!isSkipSignal(reason)) reportUncaught('Unhandled promise rejection', reason);
  });
  globalThis.addEventListener('error', (event) => {
    eventPreventDefault(event);
    eventStopImmediatePropagation(event);
    const error = errorEventError(event);
    if (!isSkipSignal(error)) reportUncaught('Uncaught error', error);
  });

  const yields = new YieldClient();
  const timers = hostTimers();
  let scriptCount = 0;
  let executeCount = 0;
  let lodashInstance;
  // The scripts' lodash, made on a script's first use.
  const scriptLodash = (loaded) => {
    if (lodashInstance === undefined) {
      const lodash = loaded.libs.lodash;
      if (typeof lodash.runInContext !== 'function') {
        throw new SetupError('The built-in lodash cannot make its own instance', 'built-in-libraries');
      }
      // Making an instance reads the global `_`, which makes that global
      // then: it still does, at the same point.
      void globalThis._;
      lodashInstance = bundled.scriptLodash !== undefined ? bundled.scriptLodash : lodash.runInContext();
    }
    return lodashInstance;
  };
  const session = ObjectFreeze({ __proto__: null, yields, timers, scriptLodash });
  const servicesOf = (loaded, emitter, input, scriptNumber) => new RunServices(session, loaded, emitter.emit, input, scriptNumber);

  // One run that nobody sees, before "ready": the first script of the
  // session then finds the runner, the namespace and chai compiled. It runs
  // in developer mode, which locks nothing, asks no question and writes no
  // record.
  const warmUp = async (loaded) => {
    try {
      const input = parseExecuteInput(WARM_UP_INPUT);
      await runScript(input, 1000, servicesOf(loaded, { __proto__: null, emit() {} }, input, -1));
    } catch {
      // a warm-up that fails changes nothing a script sees
    }
    return loaded;
  };
  const packages = PromisePrototypeThen(loadPackages(), warmUp);
  // "ready" and every execute report the outcome.
  PromisePrototypeThen(packages, undefined, () => {});

  const execute = async (ring, inputJson, budgetMs) => {
    // Refused before the run: nothing of it may reach a ring.
    if (!isRingOf(ring, ringCount)) throw new ErrorCtor('no such ring');
    const emitter = createEventEmitter(emitRecord, ring);
    // A number: an object key would be given an identity hash at every execute.
    const key = executeCount++;
    MapPrototypeSet(running, key, emitter.runtimeError);
    let result;
    try {
      const loaded = await packages;
      const input = parseExecuteInput(inputJson);
      const scriptNumber = scriptCount++;
      // A safe run has refusals: the run carries its own, and the session
      // keeps the latest for callbacks that no continuation of a run reaches.
      if (!input.policy.developer) {
        // The gate's admission is looked up only when a load asks it.
        const gate = input.blacklistedPackages;
        result = await refuseNodeImports(safeModeImportRefusals(loaded.builtinModules, gate),
          () => runScript(input, budgetMs, servicesOf(loaded, emitter, input, scriptNumber)),
          (from, to) => {
            const admission = storeAdmission(gate);
            if (admission !== undefined) admission(from, to);
          });
      } else {
        result = await runScript(input, budgetMs, servicesOf(loaded, emitter, input, scriptNumber));
      }
    } catch (error) {
      result = stoppedResult('sandbox-panic');
      // The host's developer finds why in the executor's standard error.
      printError(`zv: the sandbox stopped an execute: ${joinTexts(splitText(errorString(error), '\n'), ' ')}`);
    }
    await new PromiseCtor((resolve) => timers.scheduleTimer(resolve, 0));
    MapPrototypeDelete(running, key);
    emitter.finish(result);
  };

  let ended = false;
  let finish;
  const done = new PromiseCtor((resolve) => {
    finish = resolve;
  });
  const end = (text) => {
    if (ended) return;
    ended = true;
    finish(text);
  };
  const methods = {
    __proto__: null,
    ready: () => PromisePrototypeThen(packages, () => undefined),
    execute: (call) => execute(call.ring, call.inputJson, call.budgetMs),
    reply: async (call) => yields.reply(parseHostJson(call.replyJson)),
  };
  const answer = (id, ok, error) => {
    try {
      tx(answerText(id, ok, error));
    } catch (sendError) {
      end(`send: ${errorString(sendError)}`);
    }
  };
  const dispatch = (call) => {
    let pending;
    try {
      pending = methods[call.method](call);
    } catch (error) {
      pending = rejected(error);
    }
    PromisePrototypeThen(pending, () => answer(call.id, true), (error) => answer(call.id, false, error));
  };
  (async () => {
    for (;;) {
      let line;
      try {
        line = await rx();
      } catch (error) {
        end(`receive: ${errorString(error)}`);
        return;
      }
      // The executor hands an execute call over already read.
      const call = typeof line === 'string' ? parseIsolateCall(line) : line;
      if (call === null) {
        end('receive: a line that is not a call');
        return;
      }
      dispatch(call);
    }
  })();
  return done;
}

// The realm's JSON.parse skips a leading byte-order mark, for scripts and the guest alike.
installByteOrderMarkTolerantParse(JSON);
