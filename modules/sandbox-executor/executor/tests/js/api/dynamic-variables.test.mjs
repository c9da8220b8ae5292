import { test } from 'node:test';
import assert from 'node:assert/strict';
import { base, en } from '@faker-js/faker';
import {
  DynamicVariableResolver,
  createDynamicVariable,
  givenText,
  toBool,
  toInt,
  validateArgs,
} from '../../../js/api/variables/dynamic-variables.js';
import { createDynamicVariableCatalogue, ingForm } from '../../../js/api/variables/dynamic-variable-catalogue.js';
import {
  createEnglishFaker,
  dynamicVariableResolver,
  reseedDynamicVariables,
} from '../../../js/guest/dynamic-variables.js';
import { PLACEHOLDER_IMAGE_ORIGIN } from '../../../js/guest/settings.js';

const CATEGORY_SIZES = [
  ['Common', 5], ['Person', 9], ['Internet', 14], ['Location', 10], ['Finance', 12], ['Text', 7], ['Color', 4],
  ['Data', 10], ['System', 10], ['Commerce', 7], ['Business', 9], ['Images', 15], ['Words', 11],
];
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ISO_TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const LANGUAGE_CODES = new Set(('aa ab af ak am an ar as av ay az ba be bg bh bi bm bn bo br bs ca ce ch co cr cs cu cv cy da ' +
  'de dv dz ee el en eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht hu hy hz ia id ie ig ii ik ' +
  'io is it iu ja jv ka kg ki kj kk kl km kn ko kr ks ku kv kw ky la lb lg li ln lo lt lu lv mg mh mi mk ml mn mr ms ' +
  'mt my na nb nd ne ng nl nn no nr nv ny oc oj om or os pa pi pl ps pt qu rm rn ro ru rw sa sc sd se sg si sk sl sm ' +
  'sn so sq sr ss st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ty ug uk ur uz ve vi vo wa wo xh yi yo za zh ' +
  'zu').split(' '));

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

const resolver = dynamicVariableResolver;
const names = () => Array.from(resolver.list(), (entry) => entry.name);
const draws = (count, fn) => Array.from({ length: count }, fn);
const wordsOf = (text) => (text === '' ? [] : text.split(' '));

test('the catalogue lists 123 variables in 13 categories, without generators, as fresh copies', () => {
  const list = Array.from(resolver.list());
  assert.equal(list.length, 123);
  assert.deepEqual([list[0].name, list[list.length - 1].name], ['$guid', '$randomLoremLines']);
  const sizes = [];
  for (const { category } of list) {
    if (sizes.length === 0 || sizes[sizes.length - 1][0] !== category) sizes.push([category, 0]);
    sizes[sizes.length - 1][1]++;
  }
  assert.deepEqual(sizes, CATEGORY_SIZES);
  assert.equal(new Set(names()).size, 123);
  for (const entry of list) {
    const keys = Object.keys(entry);
    assert.deepEqual(keys, entry.args ? ['name', 'label', 'description', 'example', 'category', 'args'] : ['name', 'label', 'description', 'example', 'category'], entry.name);
    assert.match(entry.name, /^\$[a-z][A-Za-z0-9]*$/);
    assert.match(entry.label, /^(GUID|Timestamp|ISO Timestamp|Random .+)$/, entry.name);
    for (const key of ['description', 'example']) assert.ok(typeof entry[key] === 'string' && entry[key] !== '', `${entry.name} ${key}`);
    assert.ok(resolver.canResolve(entry.name));
    for (const [order, arg] of Array.from(entry.args ?? []).entries()) {
      assert.equal(arg.order, order, entry.name);
      assert.equal(arg.optional, true);
      assert.ok(['number', 'boolean', 'string'].includes(arg.type));
      assert.ok(arg.defaultValue === undefined || typeof arg.defaultValue === 'string');
    }
  }
  const telling = Object.fromEntries(list.map((entry) => [entry.name, entry]));
  assert.deepEqual([telling.$guid.label, telling.$guid.description], ['GUID', 'UUID v4']);
  assert.equal(telling.$randomUUID.description, 'UUID v4 (alias for $guid)');
  assert.deepEqual([telling.$randomColor.label, telling.$randomColor.description],
    ['Random Color (Alias)', 'Random human-readable color name (alias for $randomColorName)']);
  assert.equal(telling.$randomBitcoin.label, 'Random Bitcoin Address (Alias)');
  assert.equal(telling.$randomInt.description, 'Random integer between min and max (inclusive)');
  assert.equal(telling.$randomPhoneNumber.description, 'Random phone number, ten digits as ###-###-#### unless a style is given');
  assert.equal(telling.$randomLocale.description, 'Random two-letter language code (ISO 639-1)');
  assert.equal(telling.$randomCatsImage.example.startsWith(`${PLACEHOLDER_IMAGE_ORIGIN}/`), true);
  assert.deepEqual(Array.from(telling.$randomInt.args, ({ name, type, defaultValue }) => [name, type, defaultValue]),
    [['min', 'number', '0'], ['max', 'number', '1000']]);

  // What one caller changes in its copy, the next one does not see.
  const first = resolver.list();
  first[0].name = '$changed';
  first[4].args[0].defaultValue = '999';
  first.length = 0;
  const again = resolver.list();
  assert.deepEqual([again.length, again[0].name, again[4].args[0].defaultValue], [123, '$guid', '0']);
  assert.notEqual(again[4].args, resolver.list()[4].args);
  assert.ok(resolver.resolve('$randomInt') <= 1000);
});

test('canResolve holds exact catalogue names only; resolve gives an unknown name back between braces', () => {
  const cases = [
    ['$guid', true], ['$randomLoremLines', true], ['guid', false], ['$GUID', false], [' $guid', false], ['$guid ', false],
    ['$nope', false], ['$', false], ['', false], [undefined, false], [null, false], [42, false], [{}, false],
  ];
  for (const [name, known] of cases) assert.equal(resolver.canResolve(name), known, String(name));
  for (const name of ['$nope', '$', 'plain', '$randomint']) assert.equal(resolver.resolve(name), `{{${name}}}`);
  assert.equal(resolver.resolve('$nope', 1, 2), '{{$nope}}');
});

// [variable, arguments, check of one value]; every case is drawn many times.
const RESOLVE_CASES = [
  ['$randomInt', [], (v) => Number.isInteger(v) && v >= 0 && v <= 1000],
  ['$randomInt', [10, 5], (v) => Number.isInteger(v) && v >= 5 && v <= 10],
  ['$randomInt', [1.9, 3.2], (v) => [1, 2, 3].includes(v)],
  ['$randomInt', ['7', ' 7 '], (v) => v === 7],
  ['$randomInt', ['seven', {}], (v) => v === 0],
  ['$randomInt', [null, undefined], (v) => v >= 0 && v <= 1000],
  ['$randomInt', [Infinity, -Infinity], (v) => v === 0],
  ['$randomInt', [Symbol('s'), 2], (v) => v >= 0 && v <= 2],
  ['$randomWords', [], (v) => wordsOf(v).length === 3],
  ['$randomWords', [5], (v) => wordsOf(v).length === 5],
  ['$randomWords', ['many'], (v) => v === ''],
  ['$randomWords', [2, 'extra', 'arguments'], (v) => wordsOf(v).length === 2],
  ['$randomBoolean', [], (v) => typeof v === 'boolean'],
  ['$randomBoolean', ['likely'], (v) => v === false],
  ['$randomBoolean', [1], (v) => v === true],
  ['$randomBoolean', ['1'], (v) => v === true],
  ['$randomCountryCode', [], (v) => /^[A-Z]{2}$/.test(v)],
  ['$randomCountryCode', ['alpha-3'], (v) => /^[A-Z]{3}$/.test(v)],
  ['$randomCountryCode', ['ALPHA-3'], (v) => /^[A-Z]{2}$/.test(v)],
  ['$randomPhoneNumber', [], (v) => /^\d{3}-\d{3}-\d{4}$/.test(v)],
  ['$randomPhoneNumber', ['mobile'], (v) => /^\d{3}-\d{3}-\d{4}$/.test(v)],
  ['$randomPhoneNumber', ['international'], (v) => /^\+1\d{10}$/.test(v)],
  ['$randomPhoneNumberExt', [], (v) => /^[^x]+ x[1-9]\d\d$/.test(v)],
  ['$timestamp', [], (v) => Number.isInteger(v) && Math.abs(v - Date.now() / 1000) < 60],
  ['$isoTimestamp', [], (v) => ISO_TIME.test(v) && Math.abs(Date.parse(v) - Date.now()) < 60000],
  ['$guid', [], (v) => UUID_V4.test(v)],
  ['$randomUUID', [], (v) => UUID_V4.test(v)],
  ['$randomLocale', [], (v) => LANGUAGE_CODES.has(v)],
  ['$randomCompanySuffix', [], (v) => ['Inc', 'LLC', 'Group', 'Corp', 'Ltd'].includes(v)],
  ['$randomCreditCardMask', [], (v) => /^\d{4}$/.test(v)],
  ['$randomAlphaNumeric', [], (v) => /^[A-Za-z0-9]$/.test(v)],
  ['$randomAlphaNumeric', [8, 'upper'], (v) => /^[A-Z0-9]{8}$/.test(v)],
  ['$randomAlphaNumeric', ['6', 'shouting'], (v) => /^[A-Za-z0-9]{6}$/.test(v)],
  ['$randomBankAccount', [], (v) => /^\d{8}$/.test(v)],
  ['$randomBankAccount', [12], (v) => /^\d{12}$/.test(v)],
  ['$randomPassword', [], (v) => v.length === 16],
  ['$randomPassword', [10, false, 'pw-'], (v) => v.length === 10 && v.startsWith('pw-')],
  ['$randomLatitude', [], (v) => typeof v === 'string' && Math.abs(Number(v)) <= 90 && /^-?\d+(\.\d{1,4})?$/.test(v)],
  ['$randomLatitude', [10, 20.9, 2], (v) => Number(v) >= 10 && Number(v) <= 20 && /^\d+(\.\d{1,2})?$/.test(v)],
  ['$randomLongitude', [], (v) => typeof v === 'string' && Math.abs(Number(v)) <= 180],
  ['$randomWeekday', [], (v) => /^(Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day$/.test(v)],
  ['$randomWeekday', [true], (v) => /^(Sun|Mon|Tue|Wed|Thu|Fri|Sat)$/.test(v)],
  ['$randomMonth', ['true'], (v) => /^[A-Z][a-z]{2}$/.test(v)],
  ['$randomMonth', ['TRUE'], (v) => MONTHS.includes(v)],
  ['$randomDateFuture', [], (v) => ISO_TIME.test(v) && Date.parse(v) > Date.now()],
  ['$randomDatePast', [2], (v) => ISO_TIME.test(v) && Date.parse(v) < Date.now() && Date.parse(v) > Date.now() - 3 * 366 * 864e5],
  ['$randomDateRecent', [], (v) => Date.parse(v) <= Date.now() && Date.parse(v) > Date.now() - 2 * 864e5],
  ['$randomUrl', ['http', true], (v) => /^http:\/\/[^/]+\/$/.test(v)],
  ['$randomUrl', ['ftp', false], (v) => /^https:\/\/[^/]+$/.test(v)],
  ['$randomMACAddress', [], (v) => /^([0-9a-f]{2}:){5}[0-9a-f]{2}$/.test(v)],
  ['$randomMACAddress', ['-'], (v) => /^([0-9a-f]{2}-){5}[0-9a-f]{2}$/.test(v)],
  ['$randomFirstName', ['female'], (v) => en.person.first_name.female.includes(v) || en.person.first_name.generic.includes(v)],
  ['$randomLastName', ['unknown'], (v) => typeof v === 'string' && v !== ''],
  ['$randomLoremWord', [5], (v) => v.length === 5],
  ['$randomLoremSentence', [4], (v) => wordsOf(v).length === 4 && v.endsWith('.')],
  ['$randomLoremParagraph', [2], (v) => v.split('. ').length === 2],
  ['$randomPrice', [5, 5, 0], (v) => v === '5'],
  ['$randomPrice', [1, 10, 2, '$'], (v) => /^\$\d+\.\d\d$/.test(v)],
  ['$randomFileExt', ['image/png'], (v) => v === 'png'],
  ['$randomBankAccountIban', [true, 'DE'], (v) => /^DE\d\d( \d{4}){4} \d\d$/.test(v)],
  ['$randomBankAccountBic', [true], (v) => /^[A-Z0-9]{11}$/.test(v)],
  ['$randomEmail', ['Jane', 'Doe', 'example.com'], (v) => /^Jane.*Doe.*@example\.com$/.test(v)],
  ['$randomExampleEmail', [], (v) => /@example\.(com|net|org)$/.test(v)],
  ['$randomHexColor', [], (v) => /^#[0-9a-f]{6}$/.test(v)],
  ['$randomRgbColor', [], (v) => /^rgb\(\d+, \d+, \d+\)$/.test(v)],
  ['$randomIngverb', [], (v) => v.endsWith('ing')],
  ['$randomStreetAddress', [true], (v) => /\d/.test(v) && / (Apt\.|Suite) /.test(v)],
];

test('resolve coerces arguments and draws values as the catalogue says', () => {
  reseedDynamicVariables();
  for (const [name, args, check] of RESOLVE_CASES) {
    for (let i = 0; i < 40; i++) {
      const value = resolver.resolve(name, ...args);
      assert.ok(check(value), `${name}(${args.map(String).join(', ')}) gave ${JSON.stringify(value)}`);
    }
  }
});

test('the image variables point at the placeholder service with a size and their category word', () => {
  const words = ['abstract', 'animals', 'business', 'cats', 'city', 'food', 'nightlife', 'fashion', 'people', 'nature', 'sports', 'transport'];
  const imageNames = names().filter((name) => /^\$random[A-Z][a-z]+Image$/.test(name) && name !== '$randomAvatarImage');
  assert.deepEqual(imageNames, words.map((word) => `$random${word[0].toUpperCase()}${word.slice(1)}Image`));
  const origin = PLACEHOLDER_IMAGE_ORIGIN.replace(/[.]/g, '\\.');
  for (const [i, name] of imageNames.entries()) {
    for (let n = 0; n < 20; n++) {
      const url = resolver.resolve(name);
      const match = new RegExp(`^${origin}/(\\d+)/(\\d+)/${words[i]}\\?lock=(\\d+)$`).exec(url);
      assert.ok(match, url);
      const [width, height, lock] = match.slice(1).map(Number);
      assert.ok(width >= 1 && width <= 3999 && height >= 1 && height <= 3999 && Number.isSafeInteger(lock), url);
    }
  }
  assert.match(resolver.resolve('$randomImageDataUri'), /^data:image\/svg\+xml;(charset=UTF-8,|base64,)/);
});

test('every variable generates its kind of value, with no arguments and with defaults given as null', () => {
  const kinds = { $timestamp: 'number', $randomInt: 'number', $randomBoolean: 'boolean' };
  for (const entry of Array.from(resolver.list())) {
    const nulls = Array.from(entry.args ?? [], () => null);
    for (let i = 0; i < 30; i++) {
      for (const value of [resolver.resolve(entry.name), resolver.resolve(entry.name, ...nulls)]) {
        assert.equal(typeof value, kinds[entry.name] ?? 'string', entry.name);
        if (typeof value === 'string' && entry.name !== '$randomWords') assert.notEqual(value, '', entry.name);
      }
    }
  }
});

test('failures of the generator reach the caller as errors of the realm that name the variable', () => {
  const cases = [
    ['$randomFileExt', ['no/such-type'], 'zv.$randomFileExt: no file extension is known for the MIME type "no/such-type"'],
    ['$randomFileExt', ['constructor'], 'zv.$randomFileExt: no file extension is known for the MIME type "constructor"'],
    ['$randomFileExt', ['__proto__'], 'zv.$randomFileExt: no file extension is known for the MIME type "__proto__"'],
    ['$randomBankAccountIban', [false, 'ZZ'], 'zv.$randomBankAccountIban: Country code ZZ not supported.'],
    ['$randomDateFuture', ['soon'], 'zv.$randomDateFuture: Years must be greater than 0.'],
  ];
  for (const [name, args, message] of cases) {
    assert.throws(() => resolver.resolve(name, ...args), (error) => {
      assert.equal(Object.getPrototypeOf(error), Error.prototype);
      assert.equal(error.message, message);
      return true;
    }, name);
  }
});

test('a MIME type is looked up among the generator\'s own only', () => {
  let reads = 0;
  Object.defineProperty(Object.prototype, 'image/x-planted', {
    get() { reads++; return { extensions: ['planted'] }; }, configurable: true,
  });
  try {
    assert.throws(() => resolver.resolve('$randomFileExt', 'image/x-planted'), /no file extension is known/);
  } finally {
    delete Object.prototype['image/x-planted'];
  }
  assert.equal(reads, 0);
});

test('validateArgs: defaults for missing values, coercion for given ones, extra ones dropped', () => {
  const records = createDynamicVariable({
    name: '$t',
    generate: () => {},
    args: [
      { name: 'b', type: 'boolean', defaultValue: 'true', order: 1 },
      { name: 'n', type: 'number', defaultValue: '3', order: 0 },
      { name: 's', type: 'string', order: 2 },
      { name: 'required', type: 'number', optional: false, order: 3 },
      { name: 'flag', type: 'boolean', optional: false, order: 4 },
      { name: 'label', type: 'string', optional: false, order: 5 },
    ],
  }).args;
  assert.deepEqual(Array.from(records, (r) => r.name), ['n', 'b', 's', 'required', 'flag', 'label']);
  const cases = [
    [[], [3, true, undefined, 0, false, '']],
    [[null, undefined, null], [3, true, undefined, 0, false, '']],
    [['4.5', 'true', 7, '12', 'true', 0], [4.5, true, '7', 12, true, '0']],
    [['x', 'TRUE', false, NaN, 1, {}], [0, false, 'false', 0, false, '[object Object]']],
    [[Symbol('s'), true, Symbol('t'), Infinity, true, null], [0, true, 'Symbol(t)', 0, true, '']],
    [[1, false, 's', 2, true, 'l', 'dropped', 'too'], [1, false, 's', 2, true, 'l']],
  ];
  for (const [given, expected] of cases) assert.deepEqual(Array.from(validateArgs(records, given)), expected, JSON.stringify(given.map(String)));
});

test('the generators\' conversions: toInt, toBool and the text of an argument', () => {
  const ints = [[3.9, 3], [-1.5, -2], ['42.7', 42], ['', 0], ['4e2', 400], ['abc', 9], [NaN, 9], [Infinity, 9], [null, 9],
    [undefined, 9], [true, 9], [[5], 9]];
  for (const [value, expected] of ints) assert.equal(toInt(value, 9), expected, String(value));
  for (const [value, expected] of [[true, true], ['true', true], ['True', false], [1, false], ['yes', false], [false, false]]) {
    assert.equal(toBool(value), expected, String(value));
  }
  const texts = [[null, undefined], [undefined, undefined], ['', undefined], ['a b', 'a b'], [0, '0'], [false, 'false'],
    [{ a: 1 }, '{"a":1}'], [[1, 'x'], '[1,"x"]'], [() => {}, undefined], [10n, undefined]];
  for (const [value, expected] of texts) assert.equal(givenText(value), expected, String(value));
});

test('the "-ing" form of a verb', () => {
  const cases = [
    ['die', 'dying'], ['lie', 'lying'], ['make', 'making'], ['navigate', 'navigating'], ['see', 'seeing'], ['toe', 'toeing'],
    ['dye', 'dyeing'], ['stop', 'stopping'], ['plan', 'planning'], ['sit', 'sitting'], ['trek', 'trekking'],
    ['know', 'knowing'], ['fax', 'faxing'], ['sway', 'swaying'], ['row', 'rowing'], ['visit', 'visiting'], ['jump', 'jumping'],
    ['read', 'reading'], ['go', 'going'], ['up', 'uping'], ['e', 'ing'], ['', 'ing'],
  ];
  for (const [verb, form] of cases) assert.equal(ingForm(verb), form, verb);
  for (const verb of en.word.verb) assert.match(ingForm(verb), /^[a-z-]+ing$/, verb);
});

test('reseeding draws new values; one seed gives one sequence, the aliases draw like their variables', () => {
  reseedDynamicVariables();
  const first = draws(3, () => resolver.resolve('$guid'));
  reseedDynamicVariables();
  const second = draws(3, () => resolver.resolve('$guid'));
  assert.notDeepEqual(first, second);

  const twins = [createEnglishFaker(en, base), createEnglishFaker(en, base)].map((faker) => {
    faker.seed(7);
    return new DynamicVariableResolver(createDynamicVariableCatalogue(faker, 'https://images.test'));
  });
  for (const [name, alias] of [['$guid', '$randomUUID'], ['$randomColorName', '$randomColor'], ['$randomBitcoinAddress', '$randomBitcoin']]) {
    assert.deepEqual(draws(5, () => twins[0].resolve(name)), draws(5, () => twins[1].resolve(alias)), alias);
  }
});

test('the generator\'s word lists are frozen and hold only the categories the catalogue draws on', () => {
  const faker = createEnglishFaker(en, base);
  const definitions = faker.rawDefinitions;
  assert.deepEqual(Object.keys(definitions).sort(), ['color', 'commerce', 'company', 'database', 'date', 'finance', 'hacker',
    'internet', 'location', 'lorem', 'metadata', 'person', 'phone_number', 'system', 'word']);
  for (const list of [definitions.word.verb, definitions.person.first_name.female, definitions.finance.credit_card.visa, definitions.system.mime_type]) {
    assert.ok(Object.isFrozen(list));
  }
  assert.throws(() => { definitions.word.verb.length = 0; }, TypeError);
});

test('every list the generator reads holds the locale\'s own values, frozen at every depth, however it is kept', () => {
  const definitions = createEnglishFaker(en, base).rawDefinitions;
  const mutable = [];
  const walk = (value, path) => {
    if (value === null || typeof value !== 'object') return;
    if (!Object.isFrozen(value)) mutable.push(path);
    for (const key of Object.keys(value)) walk(value[key], `${path}.${key}`);
  };
  for (const category of Object.keys(definitions)) {
    for (const key of Object.keys(definitions[category])) {
      const own = en[category]?.[key] ?? base[category][key];
      assert.deepEqual(definitions[category][key], own, `${category}.${key}`);
      walk(definitions[category][key], `${category}.${key}`);
    }
  }
  assert.deepEqual(mutable, []);
});
