import test from 'node:test';
import assert from 'node:assert/strict';

import { formatReport, runSucceeded, showLogArg } from './report.mjs';

test('console arguments read back from their log encoding', () => {
  const cases = [
    ['a top-level string is shown bare', 'a b', 'a b'],
    ['a string inside an object is quoted', { s: 'x' }, '{ s: "x" }'],
    ['numbers, booleans and null', [1, true, null], '[ 1, true, null ]'],
    ['empty containers', [[], {}], '[ [], {} ]'],
    ['keys that are not identifiers are quoted', { 'a-b': 1, ok: 2 }, '{ "a-b": 1, ok: 2 }'],
    ['undefined', { $zv: 'undefined' }, 'undefined'],
    ['a number that is not finite', { $zv: 'number', v: 'NaN' }, 'NaN'],
    ['a bigint', { $zv: 'bigint', v: '10' }, '10n'],
    ['a symbol', { $zv: 'symbol', v: 'tag' }, 'Symbol(tag)'],
    ['a date', { $zv: 'date', v: '2024-01-02T03:04:05.006Z' }, '2024-01-02T03:04:05.006Z'],
    ['an invalid date', { $zv: 'date', v: null }, 'Invalid Date'],
    ['a regexp', { $zv: 'regexp', source: 'a+', flags: 'gi' }, '/a+/gi'],
    ['a map', { $zv: 'map', entries: [[1, 'a']] }, 'Map(1) { 1 => "a" }'],
    ['an empty set', { $zv: 'set', values: [] }, 'Set(0) {}'],
    ['a typed array', { $zv: 'typed', type: 'Uint8Array', values: [1, 2] }, 'Uint8Array(2) [ 1, 2 ]'],
    ['a cycle', { $zv: 'def', id: 0, v: { self: { $zv: 'ref', id: 0 } } }, '<ref *0> { self: [Ref *0] }'],
    ['an object with its own "$zv" key', { $zv: 'plain', v: { $zv: 1 } }, '{ $zv: 1 }'],
    ['"$zv" that is not the first key is data', { a: 1, $zv: 'x' }, '{ a: 1, $zv: "x" }'],
    ['a tag nested in an object', { n: { $zv: 'undefined' } }, '{ n: undefined }'],
  ];
  for (const [name, value, shown] of cases) assert.equal(showLogArg(value), shown, name);
});

const variable = (localValue, type = 'string') => ({ id: 'v1', syncValue: localValue, localValue, type, isEnabled: true });
const log = (level, args, source) => ({ type: 'log', log: { level, args, timestamp: 1, ...(source ? { source } : {}) } });
const stopped = {
  mutationDiff: {}, logs: [], testResults: [], error: 'The script sandbox stopped unexpectedly',
  errorOrigin: { by: 'sandbox', reason: 'sandbox-panic' },
};

// Each case: [name, run, lines the report must hold in this order].
const reports = [
  ['a run that went through', {
    ready: { id: 1, ok: true },
    events: [log('log', ['hi', 2]), log('warn', [{ a: 1 }])],
    result: { mutationDiff: {}, logs: [], testResults: [{ name: 't1', status: 'passed' }, { name: 't2', status: 'skipped' }] },
  }, ['ready  ok', 'log    hi 2', 'warn   { a: 1 }', 'test   passed   t1', 'test   skipped  t2', 'mutation diff: none']],
  ['a failed package load and the stopped result', {
    ready: { id: 1, ok: false, error: 'A built-in library did not load', step: 'built-in-libraries' },
    events: [],
    result: stopped,
  }, ['ready  failed: A built-in library did not load (step built-in-libraries)', 'tests  none',
    'stopped  The script sandbox stopped unexpectedly (sandbox-panic)']],
  ['a failed test and the script error with its line', {
    ready: { id: 1, ok: true },
    source: 'let x = 1;\nx.y();',
    events: [log('error', ['Uncaught error: boom'], 'runtime'), { type: 'deprecation', signal: { identifier: 'pm', shimmed: true } }],
    result: {
      mutationDiff: {}, logs: [], testResults: [{ name: 'status', status: 'failed', error: 'expected 1 to equal 2' }],
      error: 'TypeError: x.y is not a function', errorOrigin: { by: 'script' },
      errorLocation: { line: 2, column: 3, stack: '' },
    },
  }, ['error  [runtime] Uncaught error: boom', 'deprecated  pm (shimmed)', 'test   FAILED   status: expected 1 to equal 2',
    'error  TypeError: x.y is not a function (line 2, column 3)', '       2 | x.y();']],
  ['an error without a location', {
    ready: { id: 1, ok: true }, events: [],
    result: { mutationDiff: {}, logs: [], testResults: [], error: 'The script timed out before its asynchronous work finished', errorOrigin: { by: 'script' } },
  }, ['error  The script timed out before its asynchronous work finished']],
  ['the mutation diff by scope, a removal, and collections once each', {
    ready: { id: 1, ok: true }, events: [],
    result: {
      mutationDiff: {
        global: { g: null },
        environment: { token: variable('abc') },
        runtime: { n: variable('1', 'number') },
        collections: [{ collectionId: 'c1', variables: { base: variable('x') } }],
        collection: { collectionId: 'c1', variables: { base: variable('x') } },
      },
      logs: [], testResults: [],
    },
  }, ['mutation diff:', '  global g removed', '  environment token = "abc" (string)',
    '  runtime n = "1" (number)', '  collection c1 base = "x" (string)']],
];

const asked = (id, kind, call, reply) => ({ yield: { id, kind, call }, reply: { id, kind, ...reply } });
const SECRET = 's3cret-value';

const questions = [
  asked(1, 'sendRequest', { url: 'https://a.example/x', method: 'POST' },
    { outcome: 'answered', result: { ok: true, response: { status: 200, statusText: 'OK' } } }),
  asked(2, 'vaultWrite', { action: 'set', key: 'token', value: SECRET }, { outcome: 'answered', result: null }),
  asked(3, 'cookieRead', { host: 'a.example' }, { outcome: 'answered', result: [{ name: 'c' }] }),
  asked(4, 'runRequest', { requestId: 'r1' }, { outcome: 'refused', reason: 'runRequest is not available in the test host' }),
];

reports.push(
  ['each question with its answer, the vault value and auth fields not shown', {
    ready: { id: 1, ok: true },
    events: questions.map((y) => ({ type: 'yield', yield: y.yield })),
    yields: questions,
    result: {
      mutationDiff: {}, logs: [], testResults: [],
      requestMutationDiff: {
        headers: [{ kind: 'add', name: 'X-A', value: '1' }, { kind: 'remove', name: 'Accept' }],
        url: [{ kind: 'url-set', url: 'https://b.example/' }],
        body: [{ kind: 'body-set', body: { mode: 'raw', raw: '{}' } }],
        auth: [{ kind: 'auth-set', auth: { type: 'bearer_token', token: SECRET } }],
      },
      executionDirective: { kind: 'set-next-request', target: 'next' },
      visualizerOutput: { kind: 'compiled', html: '<b>é</b>', data: {} },
    },
  }, ['host   sendRequest #1 POST https://a.example/x: answered 200 OK', 'host   vaultWrite #2 set token: answered',
    'host   cookieRead #3 read a.example: answered with 1 cookie',
    'host   runRequest #4 r1: refused: runRequest is not available in the test host',
    'request changes:', '  headers add X-A = "1"', '  headers remove Accept', '  url url-set https://b.example/',
    '  body body-set {"mode":"raw","raw":"{}"}', '  auth auth-set bearer_token (token not shown)',
    'directive  set-next-request next', 'visualizer  compiled, 9 bytes of HTML (--visualizer FILE writes it)', 'mutation diff: none']],
  ['a batch: tests by message, the message errors and the count', {
    ready: { id: 1, ok: true }, events: [], source: 'a\nb',
    result: {
      mutationDiff: {}, logs: [], testResults: [{ name: 't', status: 'passed', messageIndex: 1 }], messagesCompleted: 2,
      messageErrors: [{ messageIndex: 0, error: 'Error: x', errorLocation: { line: 2, column: 1 } }],
    },
  }, ['test   passed   [message 1] t', 'messages  2 completed', 'error  [message 0] Error: x (line 2, column 1)', '       2 | b']],
  ['a session killed past its budget', {
    ready: { id: 1, ok: true }, events: [], result: null, ended: { reason: 'session', overBudget: true, budgetMs: 5000 },
  }, ['ready  ok', 'ended  the script ran past its budget of 5000 ms and was ended']],
  ['a session out of memory', {
    ready: { id: 1, ok: true }, events: [], result: null, ended: { reason: 'memory', overBudget: false, budgetMs: 5000 },
  }, ['ready  ok', 'ended  the script used more memory than a session may have (reason "memory")']],
);

test('the report shows ready, logs, tests, the error and the mutation diff in order', () => {
  for (const [name, run, expected] of reports) {
    const lines = formatReport(run).split('\n');
    let at = -1;
    for (const line of expected) {
      const found = lines.indexOf(line, at + 1);
      assert.ok(found > at, `${name}: "${line}" missing or out of order in\n${lines.join('\n')}`);
      at = found;
    }
    assert.equal(lines.filter((line) => line.startsWith('  collection ')).length, name.includes('collections') ? 1 : 0, name);
    assert.ok(!lines.some((line) => line.includes(SECRET)), `${name}: a secret is shown`);
  }
});

test('a run went through only when ready, without error and without a failed test', () => {
  const result = (extra) => ({ mutationDiff: {}, logs: [], testResults: [], ...extra });
  const cases = [
    [{ ok: true }, result(), true],
    [{ ok: true }, result({ testResults: [{ name: 't', status: 'skipped' }] }), true],
    [{ ok: true }, result({ testResults: [{ name: 't', status: 'failed', error: 'x' }] }), false],
    [{ ok: true }, result({ error: 'e', errorOrigin: { by: 'script' } }), false],
    [{ ok: false, error: 'e' }, stopped, false],
    [{ ok: true }, null, false],
    [{ ok: true }, result({ messagesCompleted: 1, messageErrors: [{ messageIndex: 0, error: 'e' }] }), false],
  ];
  for (const [i, [ready, res, expected]] of cases.entries()) assert.equal(runSucceeded({ ready, result: res }), expected, `case ${i}`);
});
