// The catalogue of dynamic variables, in the order of `list` (and so of the
// `zv` functions): 123 definitions in 13 categories over a fake-data
// generator.
//
//   createDynamicVariableCatalogue(faker, imageOrigin) → frozen list of
//     definitions; `imageOrigin` is the scheme and host of the image
//     placeholder service.
//   ingForm(verb) → the verb's "-ing" form.
//
// Option objects handed to the generator have no prototype, so none of its
// option reads reaches a name a script planted on Object.prototype.

import {
  DateCtor,
  DateNow,
  DatePrototypeToISOString,
  ErrorCtor,
  MathFloor,
  MathMax,
  MathMin,
  NumberIsFinite,
  ObjectFreeze,
  ObjectHasOwn,
  StringPrototypeEndsWith,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  arrayPush,
  nullProtoArray,
  splitText,
} from '#primordials';
import { createDynamicVariable, givenText, toBool, toInt } from './dynamic-variables.js';

// The two-letter language codes of ISO 639-1.
const LANGUAGE_CODES = /* @__PURE__ */ ObjectFreeze(splitText(
  'aa ab af ak am an ar as av ay az ba be bg bh bi bm bn bo br bs ca ce ch co cr cs cu cv cy da de dv dz ee el en ' +
  'eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht hu hy hz ia id ie ig ii ik io is it iu ja ' +
  'jv ka kg ki kj kk kl km kn ko kr ks ku kv kw ky la lb lg li ln lo lt lu lv mg mh mi mk ml mn mr ms mt my na nb ' +
  'nd ne ng nl nn no nr nv ny oc oj om or os pa pi pl ps pt qu rm rn ro ru rw sa sc sd se sg si sk sl sm sn so sq ' +
  'sr ss st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ty ug uk ur uz ve vi vo wa wo xh yi yo za zh zu', ' '));

const COMPANY_SUFFIXES = /* @__PURE__ */ ObjectFreeze(['Inc', 'LLC', 'Group', 'Corp', 'Ltd']);

const IMAGE_CATEGORIES = /* @__PURE__ */ ObjectFreeze([
  ['$randomAbstractImage', 'Abstract', 'abstract'],
  ['$randomAnimalsImage', 'Animals', 'animals'],
  ['$randomBusinessImage', 'Business', 'business'],
  ['$randomCatsImage', 'Cats', 'cats'],
  ['$randomCityImage', 'City', 'city'],
  ['$randomFoodImage', 'Food', 'food'],
  ['$randomNightlifeImage', 'Nightlife', 'nightlife'],
  ['$randomFashionImage', 'Fashion', 'fashion'],
  ['$randomPeopleImage', 'People', 'people'],
  ['$randomNatureImage', 'Nature', 'nature'],
  ['$randomSportsImage', 'Sports', 'sports'],
  ['$randomTransportImage', 'Transport', 'transport'],
]);

// One character, or the empty text outside the word: an index out of range
// would be looked up on the prototypes.
const charAt = (text, i) => StringPrototypeSlice(text, i, i >= 0 ? i + 1 : 0);
const isVowel = (c) => c !== '' && StringPrototypeIndexOf('aeiou', c) >= 0;
const isConsonant = (c) => c >= 'a' && c <= 'z' && !isVowel(c);

/**
 * The "-ing" form of a verb: "ie" becomes "ying"; a silent final "e" is
 * dropped ("ee", "oe" and "ye" keep theirs: seeing, toeing, dyeing); a verb
 * of three or four letters ending consonant, vowel, consonant doubles its
 * last letter, except w, x and y, which English never doubles.
 */
export function ingForm(verb) {
  const n = verb.length;
  if (StringPrototypeEndsWith(verb, 'ie')) return `${StringPrototypeSlice(verb, 0, n - 2)}ying`;
  if (StringPrototypeEndsWith(verb, 'e')) {
    const before = charAt(verb, n - 2);
    return before === 'e' || before === 'o' || before === 'y' ? `${verb}ing` : `${StringPrototypeSlice(verb, 0, n - 1)}ing`;
  }
  const last = charAt(verb, n - 1);
  if (n >= 3 && n <= 4 && isConsonant(charAt(verb, n - 3)) && isVowel(charAt(verb, n - 2)) && isConsonant(last) &&
      last !== 'w' && last !== 'x' && last !== 'y') {
    return `${verb}${last}ing`;
  }
  return `${verb}ing`;
}

const SEX_CHOICES = ['male', 'female'];
const PHONE_STYLES = ['human', 'national', 'international'];
const CASINGS = ['upper', 'lower', 'mixed'];
const oneOf = (choices, value) => {
  for (let i = 0; i < choices.length; i++) if (choices[i] === value) return value;
  return undefined;
};

const isoText = (date) => DatePrototypeToISOString(date);

// Some of the generator's phone formats carry an extension of their own; a
// number gets one extension only.
const withoutExtension = (phone) => {
  const at = StringPrototypeIndexOf(phone, ' x');
  return at < 0 ? phone : StringPrototypeSlice(phone, 0, at);
};

// Argument records, in order.
const number = (name, defaultValue, description, example) => ({ __proto__: null, name, type: 'number', defaultValue, description, example });
const boolean = (name, defaultValue, description, example) => ({ __proto__: null, name, type: 'boolean', defaultValue, description, example });
const text = (name, defaultValue, description, example) => ({ __proto__: null, name, type: 'string', defaultValue, description, example });

const FIRST_NAME = text('firstName', undefined, 'First name to build it from', 'Jane');
const LAST_NAME = text('lastName', undefined, 'Last name to build it from', 'Doe');
const SEX = text('sex', undefined, 'Sex of the name: "male" or "female"; either when not given', 'female');
const ABBREVIATED = boolean('abbreviated', 'false', 'Whether to give the short form', 'true');

export function createDynamicVariableCatalogue(faker, imageOrigin) {
  const catalogue = nullProtoArray();
  let category;
  const add = (name, label, description, example, generate, args) => {
    arrayPush(catalogue, createDynamicVariable({ __proto__: null, name, label, description, example, category, generate, args }));
  };
  const fakerOptions = (entries) => ({ __proto__: null, ...entries });
  const withSex = (generate) => (sex) => generate(oneOf(SEX_CHOICES, sex));
  const digits = (length) => faker.string.numeric(length);
  const imageExample = (word) => `${imageOrigin}/640/480/${word}?lock=4818129`;
  const placeholderImage = (word) => () => {
    const width = faker.number.int(fakerOptions({ min: 1, max: 3999 }));
    const height = faker.number.int(fakerOptions({ min: 1, max: 3999 }));
    return `${imageOrigin}/${width}/${height}/${word}?lock=${faker.number.int()}`;
  };
  const mimeTypes = faker.rawDefinitions.system.mime_type;
  const countOrDefault = (generate) => (count) => {
    const n = toInt(count, 0);
    return n !== 0 ? generate(n) : generate();
  };

  category = 'Common';
  add('$guid', 'GUID', 'UUID v4', '3f2504e0-4f89-41d3-9a0c-0305e82c3301', () => faker.string.uuid());
  add('$randomUUID', 'Random UUID', 'UUID v4 (alias for $guid)', '6b29fc40-ca47-4d2b-9b0f-7d3c2a1e5f88', () => faker.string.uuid());
  add('$timestamp', 'Timestamp', 'Current Unix time in whole seconds', '1718035200', () => MathFloor(DateNow() / 1000));
  add('$isoTimestamp', 'ISO Timestamp', 'Current time as ISO 8601 text in UTC', '2024-06-10T16:00:00.000Z',
    () => isoText(new DateCtor(DateNow())));
  add('$randomInt', 'Random Integer', 'Random integer between min and max (inclusive)', '42', (min, max) => {
    const a = toInt(min, 0);
    const b = toInt(max, 1000);
    return faker.number.int(fakerOptions({ min: MathMin(a, b), max: MathMax(a, b) }));
  }, [number('min', '0', 'Smallest value', '1'), number('max', '1000', 'Largest value', '100')]);

  category = 'Person';
  add('$randomFirstName', 'Random First Name', 'Random first name', 'Ethan', withSex((sex) => faker.person.firstName(sex)), [SEX]);
  add('$randomLastName', 'Random Last Name', 'Random last name', 'Schmidt', withSex((sex) => faker.person.lastName(sex)), [SEX]);
  add('$randomFullName', 'Random Full Name', 'Random first and last name', 'Ethan Schmidt',
    withSex((sex) => faker.person.fullName(fakerOptions({ sex }))), [SEX]);
  add('$randomNamePrefix', 'Random Name Prefix', 'Random name prefix', 'Dr.', () => faker.person.prefix());
  add('$randomNameSuffix', 'Random Name Suffix', 'Random name suffix', 'Jr.', () => faker.person.suffix());
  add('$randomJobTitle', 'Random Job Title', 'Random job title', 'Dynamic Marketing Coordinator', () => faker.person.jobTitle());
  add('$randomJobArea', 'Random Job Area', 'Random job area', 'Marketing', () => faker.person.jobArea());
  add('$randomJobDescriptor', 'Random Job Descriptor', 'Random job descriptor', 'Dynamic', () => faker.person.jobDescriptor());
  add('$randomJobType', 'Random Job Type', 'Random job type', 'Coordinator', () => faker.person.jobType());

  category = 'Internet';
  add('$randomEmail', 'Random Email', 'Random e-mail address', 'jane.doe@example.com',
    (firstName, lastName, provider, allowSpecialCharacters) => faker.internet.email(fakerOptions({
      firstName: givenText(firstName),
      lastName: givenText(lastName),
      provider: givenText(provider),
      allowSpecialCharacters: toBool(allowSpecialCharacters),
    })),
    [FIRST_NAME, LAST_NAME, text('provider', undefined, 'Mail domain to use', 'example.com'),
      boolean('allowSpecialCharacters', 'false', 'Whether the local part may hold special characters', 'true')]);
  add('$randomUserName', 'Random User Name', 'Random user name', 'Jane.Doe42',
    (firstName, lastName) => faker.internet.username(fakerOptions({ firstName: givenText(firstName), lastName: givenText(lastName) })),
    [FIRST_NAME, LAST_NAME]);
  add('$randomUrl', 'Random URL', 'Random URL', 'https://example.com/',
    (protocol, appendSlash) => faker.internet.url(fakerOptions({
      protocol: protocol === 'http' || protocol === 'https' ? protocol : undefined,
      appendSlash: toBool(appendSlash),
    })),
    [text('protocol', 'https', 'Protocol: "http" or "https"', 'http'), boolean('appendSlash', 'false', 'Whether the URL ends with "/"', 'true')]);
  add('$randomIP', 'Random IP Address', 'Random IPv4 address', '192.168.12.34', () => faker.internet.ipv4());
  add('$randomIPV6', 'Random IPv6 Address', 'Random IPv6 address', '2001:db8:85a3:0:0:8a2e:370:7334', () => faker.internet.ipv6());
  add('$randomMACAddress', 'Random MAC Address', 'Random MAC address', '3c:22:fb:a0:17:5e', (separator) => {
    const given = givenText(separator);
    return given === undefined ? faker.internet.mac() : faker.internet.mac(fakerOptions({ separator: given }));
  }, [text('separator', ':', 'Separator between the bytes', '-')]);
  add('$randomPassword', 'Random Password', 'Random password', 'aB3#kL9$mQ',
    (length, memorable, prefix) => faker.internet.password(fakerOptions({
      length: toInt(length, 16),
      memorable: toBool(memorable),
      prefix: givenText(prefix),
    })),
    [number('length', '16', 'Number of characters', '10'), boolean('memorable', 'false', 'Whether it is easy to remember', 'true'),
      text('prefix', undefined, 'Text it starts with', 'pw-')]);
  add('$randomUserAgent', 'Random User Agent', 'Random browser user agent',
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36',
    () => faker.internet.userAgent());
  add('$randomDomainName', 'Random Domain Name', 'Random domain name', 'example.com', () => faker.internet.domainName());
  add('$randomDomainSuffix', 'Random Domain Suffix', 'Random top-level domain', 'com', () => faker.internet.domainSuffix());
  add('$randomDomainWord', 'Random Domain Word', 'Random word of a domain name', 'example', () => faker.internet.domainWord());
  add('$randomLocale', 'Random Locale', 'Random two-letter language code (ISO 639-1)', 'fr',
    () => faker.helpers.arrayElement(LANGUAGE_CODES));
  add('$randomProtocol', 'Random Protocol', 'Random web protocol', 'https', () => faker.internet.protocol());
  add('$randomExampleEmail', 'Random Example Email', 'Random e-mail address at an example domain', 'jane.doe@example.org',
    (firstName, lastName) => faker.internet.exampleEmail(fakerOptions({ firstName: givenText(firstName), lastName: givenText(lastName) })),
    [FIRST_NAME, LAST_NAME]);

  category = 'Location';
  add('$randomCity', 'Random City', 'Random city name', 'Springfield', () => faker.location.city());
  add('$randomStreetName', 'Random Street Name', 'Random street name', 'Maple Avenue', () => faker.location.street());
  add('$randomStreetAddress', 'Random Street Address', 'Random street address', '742 Evergreen Terrace',
    (useFullAddress) => faker.location.streetAddress(fakerOptions({ useFullAddress: toBool(useFullAddress) })),
    [boolean('useFullAddress', 'false', 'Whether to add a secondary address such as an apartment', 'true')]);
  add('$randomCountry', 'Random Country', 'Random country name', 'Canada', () => faker.location.country());
  add('$randomCountryCode', 'Random Country Code', 'Random ISO 3166-1 country code', 'CA',
    (variant) => faker.location.countryCode(variant === 'alpha-3' ? 'alpha-3' : 'alpha-2'),
    [text('variant', 'alpha-2', 'Code form: "alpha-2" or "alpha-3"', 'alpha-3')]);
  add('$randomLatitude', 'Random Latitude', 'Random latitude in degrees', '48.8566',
    (min, max, precision) => `${faker.location.latitude(fakerOptions({ min: toInt(min, -90), max: toInt(max, 90), precision: toInt(precision, 4) }))}`,
    [number('min', '-90', 'Southern bound', '-45'), number('max', '90', 'Northern bound', '45'), number('precision', '4', 'Decimal places', '2')]);
  add('$randomLongitude', 'Random Longitude', 'Random longitude in degrees', '2.3522',
    (min, max, precision) => `${faker.location.longitude(fakerOptions({ min: toInt(min, -180), max: toInt(max, 180), precision: toInt(precision, 4) }))}`,
    [number('min', '-180', 'Western bound', '-90'), number('max', '180', 'Eastern bound', '90'), number('precision', '4', 'Decimal places', '2')]);
  add('$randomZipCode', 'Random Zip Code', 'Random postal code', '90210', () => faker.location.zipCode());
  add('$randomPhoneNumber', 'Random Phone Number', 'Random phone number, ten digits as ###-###-#### unless a style is given', '555-123-4567',
    (style) => {
      const chosen = oneOf(PHONE_STYLES, style);
      return chosen !== undefined ? faker.phone.number(fakerOptions({ style: chosen })) : `${digits(3)}-${digits(3)}-${digits(4)}`;
    },
    [text('style', undefined, 'Format: "human", "national" or "international"', 'international')]);
  add('$randomPhoneNumberExt', 'Random Phone Number with Extension', 'Random phone number with an extension', '555-123-4567 x123',
    () => `${withoutExtension(faker.phone.number())} x${faker.number.int(fakerOptions({ min: 100, max: 999 }))}`);

  category = 'Finance';
  add('$randomBankAccount', 'Random Bank Account', 'Random bank account number', '09454373',
    (length) => faker.finance.accountNumber(toInt(length, 8)), [number('length', '8', 'Number of digits', '10')]);
  add('$randomBankAccountName', 'Random Bank Account Name', 'Random bank account name', 'Savings Account', () => faker.finance.accountName());
  add('$randomCreditCardNumber', 'Random Credit Card Number', 'Random credit card number', '4532-0151-1283-0366',
    () => faker.finance.creditCardNumber());
  add('$randomBankAccountIban', 'Random IBAN', 'Random international bank account number', 'DE89370400440532013000',
    (formatted, countryCode) => faker.finance.iban(fakerOptions({ formatted: toBool(formatted), countryCode: givenText(countryCode) })),
    [boolean('formatted', 'false', 'Whether groups of four are separated by spaces', 'true'),
      text('countryCode', undefined, 'Two-letter country code of the bank', 'DE')]);
  add('$randomBankAccountBic', 'Random BIC', 'Random bank identifier code', 'DEUTDEFF',
    (includeBranchCode) => faker.finance.bic(fakerOptions({ includeBranchCode: toBool(includeBranchCode) })),
    [boolean('includeBranchCode', 'false', 'Whether to add a branch code', 'true')]);
  add('$randomTransactionType', 'Random Transaction Type', 'Random transaction type', 'deposit', () => faker.finance.transactionType());
  add('$randomCurrencyCode', 'Random Currency Code', 'Random ISO 4217 currency code', 'EUR', () => faker.finance.currencyCode());
  add('$randomCurrencyName', 'Random Currency Name', 'Random currency name', 'Euro', () => faker.finance.currencyName());
  add('$randomCurrencySymbol', 'Random Currency Symbol', 'Random currency symbol', '$', () => faker.finance.currencySymbol());
  add('$randomBitcoinAddress', 'Random Bitcoin Address', 'Random Bitcoin address', '1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa',
    () => faker.finance.bitcoinAddress());
  add('$randomBitcoin', 'Random Bitcoin Address (Alias)', 'Random Bitcoin address (alias for $randomBitcoinAddress)',
    '1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa', () => faker.finance.bitcoinAddress());
  add('$randomCreditCardMask', 'Random Credit Card Mask', 'Last four digits of a random credit card number', '0366',
    () => StringPrototypeSlice(faker.finance.creditCardNumber(), -4));

  category = 'Text';
  add('$randomAlphaNumeric', 'Random Alphanumeric', 'Random letters and digits', 'k',
    (length, casing) => faker.string.alphanumeric(fakerOptions({ length: toInt(length, 1), casing: oneOf(CASINGS, casing) })),
    [number('length', '1', 'Number of characters', '8'), text('casing', 'mixed', 'Letter case: "upper", "lower" or "mixed"', 'upper')]);
  add('$randomLoremWord', 'Random Lorem Word', 'Random lorem ipsum word', 'dolor', (length) => {
    const n = toInt(length, undefined);
    return n === undefined ? faker.lorem.word() : faker.lorem.word(fakerOptions({ length: n, strategy: 'any-length' }));
  }, [number('length', undefined, 'Number of letters', '5')]);
  add('$randomLoremSentence', 'Random Lorem Sentence', 'Random lorem ipsum sentence', 'Voluptas quia sed dolorem.',
    countOrDefault((n) => faker.lorem.sentence(n)), [number('wordCount', undefined, 'Number of words', '6')]);
  add('$randomLoremParagraph', 'Random Lorem Paragraph', 'Random lorem ipsum paragraph',
    'Voluptas quia sed dolorem. Nemo enim ipsam voluptatem. Quis autem vel eum.',
    countOrDefault((n) => faker.lorem.paragraph(n)), [number('sentenceCount', undefined, 'Number of sentences', '3')]);
  add('$randomLoremSlug', 'Random Lorem Slug', 'Random lorem ipsum words joined by hyphens', 'dolor-sit-amet', () => faker.lorem.slug());
  add('$randomWords', 'Random Words', 'Random lorem ipsum words', 'dolor sit amet',
    (count) => faker.lorem.words(toInt(count, 3)), [number('count', '3', 'Number of words', '5')]);
  add('$randomAbbreviation', 'Random Abbreviation', 'Random technical abbreviation', 'HTTP', () => faker.hacker.abbreviation());

  category = 'Color';
  add('$randomHexColor', 'Random Hex Color', 'Random color as #rrggbb', '#3fa2c8', () => faker.color.rgb(fakerOptions({ format: 'hex' })));
  add('$randomRgbColor', 'Random RGB Color', 'Random color as CSS rgb()', 'rgb(63, 162, 200)', () => faker.color.rgb(fakerOptions({ format: 'css' })));
  add('$randomColorName', 'Random Color Name', 'Random human-readable color name', 'teal', () => faker.color.human());
  add('$randomColor', 'Random Color (Alias)', 'Random human-readable color name (alias for $randomColorName)', 'teal', () => faker.color.human());

  category = 'Data';
  add('$randomBoolean', 'Random Boolean', 'Random true or false', 'true',
    (probability) => (typeof probability === 'number' && NumberIsFinite(probability)
      ? faker.datatype.boolean(fakerOptions({ probability }))
      : faker.datatype.boolean()),
    [number('probability', '0.5', 'Chance of true, from 0 to 1', '0.8')]);
  add('$randomDateFuture', 'Random Future Date', 'Random date in the coming years', '2025-03-14T09:26:53.589Z',
    (years) => isoText(faker.date.future(fakerOptions({ years: toInt(years, 1) }))), [number('years', '1', 'Years ahead at most', '2')]);
  add('$randomDatePast', 'Random Past Date', 'Random date in the past years', '2023-08-02T17:41:05.112Z',
    (years) => isoText(faker.date.past(fakerOptions({ years: toInt(years, 1) }))), [number('years', '1', 'Years back at most', '2')]);
  add('$randomDateRecent', 'Random Recent Date', 'Random date in the past days', '2024-06-09T22:13:47.903Z',
    (days) => isoText(faker.date.recent(fakerOptions({ days: toInt(days, 1) }))), [number('days', '1', 'Days back at most', '7')]);
  add('$randomWeekday', 'Random Weekday', 'Random day of the week', 'Monday',
    (abbreviated) => faker.date.weekday(fakerOptions({ abbreviated: toBool(abbreviated) })), [ABBREVIATED]);
  add('$randomMonth', 'Random Month', 'Random month name', 'January',
    (abbreviated) => faker.date.month(fakerOptions({ abbreviated: toBool(abbreviated) })), [ABBREVIATED]);
  add('$randomDatabaseColumn', 'Random Database Column', 'Random database column name', 'createdAt', () => faker.database.column());
  add('$randomDatabaseType', 'Random Database Type', 'Random database column type', 'varchar', () => faker.database.type());
  add('$randomDatabaseCollation', 'Random Database Collation', 'Random database collation', 'utf8_unicode_ci', () => faker.database.collation());
  add('$randomDatabaseEngine', 'Random Database Engine', 'Random database engine', 'InnoDB', () => faker.database.engine());

  category = 'System';
  add('$randomFileName', 'Random File Name', 'Random file name with an extension', 'report_final.pdf', () => faker.system.fileName());
  add('$randomFileType', 'Random File Type', 'Random file type', 'image', () => faker.system.fileType());
  add('$randomFileExt', 'Random File Extension', 'Random file extension', 'png', (mimeType) => {
    const given = givenText(mimeType);
    if (given === undefined) return faker.system.fileExt();
    // Only the generator's own MIME types: any other name would be looked up on Object.prototype.
    if (!ObjectHasOwn(mimeTypes, given)) throw new ErrorCtor(`no file extension is known for the MIME type "${given}"`);
    return faker.system.fileExt(given);
  }, [text('mimeType', undefined, 'MIME type the extension belongs to', 'image/png')]);
  add('$randomCommonFileName', 'Random Common File Name', 'Random file name with a common extension', 'notes.txt', () => faker.system.commonFileName());
  add('$randomCommonFileType', 'Random Common File Type', 'Random common file type', 'audio', () => faker.system.commonFileType());
  add('$randomCommonFileExt', 'Random Common File Extension', 'Random common file extension', 'pdf', () => faker.system.commonFileExt());
  add('$randomFilePath', 'Random File Path', 'Random absolute file path', '/usr/local/share/notes.txt', () => faker.system.filePath());
  add('$randomDirectoryPath', 'Random Directory Path', 'Random absolute directory path', '/var/log', () => faker.system.directoryPath());
  add('$randomMimeType', 'Random MIME Type', 'Random MIME type', 'application/json', () => faker.system.mimeType());
  add('$randomSemver', 'Random Semver', 'Random semantic version', '1.4.2', () => faker.system.semver());

  category = 'Commerce';
  add('$randomPrice', 'Random Price', 'Random price between min and max', '29.99', (min, max, dec, symbol) => {
    const options = fakerOptions({});
    if (min !== undefined) options.min = toInt(min, 1);
    if (max !== undefined) options.max = toInt(max, 1000);
    if (dec !== undefined) options.dec = toInt(dec, 2);
    const given = givenText(symbol);
    if (given !== undefined) options.symbol = given;
    return faker.commerce.price(options);
  }, [number('min', '1', 'Lowest price', '10'), number('max', '1000', 'Highest price', '100'),
    number('dec', '2', 'Decimal places', '0'), text('symbol', undefined, 'Currency symbol in front', '$')]);
  add('$randomProduct', 'Random Product', 'Random product', 'Chair', () => faker.commerce.product());
  add('$randomProductName', 'Random Product Name', 'Random product name', 'Ergonomic Wooden Chair', () => faker.commerce.productName());
  add('$randomProductAdjective', 'Random Product Adjective', 'Random product adjective', 'Ergonomic', () => faker.commerce.productAdjective());
  add('$randomProductMaterial', 'Random Product Material', 'Random product material', 'Wooden', () => faker.commerce.productMaterial());
  add('$randomDepartment', 'Random Department', 'Random store department', 'Garden', () => faker.commerce.department());
  add('$randomCompanyName', 'Random Company Name', 'Random company name', 'Smith and Sons', () => faker.company.name());

  category = 'Business';
  add('$randomCompanySuffix', 'Random Company Suffix', 'Random company suffix', 'LLC', () => faker.helpers.arrayElement(COMPANY_SUFFIXES));
  add('$randomBs', 'Random BS', 'Random business buzz phrase', 'synergize scalable supply-chains', () => faker.company.buzzPhrase());
  add('$randomBsAdjective', 'Random BS Adjective', 'Random business buzz adjective', 'scalable', () => faker.company.buzzAdjective());
  add('$randomBsBuzz', 'Random BS Buzz', 'Random business buzz verb', 'synergize', () => faker.company.buzzVerb());
  add('$randomBsNoun', 'Random BS Noun', 'Random business buzz noun', 'supply-chains', () => faker.company.buzzNoun());
  add('$randomCatchPhrase', 'Random Catch Phrase', 'Random company catch phrase', 'Multi-layered client-server neural-net',
    () => faker.company.catchPhrase());
  add('$randomCatchPhraseAdjective', 'Random Catch Phrase Adjective', 'Random catch phrase adjective', 'Multi-layered',
    () => faker.company.catchPhraseAdjective());
  add('$randomCatchPhraseDescriptor', 'Random Catch Phrase Descriptor', 'Random catch phrase descriptor', 'client-server',
    () => faker.company.catchPhraseDescriptor());
  add('$randomCatchPhraseNoun', 'Random Catch Phrase Noun', 'Random catch phrase noun', 'neural-net', () => faker.company.catchPhraseNoun());

  category = 'Images';
  add('$randomAvatarImage', 'Random Avatar Image', 'URL of a random avatar image', 'https://avatars.githubusercontent.com/u/4818129',
    () => faker.image.avatar());
  add('$randomImageUrl', 'Random Image URL', 'URL of a random image', imageExample('city'), () => faker.image.url());
  for (let i = 0; i < IMAGE_CATEGORIES.length; i++) {
    const [name, title, word] = IMAGE_CATEGORIES[i];
    add(name, `Random ${title} Image`, `URL of a random ${word} image`, imageExample(word), placeholderImage(word));
  }
  add('$randomImageDataUri', 'Random Image Data URI', 'Random SVG image as a data URI',
    'data:image/svg+xml;charset=UTF-8,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%3E%3C%2Fsvg%3E',
    () => faker.image.dataUri());

  category = 'Words';
  add('$randomNoun', 'Random Noun', 'Random noun', 'bandwidth', () => faker.word.noun());
  add('$randomVerb', 'Random Verb', 'Random verb', 'navigate', () => faker.word.verb());
  add('$randomIngverb', 'Random Ing Verb', 'Random verb in its -ing form', 'navigating', () => ingForm(faker.word.verb()));
  add('$randomAdjective', 'Random Adjective', 'Random adjective', 'bright', () => faker.word.adjective());
  add('$randomWord', 'Random Word', 'Random word', 'harbor', () => faker.word.sample());
  add('$randomPhrase', 'Random Phrase', 'Random hacker phrase', 'Try to parse the SSL protocol, maybe it will index the neural port!',
    () => faker.hacker.phrase());
  add('$randomLoremWords', 'Random Lorem Words', 'Random lorem ipsum words', 'sit amet dolor', () => faker.lorem.words());
  add('$randomLoremSentences', 'Random Lorem Sentences', 'Random lorem ipsum sentences', 'Sed ut perspiciatis. Nemo enim ipsam.',
    () => faker.lorem.sentences());
  add('$randomLoremParagraphs', 'Random Lorem Paragraphs', 'Random lorem ipsum paragraphs, one a line',
    'Sed ut perspiciatis unde omnis.\nNemo enim ipsam voluptatem.\nQuis autem vel eum iure.', () => faker.lorem.paragraphs());
  add('$randomLoremText', 'Random Lorem Text', 'Random lorem ipsum text', 'Sed ut perspiciatis unde omnis iste natus.', () => faker.lorem.text());
  add('$randomLoremLines', 'Random Lorem Lines', 'Random lorem ipsum lines', 'Sed ut perspiciatis.\nNemo enim ipsam.', () => faker.lorem.lines());

  return ObjectFreeze(catalogue);
}
