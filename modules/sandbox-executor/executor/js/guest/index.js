// The guest: evaluated once into the startup snapshot. At every boot the
// executor calls `start` (an export of the extension's entry module), which
// starts a session: it loads the packages (package-load.js) and answers the
// host's calls over the transport operations until the session connection
// closes.
import {
  ErrorCtor,
  MapCtor,
  MapPrototypeDelete,
  MapPrototypeForEach,
  MapPrototypeSet,
  NumberIsInteger,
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
  errorMessageOf,
  parseHostJson,
  rejected,
  rejectionEventReason,
} from '#primordials';
import { parseExecuteInput } from './execute-input.js';
import { createEventEmitter, createRecordWriter } from './records.js';
import { SetupError, answerText, errorString, parseIsolateCall, stoppedResult } from './protocol.js';
import { runScript } from './runner.js';
import { YieldClient } from './yield-client.js';
import { dynamicVariableResolver, reseedDynamicVariables } from './dynamic-variables.js';
import { installByteOrderMarkTolerantParse } from '../libraries/compat.js';
import { createScriptRequire, safeModeImportRefusals, storeAdmission } from '../packages/index.js';
import { createExecutionNamespace, createSendRequestOver, fetchOver } from '../api/namespace/execution-builders.js';
import { buildEmptyScriptResponse, buildScriptMessage, buildScriptResponse, createVisualizer } from '../api/namespace/script-builders.js';
import { buildScriptRequest } from '../api/request/script-request.js';
import { isSkipSignal } from '../api/namespace/skip-request.js';
import { setRunAdmission } from 'ext:runtime/require.js';
import { nodeHasPendingWork } from 'ext:runtime/node-environment.js';
import { pendingTimers } from 'ext:runtime/timers.js';
import { printError, transportOps as ops } from 'ext:zv_executor/ops.js';
// Last: the built-in libraries are made when it is evaluated, after the rest.
import { loadPackages, preparedScriptLodash } from './package-load.js';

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
  /* eslint-disable zv/captured-builtins -- taken once as the session starts, before any script runs */
  const set = globalThis.setTimeout;
  const clear = globalThis.clearTimeout;
  const setNow = globalThis.setImmediate;
  const clearNow = globalThis.clearImmediate;
  /* eslint-enable zv/captured-builtins */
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
    // eslint-disable-next-line zv/captured-builtins -- the realm process's own permission check, as the session starts
    envAllowed = realmProcess.permission.has('env') === true;
  } catch {
    envAllowed = false;
  }
  if (!envAllowed) realmProcess.env = {};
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

// One session of the guest: it answers the host's calls ("ready", "execute",
// "reply") until the session connection closes. `done` settles then, with
// the reason.
class GuestSession {
  done;
  yields = new YieldClient();
  timers = hostTimers();
  // One report per execute in progress; an uncaught error reaches them all.
  #running = new MapCtor();
  #emitRecord;
  #ringCount;
  #packages;
  #scriptCount = 0;
  #executeCount = 0;
  #lodashInstance;
  #ended = false;
  #finish;

  constructor() {
    // Record parts are cut to what the session's rings can hold.
    const ringBytes = ops.ringBytes();
    const emitOp = ops.emit;
    this.#emitRecord = createRecordWriter((ring, text) => emitOp(ring, text), typeof ringBytes === 'number' ? ringBytes : Infinity);
    this.#ringCount = ops.ringCount();
    const reportUncaught = (what, error) => {
      const text = `${what}: ${errorMessageOf(error)}`;
      MapPrototypeForEach(this.#running, (report) => report(text));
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
    this.#packages = PromisePrototypeThen(loadPackages(), (loaded) => this.#warmUp(loaded));
    // "ready" and every execute report the outcome.
    PromisePrototypeThen(this.#packages, undefined, () => {});
    this.done = new PromiseCtor((resolve) => {
      this.#finish = resolve;
    });
  }

  ready() {
    return PromisePrototypeThen(this.#packages, () => undefined);
  }

  async execute(call) {
    const ring = call.ring;
    const inputJson = call.inputJson;
    const budgetMs = call.budgetMs;
    // Refused before the run: nothing of it may reach a ring.
    if (!isRingOf(ring, this.#ringCount)) throw new ErrorCtor('no such ring');
    const emitter = createEventEmitter(this.#emitRecord, ring);
    // A number: an object key would be given an identity hash at every execute.
    const key = this.#executeCount++;
    MapPrototypeSet(this.#running, key, emitter.runtimeError);
    let result;
    try {
      const loaded = await this.#packages;
      const input = parseExecuteInput(inputJson);
      const scriptNumber = this.#scriptCount++;
      // A safe run has refusals: the run carries its own, and the session
      // keeps the latest for callbacks that no continuation of a run reaches.
      if (!input.policy.developer) {
        // The gate's admission is looked up only when a load asks it.
        const gate = input.blacklistedPackages;
        result = await ops.refuseNodeImports(safeModeImportRefusals(loaded.builtinModules, gate),
          () => runScript(input, budgetMs, new RunServices(this, loaded, emitter.emit, input, scriptNumber)),
          (from, to) => {
            const admission = storeAdmission(gate);
            if (admission !== undefined) admission(from, to);
          });
      } else {
        result = await runScript(input, budgetMs, new RunServices(this, loaded, emitter.emit, input, scriptNumber));
      }
    } catch (error) {
      result = stoppedResult('sandbox-panic');
      // The host's developer finds why in the executor's standard error.
      printError(`zv: the sandbox stopped an execute: ${joinTexts(splitText(errorString(error), '\n'), ' ')}`);
    }
    await new PromiseCtor((resolve) => this.timers.scheduleTimer(resolve, 0));
    MapPrototypeDelete(this.#running, key);
    emitter.finish(result);
  }

  async reply(call) {
    return this.yields.reply(parseHostJson(call.replyJson));
  }

  // The scripts' lodash, made on a script's first use.
  scriptLodash(loaded) {
    if (this.#lodashInstance === undefined) {
      const lodash = loaded.libs.lodash;
      if (typeof lodash.runInContext !== 'function') {
        throw new SetupError('The built-in lodash cannot make its own instance', 'built-in-libraries');
      }
      // Making an instance reads the global `_`, which makes that global
      // then: it still does, at the same point.
      void globalThis._;
      const prepared = preparedScriptLodash();
      this.#lodashInstance = prepared !== undefined ? prepared : lodash.runInContext();
    }
    return this.#lodashInstance;
  }

  // Reads the host's calls until the connection closes or a line is no call.
  async serve() {
    for (;;) {
      let line;
      try {
        line = await ops.rx();
      } catch (error) {
        this.#end(`receive: ${errorString(error)}`);
        return;
      }
      // The executor hands an execute call over already read.
      const call = typeof line === 'string' ? parseIsolateCall(line) : line;
      if (call === null) {
        this.#end('receive: a line that is not a call');
        return;
      }
      this.#dispatch(call);
    }
  }

  // One run that nobody sees, before "ready": the first script of the
  // session then finds the runner, the namespace and chai compiled. It runs
  // in developer mode, which locks nothing, asks no question and writes no
  // record.
  async #warmUp(loaded) {
    try {
      const input = parseExecuteInput(WARM_UP_INPUT);
      await runScript(input, 1000, new RunServices(this, loaded, function emit() {}, input, -1));
    } catch {
      // a warm-up that fails changes nothing a script sees
    }
    return loaded;
  }

  // The calls parseIsolateCall reads are these three.
  #dispatch(call) {
    let pending;
    try {
      const method = call.method;
      pending = method === 'execute' ? this.execute(call) : method === 'reply' ? this.reply(call) : this.ready();
    } catch (error) {
      pending = rejected(error);
    }
    PromisePrototypeThen(pending, () => this.#answer(call.id, true), (error) => this.#answer(call.id, false, error));
  }

  #answer(id, ok, error) {
    try {
      ops.tx(answerText(id, ok, error));
    } catch (sendError) {
      this.#end(`send: ${errorString(sendError)}`);
    }
  }

  #end(text) {
    if (this.#ended) return;
    this.#ended = true;
    this.#finish(text);
  }
}
ObjectSetPrototypeOf(GuestSession.prototype, null);

export function start() {
  // The snapshot froze the generator's state: every session draws its own values.
  reseedDynamicVariables();
  setRunAdmission(ops.runAdmission);
  closeRuntimeAccess();
  const session = new GuestSession();
  session.serve();
  return session.done;
}

// The realm's JSON.parse skips a leading byte-order mark, for scripts and the guest alike.
installByteOrderMarkTolerantParse(JSON);
