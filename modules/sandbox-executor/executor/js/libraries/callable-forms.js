// The forms in which "uuid" and "csv-parse/lib/sync" reach scripts: values that
// can be called the way scripts for older script engines call them, and that
// keep the library's own members.
import {
  ObjectHasOwn,
  ObjectKeys,
  ReflectApply,
  ReflectDeleteProperty,
  StringPrototypeToUpperCase,
  TypeErrorCtor,
  arrayPush,
  defineData,
  dict,
  isObjectLike,
} from '#primordials';

/** Older csv-parse option name -> current name. */
export const CSV_PARSE_1_OPTIONS = [
  ['auto_parse', 'cast'],
  ['auto_parse_date', 'cast_date'],
  ['rowDelimiter', 'record_delimiter'],
  ['relax', 'relax_quotes'],
];

/** csv-parse's code for a record with the wrong number of fields. */
export const INCONSISTENT_RECORD = 'CSV_RECORD_INCONSISTENT_FIELDS_LENGTH';

/** A function calling `library[name]` with the library as `this`. */
export function functionOf(library, name) {
  const member = isObjectLike(library) ? library[name] : undefined;
  if (typeof member !== 'function') throw new TypeErrorCtor(`The bundled library has no ${name}`);
  return (...args) => ReflectApply(member, library, args);
}

/** Copies the library's own enumerable members that the target lacks. */
export function withMembersOf(target, library) {
  if (!isObjectLike(library)) return target;
  const keys = ObjectKeys(library);
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    if (!ObjectHasOwn(target, key)) defineData(target, key, library[key]);
  }
  return target;
}

export function callableUuid(module) {
  const v4 = functionOf(module, 'v4');
  return withMembersOf(function uuid(...args) {
    return ReflectApply(v4, undefined, args);
  }, module);
}

export function callableCsvParse(module) {
  const parseRecords = functionOf(module, 'parse');
  return withMembersOf(function parse(input, options) {
    return parseLikeVersion1(parseRecords, input, options);
  }, module);
}

// csv-parse reads "onRecord" as "on_record": both spellings are one option.
function camelOf(name) {
  let out = '';
  for (let i = 0; i < name.length; i++) {
    if (name[i] === '_' && i + 1 < name.length) out += StringPrototypeToUpperCase(name[++i]);
    else out += name[i];
  }
  return out;
}

function hasOption(options, name) {
  return ObjectHasOwn(options, name) || ObjectHasOwn(options, camelOf(name));
}

/** The option's value under either spelling; the option is removed. */
function takeOption(options, name) {
  const camel = camelOf(name);
  const value = ObjectHasOwn(options, name) ? options[name] : options[camel];
  ReflectDeleteProperty(options, name);
  ReflectDeleteProperty(options, camel);
  return value;
}

function isOlderName(key) {
  for (let i = 0; i < CSV_PARSE_1_OPTIONS.length; i++) if (CSV_PARSE_1_OPTIONS[i][0] === key) return true;
  return false;
}

/** The script's options with the older names under their current ones; an explicit current option wins. */
export function translateCsvOptions(options) {
  const out = {};
  if (options === null || typeof options !== 'object') return out;
  const keys = ObjectKeys(options);
  for (let i = 0; i < keys.length; i++) {
    if (!isOlderName(keys[i])) defineData(out, keys[i], options[keys[i]]);
  }
  for (let i = 0; i < CSV_PARSE_1_OPTIONS.length; i++) {
    const older = CSV_PARSE_1_OPTIONS[i][0];
    const current = CSV_PARSE_1_OPTIONS[i][1];
    if (ObjectHasOwn(options, older) && !hasOption(out, current)) defineData(out, current, options[older]);
  }
  return out;
}

// The older parser returned the records before a trailing line with the wrong
// number of fields instead of failing; every other bad record still fails.
function parseLikeVersion1(parseRecords, input, options) {
  const translated = translateCsvOptions(options);
  if (hasOption(translated, 'skip_records_with_error')) return parseRecords(input, translated);
  const onRecord = takeOption(translated, 'on_record');
  takeOption(translated, 'on_skip');
  const skipped = [];
  let recordAfterSkip = false;
  defineData(translated, 'skip_records_with_error', true);
  defineData(translated, 'on_skip', (error) => {
    arrayPush(skipped, error);
  });
  defineData(translated, 'on_record', (record, context) => {
    if (skipped.length > 0) recordAfterSkip = true;
    return typeof onRecord === 'function' ? ReflectApply(onRecord, undefined, [record, context]) : record;
  });
  const records = parseRecords(input, translated);
  if (skipped.length > 0) {
    const first = skipped[0];
    const trailing = skipped.length === 1 && !recordAfterSkip && isObjectLike(first) && first.code === INCONSISTENT_RECORD;
    if (!trailing) throw first;
  }
  return records;
}

/**
 * The built-ins record over the bundle's loaders: "uuid" and
 * "csv-parse/lib/sync" give their callable forms, each made once; a failed
 * making is not kept, so the next require tries again.
 */
export function builtInsOf(loaders) {
  const record = dict();
  const ids = ObjectKeys(loaders);
  for (let i = 0; i < ids.length; i++) defineData(record, ids[i], loaders[ids[i]]);
  defineData(record, 'uuid', callableOnce(loaders.uuid, callableUuid));
  defineData(record, 'csv-parse/lib/sync', callableOnce(loaders['csv-parse/lib/sync'], callableCsvParse));
  return record;
}

function callableOnce(load, makeCallable) {
  let made;
  return function loader() {
    if (made === undefined) made = makeCallable(load());
    return made;
  };
}
