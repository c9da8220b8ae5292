// `zv.request.auth`: the request's authentication in the script form (a type
// name and, per type, a list of key-value parameters), and the conversions
// between it and the app-form configuration that the host sends and expects.

import {
  ArrayIsArray,
  ErrorCtor,
  ObjectFreeze,
  ObjectKeys,
  ObjectPrototype,
  ReflectDeleteProperty,
  ReflectOwnKeys,
  SetCtor,
  SetPrototypeAdd,
  SetPrototypeHas,
  StringCtor,
  arrayIndexOf,
  arrayPush,
  defineData,
  ObjectPrototypeToString,
} from '#primordials';
import { jsonText } from '../../base/json-text.js';
import { field, hasOwn, listOps } from '../common/property-list.js';
import { Variable, VariableList } from '../variables/path-variables.js';
import { parseAuthConfig } from './auth-schemas.js';
import { AuthType } from '../../base/contracts.js';
import { fromReziredAuth, toReziredAuth } from './auth-mapping.js';

/** The script-form type names that map to an app-form configuration. */
export const SUPPORTED_TYPES = ObjectFreeze([
  'apikey', 'awsv4', 'basic', 'bearer', 'digest', 'hawk', 'jwt', 'noauth', 'ntlm', 'oauth1', 'oauth2',
]);

const noop = () => {};

function isObject(value) {
  return value !== null && typeof value === 'object';
}

// Names that a parameter list must not take as a member: it would replace the
// prototype or hide a method. Such a type can still be selected (and is then
// reported as unsupported), but it holds no parameters.
const RESERVED_NAMES = new SetCtor();
SetPrototypeAdd(RESERVED_NAMES, '__proto__');

function holdsList(type) {
  return !SetPrototypeHas(RESERVED_NAMES, type);
}

function listOf(auth, type) {
  if (typeof type !== 'string' || !holdsList(type) || !hasOwn(auth, type)) return undefined;
  const list = auth[type];
  return VariableList.isVariableList(list) ? list : undefined;
}

function fill(list, options) {
  if (ArrayIsArray(options) || VariableList.isVariableList(options)) {
    const items = ArrayIsArray(options) ? options : options.all();
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
      if (!isObject(item) || !hasOwn(item, 'key')) continue;
      // a parameter of another list is copied, never shared
      listOps.upsert(list, item instanceof Variable ? item.toJSON() : item);
    }
    return;
  }
  const keys = ObjectKeys(options);
  for (let i = 0; i < keys.length; i++) {
    const member = listOps.one(list, keys[i]);
    if (member !== undefined) member.value = options[keys[i]];
    else listOps.add(list, { key: keys[i], value: options[keys[i]] });
  }
}

export class RequestAuth {
  #onChange;
  #quiet = true;

  constructor(definition, onChange) {
    this.#onChange = typeof onChange === 'function' ? onChange : noop;
    if (isObject(definition)) {
      if (hasOwn(definition, 'type')) this.use(definition.type);
      const keys = ObjectKeys(definition);
      for (let i = 0; i < keys.length; i++) {
        if (keys[i] !== 'type') this.update(definition[keys[i]], keys[i]);
      }
    }
    this.#quiet = false;
  }

  #changed() {
    if (!this.#quiet) this.#onChange();
  }

  #batch(work) {
    const outer = this.#quiet;
    this.#quiet = true;
    try {
      work();
    } finally {
      this.#quiet = outer;
    }
    this.#changed();
  }

  #ensureList(type) {
    if (!holdsList(type)) return undefined;
    const existing = listOf(this, type);
    if (existing !== undefined) return existing;
    const list = VariableList.reportingEdits(this);
    // "remove" is always followed by the rewrite of its key, which reports it
    const onChange = (change) => {
      if (change !== 'remove') this.#changed();
    };
    listOps.hook(list, onChange, () => this.#changed());
    defineData(this, type, list);
    return list;
  }

  update(options, type) {
    if (!isObject(options)) return;
    const target = type ? type : field(this, 'type');
    if (!this.isValidType(target)) return;
    this.#batch(() => {
      const list = this.#ensureList(target);
      if (list !== undefined) fill(list, options);
    });
  }

  use(type, options) {
    if (!this.isValidType(type)) return;
    this.#batch(() => {
      defineData(this, 'type', type);
      const list = this.#ensureList(type);
      if (list !== undefined && isObject(options)) fill(list, options);
    });
  }

  current() {
    throw new ErrorCtor('`Request#current` has been discontinued, use `Request#parameters` instead.');
  }

  parameters() {
    return listOf(this, field(this, 'type'));
  }

  clear(type) {
    if (!this.isValidType(type)) return;
    const list = listOf(this, type);
    if (list === undefined) return;
    this.#batch(() => {
      listOps.clear(list);
      if (type !== field(this, 'type')) ReflectDeleteProperty(this, type);
    });
  }

  toJSON() {
    const out = {};
    const keys = ObjectKeys(this);
    for (let i = 0; i < keys.length; i++) {
      const value = this[keys[i]];
      if (typeof value === 'string') defineData(out, keys[i], value);
      else if (VariableList.isVariableList(value)) defineData(out, keys[i], value.toJSON());
    }
    return out;
  }

  isValidType(type) {
    return typeof type === 'string' && type !== 'type';
  }
}

const prototypes = [RequestAuth.prototype, ObjectPrototype];
for (let p = 0; p < prototypes.length; p++) {
  const names = ReflectOwnKeys(prototypes[p]);
  for (let i = 0; i < names.length; i++) if (typeof names[i] === 'string') SetPrototypeAdd(RESERVED_NAMES, names[i]);
}
ObjectFreeze(RequestAuth);
ObjectFreeze(RequestAuth.prototype);

// ---------------------------------------------------------------------------
// Conversions

/** The validated app-form configuration of the context's auth; inherit when it does not validate. */
export function scriptAuthOf(value) {
  if (value === null || value === undefined) return undefined;
  const result = parseAuthConfig(value);
  return result.success ? result.data : { type: AuthType.inherit };
}

/** The script-form definition {type, [type]: [{key, value}]} of an app-form configuration. */
export function reziredAuthOf(auth) {
  if (auth === null || auth === undefined) return { type: 'noauth' };
  const mapped = toReziredAuth(auth);
  if (mapped === undefined) return undefined;
  const entries = field(mapped, mapped.type);
  const parameters = [];
  for (let i = 0; i < entries.length; i++) {
    if (typeof entries[i].key === 'string') arrayPush(parameters, { key: entries[i].key, value: entries[i].value });
  }
  const config = field(auth, 'config');
  if (field(auth, 'type') === AuthType.oauth2 && field(config, 'grantType') === 'manual') {
    arrayPush(parameters, { key: 'accessToken', value: field(config, 'token') });
  }
  const out = { type: mapped.type };
  defineData(out, mapped.type, parameters);
  return out;
}

function isRecord(value) {
  return isObject(value) && !ArrayIsArray(value);
}

function sameValue(a, b) {
  if (a === b) return true;
  if (!isObject(a) || !isObject(b)) return false;
  try {
    return jsonText(a) === jsonText(b);
  } catch {
    return false;
  }
}

/**
 * Merges the saved configuration, the saved one as the script form shows it
 * (there and back) and the edited one: what the script form cannot show, or
 * the script did not change, stays as saved.
 */
export function keepUnshown(saved, shown, edited) {
  if (!isRecord(saved) || !isRecord(shown) || !isRecord(edited)) return sameValue(shown, edited) ? saved : edited;
  const out = {};
  const savedKeys = ObjectKeys(saved);
  for (let i = 0; i < savedKeys.length; i++) {
    const key = savedKeys[i];
    if (!hasOwn(shown, key) && !hasOwn(edited, key)) defineData(out, key, saved[key]);
  }
  const editedKeys = ObjectKeys(edited);
  for (let i = 0; i < editedKeys.length; i++) {
    const key = editedKeys[i];
    const both = hasOwn(saved, key) && hasOwn(shown, key);
    defineData(out, key, both ? keepUnshown(saved[key], shown[key], edited[key]) : edited[key]);
  }
  return out;
}

function typeText(type) {
  try {
    return StringCtor(type);
  } catch {
    return ObjectPrototypeToString(type);
  }
}

/** The request mutation that reports a script's auth to the host, and the warning texts. */
export function authWriteOf(auth, saved) {
  const inherit = () => ({ kind: 'auth-set', auth: { type: AuthType.inherit } });
  if (auth === null || auth === undefined) return { op: inherit(), warnings: [] };
  const type = field(auth, 'type');
  if (arrayIndexOf(SUPPORTED_TYPES, type) < 0) {
    return {
      op: inherit(),
      warnings: [`Auth type "${typeText(type)}" is not supported in Velkin; the request inherits its auth.`],
    };
  }
  const list = listOf(auth, type);
  const form = { type };
  defineData(form, type, list === undefined ? [] : list.toJSON());
  const mapping = fromReziredAuth(form);
  const warnings = mapping.warning === undefined ? [] : [mapping.warning.message];
  const mapped = mapping.auth;
  if (mapped === undefined) return { op: { kind: 'auth-none' }, warnings };
  if (!isObject(saved) || field(saved, 'type') !== mapped.type) return { op: { kind: 'auth-set', auth: mapped }, warnings };
  const shown = fromReziredAuth(reziredAuthOf(saved)).auth;
  const merged = parseAuthConfig(keepUnshown(saved, shown, mapped));
  return { op: { kind: 'auth-set', auth: merged.success ? merged.data : mapped }, warnings };
}
