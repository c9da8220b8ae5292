// The five scopes of one run, seeded from the script context and recorded into
// the run's raw mutations:
//
//   new RunScopes(context, rawMutations, resolver?): scope(name) makes a scope
//     at its first need; applyScopeWrites(writes) reaches the scopes made
//   createRunScopes(context, rawMutations, resolver?)
//     → {environment, globals, collectionVariables, iterationData, variables,
//        applyScopeWrites(writes)}, all made at once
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

import { ArrayIsArray, ObjectFreeze, ObjectKeys, arrayPush, defineData, dict, randomUUID } from '#primordials';
import { field } from '../common/property-list.js';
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

/**
 * One run's scopes, each made at its first need with the host writes the raw
 * mutations hold by then; the runtime scope looks through the others, so it
 * makes them all.
 */
export class RunScopes {
  #context;
  #rawMutations;
  #resolver;
  #made = dict();

  constructor(context, rawMutations, resolver) {
    this.#context = context;
    this.#rawMutations = rawMutations;
    this.#resolver = resolver;
  }

  /** The scope member `name` (environment, globals, collectionVariables, variables, iterationData). */
  scope(name) {
    const made = this.#made[name];
    if (made !== undefined) return made;
    const scope = this.#make(name);
    this.#made[name] = scope;
    this.#applyTo(name, scope, this.#rawMutations);
    return scope;
  }

  /** Applies writes in the raw-mutation shape to the scopes made so far, without recording them. */
  applyScopeWrites(writes) {
    const names = ObjectKeys(this.#made);
    for (let i = 0; i < names.length; i++) this.#applyTo(names[i], this.#made[names[i]], writes);
  }

  #applyTo(name, scope, writes) {
    if (name === 'collectionVariables') {
      const collections = field(writes, 'collection');
      if (!isTable(collections)) return;
      const ids = ObjectKeys(collections);
      for (let i = 0; i < ids.length; i++) {
        CollectionVariableScope.applyLevelWrites(scope, ids[i], field(collections, ids[i]), readSaved);
      }
      return;
    }
    const bucket = RAW_BUCKETS[name];
    if (bucket !== undefined) VariableScope.applyWrites(scope, field(writes, bucket), readSaved);
  }

  #make(name) {
    const context = this.#context;
    const rawMutations = this.#rawMutations;
    const resolver = this.#resolver;
    switch (name) {
      case 'environment': {
        const environmentInfo = field(context, 'environmentInfo');
        return new VariableScope({
          scope: 'environment',
          id: optionalId(field(environmentInfo, 'id')),
          name: field(environmentInfo, 'name'),
          values: seedsOfMap(field(context, 'environment')),
          tracking: true,
          record: recordInto(rawMutations, 'environment'),
          dynamic: resolver,
        });
      }
      case 'globals':
        return new VariableScope({
          scope: 'global',
          id: optionalId(field(context, 'globalsId')),
          values: seedsOfMap(field(context, 'global')),
          tracking: true,
          record: recordInto(rawMutations, 'global'),
          dynamic: resolver,
        });
      case 'collectionVariables': {
        const collectionId = field(field(context, 'info'), 'collectionId');
        return new CollectionVariableScope({
          id: randomUUID(),
          levels: collectionLevels(context, rawMutations),
          readOnly: collectionId === null || collectionId === undefined,
          dynamic: resolver,
        });
      }
      case 'iterationData':
        return new VariableScope({ scope: 'iteration data', id: randomUUID(), values: iterationSeedsOf(context), tracking: false });
      case 'variables': {
        const layers = [this.scope('iterationData').values, this.scope('environment').values];
        const levelLists = CollectionVariableScope.levelListsOf(this.scope('collectionVariables'));
        for (let i = 0; i < levelLists.length; i++) arrayPush(layers, levelLists[i]);
        arrayPush(layers, this.scope('globals').values);
        return new VariableScope({
          scope: 'runtime',
          id: randomUUID(),
          values: seedsOfMap(field(context, 'variables')),
          layers,
          tracking: true,
          record: recordInto(rawMutations, 'runtime'),
          dynamic: resolver,
        });
      }
      default:
        return undefined;
    }
  }
}

ObjectFreeze(RunScopes);
ObjectFreeze(RunScopes.prototype);

// The raw-mutation bucket of each scope member that has one of its own.
const RAW_BUCKETS = { __proto__: null, environment: 'environment', globals: 'global', variables: 'runtime' };

const SCOPE_NAMES = ['environment', 'globals', 'collectionVariables', 'iterationData', 'variables'];

/** All five scopes of a run at once. */
export function createRunScopes(context, rawMutations, resolver) {
  const run = new RunScopes(context, rawMutations, resolver);
  const scopes = {};
  for (let i = 0; i < SCOPE_NAMES.length; i++) defineData(scopes, SCOPE_NAMES[i], run.scope(SCOPE_NAMES[i]));
  defineData(scopes, 'applyScopeWrites', (writes) => run.applyScopeWrites(writes));
  return scopes;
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
