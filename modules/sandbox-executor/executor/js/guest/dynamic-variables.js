// The session's one dynamic-variable resolver, over the bundled English
// fake-data generator. Both are made when the guest bundle is evaluated, so
// they are part of the startup snapshot with the generator's state, which the
// guest start reseeds.
//
//   dynamicVariableResolver: {canResolve, resolve, list}
//   reseedDynamicVariables(): a fresh random seed for the generator
//   createEnglishFaker(en, base) → a generator over the categories of those
//     definitions that the catalogue draws on

import { Faker, base, en } from '@faker-js/faker';
import {
  ArrayIsArray,
  JSONParse,
  JSONStringify,
  NumberParseInt,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectHasOwn,
  ObjectKeys,
  StringPrototypeSlice,
  arrayIndexOf,
  keepShared,
  randomUUID,
  sharedText,
} from '#primordials';
import { DynamicVariableResolver } from '../api/variables/dynamic-variables.js';
import { createDynamicVariableCatalogue } from '../api/variables/dynamic-variable-catalogue.js';
import { PLACEHOLDER_IMAGE_ORIGIN } from './settings.js';

// The definition categories that the catalogue's generators draw on; the
// others (animals, music, food, ...) would only weigh on every boot. Within
// them, the lists that only generators outside the catalogue read are left
// out too.
const CATEGORIES = ObjectFreeze([
  'color', 'commerce', 'company', 'database', 'date', 'finance', 'hacker', 'internet', 'location', 'lorem', 'metadata',
  'person', 'phone_number', 'system', 'word',
]);
const UNUSED_LISTS = ObjectFreeze({
  __proto__: null,
  color: ['space'],
  commerce: ['product_description'],
  date: ['time_zone'],
  finance: ['federal_reserve_routing_symbol', 'transaction_description_pattern'],
  internet: ['emoji', 'http_status_code', 'jwt_algorithm'],
  location: ['continent', 'county', 'direction', 'language', 'postal_address', 'state', 'state_abbr', 'time_zone'],
  person: ['bio_part', 'bio_pattern', 'bio_supporter', 'gender', 'middle_name', 'western_zodiac_sign'],
});

function categoriesOf(locale) {
  const out = {};
  for (let i = 0; i < CATEGORIES.length; i++) {
    const category = CATEGORIES[i];
    if (!ObjectHasOwn(locale, category)) continue;
    const unused = UNUSED_LISTS[category] ?? [];
    const lists = {};
    const keys = ObjectKeys(locale[category]);
    for (let k = 0; k < keys.length; k++) {
      if (arrayIndexOf(unused, keys[k]) < 0) lists[keys[k]] = locale[category][keys[k]];
    }
    out[category] = lists;
  }
  return out;
}

// The generator reads its word lists as they are: frozen, nothing that a
// built-in replaced by a script is handed can change what later runs draw.
function freezeDeep(value) {
  if (value === null || typeof value !== 'object') return;
  ObjectFreeze(value);
  if (ArrayIsArray(value)) {
    for (let i = 0; i < value.length; i++) freezeDeep(value[i]);
    return;
  }
  const keys = ObjectKeys(value);
  for (let i = 0; i < keys.length; i++) freezeDeep(value[keys[i]]);
}

// A category of the generator's own (faker's copy) is settled in place; the
// objects below it are settled as copies, since the locale modules' objects
// are shared by every generator made from them.
function settleCategory(category) {
  settleMembers(category, category);
  ObjectFreeze(category);
}

function settled(value) {
  if (value === null || typeof value !== 'object') return value;
  if (ArrayIsArray(value)) {
    freezeDeep(value);
    return value;
  }
  const copy = {};
  settleMembers(copy, value);
  return ObjectFreeze(copy);
}

function settleMembers(target, source) {
  const keys = ObjectKeys(source);
  for (let i = 0; i < keys.length; i++) {
    const member = source[keys[i]];
    if (isWordList(member)) deferWordList(target, keys[i], member);
    else ObjectDefineProperty(target, keys[i], { __proto__: null, value: settled(member), writable: true, enumerable: true, configurable: true });
  }
}

// Below this length a list is kept as it is.
const DEFERRED_LIST_LENGTH = 8;

function isWordList(value) {
  if (!ArrayIsArray(value) || value.length < DEFERRED_LIST_LENGTH) return false;
  for (let i = 0; i < value.length; i++) if (typeof value[i] !== 'string') return false;
  return true;
}

// A word list is kept as JSON in the shared text and parsed on its first
// read: the snapshot holds no string of it where it held one a word (about
// 13,000 in all), which every session would deserialise at boot for the few
// lists that its dynamic variables draw on, if any.
function deferWordList(owner, key, words) {
  const range = keepShared(JSONStringify(words));
  let list;
  ObjectDefineProperty(owner, key, {
    __proto__: null,
    enumerable: true,
    configurable: true,
    get() {
      if (list === undefined) list = ObjectFreeze(JSONParse(sharedText(range)));
      return list;
    },
  });
}

// The definitions come as arguments: referenced from here, all of them would
// stay alive in the snapshot, not only the categories kept.
export function createEnglishFaker(english, baseDefinitions) {
  const faker = new Faker({ locale: [categoriesOf(english), categoriesOf(baseDefinitions)] });
  // Below the categories only: the generator's own view of the top level is
  // a proxy that wraps each category, which a frozen target would not allow.
  const definitions = faker.rawDefinitions;
  const categories = ObjectKeys(definitions);
  for (let i = 0; i < categories.length; i++) settleCategory(definitions[categories[i]]);
  return faker;
}

const faker = createEnglishFaker(en, base);

export const dynamicVariableResolver = new DynamicVariableResolver(createDynamicVariableCatalogue(faker, PLACEHOLDER_IMAGE_ORIGIN));

/** Seeds the generator from the platform's crypto service: four 32-bit words of a random UUID. */
export function reseedDynamicVariables() {
  const hex = randomUUID();
  const word = (from, to) => NumberParseInt(StringPrototypeSlice(hex, from, to), 16);
  faker.seed([word(0, 8), word(9, 13) * 0x10000 + word(14, 18), word(19, 23) * 0x10000 + word(24, 28), word(28, 36)]);
}
