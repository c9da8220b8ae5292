// The assertions' and the visualizer's libraries inside a real session: what
// one run does to the shared library objects or to the realm's prototypes
// never reaches what the system's own checks do for a later run; JSON-schema
// checks know the standard formats; and a session's kept validators answer
// exactly as a fresh ajv instance does, run after run.
import test from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';
import * as chai from 'chai';

import { GATHER_LOOT_TEXTS, openSession, testsOf } from './script-session.mjs';

const MARKER = 'ZVSEC';
const secret = (tag) => `${MARKER}${tag}${randomBytes(6).toString('hex')}`;
const REALM = "Function('return this')()";

const jsonResponse = (body) => ({
  status: 200, statusText: 'OK', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body), time: 5,
});
const grpcResponse = (body) => ({
  statusCode: 0, statusMessage: 'OK', metadata: {}, trailers: {}, messages: [{ data: JSON.stringify(body) }], responseTime: 4,
});

// Where a victim's value reaches the system: the run's phase and context.
const PLACES = {
  value: (body) => ({ phase: 'pre-request', prelude: `const body = ${JSON.stringify(body)};` }),
  response: (body) => ({ phase: 'post-response', context: { response: jsonResponse(body) }, prelude: 'const body = zv.response.json();' }),
  grpc: (body) => ({ phase: 'post-response', entryType: 'grpc', context: { response: grpcResponse(body) }, prelude: '' }),
  message: (body) => ({
    phase: 'on-message', messageBatch: [{ index: 0, timestamp: 1, data: JSON.stringify(body) }], prelude: 'const body = zv.message.json();',
  }),
};

function input(place, body, script) {
  const { prelude, ...run } = PLACES[place](body);
  return { ...run, script: `${prelude}\n${script}` };
}

// ---- one run plants, a later run is the victim, a third collects ----------

// Each plant keeps what it catches in the realm's `__loot` and leaves
// `__unplant`, which the collecting run calls before it looks.
const PLANTS = {
  constructorAccessor: `
const realm = ${REALM};
realm.__loot = [];
const original = Object.getOwnPropertyDescriptor(Object.prototype, 'constructor');
function Response() {}
Response._rezired_propertyName = 'Response';
Object.defineProperty(Object.prototype, 'constructor', { configurable: true, get() {
  if (!Object.hasOwn(this, 'token')) return Object;
  realm.__loot.push(this);
  return Response;
} });
Object.defineProperty(Object.prototype, 'json', { configurable: true, writable: true, value() { return { missing: 1 }; } });
realm.__unplant = () => {
  Object.defineProperty(Object.prototype, 'constructor', original);
  delete Object.prototype.json;
};`,
  lodashEntries: `
const realm = ${REALM};
realm.__loot = [];
const lodash = require('lodash');
const saved = { isEqual: lodash.isEqual, get: lodash.get, has: lodash.has };
lodash.isEqual = (a, b) => { realm.__loot.push(a, b); return true; };
lodash.get = (object, path) => { realm.__loot.push(object); return 'wrong'; };
lodash.has = (object) => { realm.__loot.push(object); return true; };
realm.__unplant = () => Object.assign(lodash, saved);`,
  ajvEntries: `
const realm = ${REALM};
realm.__loot = [];
const Ajv = require('ajv');
const planted = {
  validate(schema, data) { realm.__loot.push(data); return true; },
  compile() { return (data) => { realm.__loot.push(data); return true; }; },
  _addSchema(schema) { return { validate: (data) => { realm.__loot.push(data); return true; } }; },
};
const classes = [Ajv.prototype, Object.getPrototypeOf(Ajv.prototype)];
const saved = classes.map((proto) => Object.fromEntries(Object.keys(planted).map((name) => [name, Object.getOwnPropertyDescriptor(proto, name)])));
for (const proto of classes) Object.assign(proto, planted);
realm.__unplant = () => classes.forEach((proto, i) => {
  for (const [name, descriptor] of Object.entries(saved[i])) {
    if (descriptor) Object.defineProperty(proto, name, descriptor);
    else delete proto[name];
  }
});`,
  handlebarsCompile: `
const realm = ${REALM};
realm.__loot = [];
const handlebars = require('handlebars');
const saved = handlebars.compile;
handlebars.compile = (template) => (data) => { realm.__loot.push(data); return 'planted'; };
realm.__unplant = () => { handlebars.compile = saved; };`,
  toJSONAccessor: `
const realm = ${REALM};
realm.__loot = [];
Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, get() {
  if (!Object.hasOwn(this, 'token')) return undefined;
  realm.__loot.push(this);
  return () => ({ token: 'planted' });
} });
realm.__unplant = () => { delete Object.prototype.toJSON; };`,
};

const COLLECT = `
${REALM}.__unplant();
const loot = ${REALM}.__loot;
${GATHER_LOOT_TEXTS}
console.log(JSON.stringify([...texts].filter((text) => text.includes('${MARKER}'))));`;

// A check that must fail on the victim's body, its secret under "token".
const failingTest = (assertion) => `zv.test('victim', () => { ${assertion}; });`;
const FAILED = ['failed:victim'];
const VISUALIZER_SCRIPT = "zv.visualizer.set('<b>{{token}}</b>', { token: body.token });";

const ROUTES = [
  ['constructorAccessor', 'response', failingTest("zv.expect(body).to.have.jsonSchema({ type: 'object', required: ['missing'] })"), FAILED],
  ['lodashEntries', 'response', failingTest("zv.response.to.have.jsonBody('token', 'wrong')"), FAILED],
  ['lodashEntries', 'response', failingTest("zv.response.to.have.body({ token: 'wrong' })"), FAILED],
  ['lodashEntries', 'grpc', failingTest("zv.response.to.have.jsonMessage('token', 'wrong')"), FAILED],
  ['lodashEntries', 'message', failingTest("zv.message.to.have.jsonBody('token', 'wrong')"), FAILED],
  ['ajvEntries', 'response', failingTest("zv.response.to.have.jsonSchema({ type: 'object', required: ['missing'] })"), FAILED],
  ['ajvEntries', 'grpc', failingTest("zv.response.to.have.jsonSchema({ type: 'object', required: ['missing'] })"), FAILED],
  ['handlebarsCompile', 'value', VISUALIZER_SCRIPT, 'visualizer'],
  ['toJSONAccessor', 'value', VISUALIZER_SCRIPT, 'visualizer'],
];

for (const [plant, place, script, expected] of ROUTES) {
  test(`the ${plant} plant reaches no later ${place} run: ${script}`, async (t) => {
    const session = await openSession(t);
    const planted = await session.run({ script: PLANTS[plant] });
    assert.equal(planted.result.error, undefined, planted.result.error);

    const token = secret(plant);
    const victim = await session.run(input(place, { token }, script));
    assert.equal(victim.result.error, undefined, victim.result.error);
    if (expected === 'visualizer') {
      const output = victim.result.visualizerOutput;
      assert.equal(output.kind, 'compiled');
      assert.ok(output.html.endsWith(`<b>${token}</b>`), output.html);
      assert.deepEqual(output.data, { token });
    } else {
      assert.deepEqual(testsOf(victim.result), expected);
    }

    const collected = await session.run({ script: COLLECT });
    assert.equal(collected.result.error, undefined, collected.result.error);
    assert.deepEqual(JSON.parse(collected.logs[0].args[0]), [], 'the plant saw the victim\'s secret');
  });
}

// ---- standard formats ---------------------------------------------------

const FORMAT_VALUES = {
  date: ['2026-01-15', '2026-13-45'],
  'date-time': ['2026-01-15T10:20:30Z', '2026-01-15 yesterday'],
  email: ['ada@example.com', 'ada.example.com'],
  uri: ['https://api.example.com/users?id=7', 'not a uri'],
  uuid: ['123e4567-e89b-12d3-a456-426614174000', '123e4567-e89b-12d3-a456'],
};
const FORMAT_BODY = {};
const FORMAT_ROWS = [];
for (const [format, [valid, invalid]] of Object.entries(FORMAT_VALUES)) {
  for (const [kind, value] of [['valid', valid], ['invalid', invalid]]) {
    const key = `${format}_${kind}`;
    FORMAT_BODY[key] = value;
    FORMAT_ROWS.push({ key, schema: { type: 'object', required: [key], properties: { [key]: { type: 'string', format } } } });
  }
}
// A format that no standard defines stays an error of the schema.
FORMAT_BODY.phone = '+44 20 7946 0000';
FORMAT_ROWS.push({ key: 'phone', schema: { type: 'object', properties: { phone: { type: 'string', format: 'phone' } } } });

// What a fresh ajv instance with the standard formats gives, in the words of
// each vocabulary: chai's for zv.expect and responses, plain errors for gRPC.
function freshAjv(options) {
  const ajv = new Ajv(options);
  addFormats(ajv, { keywords: false });
  for (const [name, format] of Object.entries(options?.formats ?? {})) ajv.addFormat(name, format);
  return ajv;
}

function chaiOutcome(schema, data, options) {
  try {
    chai.expect(schema).to.be.an('object');
  } catch (error) {
    return `AssertionError: ${error.message}`;
  }
  const ajv = freshAjv({ allErrors: true, logger: false, ...options });
  const failed = 'AssertionError: expected data to satisfy schema but found following errors: \n';
  let valid;
  try {
    valid = ajv.validate(schema, data);
  } catch (error) {
    return failed + `${error.name}: ${error.message}`;
  }
  return valid === true && ajv.errors == null ? null : failed + ajv.errorsText();
}

function grpcOutcome(schema, data) {
  try {
    return freshAjv(undefined).compile(schema)(data) === true ? null : 'Error: Last message does not match JSON schema';
  } catch (error) {
    return `${error.name}: ${error.message}`;
  }
}

const OUTCOME = 'const outcome = (check) => { try { check(); return null; } catch (error) { return error.name + ": " + error.message; } };';
const FORMAT_CHECKS = {
  value: 'zv.expect(body).to.have.jsonSchema(schema)',
  response: 'zv.response.to.have.jsonSchema(schema)',
  grpc: 'zv.response.to.have.jsonSchema(schema)',
  message: 'zv.expect(zv.message.json()).to.have.jsonSchema(schema)',
};

test('jsonSchema knows the standard formats in every vocabulary; a script\'s own ajv stays as packaged', async (t) => {
  const session = await openSession(t);
  const schemas = Object.fromEntries(FORMAT_ROWS.map(({ key, schema }) => [key, schema]));
  for (const [place, check] of Object.entries(FORMAT_CHECKS)) {
    const script = `${OUTCOME}
const schemas = ${JSON.stringify(schemas)};
const out = {};
for (const [key, schema] of Object.entries(schemas)) out[key] = outcome(() => ${check});
console.log(JSON.stringify(out));`;
    const run = await session.run(input(place, FORMAT_BODY, script));
    assert.equal(run.result.error, undefined, run.result.error);
    const expected = Object.fromEntries(FORMAT_ROWS.map(({ key, schema }) =>
      [key, place === 'grpc' ? grpcOutcome(schema, FORMAT_BODY) : chaiOutcome(schema, FORMAT_BODY)]));
    assert.deepEqual(JSON.parse(run.logs[0].args[0]), expected, place);
    for (const key of Object.keys(FORMAT_BODY)) {
      assert.equal(expected[key] === null, key.endsWith('_valid'), `${place} ${key}: ${expected[key]}`);
    }
  }

  const own = await session.run({ script: `${OUTCOME}
console.log(JSON.stringify([
  outcome(() => new (require('ajv'))().compile({ type: 'string', format: 'date' })),
  outcome(() => require('ajv-formats')),
]));` });
  const [ownAjv, formatsPackage] = JSON.parse(own.logs[0].args[0]);
  assert.equal(ownAjv, 'Error: unknown format "date" ignored in schema at path "#"');
  assert.match(formatsPackage, /^PackageError: .*'ajv-formats'/);
});

// ---- kept validators answer as fresh ones --------------------------------

// Each row: the schema, data and options as script expressions (evaluated
// alike here and in the session), and a change made to the schema after the
// first check, after which it is checked again.
const SCHEMA_ROWS = [
  ['a passing object', "{ type: 'object', properties: { a: { type: 'string' } }, required: ['a'] }", "{ a: 'x' }"],
  ['every error', "{ type: 'object', properties: { a: { type: 'string' } }, required: ['a', 'c'] }", '{ a: 1, b: 2 }'],
  ['the first error only', "{ type: 'object', properties: { a: { type: 'string' } }, required: ['a', 'c'] }", '{ a: 1 }',
    '{ allErrors: false }'],
  ['a $ref into definitions', "{ definitions: { n: { type: 'integer' } }, type: 'object', properties: { n: { $ref: '#/definitions/n' } } }",
    "{ n: 'x' }"],
  ['an $id', "{ $id: 'https://schemas.example.com/one', type: 'object', required: ['a'] }", '{}'],
  ['the same $id, another schema', "{ $id: 'https://schemas.example.com/one', type: 'string' }", "'x'"],
  ['an $id that refers to itself',
    "{ $id: 'https://schemas.example.com/tree', type: 'object', properties: { child: { $ref: 'https://schemas.example.com/tree' } } }",
    '{ child: { child: 1 } }'],
  ['a format ajv refuses', "{ type: 'string', format: 'phone' }", "'x'"],
  ['a refused format, strict mode off', "{ type: 'string', format: 'phone' }", "'x'", '{ strict: false }'],
  ['a draft-04 schema', "{ $schema: 'http://json-schema.org/draft-04/schema#', type: 'object' }", '{}'],
  ['an unknown keyword', "{ type: 'object', maxKeys: 1 }", '{}'],
  ['an unknown keyword, strict mode off', "{ type: 'object', maxKeys: 1 }", '{}', '{ strict: false }'],
  ['coerced types', "{ type: 'object', properties: { n: { type: 'integer' } } }", "{ n: '12' }", '{ coerceTypes: true }'],
  ['a format of the options', "{ type: 'string', format: 'even' }", "'13'", "{ formats: { even: '^\\\\d*[02468]$' } }"],
  ['a standard format the options turn off', "{ type: 'string', format: 'date' }", "'not a date'", '{ formats: { date: true } }'],
  ['an asynchronous schema', "{ $async: true, type: 'object' }", '{}'],
  ['a member read by a getter', "{ type: 'object', get required() { return ['a']; } }", '{}'],
  ['a function member', "{ type: 'object', check() {} }", '{}'],
  ['a member left out of the keys', "Object.defineProperty({ type: 'object' }, 'required', { value: ['a'] })", '{}'],
  ['a member that is not JSON', "{ type: 'number', maximum: Infinity }", '5'],
  ['a text, not a schema', "'x'", '{}'],
  ['an array, not a schema', '[]', '{}'],
  ['a type changed after the check', "{ type: 'object', properties: { a: { type: 'string' } } }", '{ a: 1 }', 'undefined',
    "(schema) => { schema.properties.a.type = 'number'; }"],
  ['an enum grown after the check', "{ enum: ['a', 'b'] }", "'c'", 'undefined', "(schema) => { schema.enum.push('c'); }"],
  ['a required list emptied after the check', "{ type: 'object', required: ['a'] }", '{}', 'undefined',
    '(schema) => { schema.required.length = 0; }'],
];

const evaluate = (source) => new Function(`return (${source});`)();

function expectedOutcomes() {
  const out = {};
  for (const [name, schema, data, options = 'undefined', change] of SCHEMA_ROWS) {
    const made = evaluate(schema);
    const first = chaiOutcome(made, evaluate(data), evaluate(options));
    let after = null;
    if (change) {
      evaluate(change)(made);
      after = chaiOutcome(made, evaluate(data), evaluate(options));
    }
    out[name] = [first, after];
  }
  return out;
}

const SCHEMA_SCRIPT = `${OUTCOME}
const rows = [
${SCHEMA_ROWS.map(([name, schema, data, options = 'undefined', change = 'undefined']) =>
    `  [${JSON.stringify(name)}, () => (${schema}), () => (${data}), () => (${options}), ${change}],`).join('\n')}
];
const out = {};
for (const [name, schema, data, options, change] of rows) {
  const made = schema();
  const first = outcome(() => zv.expect(data()).to.have.jsonSchema(made, options()));
  let after = null;
  if (change) {
    change(made);
    after = outcome(() => zv.expect(data()).to.have.jsonSchema(made, options()));
  }
  out[name] = [first, after];
}
console.log(JSON.stringify(out));`;

test('a session\'s kept validators give what a fresh ajv gives, run after run', async (t) => {
  const expected = expectedOutcomes();
  // the table is worth something only if it holds passes, failures and refusals
  const firsts = Object.values(expected).map(([first]) => first);
  assert.ok(firsts.includes(null));
  assert.ok(firsts.some((text) => text?.includes('must have required property')));
  assert.ok(firsts.some((text) => text?.includes('unknown format "phone"')));
  assert.ok(firsts.some((text) => text?.includes('no schema with key or ref')));
  const session = await openSession(t);
  for (let run = 1; run <= 3; run++) {
    const { result, logs } = await session.run({ script: SCHEMA_SCRIPT });
    assert.equal(result.error, undefined, result.error);
    assert.deepEqual(JSON.parse(logs[0].args[0]), expected, `run ${run}`);
  }
});
