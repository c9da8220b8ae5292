import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  INCONSISTENT_RECORD,
  builtInsOf,
  callableCsvParse,
  callableUuid,
  functionOf,
  translateCsvOptions,
  withMembersOf,
} from '../../../js/libraries/compat.js';

const csvSync = createRequire(import.meta.url)('csv-parse/sync');
const csv = callableCsvParse(csvSync);

function thrown(fn) {
  try {
    fn();
  } catch (error) {
    return error;
  }
  assert.fail('expected a throw');
}

describe('library members', () => {
  test('functionOf calls the member with the library as this, or refuses a library without it', () => {
    const library = { base: 10, add(n) { return this.base + n; } };
    assert.equal(functionOf(library, 'add')(5), 15);
    const fn = Object.assign(function () {}, { add: (n) => n + 1 });
    assert.equal(functionOf(fn, 'add')(1), 2);
    for (const bad of [undefined, null, 'text', 5, {}, { add: 1 }]) {
      assert.throws(() => functionOf(bad, 'add'), { name: 'TypeError', message: 'The bundled library has no add' });
    }
  });

  test('withMembersOf copies own enumerable members the target lacks, as plain data', () => {
    const library = Object.create({ inherited: 1 });
    Object.assign(library, { a: 1, name: 'lib', __proto__x: 2 });
    Object.defineProperty(library, 'hidden', { value: 3, enumerable: false });
    Object.defineProperty(library, 'computed', { get: () => 4, enumerable: true });
    const target = function own() {};
    target.a = 'kept';
    withMembersOf(target, library);
    assert.equal(target.a, 'kept');
    assert.equal(target.name, 'own');
    assert.equal(target.__proto__x, 2);
    assert.deepEqual(Object.getOwnPropertyDescriptor(target, 'computed'), { value: 4, writable: true, enumerable: true, configurable: true });
    assert.equal(Object.hasOwn(target, 'hidden'), false);
    assert.equal(Object.hasOwn(target, 'inherited'), false);
    assert.equal(withMembersOf(target, null), target);
  });
});

describe('callable uuid', () => {
  test('calling it calls v4 with its arguments; the module members stay', () => {
    const calls = [];
    const module = { v4: (...args) => (calls.push(args), 'id'), validate: () => true, length: 99 };
    const uuid = callableUuid(module);
    assert.equal(uuid('a', 'b'), 'id');
    assert.deepEqual(calls, [['a', 'b']]);
    assert.equal(uuid.v4, module.v4);
    assert.equal(uuid.validate, module.validate);
    assert.equal(uuid.length, 0);
  });

  test('a module without v4 is refused', () => {
    assert.throws(() => callableUuid({}), { name: 'TypeError', message: 'The bundled library has no v4' });
  });
});

describe('callable csv-parse', () => {
  test('a module without parse is refused; .parse stays the current parse', () => {
    assert.throws(() => callableCsvParse({ v4() {} }), { name: 'TypeError', message: 'The bundled library has no parse' });
    assert.equal(csv.parse, csvSync.parse);
    assert.equal(csv.CsvError, csvSync.CsvError);
  });

  test('option translation', () => {
    const cases = [
      ['none', undefined, {}],
      ['not an object', 'x', {}],
      ['current names pass', { delimiter: ';', cast: true }, { delimiter: ';', cast: true }],
      ['older names move', { auto_parse: true, auto_parse_date: true, rowDelimiter: '|', relax: true },
        { cast: true, cast_date: true, record_delimiter: '|', relax_quotes: true }],
      ['an explicit current name wins', { auto_parse: true, cast: false }, { cast: false }],
      ['in either spelling', { relax: true, relaxQuotes: false }, { relaxQuotes: false }],
    ];
    for (const [name, options, expected] of cases) assert.deepEqual(translateCsvOptions(options), expected, name);
  });

  test('parsing like the older parser', () => {
    const cases = [
      ['complete records', 'a,b\n1,2', undefined, [['a', 'b'], ['1', '2']]],
      ['a short last line is dropped', 'a,b\n1,2\n3', undefined, [['a', 'b'], ['1', '2']]],
      ['a long last line is dropped', 'a,b\n1,2\n3,4,5', undefined, [['a', 'b'], ['1', '2']]],
      ['auto_parse casts', 'a,b\n1,2', { auto_parse: true }, [['a', 'b'], [1, 2]]],
      ['auto_parse with cast false keeps text', 'a,b\n1,2', { auto_parse: true, cast: false }, [['a', 'b'], ['1', '2']]],
      ['rowDelimiter', 'a,b|1,2', { rowDelimiter: '|' }, [['a', 'b'], ['1', '2']]],
      ['columns', 'a,b\n1,2', { columns: true }, [{ a: '1', b: '2' }]],
      ['the script keeps skip_records_with_error', 'a,b\n3\n4,5', { skip_records_with_error: true }, [['a', 'b'], ['4', '5']]],
      ['in either spelling', 'a,b\n3\n4,5', { skipRecordsWithError: true }, [['a', 'b'], ['4', '5']]],
    ];
    for (const [name, input, options, expected] of cases) assert.deepEqual(csv(input, options), expected, name);
  });

  test('a bad record before the end still fails with its own error', () => {
    const cases = [
      ['a short line followed by a good one', 'a,b\n3\n4,5', INCONSISTENT_RECORD],
      ['two short lines', 'a,b\n1\n2', INCONSISTENT_RECORD],
      ['an unclosed quote', 'a,b\n"1,2', 'CSV_QUOTE_NOT_CLOSED'],
      ['a short last line against the columns', 'a,b\n1,2\n3', 'CSV_RECORD_INCONSISTENT_COLUMNS', { columns: true }],
    ];
    for (const [name, input, code, options] of cases) assert.equal(thrown(() => csv(input, options)).code, code, name);
  });

  test("the script's on_record still shapes the records, in either spelling", () => {
    for (const key of ['on_record', 'onRecord']) {
      const seen = [];
      const records = csv('a,b\n1,2\n3', { [key]: (record, context) => (seen.push(context.lines), record.join('-')) });
      assert.deepEqual(records, ['a-b', '1-2'], key);
      assert.deepEqual(seen, [1, 2], key);
    }
  });
});

describe('the built-ins record', () => {
  const loaders = () => {
    const counts = { uuid: 0, csv: 0 };
    const record = {
      uuid: () => (counts.uuid++, { v4: () => 'id' }),
      'csv-parse/lib/sync': () => (counts.csv++, csvSync),
      lodash: () => 'lodash',
    };
    return { counts, record };
  };

  test('makes each callable form once and keeps the other loaders', () => {
    const { counts, record } = loaders();
    const builtIns = builtInsOf(record);
    assert.equal(Object.getPrototypeOf(builtIns), null);
    assert.deepEqual(Object.keys(builtIns), ['uuid', 'csv-parse/lib/sync', 'lodash']);
    assert.equal(builtIns.lodash, record.lodash);
    assert.equal(builtIns.uuid(), builtIns.uuid());
    assert.equal(builtIns['csv-parse/lib/sync'](), builtIns['csv-parse/lib/sync']());
    assert.deepEqual(counts, { uuid: 1, csv: 1 });
  });

  test('a failed callable form is not kept: the next load tries again', () => {
    let module = {};
    const builtIns = builtInsOf({ uuid: () => module, 'csv-parse/lib/sync': () => csvSync });
    assert.throws(() => builtIns.uuid(), { message: 'The bundled library has no v4' });
    module = { v4: () => 'id' };
    assert.equal(builtIns.uuid()(), 'id');
  });
});
