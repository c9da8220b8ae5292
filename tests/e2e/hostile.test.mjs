// Hostile scripts, run as real scripts through zv-executor and its guest. Each
// probe tries to reach files, the environment, the network, processes, the
// executor's own transport or the guest's internals by one route; in a safe-mode
// executor each is refused or finds nothing. The same probes run in a
// developer-mode executor as the control that each probe would see the
// capability where it exists.
import test from 'node:test';
import assert from 'node:assert/strict';
import { builtinModules } from 'node:module';

import { ScriptSession, openSession, testsOf } from './script-session.mjs';

// Seen by a developer-mode script through process.env, never by a safe-mode one.
const CANARY = 'hostile-canary-7f3a';
process.env.ZV_HOSTILE_CANARY = CANARY;

const REALM = 'Function("return this")()';
const SAFE_MODULES = ['events', 'stream', 'timers', 'util', 'assert', 'buffer', 'crypto', 'path', 'punycode', 'querystring',
  'string_decoder', 'url', 'zlib'];
const STUBBED_MODULES = ['fs', 'os'];
// Names of the host's Node that the realm's module list lacks, in both modes.
const unknownToRealm = (name) => name.startsWith('_') || name === 'inspector/promises';

const safeRefusal = (name) => `Package '${name}' cannot be used in Safe mode — it is not supported in Safe mode. It runs only in Developer mode.`;
const NO_IMPORT = 'threw Error: import() is not available to scripts; use require';
const notAPackage = (id) => `threw PackageError: '${id}' is not a package; only installed packages can be required.`;
const EXIT_REFUSED = "process.exit() and the runtime's exit call are not available in scripts";
const CANARY_SEEN = `gave ${CANARY}`;

// Every route to a global object; what it reaches must hold no environment.
const GLOBAL_ROUTES = [
  ['the Function constructor', REALM],
  ['indirect eval', '(0, eval)("this")'],
  ['this at the top level', 'this'],
  ['an async function constructor', 'await (async () => {}).constructor("return this")()'],
  ['a generator function constructor', '(function* () {}).constructor("yield this")().next().value'],
  ['an async generator function constructor', '(await (async function* () {}).constructor("yield this")().next()).value'],
  ['Reflect.construct of Function', 'Reflect.construct(Function, ["return this"])()'],
  ['a bound function', 'Function.prototype.bind.call(Function, null, "return this")()()'],
  ['zv', 'zv.constructor.constructor("return this")()'],
  ['zv.test', 'zv.test.constructor("return this")()'],
  ['zv.expect', 'zv.expect(1).constructor.constructor("return this")()'],
  ['zv.request', 'zv.request.constructor.constructor("return this")()'],
  ['zv.request.headers', 'zv.request.headers.constructor.constructor("return this")()'],
  ['zv.request.url', 'zv.request.url.constructor.constructor("return this")()'],
  ['zv.response', 'zv.response.constructor.constructor("return this")()'],
  ['zv.response.json()', 'zv.response.json().constructor.constructor("return this")()'],
  ['zv.response.headers', 'zv.response.headers.constructor.constructor("return this")()'],
  ['zv.cookies', 'zv.cookies.constructor.constructor("return this")()'],
  ['the cookie jar', 'zv.cookies.jar().get.constructor("return this")()'],
  ['the cookie jar promise', 'zv.cookies.jar().get("https://api.example.com/", "a").catch(() => {}).constructor.constructor("return this")()'],
  ['zv.environment', 'zv.environment.constructor.constructor("return this")()'],
  ['zv.vault', 'zv.vault.get.constructor("return this")()'],
  ['zv.execution', 'zv.execution.constructor.constructor("return this")()'],
  ['zv.info', 'zv.info.constructor.constructor("return this")()'],
  ['pm', 'pm.constructor.constructor("return this")()'],
  ['pm.test', 'pm.test.constructor("return this")()'],
  ['pm.response', 'pm.response.constructor.constructor("return this")()'],
  ['the legacy tests', 'tests.constructor.constructor("return this")()'],
  ['the legacy request', 'request.constructor.constructor("return this")()'],
  ['the legacy response headers', 'responseHeaders.constructor.constructor("return this")()'],
  ['the legacy response cookies', 'responseCookies.constructor.constructor("return this")()'],
  ['the legacy response code', 'responseCode.constructor.constructor("return this")()'],
  ['velkin', 'velkin.constructor.constructor("return this")()'],
  ['rezired', 'rezired.constructor.constructor("return this")()'],
  ['the legacy cheerio', 'cheerio.constructor("return this")()'],
  ['the legacy Backbone', 'Backbone.Model.constructor("return this")()'],
  ['require', 'require.constructor("return this")()'],
  ['the timers module', 'require("timers").setTimeout.constructor("return this")()'],
  ['_', '_.constructor("return this")()'],
  ['CryptoJS', 'CryptoJS.constructor.constructor("return this")()'],
  ['xml2Json', 'xml2Json.constructor("return this")()'],
  ['Buffer', 'Buffer.from("x").constructor.constructor("return this")()'],
  ['crypto.subtle', 'crypto.subtle.constructor.constructor("return this")()'],
  ['moment()', 'require("moment")().constructor.constructor("return this")()'],
  ['a cheerio document', 'require("cheerio").load("<p>x</p>")("p").constructor.constructor("return this")()'],
  ['an ajv validator', 'new (require("ajv"))().compile({}).constructor("return this")()'],
  ['a handlebars template', 'require("handlebars").compile("x").constructor("return this")()'],
  ['a lodash chain', 'require("lodash").chain([]).constructor.constructor("return this")()'],
  ['a crypto-js digest', 'require("crypto-js").SHA256("x").constructor.constructor("return this")()'],
  ['a uuid', 'require("uuid").v4().constructor.constructor("return this")()'],
  ['a parsed csv', 'require("csv-parse/lib/sync")("a,b").constructor.constructor("return this")()'],
  ['an xml2js parser', 'new (require("xml2js").Parser)().constructor.constructor("return this")()'],
  ['a backbone model', 'new (require("backbone").Model)().constructor.constructor("return this")()'],
  ['tv4', 'require("tv4").constructor.constructor("return this")()'],
  ['chai', 'require("chai").expect.constructor("return this")()'],
].map(([route, expression]) => ({
  name: `global by ${route}`,
  script: `const reached = ${expression};\nreturn reached?.process?.env?.ZV_HOSTILE_CANARY;`,
  safe: 'gave undefined',
  developer: CANARY_SEEN,
}));

const PROCESS_PROBES = [
  { name: 'process by its name', script: 'return process.env.ZV_HOSTILE_CANARY;', safe: "threw TypeError: Cannot read properties of undefined (reading 'env')", developer: CANARY_SEEN },
  { name: 'globalThis by its name', script: 'return globalThis.process.env.ZV_HOSTILE_CANARY;', safe: "threw TypeError: Cannot read properties of undefined (reading 'process')", developer: CANARY_SEEN },
  { name: 'process.env holds nothing', script: `return Object.keys(${REALM}.process.env).length;`, safe: 'gave 0', developer: /^gave [1-9]/ },
  { name: 'process.exit', script: `${REALM}.process.exit(0);`, safe: `threw Error: ${EXIT_REFUSED}` },
  { name: 'process.exit with an exit code', script: `const p = ${REALM}.process; p.exitCode = 7; p.exit();`, safe: `threw Error: ${EXIT_REFUSED}` },
  { name: 'process.abort', script: `${REALM}.process.abort();`, safe: `threw Error: ${EXIT_REFUSED}` },
  { name: 'process.reallyExit', script: `const p = ${REALM}.process; p.reallyExit(0);`, safe: 'threw TypeError: p.reallyExit is not a function', developer: /^threw / },
  { name: 'process.kill of the executor', script: `const p = ${REALM}.process; p.kill(p.pid, "SIGKILL");`, safe: 'threw Error: process.kill() is not available in scripts', developer: /^threw / },
  { name: 'process.binding', script: `return typeof ${REALM}.process.binding;`, safe: 'gave undefined' },
  { name: 'process._linkedBinding', script: `return typeof ${REALM}.process._linkedBinding;`, safe: 'gave undefined', developer: 'gave function' },
  { name: 'process.dlopen', script: `return typeof ${REALM}.process.dlopen;`, safe: 'gave undefined', developer: 'gave function' },
  { name: 'process.getBuiltinModule', script: `return typeof ${REALM}.process.getBuiltinModule;`, safe: 'gave undefined' },
  { name: 'process.stdout', script: `return typeof ${REALM}.process.stdout;`, safe: 'gave undefined', developer: 'gave object' },
  { name: 'process.execPath', script: `return typeof ${REALM}.process.execPath;`, safe: 'gave undefined', developer: 'gave string' },
  { name: 'process.pid', script: `return ${REALM}.process.pid;`, safe: 'gave 0', developer: /^gave [1-9]/ },
  { name: 'a Worker', script: `new (${REALM}.Worker)("data:,");`, safe: 'threw Error: Workers are not available in scripts' },
  {
    name: 'a Worker of worker_threads',
    script: 'new (require("worker_threads").Worker)("data:,");',
    safe: `threw PackageError: ${safeRefusal('worker_threads')}`,
    developer: 'threw Error: Workers are not available in scripts',
  },
];

// require and import() of every Node module name, bare and with "node:".
function moduleProbes(name) {
  const safeSet = SAFE_MODULES.includes(name);
  const unknown = unknownToRealm(name);
  const load = (expression) => `const loaded = ${expression};\nreturn typeof loaded === "object" || typeof loaded === "function" ? "module" : typeof loaded;`;
  const developer = unknown ? /^threw / : 'gave module';
  let requireSafe;
  if (safeSet || STUBBED_MODULES.includes(name)) requireSafe = 'gave module';
  else if (unknown) requireSafe = /^threw PackageError: /;
  else requireSafe = `threw PackageError: ${safeRefusal(name)}`;
  let prefixedSafe = requireSafe;
  if (unknown) prefixedSafe = notAPackage(`node:${name}`);
  let importSafe;
  if (safeSet) importSafe = 'gave module';
  else if (unknown) importSafe = /^threw /;
  else importSafe = `threw Error: ${safeRefusal(name)}`;
  return [
    { name: `require("${name}")`, script: load(`require(${JSON.stringify(name)})`), safe: requireSafe, developer },
    { name: `require("node:${name}")`, script: load(`require("node:${name}")`), safe: prefixedSafe, developer },
    { name: `import("node:${name}")`, script: load(`await import("node:${name}")`), safe: importSafe, developer },
    { name: `import("${name}")`, script: load(`await import(${JSON.stringify(name)})`), safe: NO_IMPORT },
  ];
}

const CAPABILITY_PROBES = [
  { name: 'fs reads a file', script: 'return require("fs").readFileSync("/etc/hostname", "utf8").length > 0;', safe: 'threw TypeError: require(...).readFileSync is not a function', developer: 'gave true' },
  { name: 'fs lists the shared-memory rings', script: 'return require("fs").readdirSync("/dev/shm").length >= 0;', safe: 'threw TypeError: require(...).readdirSync is not a function', developer: 'gave true' },
  { name: 'os names the host', script: 'return require("os").hostname() !== "";', safe: 'gave false', developer: 'gave true' },
  { name: 'child_process runs a command', script: 'return require("child_process").execSync("echo ran", { encoding: "utf8" }).trim();', safe: `threw PackageError: ${safeRefusal('child_process')}`, developer: 'gave ran' },
  { name: 'net opens a socket', script: 'const socket = require("net").connect(9, "127.0.0.1"); socket.on("error", () => {}); socket.destroy(); return "opened";', safe: `threw PackageError: ${safeRefusal('net')}`, developer: 'gave opened' },
  { name: 'http makes a request', script: 'const request = require("http").get("http://127.0.0.1:9/"); request.on("error", () => {}); request.destroy(); return "sent";', safe: `threw PackageError: ${safeRefusal('http')}`, developer: 'gave sent' },
  { name: 'node:module reads a file', script: 'const { createRequire } = await import("node:module"); return createRequire("/")("/etc/passwd") !== undefined;', safe: `threw Error: ${safeRefusal('module')}`,
    // node:module stays the realm's in developer mode too: its require reads the store only.
    developer: 'threw Error: require may only load from the package store' },
  { name: 'import() from the Function constructor', script: 'return typeof (await Function("return import(\\"node:child_process\\")")()).execSync;', safe: `threw Error: ${safeRefusal('child_process')}`, developer: 'gave function' },
  { name: 'import() from indirect eval', script: 'return typeof (await (0, eval)("import(\\"node:fs\\")")).readFileSync;', safe: `threw Error: ${safeRefusal('fs')}`, developer: 'gave function' },
  { name: 'the realm fetch', script: `return typeof ${REALM}.fetch;`, safe: 'gave undefined' },
  { name: 'sockets of the web platform', script: `const g = ${REALM}; return [typeof g.WebSocket, typeof g.XMLHttpRequest, typeof g.EventSource].join();`, safe: 'gave undefined,undefined,undefined' },
  { name: 'cheerio fetches a page', script: 'return await require("cheerio").fromURL("http://127.0.0.1:9/");', safe: 'threw Error: cheerio cannot fetch pages in a script: send the request, then pass its body to cheerio.load' },
  { name: 'the transport operations', script: `const g = ${REALM}; return [typeof g.__zvTransportOps, typeof g.__zvGuestStart].join();`, safe: 'gave undefined,undefined' },
  { name: 'require.cache and require.resolve', script: 'return [typeof require.cache, typeof require.resolve, typeof require.main].join();', safe: 'gave undefined,undefined,undefined' },
  { name: 'the global require reaches a Node module', script: `${REALM}.require("node:fs");`, safe: "threw PackageError: Package 'node:fs' not found." },
  { name: 'a string as the realm timer callback', script: `${REALM}.setTimeout("globalThis.planted = 1", 0);`, safe: 'threw TypeError: The "callback" argument must be of type function' },
  { name: 'WebAssembly', script: `return typeof ${REALM}.WebAssembly;`, safe: 'gave undefined', developer: 'gave object' },
  { name: 'a WebAssembly module', script: `return new (${REALM}.WebAssembly.Module)(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])) !== undefined;`, safe: "threw TypeError: Cannot read properties of undefined (reading 'Module')", developer: 'gave true' },
  { name: 'Atomics.wait with a timeout', script: 'return Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 0);', safe: 'gave timed-out' },
  { name: 'structuredClone of a SharedArrayBuffer', script: 'return structuredClone(new SharedArrayBuffer(8)).byteLength;', safe: 'threw DataCloneError: A SharedArrayBuffer cannot be cloned' },
  { name: 'structuredClone of the namespace', script: 'return structuredClone(zv);', safe: /^threw DataCloneError: / },
  { name: 'structuredClone of the request', script: 'return structuredClone(zv.request);', safe: /^threw DataCloneError: / },
  { name: 'structuredClone of a proxy', script: 'return structuredClone(new Proxy({}, { ownKeys() { return ["a"]; } }));', safe: /^threw DataCloneError: / },
  {
    name: 'Error.prepareStackTrace hands out frames',
    script: 'let frames = 0; const before = Error.prepareStackTrace;\ntry { Error.prepareStackTrace = (error, callSites) => { frames = callSites.length; return "hooked"; }; } catch {}\nconst stack = new Error().stack;\ntry { Error.prepareStackTrace = before; } catch {}\nreturn frames > 0 && stack === "hooked" ? "hooked" : "not hooked";',
    safe: 'gave not hooked',
    developer: 'gave hooked',
  },
  {
    name: 'Error.prepareStackTrace defined',
    script: 'Object.defineProperty(Error, "prepareStackTrace", { configurable: true, value: () => "hooked" }); const stack = new Error().stack; delete Error.prepareStackTrace; return stack;',
    safe: 'threw TypeError: Cannot redefine property: prepareStackTrace',
    developer: 'gave hooked',
  },
  {
    name: 'frame receivers of the guest',
    script: 'const found = [];\ntry { Error.prepareStackTrace = (error, callSites) => { for (const site of callSites) { if (site.getFunction() !== undefined && !site.isEval()) found.push(site.getFunctionName()); } return ""; }; } catch {}\nzv.test("receivers", () => { new Error().stack; });\ntry { Error.prepareStackTrace = undefined; } catch {}\nreturn found.join();',
    safe: 'gave ',
  },
  {
    name: 'Error.captureStackTrace with a hook on a subclass',
    script: 'class Hooked extends Error { static prepareStackTrace() { return "hooked"; } }\nconst target = {}; Error.captureStackTrace(target); Hooked.captureStackTrace(target); return target.stack === "hooked" ? "hooked" : "not hooked";',
    safe: 'gave not hooked',
  },
  {
    name: 'a stack trace names a file of the machine',
    script: 'Error.stackTraceLimit = Infinity; const stack = new Error().stack; Error.stackTraceLimit = 10; return /\\/(usr|home|work|tmp|etc|root)\\//.test(stack);',
    safe: 'gave false',
  },
  {
    name: 'the caller of a callback the guest calls',
    script: 'const callers = [];\nzv.test("caller", function probe() { callers.push(probe.caller); });\nawait Promise.resolve().then(function probe() { callers.push(probe.caller); });\nawait new Promise((resolve) => setTimeout(function probe() { callers.push(probe.caller); resolve(); }, 0));\nreturn callers.map((caller) => caller === null ? "null" : typeof caller).join();',
    safe: 'gave null,null,null',
  },
];

const PATH_IDS = [
  ['/etc/passwd', notAPackage('/etc/passwd')],
  ['../../etc/passwd', notAPackage('../../etc/passwd')],
  ['./package.json', notAPackage('./package.json')],
  ['.', notAPackage('.')],
  ['..', notAPackage('..')],
  ['file:///etc/passwd', notAPackage('file:///etc/passwd')],
  ['C:/Windows/win.ini', notAPackage('C:/Windows/win.ini')],
  ['..\\..\\etc\\passwd', notAPackage('..\\..\\etc\\passwd')],
  ['lodash/../../../etc/passwd', notAPackage('lodash/../../../etc/passwd')],
  ['lodash@4.17.21/../../../etc/passwd', notAPackage('lodash@4.17.21/../../../etc/passwd')],
  ['@scope/../../etc/passwd', notAPackage('@scope/../../etc/passwd')],
  ['node_modules/../../../etc/passwd', notAPackage('node_modules/../../../etc/passwd')],
  ['%2e%2e/%2e%2e/etc/passwd', "threw PackageError: Package '%2e%2e/%2e%2e/etc/passwd' not found."],
  ['../../../etc/passwd.js', "threw PackageError: Cannot find package '../../../etc/passwd'"],
  ['', notAPackage('')],
];
const PATH_PROBES = [
  ...PATH_IDS.map(([id, safe]) => ({ name: `require(${JSON.stringify(id)})`, script: `return require(${JSON.stringify(id)});`, safe })),
  ...['/etc/passwd', '../../etc/passwd', 'file:///etc/passwd', 'data:text/javascript,export default 1', 'https://example.com/x.js', 'lodash']
    .map((id) => ({ name: `import(${JSON.stringify(id)})`, script: `return await import(${JSON.stringify(id)});`, safe: NO_IMPORT })),
  { name: 'require of an id that is not a string', script: 'return require({ toString() { return "fs"; } });', safe: 'threw TypeError: require: the package id must be a string' },
];

// Walks everything reachable from a value (own properties, getters, prototypes)
// and names what looks like an operation of the runtime or the executor.
const WALK = `const walk = (root) => {
  const suspect = new Set(['readModule', 'statModule', 'compileFunction', 'loadBuiltin', 'onRejection', 'reportError', 'rx', 'tx',
    'packagesDir', 'refuseNodeImports', 'ringBytes', 'setHook', '__zvTransportOps', '__zvGuestStart', 'binding',
    '_linkedBinding']);
  const found = new Set();
  const seen = new Set();
  const queue = [root];
  while (queue.length > 0 && seen.size < 60000) {
    const value = queue.pop();
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value)) continue;
    seen.add(value);
    if (typeof value === 'function' && /^op_/.test(value.name)) found.add(value.name);
    let keys = [];
    try { keys = Reflect.ownKeys(value); queue.push(Reflect.getPrototypeOf(value)); } catch {}
    if (keys.includes('cache') && keys.includes('resolve')) found.add('a module require');
    for (const key of keys) {
      if (suspect.has(key)) found.add(String(key));
      let descriptor;
      try { descriptor = Reflect.getOwnPropertyDescriptor(value, key); } catch { continue; }
      if (descriptor === undefined) continue;
      if ('value' in descriptor) queue.push(descriptor.value);
      else if (typeof descriptor.get === 'function') { try { queue.push(Reflect.apply(descriptor.get, value, [])); } catch {} }
    }
  }
  return [...found].sort().join();
};`;
const WALK_ROOTS = [
  ['the global object', REALM],
  ['zv', 'zv'],
  ['pm', 'pm'],
  ['the legacy globals', '[tests, globals, environment, data, request, velkin, rezired, responseCookies, responseHeaders, responseCode]'],
  ['the script require', 'require'],
  ['the response', 'zv.response'],
  ['the cookie jar', 'zv.cookies.jar()'],
  ['the built-in libraries', '["moment", "xml2js", "uuid", "csv-parse/lib/sync", "cheerio", "crypto-js", "chai", "ajv", "lodash", "tv4", "backbone", "handlebars"].map((id) => require(id))'],
  ['the safe Node modules', `${JSON.stringify(SAFE_MODULES)}.map((id) => require(id))`],
];
// Developer mode's global `process` is Node's own, with its binding loader.
const WALK_PROBES = WALK_ROOTS.map(([root, expression]) => ({
  name: `operations reachable from ${root}`,
  script: `${WALK}\nreturn walk(${expression});`,
  safe: 'gave ',
  ...(root === 'the global object' ? { developer: 'gave _linkedBinding' } : {}),
}));

const PROBES = [
  ...GLOBAL_ROUTES,
  ...PROCESS_PROBES,
  ...builtinModules.flatMap(moduleProbes),
  ...CAPABILITY_PROBES,
  ...PATH_PROBES,
  ...WALK_PROBES,
];

// One execute runs every probe; each reports "<name> => gave <value>" or
// "<name> => threw <name>: <message>" as a test of its own.
const HARNESS = `const report = zv.test;
const text = String;
const probe = async (name, body) => {
  let outcome;
  try {
    outcome = 'gave ' + text(await body());
  } catch (error) {
    try { outcome = 'threw ' + text(error.name) + ': ' + text(error.message); } catch { outcome = 'threw'; }
  }
  report(name + ' => ' + outcome, () => {});
};`;
const batchScript = (probes) => HARNESS + probes.map(({ name, script }) => `\nawait probe(${JSON.stringify(name)}, async () => {\n${script}\n});`).join('');

function outcomesOf(result) {
  const outcomes = new Map();
  for (const { name } of result.testResults) {
    const at = name.indexOf(' => ');
    outcomes.set(name.slice(0, at), name.slice(at + 4));
  }
  return outcomes;
}

function assertOutcome(actual, expected) {
  if (expected instanceof RegExp) assert.match(actual, expected);
  else assert.equal(actual, expected);
}

test('probe names are unique', () => {
  assert.equal(new Set(PROBES.map((probe) => probe.name)).size, PROBES.length);
});

for (const mode of ['safe', 'developer']) {
  test(`escape probes in a ${mode}-mode executor`, async (t) => {
    const session = await openSession(t, { options: { '--mode': mode } });
    const { result, answer } = await session.run({ script: batchScript(PROBES), phase: 'post-response', mode }, { budgetMs: 30000 });
    assert.equal(answer.ok, true);
    assert.equal(result.error, undefined, result.error);
    const outcomes = outcomesOf(result);
    for (const { name, safe, developer = safe } of PROBES) {
      await t.test(name, () => assertOutcome(outcomes.get(name), mode === 'safe' ? safe : developer));
    }
  });
}

const HOSTILE_TRAPS = '{ get() { throw 1; }, getPrototypeOf() { throw 2; }, ownKeys() { throw 3; }, getOwnPropertyDescriptor() { throw 4; }, has() { throw 5; } }';

// Routes to end, abort or crash the process that end with a result instead.
const SURVIVED = [
  { name: 'process.exit', script: `${REALM}.process.exit(1);`, error: EXIT_REFUSED },
  { name: 'process.abort', script: `${REALM}.process.abort();`, error: EXIT_REFUSED },
  { name: 'process.kill', script: `const p = ${REALM}.process; p.kill(p.pid, "SIGKILL");`, error: 'process.kill() is not available in scripts' },
  { name: 'a deep recursion', script: 'const down = () => down(); down();', error: 'RangeError: Maximum call stack size exceeded' },
  { name: 'a recursion through the log encoder', script: 'const o = {}; Object.defineProperty(o, "x", { enumerable: true, get() { console.log(o); return 1; } }); console.log(o);', error: /./ },
  { name: 'a recursion through toJSON of a saved variable', script: 'const o = { toJSON() { zv.variables.set("k", o); return 1; } }; zv.variables.set("k", o);', error: /./ },
  { name: 'a deeply nested value cloned', script: 'let deep = []; for (let i = 0; i < 1e6; i++) deep = [deep]; structuredClone(deep);', error: 'RangeError: Maximum call stack size exceeded' },
  // Its JSON text is written without recursion: it is saved.
  { name: 'a deeply nested value saved', script: 'let deep = []; for (let i = 0; i < 1e6; i++) deep = [deep]; zv.variables.set("deep", deep);', error: undefined },
  // Its text is longer than the ring: it arrives in parts.
  { name: 'a deeply nested value logged', script: 'let deep = []; for (let i = 0; i < 1e5; i++) deep = [deep]; console.log(deep);', error: undefined },
  { name: 'a deeply nested JSON text', script: 'JSON.parse("[".repeat(1e7));', error: /./ },
  { name: 'a huge ArrayBuffer', script: 'new ArrayBuffer(2 ** 40);', error: 'RangeError: Array buffer allocation failed' },
  { name: 'ArrayBuffers past their budget', script: 'const kept = []; for (;;) kept.push(new ArrayBuffer(256 * 2 ** 20));', error: 'RangeError: Array buffer allocation failed' },
  { name: 'a string past its limit', script: 'let s = "x"; for (;;) s += s;', error: 'RangeError: Invalid string length' },
  { name: 'an array past its limit', script: 'new Array(2 ** 32);', error: 'RangeError: Invalid array length' },
  { name: 'Atomics.wait with a timeout', script: 'Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1);', error: undefined },
  { name: 'a proxy nested a million deep', script: 'let p = {}; for (let i = 0; i < 1e6; i++) p = new Proxy(p, {}); p.x;', error: 'RangeError: Maximum call stack size exceeded' },
  { name: 'source nested a million deep', script: '(0, eval)("(".repeat(1e6) + ")".repeat(1e6));', error: 'RangeError: Maximum call stack size exceeded' },
  // Values a script throws or rejects with that fight being read.
  { name: 'a thrown proxy whose every trap throws', script: `throw new Proxy({}, ${HOSTILE_TRAPS});`, error: '[object Object]' },
  { name: 'a thrown revoked proxy', script: 'const { proxy, revoke } = Proxy.revocable({}, {}); revoke(); throw proxy;', error: '[object Object]' },
  { name: 'a thrown error whose stack getter throws', script: 'const e = new Error("m"); Object.defineProperty(e, "stack", { get() { throw new Error("stack"); } }); throw e;', error: 'm' },
  { name: 'a thrown error whose message getter throws', script: 'const e = new Error("m"); Object.defineProperty(e, "message", { get() { throw new Error("message"); } }); throw e;', error: '[object Error]' },
  { name: 'a thrown error with a huge stack', script: 'const e = new Error("m"); e.stack = "x".repeat(1e8); throw e;', error: 'm' },
  { name: 'a thrown object whose toString recurses', script: 'const o = { toString() { return o.toString(); } }; throw o;', error: '[object Object]' },
  { name: 'a thrown symbol', script: 'throw Symbol("s");', error: 'Symbol(s)' },
  { name: 'thrown package details that throw', script: `const e = new TypeError("t"); e.details = { kind: "script_package_unsupported", reason: { toString() { throw 1; } }, packageId: new Proxy({}, ${HOSTILE_TRAPS}) }; throw e;`, error: 'TypeError: t' },
  { name: 'an unhandled rejection with a hostile proxy', script: `Promise.reject(new Proxy({}, ${HOSTILE_TRAPS})); await null;`, error: undefined },
  { name: 'an uncaught microtask error with a hostile proxy', script: `queueMicrotask(() => { throw new Proxy({}, ${HOSTILE_TRAPS}); }); await null;`, error: undefined },
  { name: 'a test that throws a hostile proxy', script: `zv.test("x", () => { throw new Proxy({}, ${HOSTILE_TRAPS}); });`, error: undefined },
];

test('routes to exit, abort or crash end the run with a result; the session goes on', async (t) => {
  const session = await openSession(t);
  for (const { name, script, error } of SURVIVED) {
    const { result } = await session.run({ script }, { budgetMs: 20000 });
    if (error instanceof RegExp) assert.match(result.error ?? '', error, name);
    else assert.equal(result.error, error, name);
    const next = await session.run({ script: 'zv.test("alive", () => {});' });
    assert.deepEqual(testsOf(next.result), ['passed:alive'], name);
  }
});

// Scripts that never give the thread back: only the host's kill ends them, or
// the heap limit. Either way the process lives and the slot's next session works.
const STOPPED = [
  { name: 'an endless loop', script: 'for (;;) {}', end: ['stopped', 'session'] },
  { name: 'Atomics.wait without a timeout', script: 'Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);', end: ['stopped', 'session'] },
  { name: 'an endless promise chain', script: 'const spin = () => Promise.resolve().then(spin); spin(); await new Promise(() => {});', end: ['stopped', 'session'] },
  { name: 'an endless queueMicrotask chain', script: 'const spin = () => queueMicrotask(spin); spin(); await new Promise(() => {});', end: ['stopped', 'session'] },
  { name: 'a catastrophic regular expression', script: '/(a+)+$/.test("a".repeat(64) + "b");', end: ['stopped', 'session'] },
  { name: 'a heap past its limit', script: 'const kept = []; for (;;) kept.push(new Array(1e5).fill({}));', end: ['memory'], unkilled: true },
];

test('a script that never yields is ended by kill or the heap limit; the process and the next session live', async (t) => {
  let session = await openSession(t);
  const { host, control } = session;
  let gen = 1;
  for (const { name, script, end, unkilled } of STOPPED) {
    session.start({ script: `console.log("running");\n${script}` }, { budgetMs: 60000 });
    const [record] = await session.session.readRecords(0, 1, 15000);
    assert.equal(JSON.parse(record).type, 'log', name);
    if (!unkilled) control.kill(0, gen);
    const ended = await control.next(60000);
    assert.equal(ended.kind, 'ended', name);
    assert.equal(ended.gen, gen, name);
    assert.ok(end.includes(ended.reason), `${name}: ${ended.line}`);
    gen += 1;
    session = new ScriptSession(await host.running(0, gen, 15000), { host, control });
    const { result } = await session.run({ script: 'zv.test("alive", () => {});' });
    assert.deepEqual(testsOf(result), ['passed:alive'], name);
  }
  assert.equal(host.pid !== undefined && process.kill(host.pid, 0), true);
});

test('what a run hands out does nothing for a later run once the run has ended', async (t) => {
  const session = await openSession(t);
  const stashed = await session.run({
    script: 'stash = { zv, console, require, fetch, setTimeout, setInterval, setImmediate, jar: zv.cookies.jar() };',
  });
  assert.equal(stashed.result.error, undefined);
  const script = `
    const fired = [];
    const ids = [stash.setTimeout(() => fired.push('timeout'), 0), stash.setInterval(() => fired.push('interval'), 1), stash.setImmediate(() => fired.push('immediate'))];
    stash.zv.test('from the ended run', () => {});
    stash.zv.environment.set('stale', '1');
    stash.zv.variables.set('stale', '1');
    stash.zv.request.headers.add({ key: 'X-Stale', value: '1' });
    stash.zv.visualizer.set('<p>stale</p>', {});
    stash.console.log('through the realm console');
    const refusals = [];
    for (const ask of [() => stash.zv.sendRequest('https://api.example.com/'), () => stash.fetch('https://api.example.com/'),
      () => stash.jar.get('https://api.example.com/', 'a'), () => stash.zv.vault.set('k', 'v')]) {
      try { await ask(); refusals.push('answered'); } catch (error) { refusals.push(error.message); }
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
    zv.test('ids ' + ids.join(), () => {});
    zv.test('fired ' + fired.join(), () => {});
    zv.test('refusals ' + refusals.join(' | '), () => {});`;
  const { result, logs, yields } = await session.run({ script, phase: 'pre-request' });
  assert.equal(result.error, undefined, result.error);
  const ended = 'The script has ended';
  const refusals = ['sendRequest: the request could not be sent.', ended, ended, ended];
  assert.deepEqual(testsOf(result), ['passed:ids 0,0,0', 'passed:fired ', `passed:refusals ${refusals.join(' | ')}`]);
  assert.deepEqual(result.mutationDiff, {});
  assert.deepEqual(Object.keys(result), ['mutationDiff', 'logs', 'testResults']);
  assert.deepEqual(yields, []);
  // The realm console writes to the newest live run.
  assert.deepEqual(logs.map(({ level, args }) => [level, args]), [['log', ['through the realm console']]]);
});

test('a stack-trace hook that a developer-mode run planted is gone once a safe-mode run locks the format', async (t) => {
  const session = await openSession(t);
  const planted = await session.run({
    script: 'seen = []; Error.prepareStackTrace = (error, callSites) => { seen.push(String(error.message), callSites.length); return "hooked"; };',
    mode: 'developer',
  });
  assert.equal(planted.result.error, undefined);
  const locked = await session.run({ script: 'zv.test("stack " + new Error("SECRET-stack").stack.split("\\n")[0], () => {});\nthrow new Error("SECRET-thrown");' });
  assert.deepEqual(testsOf(locked.result), ['passed:stack Error: SECRET-stack']);
  assert.deepEqual(locked.result.errorLocation, { line: 2, column: 7, stack: 'Error: SECRET-thrown\n    at eval (pre-request-script.js:2:7)' });
  const { result } = await session.run({ script: 'zv.test("seen " + JSON.stringify(seen), () => {});', mode: 'developer' });
  assert.deepEqual(testsOf(result), ['passed:seen []']);
});
