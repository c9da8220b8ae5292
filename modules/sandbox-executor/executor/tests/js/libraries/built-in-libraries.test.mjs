import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire, isBuiltin } from 'node:module';
import { buildBundle } from './bundle.mjs';
import { builtInsOf, installConvenienceGlobals } from '../../../js/libraries/compat.js';

const nodeRequire = createRequire(import.meta.url);
const IDS = [
  'moment', 'xml2js', 'uuid', 'csv-parse/lib/sync', 'cheerio', 'crypto-js',
  'chai', 'ajv', 'lodash', 'handlebars', 'tv4', 'backbone',
];
const FETCH_REFUSAL = 'cheerio cannot fetch pages in a script: send the request, then pass its body to cheerio.load';

let bundle;
let loaders;
let builtIns;
before(async () => {
  bundle = await buildBundle();
  loaders = bundle.module.loadBuiltIns(nodeRequire, process, Buffer, globalThis, setImmediate, clearImmediate);
  builtIns = builtInsOf(loaders);
});
after(() => bundle?.cleanup());

// A fresh set of loaders whose require records every id it is asked for.
function recordingLoaders(options = {}) {
  const asked = [];
  const require = (id) => {
    asked.push(id);
    if (options.refuse === id) throw new Error(`refused ${id}`);
    return nodeRequire(id);
  };
  const buffer = options.buffer ?? Buffer;
  return { asked, loaders: bundle.module.loadBuiltIns(require, process, buffer, globalThis, setImmediate, clearImmediate) };
}

describe('the generated module', () => {
  test('exports the loader factory and Sugar, in ASCII only', () => {
    assert.deepEqual(Object.keys(bundle.module).sort(), ['evaluateSugar', 'loadBuiltIns']);
    assert.equal(/[^\x00-\x7f]/.test(bundle.text), false);
  });

  test('has one loader per built-in library id, in catalogue order', () => {
    assert.deepEqual(Object.keys(loaders), IDS);
    assert.equal(Object.getPrototypeOf(loaders), null);
  });

  test('making the loaders evaluates no library; loading one asks the given require for Node modules only', () => {
    const { asked, loaders: fresh } = recordingLoaders();
    assert.deepEqual(asked, []);
    for (const id of IDS) fresh[id]();
    assert.ok(asked.length > 0);
    assert.deepEqual(asked.filter((id) => !isBuiltin(id)), []);
  });

  test('the libraries use the Buffer given to them', () => {
    let reads = 0;
    const buffer = new Proxy(Buffer, { get: (target, key) => (reads++, Reflect.get(target, key)) });
    const { loaders: fresh } = recordingLoaders({ buffer });
    fresh['csv-parse/lib/sync']().parse('a,b\n1,2');
    assert.ok(reads > 0);
  });

  test('a second call of a loader returns the same exports', () => {
    for (const id of IDS) assert.equal(loaders[id](), loaders[id](), id);
  });

  test('a library that failed to evaluate fails again with the same error instead of half its exports', () => {
    const { loaders: fresh } = recordingLoaders({ refuse: 'events' });
    const first = (() => { try { fresh.xml2js(); } catch (error) { return error; } })();
    assert.equal(first?.message, 'refused events');
    assert.throws(() => fresh.xml2js(), (error) => error === first);
  });
});

describe('each built-in library does its work', () => {
  const cases = [
    ['moment', (moment) => assert.equal(moment.utc('2024-02-29T13:05:00Z').format('YYYY-MM-DD HH:mm dddd'), '2024-02-29 13:05 Thursday')],
    ['xml2js', (xml2js) => {
      let result;
      xml2js.parseString('<r><a id="1">x</a></r>', (error, value) => { assert.equal(error, null); result = value; });
      assert.deepEqual(result, { r: { a: [{ _: 'x', $: { id: '1' } }] } });
    }],
    ['uuid', (uuid) => {
      assert.equal(uuid.v5('python.org', uuid.v5.DNS), '886313e1-3b8a-5372-9b90-0c9aee199e5d');
      assert.equal(uuid.validate(uuid.v4()), true);
    }],
    ['csv-parse/lib/sync', (csv) => assert.deepEqual(csv.parse('a,b\n1,2', { cast: true }), [['a', 'b'], [1, 2]])],
    ['cheerio', (cheerio) => {
      const $ = cheerio.load('<ul><li class="x">one</li><li>two</li></ul>');
      assert.equal($('li.x').text(), 'one');
      assert.deepEqual($('li').map((i, el) => $(el).text()).get(), ['one', 'two']);
    }],
    ['crypto-js', (CryptoJS) => assert.equal(
      CryptoJS.HmacSHA256('The quick brown fox jumps over the lazy dog', 'key').toString(CryptoJS.enc.Hex),
      'f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8',
    )],
    ['chai', (chai) => {
      chai.expect({ a: [1, 2] }).to.deep.equal({ a: [1, 2] });
      assert.throws(() => chai.expect(1).to.equal(2), { name: 'AssertionError', message: 'expected 1 to equal 2' });
    }],
    ['ajv', (Ajv) => {
      const validate = new Ajv().compile({ type: 'object', properties: { n: { type: 'integer' } }, required: ['n'] });
      assert.equal(validate({ n: 3 }), true);
      assert.equal(validate({ n: 'x' }), false);
      assert.equal(validate.errors[0].instancePath, '/n');
    }],
    ['lodash', (_) => {
      assert.equal(_.get({ a: [{ b: 7 }] }, 'a[0].b'), 7);
      assert.equal(_.template('<%= who %>!')({ who: 'hi' }), 'hi!');
    }],
    ['handlebars', (Handlebars) => {
      assert.equal(Handlebars.compile('Hi {{name}}, {{#each n}}{{this}};{{/each}}')({ name: '<b>', n: [1, 2] }), 'Hi &lt;b&gt;, 1;2;');
      assert.equal(typeof Handlebars.print, 'function');
    }],
    ['tv4', (tv4) => {
      assert.equal(tv4.validate({ a: 1 }, { properties: { a: { type: 'string' } } }), false);
      assert.equal(tv4.error.dataPath, '/a');
    }],
    ['backbone', (Backbone) => {
      const model = new Backbone.Model({ a: 1 });
      const seen = [];
      model.on('change:a', (m, value) => seen.push(value));
      model.set({ a: 2 });
      assert.deepEqual(seen, [2]);
      assert.equal(Backbone.$, undefined);
    }],
  ];
  for (const [id, check] of cases) test(id, () => check(loaders[id]()));

  test("cheerio's fetching is refused with the stub's error", async () => {
    await assert.rejects(loaders.cheerio().fromURL('http://localhost:1/'), { name: 'Error', message: FETCH_REFUSAL });
  });
});

describe('the built-ins record', () => {
  test('"uuid" is callable and keeps the library members', () => {
    const uuid = builtIns.uuid();
    assert.match(uuid(), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.notEqual(uuid(), uuid());
    assert.equal(uuid.validate, loaders.uuid().validate);
    assert.equal(builtIns.uuid(), uuid);
  });

  test('"csv-parse/lib/sync" is callable with the older options and keeps the current parse', () => {
    const csv = builtIns['csv-parse/lib/sync']();
    assert.deepEqual(csv('a,b\n1,2\n3', { auto_parse: true }), [['a', 'b'], [1, 2]]);
    assert.equal(csv.parse, loaders['csv-parse/lib/sync']().parse);
    assert.equal(builtIns['csv-parse/lib/sync'](), csv);
  });

  test('the other ids are the bundle loaders', () => {
    for (const id of IDS) if (id !== 'uuid' && id !== 'csv-parse/lib/sync') assert.equal(builtIns[id], loaders[id], id);
  });
});

test('the convenience globals are the built-in libraries', () => {
  const target = {};
  const warnings = [];
  installConvenienceGlobals(target, (id) => builtIns[id](), (text) => warnings.push(text));
  assert.equal(target.CryptoJS, loaders['crypto-js']());
  assert.equal(target._, loaders.lodash());
  assert.deepEqual(target.xml2Json('<a>1</a>'), { a: '1' });
  assert.equal(target.xml2Json('not xml'), undefined);
  assert.deepEqual(warnings, ['xml2Json could not parse the XML.']);
});
