// Scripts written for older scripting surfaces, the way shared collections
// write them: the legacy globals, `rezired`/`velkin` and the `pm` alias, each
// run with a response that makes its assertions pass. Every test must pass,
// the mutation diff must hold the changes, and each deprecated name is
// reported once per run: one deprecation record and one warning line.
import test from 'node:test';
import assert from 'node:assert/strict';

import { FakeHost } from '../../test-host/fake-host.mjs';
import { openSession, testsOf, variable } from './script-session.mjs';

const JSON_RESPONSE = {
  status: 200,
  statusText: 'OK',
  headers: { 'Content-Type': 'application/json; charset=utf-8' },
  body: '{"token":"abc","items":[{"id":1},{"id":2}]}',
  time: 30,
};
const ENVIRONMENT = { baseUrl: variable('https://api.example.com') };

const warningOf = (identifier, advice) => `Using "${identifier}" is deprecated. Use "${advice}" instead.`;

const CASES = [
  {
    name: 'legacy tests over responseCode, responseBody, responseHeaders and responseTime',
    phase: 'post-response',
    response: JSON_RESPONSE,
    script: `
      tests["status is 200"] = responseCode.code === 200;
      var body = JSON.parse(responseBody);
      tests["has a token"] = body.token === "abc";
      tests["two items"] = body.items.length === 2;
      tests["json content"] = responseHeaders["Content-Type"].indexOf("json") !== -1;
      tests["fast enough"] = responseTime < 1000;
      tests["base url"] = environment.baseUrl === "https://api.example.com";
      rezired.setEnvironmentVariable("token", body.token);
      velkin.setGlobalVariable("itemCount", body.items.length);`,
    tests: ['status is 200', 'has a token', 'two items', 'json content', 'fast enough', 'base url'],
    reported: [
      ['responseCode', 'zv.response.details()'], ['tests', 'zv.test()'], ['responseHeaders', 'zv.response.headers'],
      ['environment', 'zv.environment'], ['velkin.setEnvironmentVariable', 'zv.environment.set()'],
      ['velkin.setGlobalVariable', 'zv.globals.set()'],
    ],
    diff: { environment: { token: 'abc' }, global: { itemCount: '2' } },
  },
  {
    name: 'pm tests over the response',
    phase: 'post-response',
    response: JSON_RESPONSE,
    script: `
      pm.test("Status code is 200", function () {
        pm.response.to.have.status(200);
      });
      pm.test("Body has a token", function () {
        var json = pm.response.json();
        pm.expect(json).to.have.property("token");
        pm.expect(json.items).to.have.lengthOf(2);
        pm.environment.set("token", json.token);
      });
      pm.test("Content-Type is JSON", function () {
        pm.expect(pm.response.headers.get("Content-Type")).to.include("application/json");
      });`,
    tests: ['Status code is 200', 'Body has a token', 'Content-Type is JSON'],
    reported: [['pm', 'zv']],
    diff: { environment: { token: 'abc' } },
  },
  {
    name: 'pm.sendRequest with a callback',
    script: `
      pm.sendRequest("https://api.example.com/token", function (err, res) {
        pm.test("token request answered", function () {
          pm.expect(err).to.equal(null);
          pm.expect(res.code).to.equal(200);
          pm.expect(res.json()).to.have.property("fake", true);
        });
        pm.variables.set("fetched", "yes");
      });`,
    tests: ['token request answered'],
    reported: [['pm', 'zv']],
    diff: { runtime: { fetched: 'yes' } },
  },
  {
    name: 'a dynamic variable in pm.variables.replaceIn',
    script: `
      var page = pm.variables.replaceIn("page-{{$randomInt}}");
      pm.test("page number drawn", function () {
        pm.expect(page).to.match(/^page-\\d+$/);
        var n = Number(page.slice(5));
        pm.expect(n).to.be.within(0, 1000);
      });
      pm.environment.set("paged", page.indexOf("{{") === -1 ? "yes" : "no");`,
    tests: ['page number drawn'],
    reported: [['pm', 'zv']],
    diff: { environment: { paged: 'yes' } },
  },
  {
    name: 'rezired.setNextRequest in a pre-request script',
    script: `
      var next = environment.baseUrl ? "List users" : null;
      rezired.setNextRequest(next);
      tests["request id"] = request.id === "sample-request";
      tests["request header"] = request.headers.accept === "application/json";
      tests["request body"] = JSON.parse(request.data).name === "Ada";`,
    tests: ['request id', 'request header', 'request body'],
    reported: [['environment', 'zv.environment'], ['velkin.setNextRequest', 'zv.execution.setNextRequest()'],
      ['request', 'zv.request'], ['tests', 'zv.test()']],
    directive: { kind: 'set-next-request', target: 'List users' },
  },
  {
    name: 'velkin.setNextRequest and the built-in libraries of the legacy globals',
    phase: 'post-response',
    response: { ...JSON_RESPONSE, body: '<ul><li class="x">one</li><li>two</li></ul>', headers: { 'Content-Type': 'text/html' } },
    script: `
      var $ = cheerio.load(responseBody);
      tests["two items"] = $("li").length === 2;
      tests["selected"] = cheerio("li.x", null, responseBody).text() === "one";
      tests["schema"] = tv4.validate({ id: 1 }, { type: "object", required: ["id"] });
      tests["model"] = new Backbone.Model({ a: 1 }).get("a") === 1;
      velkin.setNextRequest(null);`,
    tests: ['two items', 'selected', 'schema', 'model'],
    reported: [['cheerio', "require('cheerio')"], ['tests', 'zv.test()'], ['tv4', "require('tv4')"],
      ['Backbone', "require('backbone')"], ['velkin.setNextRequest', 'zv.execution.setNextRequest()']],
    directive: { kind: 'set-next-request', target: null },
  },
];

const valuesOf = (diff) => Object.fromEntries(Object.entries(diff ?? {}).map(([scope, records]) =>
  [scope, Object.fromEntries(Object.entries(records).map(([key, record]) => [key, record.localValue]))]));

test('scripts in the legacy and the pm style pass their tests and make their changes', async (t) => {
  const session = await openSession(t);
  for (const c of CASES) {
    const context = { environment: ENVIRONMENT };
    if (c.response) context.response = c.response;
    const { result, events, answer } = await session.run({ script: c.script, phase: c.phase ?? 'pre-request', context });
    assert.ok(answer.ok, c.name);
    assert.equal(result.error, undefined, `${c.name}: ${result.error}`);
    assert.deepEqual(testsOf(result), c.tests.map((name) => `passed:${name}`), c.name);
    assert.deepEqual(valuesOf(result.mutationDiff), c.diff ?? {}, c.name);
    assert.deepEqual(result.executionDirective, c.directive, c.name);
    // Each deprecation record is followed by its warning line, once per identifier.
    const expected = c.reported.flatMap(([identifier, advice]) => [
      { type: 'deprecation', signal: { identifier, shimmed: true } },
      { level: 'warn', text: warningOf(identifier, advice) },
    ]);
    const seen = events.filter((e) => e.type === 'deprecation' || (e.type === 'log' && e.log.level === 'warn'))
      .map((e) => (e.type === 'log' ? { level: 'warn', text: e.log.args[0] } : e));
    assert.deepEqual(seen, expected, c.name);
  }
});

test('a name used many times is reported once per run, and again in the next run', async (t) => {
  const session = await openSession(t);
  const script = `
    for (var i = 0; i < 3; i++) {
      tests["t" + i] = !!pm.environment;
      velkin.getEnvironmentVariable("baseUrl");
    }
    tests.last = false;`;
  for (let run = 0; run < 2; run++) {
    const { result, events } = await session.run({ script, context: { environment: ENVIRONMENT } });
    const identifiers = events.filter((e) => e.type === 'deprecation').map((e) => e.signal.identifier);
    const warnings = events.filter((e) => e.type === 'log' && e.log.level === 'warn').map((e) => e.log.args[0]);
    assert.deepEqual(identifiers, ['pm', 'tests', 'velkin.getEnvironmentVariable']);
    assert.deepEqual(warnings, [warningOf('pm', 'zv'), warningOf('tests', 'zv.test()'),
      warningOf('velkin.getEnvironmentVariable', 'zv.environment.get()')]);
    assert.deepEqual(testsOf(result), ['passed:t0', 'passed:t1', 'passed:t2', 'failed:last']);
    assert.equal(result.testResults[3].error, 'expected false to be truthy');
  }
});

test('a Base64 response body reaches responseBody decoded', async (t) => {
  const session = await openSession(t);
  const text = '{"name":"Zoë ✓"}';
  const response = { ...JSON_RESPONSE, body: Buffer.from(text).toString('base64'), bodyEncoding: 'base64' };
  const script = 'tests["decoded"] = JSON.parse(responseBody).name === "Zo\\u00eb \\u2713";';
  const { result } = await session.run({ script, phase: 'post-response', context: { response } });
  assert.deepEqual(testsOf(result), ['passed:decoded']);
});

// A host whose runRequest reply writes the environment and the globals.
class WritingRunRequest extends FakeHost {
  answer(y) {
    if (y.kind !== 'runRequest') return super.answer(y);
    const changes = { environment: { x: variable('from-reply') }, global: { g: variable('from-reply') } };
    return { id: y.id, kind: y.kind, outcome: 'answered', result: { changes, answer: { kind: 'completed' } } };
  }
}

test('the legacy snapshots are the scopes as the run began, also after a runRequest reply wrote them', async (t) => {
  const session = await openSession(t);
  // Each form reads the legacy snapshot after the reply; some touch a scope first.
  const forms = [
    ['environment', 'environment.x'],
    ['globals', 'globals.g'],
    ['a scope read before', 'zv.globals.get("g"), environment.x'],
    ['a spread', '({ ...environment }).x'],
    ['velkin after a scope read', 'zv.environment.get("x"), velkin.getEnvironmentVariable("x") + "/" + environment.x'],
  ];
  const context = { environment: { x: variable('at-start') }, global: { g: variable('at-start') } };
  for (const [name, read] of forms) {
    const script = `await zv.execution.runRequest('other');\nzv.test('read ' + (${read}), () => {});`;
    const { result } = await session.run({ script, context }, { fake: new WritingRunRequest() });
    assert.equal(result.error, undefined, `${name}: ${result.error}`);
    const want = name.startsWith('velkin') ? 'from-reply/at-start' : 'at-start';
    assert.deepEqual(testsOf(result), [`passed:read ${want}`], name);
  }
});
