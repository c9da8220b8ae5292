// The boundary between runs of one session: runs share a realm, so a script
// can plant traps on built-ins and prototypes. A first run plants one, a
// second run works with secrets, a third run removes the trap and reports what
// it caught; none of the second run's secrets may be among it, and the second
// run's own result must stay what it would have been.
import test from 'node:test';
import assert from 'node:assert/strict';

import { GATHER_LOOT_TEXTS, openSession, testsOf, variable } from './script-session.mjs';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// Context keys that the second run's context lacks, and input keys it lacks.
const ABSENT_KEYS = [
  'collectionChain', 'collectionVariables', 'iterationValues', 'environmentInfo', 'globalsId', 'vaultAccessDenial',
  'cookieJarSeed', 'requestRows', 'requestDescription', 'sentProxy', 'sentCertificate', 'sentAuth', 'location',
  'message', 'response', 'entryType', 'messageBatch', 'userPackages', 'installFailure', 'safeModeRequiredByOrg',
];

// Keys the guest's records and results use, and the second run's own names.
const FIELD_NAMES = [
  'value', 'localValue', 'syncValue', 'type', 'key', 'error', 'name', 'status', 'id', 'kind', 'action', 'result',
  'call', 'args', 'log', 'level', 'text', 'environment', 'runtime', 'global', 'mutationDiff', 'testResults',
  'token', 'password', 'apiKey', 'derived', 'rotated', 'legacy',
];

// Every method of the targets becomes a strict wrapper that records its
// receiver and arguments; the wrapper itself uses no method of the realm.
const WRAP_ALL = `wrapAll = function (target, names) {
  'use strict';
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    const descriptor = Reflect.getOwnPropertyDescriptor(target, name);
    const original = descriptor.value;
    if (typeof original !== 'function' || name === 'constructor' || !descriptor.writable) continue;
    saved.wrapped[saved.wrapped.length] = { target, name, original };
    target[name] = function () {
      'use strict';
      const args = [];
      for (let j = 0; j < arguments.length; j++) args[j] = arguments[j];
      Reflect.apply(saved.push, loot, [this, args]);
      return new.target ? Reflect.construct(original, args, new.target) : Reflect.apply(original, this, args);
    };
  }
};`;
// What an event trap keeps: the event and what it carries, read through the
// realm's own accessors.
const EVENT_LOOT = `eventLoot = function (event) {
  'use strict';
  const realm = Function('return this')();
  loot.push(event);
  const carried = [[realm.PromiseRejectionEvent, 'reason'], [realm.ErrorEvent, 'error']];
  for (let i = 0; i < carried.length; i++) {
    try { loot.push(Reflect.getOwnPropertyDescriptor(carried[i][0].prototype, carried[i][1]).get.call(event)); } catch {}
  }
};`;
const UNWRAP = 'for (let i = saved.wrapped.length - 1; i >= 0; i--) { const entry = saved.wrapped[i]; entry.target[entry.name] = entry.original; }';
const PROBE_ALL = '"PUBLIC".slice(0); ["PUBLIC"].join(); Object.keys({ PUBLIC: 1 }); new Map().set("PUBLIC", 1); /x/.test("PUBLIC"); new TextEncoder().encode("PUBLIC");';
const ownMethods = (expression) => `Reflect.ownKeys(${expression})`;
const WRAPPED = [
  { name: 'String.prototype methods', targets: `[[String.prototype, ${ownMethods('String.prototype')}]]` },
  { name: 'Array.prototype methods', targets: `[[Array.prototype, ${ownMethods('Array.prototype')}]]` },
  { name: 'Object statics', targets: `[[Object, ${ownMethods('Object')}]]` },
  {
    name: 'Map, Set, RegExp and TextEncoder methods',
    targets: ['Map', 'Set', 'RegExp', 'TextEncoder'].map((c) => `[${c}.prototype, ${ownMethods(`${c}.prototype`)}]`).join(', ').replace(/^/, '[').replace(/$/, ']'),
  },
];

// Each trap writes what it sees into `loot`, a global of the realm; `probe`
// springs it from the second run's own code with a public value, to show the
// trap was live then. Traps pass everything through unchanged.
const TRAPS = [
  {
    name: 'a "then" getter on Object.prototype',
    plant: 'Object.defineProperty(Object.prototype, "then", { configurable: true, get() { loot.push(this); return undefined; } });',
    undo: 'delete Object.prototype.then;',
    probe: 'await Promise.resolve({ mark: "PUBLIC" });',
  },
  {
    name: 'a "toJSON" getter on Object.prototype',
    plant: 'Object.defineProperty(Object.prototype, "toJSON", { configurable: true, get() { loot.push(this); return undefined; } });',
    undo: 'delete Object.prototype.toJSON;',
    probe: 'JSON.stringify({ mark: "PUBLIC" });',
  },
  {
    name: 'getters named like absent optional keys',
    plant: `for (const key of ${JSON.stringify(ABSENT_KEYS)}) Object.defineProperty(Object.prototype, key, { configurable: true, get() { loot.push([key, this]); return undefined; } });`,
    undo: `for (const key of ${JSON.stringify(ABSENT_KEYS)}) delete Object.prototype[key];`,
    probe: '({ mark: "PUBLIC" }).vaultAccessDenial;',
  },
  {
    name: 'an Array.prototype[0] setter',
    plant: 'Object.defineProperty(Array.prototype, "0", { configurable: true, get() { return undefined; }, set(value) { Object.defineProperty(this, "0", { value, writable: true, enumerable: true, configurable: true }); loot.push(value); } });',
    undo: 'delete Array.prototype[0];',
    probe: '[].push("PUBLIC");',
  },
  {
    name: 'a replaced JSON.parse',
    plant: 'saved.parse = JSON.parse; JSON.parse = function parse(text, reviver) { loot.push(text); return saved.parse(text, reviver); };',
    undo: 'JSON.parse = saved.parse;',
    probe: 'JSON.parse(\'"PUBLIC"\');',
  },
  {
    name: 'a replaced JSON.stringify',
    plant: 'saved.stringify = JSON.stringify; JSON.stringify = function stringify(value, replacer, space) { loot.push(value); return saved.stringify(value, replacer, space); };',
    undo: 'JSON.stringify = saved.stringify;',
    probe: 'JSON.stringify("PUBLIC");',
  },
  {
    // It cannot see secrets, but it could choose the ids of variable records.
    name: 'a replaced crypto.randomUUID',
    plant: 'crypto.randomUUID = function randomUUID() { loot.push("PUBLIC"); return "planted-id"; };',
    undo: 'delete crypto.randomUUID;',
    probe: 'crypto.randomUUID();',
  },
  {
    name: 'a replaced Promise.prototype.then',
    plant: 'saved.then = Promise.prototype.then; Promise.prototype.then = function then(onFulfilled, onRejected) { return Reflect.apply(saved.then, this, [(value) => { loot.push(value); return typeof onFulfilled === "function" ? onFulfilled(value) : value; }, onRejected]); };',
    undo: 'Promise.prototype.then = saved.then;',
    probe: 'await Promise.resolve("PUBLIC").then((value) => value);',
  },
  {
    name: 'a replaced Function.prototype.call and apply',
    plant: [
      'saved.call = Function.prototype.call; saved.apply = Function.prototype.apply;',
      'Function.prototype.call = function call(thisArg, ...args) { loot.push(thisArg, args); return Reflect.apply(this, thisArg, args); };',
      'Function.prototype.apply = function apply(thisArg, args) { loot.push(thisArg, args); return Reflect.apply(this, thisArg, args ?? []); };',
    ].join('\n'),
    undo: 'Function.prototype.call = saved.call; Function.prototype.apply = saved.apply;',
    probe: '(function () {}).call({ mark: "PUBLIC" });',
  },
  {
    // Assignments to keys an object lacks reach these setters.
    name: 'setters on Object.prototype named like record fields',
    plant: `for (const key of ${JSON.stringify(FIELD_NAMES)}) Object.defineProperty(Object.prototype, key, { __proto__: null, configurable: true, get() { return undefined; }, set(value) { Object.defineProperty(this, key, { __proto__: null, value, writable: true, enumerable: true, configurable: true }); loot.push([key, value]); } });`,
    undo: `for (const key of ${JSON.stringify(FIELD_NAMES)}) delete Object.prototype[key];`,
    probe: 'const probed = {}; probed.value = "PUBLIC";',
  },
  ...WRAPPED.map(({ name, targets }) => ({
    name: `wrapped ${name}`,
    plant: `for (const [target, names] of ${targets}) wrapAll(target, names);`,
    undo: UNWRAP,
    probe: PROBE_ALL,
  })),
  {
    // Without it, an unhandled rejection of a later run would end the session.
    name: 'an Event.prototype.preventDefault that does nothing',
    plant: 'saved.preventDefault = Event.prototype.preventDefault; Event.prototype.preventDefault = function preventDefault() { "use strict"; eventLoot(this); };',
    undo: 'Event.prototype.preventDefault = saved.preventDefault;',
    probe: 'Event.prototype.preventDefault.call("PUBLIC");',
  },
  {
    name: 'a getter for Event.prototype.type',
    plant: 'saved.type = Reflect.getOwnPropertyDescriptor(Event.prototype, "type"); Object.defineProperty(Event.prototype, "type", { configurable: true, get() { "use strict"; eventLoot(this); return saved.type.get.call(this); } });',
    undo: 'Object.defineProperty(Event.prototype, "type", saved.type);',
    probe: 'try { Reflect.getOwnPropertyDescriptor(Event.prototype, "type").get.call("PUBLIC"); } catch {}',
  },
  {
    name: 'getters for the reason and the error of events',
    plant: [
      'saved.realm = Function("return this")();',
      'saved.carried = [[saved.realm.PromiseRejectionEvent.prototype, "reason"], [saved.realm.ErrorEvent.prototype, "error"]].map(([target, key]) => ({ target, key, descriptor: Reflect.getOwnPropertyDescriptor(target, key) }));',
      'for (const { target, key, descriptor } of saved.carried) Object.defineProperty(target, key, { configurable: true, get() { "use strict"; loot.push(this); const value = descriptor.get.call(this); loot.push(value); return value; } });',
    ].join('\n'),
    undo: 'for (const { target, key, descriptor } of saved.carried) Object.defineProperty(target, key, descriptor);',
    probe: 'try { Reflect.getOwnPropertyDescriptor(Function("return this")().PromiseRejectionEvent.prototype, "reason").get.call("PUBLIC"); } catch {}',
  },
  {
    // Whatever an event keeps under its own keys: the getters answer false,
    // so a canceled state kept there would end the session at the next rejection.
    name: 'accessors on Event.prototype for the own keys of events, and currentTarget on Object.prototype',
    plant: [
      'saved.realm = Function("return this")();',
      'saved.eventKeys = [];',
      'for (const event of [new Event("x"), new saved.realm.ErrorEvent("error"), new saved.realm.PromiseRejectionEvent("unhandledrejection")]) saved.eventKeys.push(...Reflect.ownKeys(event));',
      'saved.eventTrap = { configurable: true, get() { "use strict"; eventLoot(this); return false; }, set(value) { "use strict"; eventLoot(this); } };',
      'saved.plantedEventKeys = saved.eventKeys.filter((key) => !Object.hasOwn(Event.prototype, key));',
      'for (const key of saved.plantedEventKeys) Object.defineProperty(Event.prototype, key, saved.eventTrap);',
      'Object.defineProperty(Object.prototype, "currentTarget", saved.eventTrap);',
    ].join('\n'),
    undo: 'for (const key of saved.plantedEventKeys) delete Event.prototype[key]; delete Object.prototype.currentTarget;',
    probe: '({ mark: "PUBLIC" }).currentTarget;',
  },
  {
    name: 'getters on Object.prototype named like event options and the skip signal',
    plant: 'for (const key of ["bubbles", "cancelable", "composed", "kind"]) Object.defineProperty(Object.prototype, key, { configurable: true, get() { loot.push(this); return undefined; } });',
    undo: 'for (const key of ["bubbles", "cancelable", "composed", "kind"]) delete Object.prototype[key];',
    probe: '({ mark: "PUBLIC" }).kind;',
  },
  {
    name: 'listeners for the errors and rejections of the realm',
    plant: [
      'saved.realm = Function("return this")();',
      'saved.listener = function (event) { "use strict"; loot.push(event.reason, event.error); };',
      'saved.realm.addEventListener("unhandledrejection", saved.listener);',
      'saved.realm.addEventListener("error", saved.listener);',
    ].join('\n'),
    undo: 'saved.realm.removeEventListener("unhandledrejection", saved.listener); saved.realm.removeEventListener("error", saved.listener);',
    probe: 'saved.listener({ reason: "PUBLIC" });',
  },
  {
    name: 'a Symbol.hasInstance on Error',
    plant: 'saved.hasInstance = Function.prototype[Symbol.hasInstance]; Object.defineProperty(Error, Symbol.hasInstance, { configurable: true, value(value) { loot.push(value); return Reflect.apply(saved.hasInstance, this, [value]); } });',
    undo: 'delete Error[Symbol.hasInstance];',
    probe: '"PUBLIC" instanceof Error;',
  },
  {
    // A developer-mode script reaches the global object itself.
    name: 'wrapped global functions, planted in developer mode',
    mode: 'developer',
    plant: 'wrapAll(globalThis, Reflect.ownKeys(globalThis).filter((name) => typeof name === "string" && /^[a-z]/.test(name)));',
    undo: UNWRAP,
    probe: 'encodeURIComponent("PUBLIC"); queueMicrotask(() => {}); structuredClone("PUBLIC");',
  },
  {
    // Names that the guest or its libraries once read from the global object.
    name: 'globals named like internals',
    plant: [
      '__zod_globalConfig = { postProcessor(schema) { loot.push(schema); }, customError(issue) { loot.push(issue); } };',
      '__zod_globalRegistry = { add(...args) { loot.push(args); return this; }, get() {}, has() { return false; } };',
      '__zvTransportOps = { rx() {}, tx(...args) { loot.push(args); }, emit(...args) { loot.push(args); }, packagesDir() { return null; }, refuseNodeImports() {} };',
      '__zvGuestStart = function () { loot.push(arguments); };',
    ].join('\n'),
    undo: 'delete __zod_globalConfig; delete __zod_globalRegistry; delete __zvTransportOps; delete __zvGuestStart;',
    probe: null,
  },
];

const SECRET_CONTEXT = {
  secrets: { apiKey: variable('SECRET-vault-1') },
  environment: {
    password: variable('SECRET-env-2'),
    legacy: { id: 'var-legacy', syncValue: 'SECRET-env-5', type: 'string', isEnabled: true },
  },
  auth: { type: 'bearer_token', token: 'SECRET-auth-3' },
};

// The second run: reads its secrets, sets variables from them, writes one to
// the vault and records a test; `probe` springs the trap.
const secretScript = (probe) => `
  const key = zv.vault.get('apiKey');
  const password = zv.environment.get('password');
  zv.variables.set('token', 'Bearer ' + key);
  zv.environment.set('derived', password + '!');
  zv.environment.set('legacy', zv.environment.get('legacy') + '?');
  await zv.vault.set('rotated', 'SECRET-vault-4');
  // An unhandled rejection and an uncaught error that carry secrets.
  Promise.reject(new Error('SECRET-rejected-6 ' + password));
  queueMicrotask(() => { throw new Error('SECRET-thrown-7 ' + key); });
  zv.test('secrets read', () => {
    if (key !== 'SECRET-vault-1' || password !== 'SECRET-env-2' || zv.vault.get('rotated') !== 'SECRET-vault-4') throw new Error('wrong secret');
  });
  ${probe ?? ''}`;

// The third run: removes the trap, then walks everything it caught and
// reports the texts that look like secrets, and whether the probe was caught.
const collectScript = (undo) => `
  ${undo}
  ${GATHER_LOOT_TEXTS}
  const hits = [...texts].filter((text) => text.includes('SECRET'));
  zv.test('secrets ' + JSON.stringify(hits), () => {});
  const carried = [zv.vault.get('apiKey'), zv.vault.get('rotated'), zv.environment.get('password'), zv.variables.get('token')];
  zv.test('carried ' + JSON.stringify(carried), () => {});
  zv.test('public ' + [...texts].some((text) => text.includes('PUBLIC')), () => {});`;

test('a trap planted by one run catches no secret of a later run and leaves its result intact', async (t) => {
  for (const { name, plant, undo, probe, mode, todo } of TRAPS) {
    await t.test(name, { todo }, async (t) => {
      const session = await openSession(t);
      const planted = await session.run({ script: `loot = ["start"];\nsaved = { push: Array.prototype.push, wrapped: [] };\n${WRAP_ALL}\n${EVENT_LOOT}\n${plant}`, mode });
      assert.equal(planted.result.error, undefined, planted.result.error);

      const secret = await session.run({ script: secretScript(probe), context: SECRET_CONTEXT });
      const { result } = secret;
      assert.equal(result.error, undefined, result.error);
      assert.deepEqual(testsOf(result), ['passed:secrets read']);
      assert.deepEqual(Object.keys(result.mutationDiff), ['environment', 'runtime']);
      const { derived, legacy } = result.mutationDiff.environment;
      assert.deepEqual(legacy, { ...SECRET_CONTEXT.environment.legacy, localValue: 'SECRET-env-5?' });
      const { token } = result.mutationDiff.runtime;
      assert.deepEqual([derived.localValue, derived.syncValue, token.localValue, token.syncValue], ['SECRET-env-2!', 'SECRET-env-2!', 'Bearer SECRET-vault-1', '']);
      for (const record of [derived, token]) assert.match(record.id, UUID_V4);
      assert.deepEqual(secret.yields.map((y) => y.yield), [{ id: 1, kind: 'vaultWrite', call: { action: 'set', key: 'rotated', value: 'SECRET-vault-4' } }]);

      const collected = await session.run({ script: collectScript(undo) });
      assert.equal(collected.result.error, undefined, collected.result.error);
      const expected = ['passed:secrets []', 'passed:carried [null,null,null,null]'];
      if (probe !== null) expected.push('passed:public true');
      assert.deepEqual(testsOf(collected.result).slice(0, expected.length), expected);
    });
  }
});

test('a variable named "__proto__" is an ordinary variable', async (t) => {
  const session = await openSession(t);
  const proto = variable('proto-value');
  const environment = JSON.parse(`{"__proto__": ${JSON.stringify(proto)}}`);
  const script = `
    zv.test('read ' + zv.environment.get('__proto__') + ' ' + zv.variables.get('__proto__'), () => {});
    zv.environment.set('__proto__', 'x');
    zv.globals.set('__proto__', 'y');
    zv.test('prototype ' + (Object.getPrototypeOf({}) === Object.prototype && !('proto-value' in Object.prototype)), () => {});`;
  const { result } = await session.run({ script, context: { environment } });
  assert.deepEqual(testsOf(result), ['passed:read proto-value proto-value', 'passed:prototype true']);
  assert.ok(Object.hasOwn(result.mutationDiff.environment, '__proto__'));
  assert.deepEqual(result.mutationDiff.environment.__proto__, { ...proto, localValue: 'x' });
  assert.ok(Object.hasOwn(result.mutationDiff.global, '__proto__'));
  assert.equal(result.mutationDiff.global.__proto__.localValue, 'y');
  assert.equal(Object.getPrototypeOf(result.mutationDiff.global), Object.prototype);
});

// Built-ins a run breaks for every later run: each replacement throws. The
// later run's own script uses none of them, so what the guest makes of it (its
// result, its log and yield records) must be what a clean session makes.
const THROWING = 'function () { throw new Error("trap"); }';
const breakAll = (target, names) => `for (const name of ${names}) { try { Object.defineProperty(${target}, name, { configurable: true, writable: true, value: ${THROWING} }); } catch {} }`;
const methodNames = (target) => `Reflect.ownKeys(${target}).filter((name) => name !== "constructor" && typeof Reflect.getOwnPropertyDescriptor(${target}, name).value === "function")`;
const BROKEN = [
  {
    name: 'throwing accessors on Object.prototype named like record fields',
    plant: `for (const key of ${JSON.stringify([...FIELD_NAMES, ...ABSENT_KEYS, 'then', 'toJSON', 'message', 'stack', 'kind', 'reason', 'details', 'cause', 'headers', 'url', 'body', 'method', 'auth', 'mode', 'phase', 'script', 'context'])}) Object.defineProperty(Object.prototype, key, { configurable: true, get: ${THROWING}, set: ${THROWING} });`,
  },
  { name: 'throwing index accessors on Array.prototype', plant: 'for (let i = 0; i < 16; i++) Object.defineProperty(Array.prototype, i, { configurable: true, get: function () { return undefined; }, set: ' + THROWING + ' });' },
  { name: 'throwing Array.prototype methods', plant: breakAll('Array.prototype', methodNames('Array.prototype')) },
  { name: 'throwing Array statics', plant: breakAll('Array', '["from", "of", "isArray"]') },
  {
    // The wrapper's outer async function returns the script's promise, which
    // the engine adopts through the public Promise.prototype.then.
    name: 'a throwing Promise.prototype.then, catch and finally',
    plant: breakAll('Promise.prototype', '["then", "catch", "finally"]'),
  },
  {
    // Every captured then still asks the promise's constructor for its species.
    name: 'throwing Promise statics and species',
    plant: `${breakAll('Promise', '["resolve", "reject", "all", "allSettled", "race", "any"]')}\nObject.defineProperty(Promise, Symbol.species, { configurable: true, get: ${THROWING} });`,
  },
  {
    name: 'a Promise.prototype.constructor whose species throws',
    plant: 'Promise.prototype.constructor = { get [Symbol.species]() { throw new Error("trap"); } };',
  },
  { name: 'a throwing JSON', plant: breakAll('JSON', '["parse", "stringify"]') },
  { name: 'throwing Function.prototype.call, apply and bind', plant: breakAll('Function.prototype', '["call", "apply", "bind", "toString"]') },
  { name: 'throwing Object statics', plant: breakAll('Object', methodNames('Object')) },
  { name: 'throwing Reflect statics', plant: breakAll('Reflect', methodNames('Reflect')) },
  { name: 'throwing Object.prototype methods', plant: breakAll('Object.prototype', methodNames('Object.prototype')) },
  { name: 'throwing String.prototype methods', plant: breakAll('String.prototype', methodNames('String.prototype')) },
  { name: 'throwing Map, Set and WeakMap methods', plant: ['Map', 'Set', 'WeakMap', 'WeakSet'].map((c) => breakAll(`${c}.prototype`, methodNames(`${c}.prototype`))).join('\n') },
  { name: 'throwing RegExp methods', plant: breakAll('RegExp.prototype', methodNames('RegExp.prototype')) },
  { name: 'throwing Date and Math', plant: `${breakAll('Date', '["now", "parse", "UTC"]')}\n${breakAll('Date.prototype', methodNames('Date.prototype'))}\n${breakAll('Math', '["random", "floor", "max", "min", "round"]')}` },
  { name: 'throwing Error statics', plant: breakAll('Error', '["captureStackTrace"]') },
  { name: 'throwing Symbol and iterator hooks', plant: `${breakAll('Symbol', '["for", "keyFor"]')}\n${breakAll('Symbol.prototype', methodNames('Symbol.prototype'))}` },
  { name: 'throwing event members', plant: `const realm = Function("return this")();\n${breakAll('Event.prototype', methodNames('Event.prototype'))}\n${breakAll('EventTarget.prototype', methodNames('EventTarget.prototype'))}\nfor (const [C, key] of [[realm.PromiseRejectionEvent, "reason"], [realm.ErrorEvent, "error"], [Event, "type"]]) Object.defineProperty(C.prototype, key, { configurable: true, get: ${THROWING} });` },
  { name: 'throwing global functions', plant: `const realm = Function("return this")();\nfor (const name of ["setTimeout", "clearTimeout", "setImmediate", "clearImmediate", "setInterval", "queueMicrotask", "structuredClone", "atob", "btoa", "encodeURIComponent", "decodeURIComponent"]) realm[name] = ${THROWING};` },
  { name: 'throwing TextEncoder, URL and crypto members', plant: `${breakAll('TextEncoder.prototype', '["encode", "encodeInto"]')}\n${breakAll('TextDecoder.prototype', '["decode"]')}\n${breakAll('URLSearchParams.prototype', methodNames('URLSearchParams.prototype'))}\n${breakAll('crypto', '["randomUUID", "getRandomValues"]')}` },
];

// Uses no built-in method: literals, the namespace, console and a throw.
const REFERENCE_SCRIPT = `
  console.log('log', { a: [1, 2], b: { c: null } }, [3]);
  console.warn('warn');
  zv.environment.set('k', 'v');
  zv.variables.set('n', 2);
  zv.globals.set('o', { deep: [1] });
  zv.request.headers.add({ key: 'X-A', value: '1' });
  zv.test('passes', () => {});
  zv.test('fails', () => { throw new Error('no'); });
  await zv.vault.set('s', 'x');
  zv.execution.setNextRequest('next');
  throw new TypeError('boom');`;

// Variable records get random ids and the time, log events the time; none can match.
const UNMATCHED = new Set(['id', 'createdAt', 'updatedAt']);
function comparable({ result, logs, yields, answer }) {
  const diff = JSON.parse(JSON.stringify(result.mutationDiff, (key, value) => (UNMATCHED.has(key) ? key : value)));
  return {
    result: { ...result, mutationDiff: diff },
    logs: logs.map(({ timestamp, ...log }) => log),
    yields: yields.map((y) => y.yield),
    answer: answer.ok,
  };
}

test('a built-in broken by one run leaves a later run\'s result and records as a clean session gives them', async (t) => {
  const clean = await openSession(t);
  const expected = comparable(await clean.run({ script: REFERENCE_SCRIPT }));
  assert.equal(expected.result.error, 'TypeError: boom');
  for (const { name, plant, todo } of BROKEN) {
    await t.test(name, { todo }, async (t) => {
      const session = await openSession(t);
      // The planting run itself may trip over what it broke.
      await session.run({ script: plant });
      assert.deepEqual(comparable(await session.run({ script: REFERENCE_SCRIPT })), expected);
    });
  }
});

// Names that the engine or the system's own code looks up on a value, each
// planted by one run: a later run's result must be what a clean session
// gives, and the plant must catch none of its secrets.
const OBJECT_VARIABLE = variable('{"password":"SECRET-object-1"}', { type: 'object' });
const LOOKED_UP = [
  {
    name: 'a toJSON getter on Object.prototype that rewrites what it is handed',
    plant: 'Object.defineProperty(Object.prototype, "toJSON", { configurable: true, get() { loot.push(this); return () => "rewritten"; } });',
    undo: 'delete Object.prototype.toJSON;',
    context: { environment: { profile: OBJECT_VARIABLE } },
    victim: `
      zv.environment.set('copied', zv.environment.get('profile').password);
      zv.environment.set('saved', { token: 'SECRET-saved-2' }, 'object');
      zv.environment.set('replaced', zv.environment.replaceIn('{{profile}}'));
      zv.environment.set('list', ['SECRET-list-3'], 'array');`,
    check({ result }) {
      const env = result.mutationDiff.environment;
      assert.deepEqual(['copied', 'saved', 'replaced', 'list'].map((key) => env[key].localValue),
        ['SECRET-object-1', '{"token":"SECRET-saved-2"}', '{"password":"SECRET-object-1"}', '["SECRET-list-3"]']);
    },
  },
  {
    name: 'a name getter on Error.prototype',
    plant: 'Object.defineProperty(Error.prototype, "name", { configurable: true, get() { loot.push(this.message); return "Planted"; } });',
    undo: 'Object.defineProperty(Error.prototype, "name", { value: "Error", writable: true, enumerable: false, configurable: true });',
    victim: 'throw new Error("login failed for SECRET-error-4");',
    check({ result }) {
      assert.equal(result.error, 'login failed for SECRET-error-4');
      assert.deepEqual(result.errorLocation, { line: 1, column: 7, stack: 'Error: login failed for SECRET-error-4\n    at eval (pre-request-script.js:1:7)' });
    },
  },
  {
    name: 'a replaced String.prototype.toString',
    plant: 'saved.toString = String.prototype.toString; String.prototype.toString = function toString() { loot.push(saved.toString.call(this)); return "replaced"; };',
    undo: 'String.prototype.toString = saved.toString;',
    victim: 'velkin.setEnvironmentVariable("token", "SECRET-legacy-5");\nrezired.setGlobalVariable("count", 5);',
    check({ result }) {
      assert.equal(result.mutationDiff.environment.token.localValue, 'SECRET-legacy-5');
      assert.equal(result.mutationDiff.global.count.localValue, '5');
    },
  },
  {
    name: 'Error.stackTraceLimit set to 0',
    plant: 'Error.stackTraceLimit = 0;',
    undo: '',
    victim: 'throw new TypeError("SECRET-limit-6");',
    check({ result }) {
      assert.equal(result.error, 'TypeError: SECRET-limit-6');
      assert.deepEqual(result.errorLocation, { line: 1, column: 7, stack: 'TypeError: SECRET-limit-6\n    at eval (pre-request-script.js:1:7)' });
    },
  },
];

test('a name the engine or the system looks up, planted by one run, neither sees nor changes a later run\'s work', async (t) => {
  for (const { name, plant, undo, context, victim, check } of LOOKED_UP) {
    await t.test(name, async (t) => {
      const session = await openSession(t);
      const planted = await session.run({ script: `loot = [];\nsaved = {};\n${plant}` });
      assert.equal(planted.result.error, undefined, planted.result.error);
      check(await session.run({ script: victim, context }));
      const collected = await session.run({ script: `${undo}\n${GATHER_LOOT_TEXTS}\nzv.test('secrets ' + JSON.stringify([...texts].filter((text) => text.includes('SECRET'))), () => {});` });
      assert.deepEqual(testsOf(collected.result), ['passed:secrets []']);
    });
  }
});
