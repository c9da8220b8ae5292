import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NAMED_ERRORS, failureText } from '../../../js/base/failure-text.js';
import { WRAPPER_LINE_OFFSET, countScriptLines, parseScriptErrorLocation, scriptErrorOf } from '../../../js/guest/failures.js';

const FILE = 'pre-request-script.js';

// The runner's wrapper: the script starts on the wrapper's second line.
function compile(source, file = FILE) {
  return (0, eval)(`(async (require) => (async () => {\n${source}\n;\n})())\n//# sourceURL=${file}`);
}

async function thrownBy(source, file) {
  try {
    await compile(source, file)();
  } catch (error) {
    return error;
  }
  throw new Error('the script did not throw');
}

const revoked = () => {
  const { proxy, revoke } = Proxy.revocable({}, {});
  revoke();
  return proxy;
};
const withGetter = (error, key) => Object.defineProperty(error, key, { get() { throw Object.create(null); } });

test('the error text of a thrown value', () => {
  class ValidationError extends Error {}
  const rejectedPromise = Promise.reject(Object.create(null));
  rejectedPromise.catch(() => {});
  const cases = [
    ['a plain Error', new Error('boom'), 'boom'],
    ['an Error subclass', new ValidationError('v'), 'v'],
    ['an Error named by its own name', Object.assign(new Error('n'), { name: 'TypeError' }), 'TypeError: n'],
    ['an Error with a message that is no text', Object.assign(new Error(), { message: 42 }), '42'],
    ['an object made from an error prototype', Object.create(RangeError.prototype), 'RangeError: '],
    ['a string', 'boom', 'boom'],
    ['a number', 1, '1'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
    ['a symbol', Symbol('s'), 'Symbol(s)'],
    ['a BigInt', 10n, '10'],
    ['an object', { code: 1 }, '[object Object]'],
    ['an object with its own toString', { toString: () => 'mine' }, 'mine'],
    ['an array', [1, [2, 3], null], '1,2,3,'],
    ['an array holding itself', (() => { const a = [1]; a.push(a); return a; })(), '1,'],
    ['a String object', new String('wrapped'), 'wrapped'], // eslint-disable-line no-new-wrappers
    ['a tagged object', { [Symbol.toStringTag]: 'Tagged' }, '[object Tagged]'],
    ['a Map', new Map(), '[object Map]'],
    ['an object without prototype', Object.create(null), '[object Object]'],
    ['a revoked Proxy', revoked(), '[object Object]'],
    ['a rejected promise that was thrown', rejectedPromise, '[object Promise]'],
    ['an Error whose message getter throws', withGetter(new Error('x'), 'message'), '[object Error]'],
    ['an Error whose name getter throws', withGetter(new TypeError('x'), 'name'), '[object Error]'],
    ['an object whose toString throws', { toString() { throw revoked(); } }, '[object Object]'],
    ['an object whose toString gives an object', { toString: () => ({}) }, '[object Object]'],
    ['an object whose Symbol.toPrimitive throws', { [Symbol.toPrimitive]() { throw new Error('no'); } }, '[object Object]'],
  ];
  for (const [name, value, want] of cases) assert.equal(failureText(value), want, name);
  for (const name of NAMED_ERRORS) {
    const Ctor = globalThis[name];
    const error = name === 'AggregateError' ? new Ctor([], 'm') : new Ctor('m');
    assert.equal(failureText(error), `${name}: m`);
  }
});

test('the error text never reads what a script redefined on the realm\'s prototypes', () => {
  const patched = [
    [Object.prototype, 'toString'], [Object.prototype, Symbol.toStringTag], [Object.prototype, Symbol.toPrimitive],
    [Error.prototype, 'message'], [Error.prototype, 'name'], [TypeError.prototype, 'name'], [Array.prototype, 'join'],
    [Array.prototype, 'toString'], [Object.prototype, 'details'], [Object.prototype, 'stack'],
  ];
  const saved = patched.map(([target, key]) => Object.getOwnPropertyDescriptor(target, key));
  let touched = 0;
  let results;
  try {
    for (const [target, key] of patched) {
      Object.defineProperty(target, key, { get() { touched += 1; throw new Error('planted'); }, configurable: true });
    }
    results = [
      failureText({}), failureText(new TypeError('t')), failureText(new Error('m')), failureText([1, 2]), failureText(Object.create(null)),
      scriptErrorOf({ code: 1 }, 'x', FILE),
    ];
  } finally {
    patched.forEach(([target, key], i) => (saved[i] ? Object.defineProperty(target, key, saved[i]) : delete target[key]));
  }
  assert.equal(touched, 0);
  assert.deepEqual(results.slice(0, 5), ['[object Object]', 'TypeError: t', 'm', '1,2', '[object Object]']);
  assert.deepEqual({ ...results[5] }, { error: '[object Object]', errorOrigin: results[5].errorOrigin });
});

test('a script that throws on its third line: the error text and the location in script lines', async () => {
  const source = 'function check() {\n  const value = 1;\n  throw new TypeError(`bad ${value}`);\n}\ncheck();';
  const failure = scriptErrorOf(await thrownBy(source), source, FILE);
  assert.equal(Object.getPrototypeOf(failure), null);
  assert.deepEqual(Object.keys(failure), ['error', 'errorOrigin', 'errorLocation']);
  assert.equal(failure.error, 'TypeError: bad 1');
  assert.deepEqual({ ...failure.errorOrigin }, { by: 'script' });
  const { line, column, stack } = failure.errorLocation;
  assert.deepEqual([line, column], [3, 9]);
  const lines = stack.split('\n');
  assert.equal(lines[0], 'TypeError: bad 1');
  assert.match(lines[1], /pre-request-script\.js:3:9\)?$/);
  assert.match(lines[2], /pre-request-script\.js:5:1\)?$/);
  assert.equal(lines.length, 3, 'frames of the wrapper and of the guest are not shown');
});

test('thrown values without a frame in the script have no location', async () => {
  assert.deepEqual({ ...scriptErrorOf(await thrownBy('throw "boom";'), 'throw "boom";', FILE) }, {
    error: 'boom', errorOrigin: scriptErrorOf('x', '', FILE).errorOrigin,
  });
  const silent = scriptErrorOf(new Error('made elsewhere'), 'x', FILE);
  assert.deepEqual(Object.keys(silent), ['error', 'errorOrigin']);
  const odd = scriptErrorOf(Object.create(null), 'x', FILE);
  assert.equal(odd.error, '[object Object]');
  const rejected = await compile('await Promise.reject(Object.create(null));')().catch((reason) => reason);
  assert.equal(scriptErrorOf(rejected, 'x', FILE).error, '[object Object]');
  assert.equal(scriptErrorOf(withGetter(new Error('x'), 'stack'), 'x', FILE).error, 'x');
  assert.equal(scriptErrorOf(revoked(), 'x', FILE).error, '[object Object]');
});

test('an error thrown inside a package is located at the script\'s first frame', async () => {
  globalThis.__failuresTestPackage = () => {
    throw new RangeError('deep');
  };
  try {
    const source = 'const pkg = globalThis.__failuresTestPackage;\npkg();';
    const failure = scriptErrorOf(await thrownBy(source, 'post-response-script.js'), source, 'post-response-script.js');
    assert.equal(failure.error, 'RangeError: deep');
    assert.deepEqual([failure.errorLocation.line, failure.errorLocation.column], [2, 1]);
    assert.deepEqual(failure.errorLocation.stack.split('\n').length, 2);
  } finally {
    delete globalThis.__failuresTestPackage;
  }
});

test('a package refusal carries its details, copied as data', () => {
  const refusal = Object.assign(new Error("Package 'left-pad' not found."), {
    name: 'PackageError',
    details: { kind: 'script_package_unsupported', reason: 'not_found', packageId: 'left-pad', extra: { deep: 1 } },
  });
  const failure = scriptErrorOf(refusal, 'x', FILE);
  assert.equal(failure.error, "Package 'left-pad' not found.");
  assert.equal(Object.getPrototypeOf(failure.errorDetails), null);
  assert.deepEqual({ ...failure.errorDetails }, { kind: 'script_package_unsupported', reason: 'not_found', packageId: 'left-pad' });
  for (const details of [{ kind: 'other' }, 'script_package_unsupported', { get kind() { throw new Error('no'); } }]) {
    assert.equal(scriptErrorOf({ details }, 'x', FILE).errorDetails, undefined);
  }
});

test('stack lines: message lines stay, frames outside the script go, script frames are counted in script lines', () => {
  const at = (where) => `    at fn (${where})`;
  const cases = [
    ['no stack', undefined, 3, undefined],
    ['an empty stack', '', 3, undefined],
    ['frames in guest code only', `Error: x\n${at('guest.js:10:2')}`, 3, undefined],
    ['the first script frame gives the location; wrapper lines are dropped',
      `Error: x\nsecond line\n\n${at(`${FILE}:1:5`)}\n${at(`${FILE}:3:7`)}\n${at('guest.js:1:1')}\n${at(`${FILE}:4:2`)}\n${at(`${FILE}:9:1`)}`, 3,
      { line: 2, column: 7, stack: `Error: x\nsecond line\n${at(`${FILE}:2:7`)}\n${at(`${FILE}:3:2`)}` }],
    ['a stack of frames only gets the error text first', `${at(`${FILE}:2:3`)}`, 3,
      { line: 1, column: 3, stack: `TypeError: t\n${at(`${FILE}:1:3`)}` }],
    ['a file name followed by something else is no position', `${at(`${FILE}:x:1`)}\n${at(`${FILE}:2`)}\n${at(`${FILE}:2:8`)}`, 3,
      { line: 1, column: 8, stack: `TypeError: t\n${at(`${FILE}:1:8`)}` }],
  ];
  for (const [name, stack, lines, want] of cases) {
    const got = parseScriptErrorLocation(stack, lines, FILE, 'TypeError: t');
    assert.deepEqual(got === undefined ? undefined : { ...got }, want, name);
  }
  assert.equal(parseScriptErrorLocation(`${at(`${FILE}:2:3`)}`, 3, FILE, '').stack, at(`${FILE}:1:3`));
  assert.equal(parseScriptErrorLocation('no position here', 3, '', 'h'), undefined, 'an empty file name ends the search');
  assert.equal(WRAPPER_LINE_OFFSET, 1);
});

test('frames that name the script as evaluated code are named like the script\'s own', () => {
  const error = new Error('e');
  error.stack = `Error: e\n    at eval (${FILE}, <anonymous>:3:4)`;
  assert.deepEqual({ ...scriptErrorOf(error, 'a\nb', FILE).errorLocation }, { line: 2, column: 4, stack: `Error: e\n    at eval (${FILE}:2:4)` });
});

test('script lines are the pieces of the source split at line feeds', () => {
  assert.deepEqual(['', 'a', 'a\nb', 'a\n', '\n\n', 'a\r\nb'].map(countScriptLines), [1, 1, 2, 2, 3, 2]);
});

// An error's stack text is written at its first read, with its name and
// message: a getter planted on its prototype then would see the message.
test('the stack of a thrown error is read without a getter planted on any error prototype', async () => {
  for (const name of ['Error', ...NAMED_ERRORS]) {
    const ctor = globalThis[name];
    const prototypes = [ctor.prototype, Error.prototype];
    const seen = [];
    const undo = [];
    for (const proto of new Set(prototypes)) {
      for (const key of ['name', 'message']) {
        const saved = Object.getOwnPropertyDescriptor(proto, key);
        undo.push(() => Object.defineProperty(proto, key, saved));
        Object.defineProperty(proto, key, { configurable: true, get() { seen.push(key); return 'planted'; } });
      }
    }
    let record;
    let error;
    try {
      error = await thrownBy(name === 'AggregateError' ? 'throw new AggregateError([], "secret");' : `throw new ${name}('secret');`);
      record = scriptErrorOf(error, 'x', FILE);
    } finally {
      for (const step of undo) step();
    }
    assert.deepEqual(seen, [], name);
    const header = name === 'Error' ? 'Error: secret' : `${name}: secret`;
    assert.equal(record.errorLocation.stack.split('\n')[0], header, name);
    assert.deepEqual([Object.hasOwn(error, 'name'), Object.hasOwn(error, 'message')], [false, true], name);
  }
});
