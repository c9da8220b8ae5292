// The mutation diff: a run's variable writes as the host's variable records,
// and back again for the changes that the host returns after a run-request.
//
//   inflateMutations(raw, context, services) -> mutation diff
//     raw mutations {global?, environment?, runtime?, collection?} against the
//     script context's variable maps: {global?, environment?, runtime?,
//     collections?, collection?}.
//   createDefaultVariableData(value, type, services) -> a new variable record.
//   toRawScopeMutations(diff) -> raw writes (the raw-mutations shape) of a
//     mutation diff that the host wrote.
//   mergeWrites(into, writes) -> into, with the written keys replaced.
//
// `services` is {randomUUID: () => text, now?: () => milliseconds}: the ids
// of new records come only from there, their times from `now` (the clock
// captured before any script ran when absent).
//
// Inflating never fails on the context: a variable map that is missing, or a
// collection that is no level of this request, counts as an empty map, so the
// variables are new records. The result is built when the run ends, where a
// failure would lose every change of the run.

import {
  ArrayIsArray,
  DateCtor,
  DateNow,
  DatePrototypeToISOString,
  TypeErrorCtor,
  arrayPush,
  defineData,
  dict,
  nullProtoArray,
  ownValue,
} from '#primordials';
import { jsonText } from '../base/json-text.js';
import { jsString } from '../api/common/property-list.js';
import { VariableDataType } from '../base/contracts.js';
import { copyData, isRecord, ownKeysOf } from '../base/plain-data.js';

// Raw scope name -> the context's variable map of that scope.
const SCOPE_MAPS = [
  ['global', 'global'],
  ['environment', 'environment'],
  ['runtime', 'variables'],
];

const SAVED_TYPES = ['string', 'number', 'boolean', 'array', 'object'];

// A saved type stays; anything else, "secret" included, is saved as text.
function savedTypeOf(type) {
  for (let i = 0; i < SAVED_TYPES.length; i++) if (SAVED_TYPES[i] === type) return type;
  return VariableDataType.string;
}

// Never throws: a value of the host that is not a text is written as its JSON
// text or its string form.
function textOf(value) {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  if (typeof value === 'object' || typeof value === 'function') {
    try {
      const json = jsonText(value);
      return typeof json === 'string' ? json : '';
    } catch {
      return '';
    }
  }
  return jsString(value);
}

function servicesOf(services) {
  const randomUUID = ownValue(services, 'randomUUID');
  if (typeof randomUUID !== 'function') throw new TypeErrorCtor('Variable records need a randomUUID service');
  const now = ownValue(services, 'now');
  if (now !== undefined && typeof now !== 'function') throw new TypeErrorCtor('The now service must be a function');
  return { __proto__: null, randomUUID, now: now === undefined ? DateNow : now };
}

function newRecord(value, type, { randomUUID, now }) {
  const at = DatePrototypeToISOString(new DateCtor(now()));
  const record = dict();
  defineData(record, 'id', randomUUID());
  defineData(record, 'syncValue', value);
  defineData(record, 'localValue', value);
  defineData(record, 'type', type);
  defineData(record, 'isEnabled', true);
  defineData(record, 'isPersisted', false);
  defineData(record, 'rank', null);
  defineData(record, 'createdAt', at);
  defineData(record, 'updatedAt', at);
  defineData(record, 'createdBy', null);
  defineData(record, 'updatedBy', null);
  const source = dict();
  defineData(source, 'kind', 'inline');
  defineData(record, 'valueSource', source);
  defineData(record, 'readability', 'readable');
  defineData(record, 'overrideMeta', null);
  return record;
}

export function createDefaultVariableData(value, type, services) {
  return newRecord(textOf(value), savedTypeOf(type), servicesOf(services));
}

// The context's own record of a key: a key named like an Object.prototype
// member, or "__proto__", is found only when the map holds it.
function contextRecord(map, key) {
  const record = isRecord(map) ? ownValue(map, key) : undefined;
  return isRecord(record) ? record : undefined;
}

// A copy of the context's record, keys in order, with the given fields
// replaced or added at the end. Deep, as host JSON keeps its lists as arrays.
function changedRecord(record, localValue, type) {
  const out = copyData(record);
  defineData(out, 'localValue', localValue);
  if (type !== undefined) defineData(out, 'type', type);
  return out;
}

function inflateScope(entries, map, isRuntime, services) {
  const out = dict();
  const keys = ownKeysOf(entries);
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    const entry = entries[key];
    const existing = contextRecord(map, key);
    if (entry === null) {
      const keepsRecord = isRuntime && existing !== undefined && ownValue(existing, 'isPersisted') === true;
      defineData(out, key, keepsRecord ? changedRecord(existing, '', undefined) : null);
      continue;
    }
    if (!isRecord(entry)) continue;
    const text = textOf(ownValue(entry, 'value'));
    const type = savedTypeOf(ownValue(entry, 'type'));
    if (existing !== undefined) {
      const secret = ownValue(existing, 'type') === VariableDataType.secret;
      defineData(out, key, changedRecord(existing, text, secret ? VariableDataType.secret : type));
    } else {
      const record = newRecord(text, type, services);
      if (isRuntime) defineData(record, 'syncValue', '');
      defineData(out, key, record);
    }
  }
  return out;
}

// The variable map of a collection: its level of the chain, else the
// context's own collection map when the id is the request's collection. Any
// other id (a collection that a run-request touched outside this request's
// chain) has no variables here.
function collectionMapOf(context, id) {
  const chain = ownValue(context, 'collectionChain');
  if (ArrayIsArray(chain)) {
    for (let i = 0; i < chain.length; i++) {
      const level = chain[i];
      if (isRecord(level) && ownValue(level, 'collectionId') === id) return ownValue(level, 'variables');
    }
  }
  if (ownValue(ownValue(context, 'info'), 'collectionId') === id) return ownValue(context, 'collectionVariables');
  return undefined;
}

function rootCollectionId(context) {
  const chain = ownValue(context, 'collectionChain');
  if (ArrayIsArray(chain) && chain.length > 0) return ownValue(chain[chain.length - 1], 'collectionId');
  return ownValue(ownValue(context, 'info'), 'collectionId');
}

function inflateCollections(buckets, context, services) {
  const entries = nullProtoArray();
  if (!isRecord(buckets)) return entries;
  const ids = ownKeysOf(buckets);
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i];
    const bucket = buckets[id];
    if (ownKeysOf(bucket).length === 0) continue;
    const entry = dict();
    defineData(entry, 'collectionId', id);
    defineData(entry, 'variables', inflateScope(bucket, collectionMapOf(context, id), false, services));
    arrayPush(entries, entry);
  }
  return entries;
}

export function inflateMutations(raw, context, services) {
  const ids = servicesOf(services);
  const diff = dict();
  for (let i = 0; i < SCOPE_MAPS.length; i++) {
    const scope = SCOPE_MAPS[i][0];
    const entries = ownValue(raw, scope);
    if (!isRecord(entries)) continue;
    const map = ownValue(context, SCOPE_MAPS[i][1]);
    defineData(diff, scope, inflateScope(entries, map, scope === 'runtime', ids));
  }
  const entries = inflateCollections(ownValue(raw, 'collection'), context, ids);
  if (entries.length > 0) {
    const rootId = rootCollectionId(context);
    let root = entries[0];
    for (let i = 0; i < entries.length; i++) {
      if (entries[i].collectionId === rootId) {
        root = entries[i];
        break;
      }
    }
    defineData(diff, 'collections', entries);
    defineData(diff, 'collection', root);
  }
  return diff;
}

// ---------------------------------------------------------------------------
// Host changes back into raw writes

function rawEntriesOf(variables) {
  const out = dict();
  const keys = ownKeysOf(variables);
  for (let i = 0; i < keys.length; i++) {
    const record = variables[keys[i]];
    if (record === null) {
      defineData(out, keys[i], null);
    } else if (isRecord(record)) {
      const saved = dict();
      defineData(saved, 'value', textOf(ownValue(record, 'localValue')));
      defineData(saved, 'type', savedTypeOf(ownValue(record, 'type')));
      defineData(out, keys[i], saved);
    }
  }
  return out;
}

// The record under `key`, made when absent.
function bucketOf(owner, key) {
  const bucket = ownValue(owner, key);
  if (isRecord(bucket)) return bucket;
  const made = dict();
  defineData(owner, key, made);
  return made;
}

function mergeInto(target, source) {
  const keys = ownKeysOf(source);
  for (let i = 0; i < keys.length; i++) defineData(target, keys[i], source[keys[i]]);
}

function collectionEntriesOf(diff) {
  const list = ownValue(diff, 'collections');
  if (ArrayIsArray(list) && list.length > 0) return list;
  const one = ownValue(diff, 'collection');
  const out = nullProtoArray();
  if (isRecord(one)) arrayPush(out, one);
  return out;
}

export function toRawScopeMutations(diff) {
  const writes = dict();
  for (let i = 0; i < SCOPE_MAPS.length; i++) {
    const scope = SCOPE_MAPS[i][0];
    const variables = ownValue(diff, scope);
    if (isRecord(variables)) defineData(writes, scope, rawEntriesOf(variables));
  }
  const entries = collectionEntriesOf(diff);
  for (let i = 0; i < entries.length; i++) {
    const id = ownValue(entries[i], 'collectionId');
    if (typeof id !== 'string') continue;
    mergeInto(bucketOf(bucketOf(writes, 'collection'), id), rawEntriesOf(ownValue(entries[i], 'variables')));
  }
  return writes;
}

export function mergeWrites(into, writes) {
  if (!isRecord(into)) throw new TypeErrorCtor('mergeWrites: the raw mutations must be an object');
  for (let i = 0; i < SCOPE_MAPS.length; i++) {
    const scope = SCOPE_MAPS[i][0];
    const written = ownValue(writes, scope);
    if (isRecord(written)) mergeInto(bucketOf(into, scope), written);
  }
  const collections = ownValue(writes, 'collection');
  const ids = ownKeysOf(collections);
  for (let i = 0; i < ids.length; i++) {
    const written = collections[ids[i]];
    if (isRecord(written)) mergeInto(bucketOf(bucketOf(into, 'collection'), ids[i]), written);
  }
  return into;
}
