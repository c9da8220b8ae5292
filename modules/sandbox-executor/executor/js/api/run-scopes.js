// The five scopes of one run, seeded from the script context and recorded into
// the run's raw mutations:
//
//   createRunScopes(context, rawMutations, resolver?)
//     → {environment, globals, collectionVariables, iterationData, variables,
//        applyScopeWrites(writes)}
//   mergeRawMutations(rawMutations, writes): host writes merged into a run's
//     raw mutations (later entries replace earlier ones of the same key)
//   startingValues(context, name) → what the toObject of the scope `name`
//     ("environment", "globals" or "iterationData") gives before the script
//     runs, made from the context alone
//
// Raw mutations: {global, environment, runtime: key → saved value or null;
// collection: collection id → key → saved value or null}. Buckets have no
// prototype and are written define-style, so a key such as "__proto__" is an
// ordinary entry and nothing inherited ever reads as a variable.

import { ArrayIsArray, ObjectKeys, arrayPush, defineData, dict, randomUUID } from '#primordials';
import { field } from './property-list.js';
import { CollectionVariableScope, VariableScope } from './variable-scope.js';
import { iterationSeedsOf, readSaved, seedsOfMap } from './saved-value.js';

const SCOPE_BUCKETS = ['global', 'environment', 'runtime'];

function isTable(value) {
  return value !== null && typeof value === 'object';
}

/** The bucket of `name` in a table, made (without a prototype) at its first use. */
function bucketOf(table, name) {
  const existing = field(table, name);
  if (isTable(existing)) return existing;
  const bucket = dict();
  defineData(table, name, bucket);
  return bucket;
}

function recordInto(rawMutations, name) {
  return (key, saved) => {
    defineData(bucketOf(rawMutations, name), key, saved);
  };
}

function recordIntoCollection(rawMutations, collectionId) {
  return (key, saved) => {
    defineData(bucketOf(bucketOf(rawMutations, 'collection'), collectionId), key, saved);
  };
}

function copyEntries(target, writes) {
  const keys = ObjectKeys(writes);
  for (let i = 0; i < keys.length; i++) defineData(target, keys[i], field(writes, keys[i]));
}

/** Merges host writes, in the raw-mutation shape, into a run's raw mutations. */
export function mergeRawMutations(rawMutations, writes) {
  for (let i = 0; i < SCOPE_BUCKETS.length; i++) {
    const entries = field(writes, SCOPE_BUCKETS[i]);
    if (isTable(entries)) copyEntries(bucketOf(rawMutations, SCOPE_BUCKETS[i]), entries);
  }
  const collections = field(writes, 'collection');
  if (!isTable(collections)) return rawMutations;
  const ids = ObjectKeys(collections);
  for (let i = 0; i < ids.length; i++) {
    const entries = field(collections, ids[i]);
    if (isTable(entries)) copyEntries(bucketOf(bucketOf(rawMutations, 'collection'), ids[i]), entries);
  }
  return rawMutations;
}

/** The collection levels, request's own collection first. */
function collectionLevels(context, rawMutations) {
  const chain = field(context, 'collectionChain');
  const links = [];
  if (ArrayIsArray(chain)) {
    for (let i = 0; i < chain.length; i++) {
      const collectionId = field(chain[i], 'collectionId');
      const values = seedsOfMap(field(chain[i], 'variables'));
      arrayPush(links, { collectionId, values, record: recordIntoCollection(rawMutations, collectionId) });
    }
    return links;
  }
  const collectionId = field(field(context, 'info'), 'collectionId');
  if (collectionId === null || collectionId === undefined) return links;
  const values = seedsOfMap(field(context, 'collectionVariables'));
  return arrayPush(links, { collectionId, values, record: recordIntoCollection(rawMutations, collectionId) });
}

function optionalId(value) {
  return value === null || value === undefined ? randomUUID() : value;
}

export function createRunScopes(context, rawMutations, resolver) {
  const info = field(context, 'info');
  const environmentInfo = field(context, 'environmentInfo');
  const environment = new VariableScope({
    scope: 'environment',
    id: optionalId(field(environmentInfo, 'id')),
    name: field(environmentInfo, 'name'),
    values: seedsOfMap(field(context, 'environment')),
    tracking: true,
    record: recordInto(rawMutations, 'environment'),
    dynamic: resolver,
  });
  const globals = new VariableScope({
    scope: 'global',
    id: optionalId(field(context, 'globalsId')),
    values: seedsOfMap(field(context, 'global')),
    tracking: true,
    record: recordInto(rawMutations, 'global'),
    dynamic: resolver,
  });
  const collectionId = field(info, 'collectionId');
  const collectionVariables = new CollectionVariableScope({
    id: randomUUID(),
    levels: collectionLevels(context, rawMutations),
    readOnly: collectionId === null || collectionId === undefined,
    dynamic: resolver,
  });
  const iterationData = new VariableScope({
    scope: 'iteration data',
    id: randomUUID(),
    values: iterationSeedsOf(context),
    tracking: false,
  });
  const layers = [iterationData.values, environment.values];
  const levelLists = CollectionVariableScope.levelListsOf(collectionVariables);
  for (let i = 0; i < levelLists.length; i++) arrayPush(layers, levelLists[i]);
  arrayPush(layers, globals.values);
  const variables = new VariableScope({
    scope: 'runtime',
    id: randomUUID(),
    values: seedsOfMap(field(context, 'variables')),
    layers,
    tracking: true,
    record: recordInto(rawMutations, 'runtime'),
    dynamic: resolver,
  });

  return {
    environment,
    globals,
    collectionVariables,
    iterationData,
    variables,
    // A method: the bundle renames a function declared here at every call.
    /** Applies writes in the raw-mutation shape to the live scopes without recording them. */
    applyScopeWrites(writes) {
      VariableScope.applyWrites(environment, field(writes, 'environment'), readSaved);
      VariableScope.applyWrites(globals, field(writes, 'global'), readSaved);
      VariableScope.applyWrites(variables, field(writes, 'runtime'), readSaved);
      const collections = field(writes, 'collection');
      if (!isTable(collections)) return;
      const ids = ObjectKeys(collections);
      for (let i = 0; i < ids.length; i++) {
        CollectionVariableScope.applyLevelWrites(collectionVariables, ids[i], field(collections, ids[i]), readSaved);
      }
    },
  };
}

// The seeds of the scopes whose starting values the legacy surface shows.
const STARTING_SEEDS = {
  __proto__: null,
  environment: (context) => seedsOfMap(field(context, 'environment')),
  globals: (context) => seedsOfMap(field(context, 'global')),
  iterationData: iterationSeedsOf,
};

/**
 * A scope's values before the script ran, from the execute input: the run's
 * own scopes may be made later, after a runRequest reply has written them.
 * An empty object when they cannot be read.
 */
export function startingValues(context, name) {
  const seeds = STARTING_SEEDS[name];
  if (seeds === undefined) return {};
  try {
    return new VariableScope({ scope: name, id: '', values: seeds(context) }).toObject();
  } catch {
    return {};
  }
}
