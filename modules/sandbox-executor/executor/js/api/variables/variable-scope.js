// The scope objects a script reads and changes variables through:
// `VariableScope` (own values, then layers of other scopes' live lists) and
// `CollectionVariableScope` (one level per collection, current to root).
// Every change of a recorded list becomes a saved value through its
// `ListRecorder`; recorders, layers, trackers and resolvers are private, so a
// script that replaces a scope's public members cannot stop or redirect what
// reaches the host.

import {
  ArrayIsArray,
  ErrorCtor,
  JSONParse,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectKeys,
  ReflectApply,
  RegExpCtor,
  SetCtor,
  SetPrototypeAdd,
  SetPrototypeHas,
  StringPrototypeStartsWith,
  StringPrototypeTrim,
  arrayPush,
  defineData,
  defineHidden,
  replaceAllMatches,
  uncurryThis,
} from '#primordials';
import { jsonText } from '../../base/json-text.js';
import { field, hasOwn, jsString, listOps } from '../common/property-list.js';
import { frozenTable } from '../../base/contracts.js';
import {
  ScopeVariable,
  ScopeVariableList,
  enabledOf,
  isDisabled,
  isPlainObject,
  isScopeList,
  normalizedOf,
  readForm,
  valueText,
  variableText,
} from './scope-variable.js';
import { MutationTracker, trackMutation } from './mutation-tracker.js';
import { readSaved, toSavedValue } from './saved-value.js';

export const EMPTY_KEY_MESSAGE = /* @__PURE__ */ frozenTable({
  global: 'global variable key must be a non-empty string',
  environment: 'environment variable key must be a non-empty string',
  runtime: 'runtime variable key must be a non-empty string',
  collection: 'collection variable key must be a non-empty string',
  'iteration data': 'iteration data key must be a non-empty string',
});

export const DISCONTINUED_VARIABLES_MESSAGE = '`VariableScope#variables` has been discontinued, use `VariableScope#syncVariablesTo` instead.';

const updateVariable = /* @__PURE__ */ uncurryThis(ScopeVariable.prototype.update);
const listToJSON = /* @__PURE__ */ uncurryThis(ScopeVariableList.prototype.toJSON);
const syncFromObject = /* @__PURE__ */ uncurryThis(ScopeVariableList.prototype.syncFromObject);
const syncToObject = /* @__PURE__ */ uncurryThis(ScopeVariableList.prototype.syncToObject);

function fixed(target, name, value, configurable) {
  ObjectDefineProperty(target, name, { __proto__: null, value, writable: false, enumerable: true, configurable: configurable === true });
}

// ---------------------------------------------------------------------------
// Recording

/**
 * Watches one list and hands every changed key, with the saved value of what
 * the list now holds under it (null for nothing), to its record function.
 */
export class ListRecorder {
  #list;
  #record;
  #paused = false;
  // Keys in the order first seen; the set only answers membership.
  #keys = [];
  #known = new SetCtor();

  constructor(list, record) {
    this.#list = list;
    this.#record = typeof record === 'function' ? record : undefined;
    const members = list.members;
    for (let i = 0; i < members.length; i++) this.#know(field(members[i], 'key'));
    listOps.hook(
      list,
      (change, member) => {
        if (change !== 'clear') this.recordKey(field(member, 'key'));
        else this.#recordKnown();
      },
      (key) => {
        if (typeof key === 'string') this.recordKey(key);
      },
    );
  }

  #know(key) {
    if (SetPrototypeHas(this.#known, key)) return;
    SetPrototypeAdd(this.#known, key);
    arrayPush(this.#keys, key);
  }

  #recordKnown() {
    const keys = this.#keys;
    for (let i = 0; i < keys.length; i++) this.recordKey(keys[i]);
  }

  recordKey(key) {
    this.#know(key);
    if (this.#paused || this.#record === undefined) return;
    const member = normalizedOf(this.#list, key);
    this.#record(key, member === undefined ? null : toSavedValue(readForm(member)));
  }

  silently(apply) {
    const was = this.#paused;
    this.#paused = true;
    try {
      return apply();
    } finally {
      this.#paused = was;
    }
  }
}

ObjectFreeze(ListRecorder);
ObjectFreeze(ListRecorder.prototype);

/** Applies host writes (key → saved value or null) to a list without recording them. */
function applyWritesTo(list, recorder, writes, read) {
  if (writes === null || typeof writes !== 'object') return;
  const readBack = typeof read === 'function' ? read : readSaved;
  recorder.silently(() => {
    const keys = ObjectKeys(writes);
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      const saved = field(writes, key);
      if (saved === null || saved === undefined) {
        listOps.remove(list, (member) => field(member, 'key') === key);
        continue;
      }
      const back = readBack(saved);
      const value = field(back, 'value');
      const type = field(back, 'type');
      const existing = normalizedOf(list, key);
      if (existing !== undefined) updateVariable(existing, { value, type });
      else listOps.add(list, { key, value, type });
    }
  });
}

// ---------------------------------------------------------------------------
// Shared operations

let scopeInternals;

function emptyKeyError(message) {
  return new ErrorCtor(message);
}

function copyOf(options) {
  if (options === null || typeof options !== 'object') return undefined;
  const out = {};
  const keys = ObjectKeys(options);
  for (let i = 0; i < keys.length; i++) defineData(out, keys[i], options[keys[i]]);
  return out;
}

function writeVariable(scope, list, key, value, options, withSecret) {
  const text = jsString(key);
  const type = typeof options === 'string' ? options : field(options, 'type');
  const definition = { key: text, value };
  if (type !== undefined) defineData(definition, 'type', type);
  const existing = normalizedOf(list, text);
  // Recording happens in the list's notice and may throw the unsaveable-value
  // error: the change then stays, but is not tracked.
  if (existing !== undefined) updateVariable(existing, definition);
  else listOps.add(list, definition);
  const payload = [text, value];
  const secret = withSecret ? field(options, 'secret') : undefined;
  if (typeof secret === 'boolean') arrayPush(payload, { secret });
  scopeInternals.track(scope, 'set', payload);
}

function removeEnabled(scope, list, recorder, key) {
  const text = jsString(key);
  listOps.remove(list, (member) => field(member, 'key') === text && !isDisabled(member));
  // also when nothing went: the host learns that the key is gone
  recorder.recordKey(text);
  scopeInternals.track(scope, 'unset', [text]);
}

function clearList(scope, list) {
  const members = list.members;
  for (let i = 0; i < members.length; i++) scopeInternals.track(scope, 'unset', [field(members[i], 'key')]);
  listOps.clear(list);
}

function assignEnabled(out, list) {
  const members = list.members;
  for (let i = 0; i < members.length; i++) {
    if (!isDisabled(members[i])) defineData(out, field(members[i], 'key'), readForm(members[i]));
  }
}

function templateText(member) {
  const value = readForm(member);
  if (isPlainObject(value)) {
    try {
      const text = jsonText(value);
      if (typeof text === 'string') return text;
    } catch {
      // written as its text form instead
    }
  }
  return variableText(member);
}

const TEMPLATE_TOKEN = new RegExpCtor('\\{\\{([^{}]+)\\}\\}', 'g');

function tokenText(scope, match) {
  const inner = match[1];
  const name = StringPrototypeTrim(inner);
  const resolver = scopeInternals.resolver(scope);
  if (resolver !== undefined || !StringPrototypeStartsWith(inner, '$')) {
    const member = scopeInternals.find(scope, name);
    if (member !== undefined) return templateText(member);
  }
  if (resolver !== undefined && StringPrototypeStartsWith(name, '$') && resolver.canResolve(name)) {
    return valueText(resolver.resolve(name));
  }
  return match[0];
}

/** Replaces the double-brace tokens of a template (text, array or object) through a scope. */
function replaceTemplate(scope, template) {
  if (typeof template === 'string') return replaceAllMatches(template, TEMPLATE_TOKEN, (m) => tokenText(scope, m));
  if (ArrayIsArray(template)) {
    const out = [];
    for (let i = 0; i < template.length; i++) arrayPush(out, replaceTemplate(scope, template[i]));
    return out;
  }
  if (template !== null && typeof template === 'object') {
    const out = {};
    const keys = ObjectKeys(template);
    for (let i = 0; i < keys.length; i++) defineData(out, keys[i], replaceTemplate(scope, template[keys[i]]));
    return out;
  }
  return template;
}

function resolverOf(value) {
  if (value === null || typeof value !== 'object') return undefined;
  return typeof value.canResolve === 'function' && typeof value.resolve === 'function' ? value : undefined;
}

// Lets a subclass hand the base its own list and recorder.
const OWN_LIST = /* @__PURE__ */ Symbol('own list');

// ---------------------------------------------------------------------------
// VariableScope

export class VariableScope {
  #list;
  #recorder;
  #layers = [];
  #ownFirst = true;
  #tracking = false;
  #tracker;
  #emptyKey;
  #resolver;

  static {
    scopeInternals = {
      is: (value) => value !== null && typeof value === 'object' && #list in value,
      resolver: (scope) => scope.#resolver,
      find: (scope, key) => scope.#find(key),
      track(scope, instruction, payload) {
        if (scope.#tracking && scope.#tracker !== undefined) trackMutation(scope.#tracker, instruction, payload);
      },
      applyWrites: (scope, writes, read) => applyWritesTo(scope.#list, scope.#recorder, writes, read),
    };
  }

  constructor(init, token, list, recorder) {
    const scope = field(init, 'scope');
    const message = typeof scope === 'string' ? EMPTY_KEY_MESSAGE[scope] : undefined;
    this.#emptyKey = message === undefined ? 'variable key must be a non-empty string' : message;
    fixed(this, 'id', field(init, 'id'));
    const name = field(init, 'name');
    if (name !== undefined) fixed(this, 'name', name);
    if (token === OWN_LIST) {
      this.#list = list;
      this.#recorder = recorder;
      this.#ownFirst = false;
    } else {
      this.#list = new ScopeVariableList(this, field(init, 'values'));
      this.#recorder = new ListRecorder(this.#list, field(init, 'record'));
    }
    fixed(this, 'values', this.#list);
    const layers = field(init, 'layers');
    if (ArrayIsArray(layers)) {
      for (let i = 0; i < layers.length; i++) if (isScopeList(layers[i])) arrayPush(this.#layers, layers[i]);
    }
    if (field(init, 'tracking') === true) this.#startTracking(undefined);
    this.#resolver = resolverOf(field(init, 'dynamic'));
    defineHidden(this, 'replaceIn', (template) => replaceTemplate(this, template));
  }

  #startTracking(options) {
    this.#tracking = true;
    this.#tracker = new MutationTracker(options);
    fixed(this, 'mutations', this.#tracker, true);
  }

  #find(key) {
    if (this.#ownFirst) {
      const own = enabledOf(this.#list, key);
      if (own !== undefined) return own;
    }
    const layers = this.#layers;
    for (let i = 0; i < layers.length; i++) {
      const found = enabledOf(layers[i], key);
      if (found !== undefined) return found;
    }
    return undefined;
  }

  get(key) {
    const member = this.#find(jsString(key));
    return member === undefined ? undefined : readForm(member);
  }

  has(key) {
    return this.#find(jsString(key)) !== undefined;
  }

  set(key, value, options) {
    if (!key) throw emptyKeyError(this.#emptyKey);
    if (value === null || value === undefined) {
      this.unset(key);
      return;
    }
    writeVariable(this, this.#list, key, value, options, true);
  }

  unset(key) {
    if (!key) throw emptyKeyError(this.#emptyKey);
    removeEnabled(this, this.#list, this.#recorder, key);
  }

  clear() {
    clearList(this, this.#list);
  }

  toObject() {
    const out = {};
    const layers = this.#layers;
    for (let i = layers.length - 1; i >= 0; i--) assignEnabled(out, layers[i]);
    if (this.#ownFirst) assignEnabled(out, this.#list);
    return out;
  }

  toObjectResolved(scope, overrides) {
    const copy = JSONParse(jsonText(this.toJSON()));
    const replace = scope !== null && typeof scope === 'object' && typeof scope.replaceIn === 'function' ? scope.replaceIn : undefined;
    const out = replace === undefined ? replaceTemplate(this, copy) : ReflectApply(replace, scope, [copy]);
    if (ArrayIsArray(overrides)) {
      for (let i = 0; i < overrides.length; i++) {
        const extra = overrides[i];
        if (extra === null || typeof extra !== 'object') continue;
        const keys = ObjectKeys(extra);
        for (let k = 0; k < keys.length; k++) defineData(out, keys[k], extra[keys[k]]);
      }
    }
    return out;
  }

  replaceIn(template) {
    return replaceTemplate(this, template);
  }

  enableTracking(options) {
    if (!this.#tracking) this.#startTracking(options);
  }

  disableTracking() {
    this.#tracking = false;
  }

  applyMutation(instruction, key, value, metadata) {
    if (instruction === 'set') this.set(key, value, copyOf(metadata));
    else if (instruction === 'unset') this.unset(key);
  }

  syncVariablesFrom(obj, track) {
    const notes = syncFromObject(this.#list, obj, true, false);
    return track === true ? notes : undefined;
  }

  syncVariablesTo(obj) {
    return syncToObject(this.#list, obj);
  }

  addLayer(list) {
    if (isScopeList(list)) arrayPush(this.#layers, list);
  }

  variables() {
    throw new ErrorCtor(DISCONTINUED_VARIABLES_MESSAGE);
  }

  toJSON() {
    const out = { id: field(this, 'id') };
    if (hasOwn(this, 'name')) defineData(out, 'name', field(this, 'name'));
    defineData(out, 'values', listToJSON(this.#list));
    if (this.#tracker !== undefined) defineData(out, 'mutations', this.#tracker.toJSON());
    return out;
  }

  static applyWrites(scope, writes, read) {
    if (scopeInternals.is(scope)) scopeInternals.applyWrites(scope, writes, read);
  }

  static track(scope, instruction, payload) {
    if (scopeInternals.is(scope)) scopeInternals.track(scope, instruction, payload);
  }

  static isVariableScope(value) {
    return scopeInternals.is(value);
  }

  static _rezired_propertyName = 'VariableScope';
}

ObjectFreeze(VariableScope);
ObjectFreeze(VariableScope.prototype);

// ---------------------------------------------------------------------------
// CollectionVariableScope

const COLLECTION_EMPTY_KEY = EMPTY_KEY_MESSAGE.collection;

function levelsOf(given) {
  const levels = [];
  if (!ArrayIsArray(given)) return levels;
  for (let i = 0; i < given.length; i++) {
    const list = new ScopeVariableList(undefined, field(given[i], 'values'));
    const recorder = new ListRecorder(list, field(given[i], 'record'));
    arrayPush(levels, { collectionId: field(given[i], 'collectionId'), list, recorder });
  }
  return levels;
}

/**
 * Built from {id, name?, levels: [{collectionId, values, record}] (current
 * first), readOnly, dynamic}. Writes go to the root level, or to the current
 * one with the option {level: "current"}; reads look from current to root.
 */
export class CollectionVariableScope extends VariableScope {
  #levels;
  #readOnly;

  constructor(init) {
    const levels = levelsOf(field(init, 'levels'));
    const root = levels.length > 0 ? levels[levels.length - 1] : undefined;
    const list = root === undefined ? new ScopeVariableList(undefined, undefined) : root.list;
    const lists = [];
    for (let i = 0; i < levels.length; i++) arrayPush(lists, levels[i].list);
    super(
      { scope: 'collection', id: field(init, 'id'), name: field(init, 'name'), layers: lists, tracking: true, dynamic: field(init, 'dynamic') },
      OWN_LIST,
      list,
      root === undefined ? new ListRecorder(list, undefined) : root.recorder,
    );
    for (let i = 0; i < lists.length; i++) defineHidden(lists[i], '__parent', this);
    this.#levels = levels;
    this.#readOnly = field(init, 'readOnly') === true;
  }

  // The level a write goes to; none when the scope cannot be written.
  #pick(options) {
    const levels = this.#levels;
    if (this.#readOnly || levels.length === 0) return undefined;
    return field(options, 'level') === 'current' ? levels[0] : levels[levels.length - 1];
  }

  set(key, value, options) {
    const level = this.#pick(options);
    if (level === undefined) return;
    if (!key) throw emptyKeyError(COLLECTION_EMPTY_KEY);
    if (value === null || value === undefined) {
      this.unset(key, copyOf(options));
      return;
    }
    writeVariable(this, level.list, key, value, options, false);
  }

  unset(key, options) {
    const level = this.#pick(options);
    if (level === undefined) return;
    if (!key) throw emptyKeyError(COLLECTION_EMPTY_KEY);
    removeEnabled(this, level.list, level.recorder, key);
  }

  clear(options) {
    const level = this.#pick(options);
    if (level !== undefined) clearList(this, level.list);
  }

  syncVariablesFrom(obj, track) {
    // a scope that cannot be written takes nothing in
    if (this.#pick(undefined) === undefined) return track === true ? {} : undefined;
    return super.syncVariablesFrom(obj, track);
  }

  static levelListsOf(scope) {
    const lists = [];
    if (scope === null || typeof scope !== 'object' || !(#levels in scope)) return lists;
    for (let i = 0; i < scope.#levels.length; i++) arrayPush(lists, scope.#levels[i].list);
    return lists;
  }

  static applyLevelWrites(scope, collectionId, writes, read) {
    if (scope === null || typeof scope !== 'object' || !(#levels in scope)) return;
    const levels = scope.#levels;
    for (let i = 0; i < levels.length; i++) {
      if (levels[i].collectionId === collectionId) {
        applyWritesTo(levels[i].list, levels[i].recorder, writes, read);
        return;
      }
    }
  }
}

ObjectFreeze(CollectionVariableScope);
ObjectFreeze(CollectionVariableScope.prototype);

/** What the script sees of a scope: the scope itself. */
export const scriptScope = (scope) => scope;
export const scriptCollectionScope = (scope) => scope;
