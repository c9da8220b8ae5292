// The variables of a scope: `ScopeVariable` rows, typed by a scope type that
// decides how an assigned value is stored and how the stored value reads, in a
// `ScopeVariableList` whose edits reach the scope's recorder.

import {
  ArrayIsArray,
  JSONParse,
  NumberCtor,
  ObjectFreeze,
  ObjectGetPrototypeOf,
  ObjectHasOwn,
  ObjectKeys,
  ObjectPrototype,
  ObjectPrototypeToString,
  RegExpCtor,
  StringPrototypeToLowerCase,
  arrayCopy,
  arrayIndexOf,
  arrayPush,
  defineData,
  replaceAllMatches,
  uncurryThis,
  textOf,
} from '#primordials';
import {
  defineRowKind,
  field,
  hasOwn,
  jsString,
  listOps,
  memberKind,
  noteBefore,
  notifyEdit,
  reportedDisabled,
  reportedField,
} from '../common/property-list.js';
import { VariableList } from './path-variables.js';
import { hasShape } from './saved-value.js';
import { jsonText } from '../../base/json-text.js';

export const SCOPE_TYPES = ObjectFreeze(['string', 'number', 'boolean', 'array', 'object', 'any']);

export function isScopeType(value) {
  return typeof value === 'string' && arrayIndexOf(SCOPE_TYPES, value) >= 0;
}

export function isPlainObject(value) {
  if (value === null || typeof value !== 'object') return false;
  const proto = ObjectGetPrototypeOf(value);
  return proto === null || proto === ObjectPrototype;
}

function arrayText(array, open) {
  if (arrayIndexOf(open, array) >= 0) return '';
  arrayPush(open, array);
  let out = '';
  for (let i = 0; i < array.length; i++) {
    const item = array[i];
    const text = item === null || item === undefined ? '' : ArrayIsArray(item) ? arrayText(item, open) : valueText(item);
    out += i === 0 ? text : ',' + text;
  }
  open.length = open.length - 1;
  return out;
}

/**
 * The text of a value as concatenation gives it, except that arrays and plain
 * objects are written with captured built-ins: a script may have replaced
 * Array.prototype.join or Object.prototype.toString in an earlier run.
 */
export function valueText(value) {
  if (ArrayIsArray(value)) return arrayText(value, []);
  if (isPlainObject(value) && !hasOwn(value, 'toString') && !hasOwn(value, 'valueOf')) return ObjectPrototypeToString(value);
  return textOf(value);
}

function storedJson(value) {
  try {
    return jsonText(value);
  } catch {
    return 'null';
  }
}

function parsedJson(stored) {
  try {
    return JSONParse(typeof stored === 'string' ? stored : valueText(stored));
  } catch {
    return undefined;
  }
}

function numeric(value) {
  try {
    return NumberCtor(value);
  } catch {
    return NaN;
  }
}

/** The stored form of an assigned value under a scope type. */
export function castIn(type, value) {
  switch (type) {
    case 'string': return jsString(value);
    case 'number': return numeric(value);
    case 'boolean': return !!value;
    case 'array':
    case 'object': return typeof value === 'string' ? value : storedJson(value);
    default: return value;
  }
}

/** The read form of a stored value under a scope type. */
export function castOut(type, stored) {
  switch (type) {
    case 'string': return jsString(stored);
    case 'number': return numeric(stored);
    case 'boolean': return !!stored;
    case 'array':
    case 'object': {
      const parsed = parsedJson(stored);
      return hasShape(parsed, type) ? parsed : undefined;
    }
    default: return stored;
  }
}

// Set by the ScopeVariable class: its private state, for the scope code.
let variableInternals;

function typeOf(member) {
  const type = field(member, 'type');
  return isScopeType(type) ? type : 'any';
}

export class ScopeVariable {
  #state = { key: '', value: undefined, disabled: false, disabledShown: false };
  #writeDisabled;

  static {
    variableInternals = {
      is: (value) => value !== null && typeof value === 'object' && #state in value,
      read: (member) => castOut(typeOf(member), member.#state.value),
      disabled: (member) => member.#state.disabled === true,
    };
  }

  constructor(definition) {
    const init = definition !== null && typeof definition === 'object' ? definition : { value: definition };
    const state = this.#state;
    reportedField(this, 'key', true, () => state.key, (v) => { state.key = jsString(v); });
    reportedField(this, 'value', true, () => state.value, (v) => { state.value = v; });
    this.#writeDisabled = reportedDisabled(this, state);
    const type = field(init, 'type');
    defineData(this, 'type', isScopeType(type) ? type : 'any');
    const key = field(init, 'key');
    state.key = key === null || key === undefined ? '' : jsString(key);
    state.value = castIn(typeOf(this), field(init, 'value'));
    if (hasOwn(init, 'disabled')) this.#writeDisabled(init.disabled);
  }

  // Switches the type; false when the name is no scope type.
  #switchType(name, noCast) {
    if (typeof name !== 'string') return false;
    const type = StringPrototypeToLowerCase(name);
    if (!isScopeType(type)) return false;
    const read = this.get();
    defineData(this, 'type', type);
    if (noCast !== true) this.#state.value = castIn(type, read);
    return true;
  }

  get() {
    return castOut(typeOf(this), this.#state.value);
  }

  set(value) {
    const before = noteBefore(this);
    this.#state.value = castIn(typeOf(this), value);
    notifyEdit(this, before);
  }

  valueOf(value) {
    if (arguments.length > 0) this.set(value);
    return this.get();
  }

  toString() {
    return variableText(this);
  }

  cast(value) {
    const type = typeOf(this);
    return castOut(type, castIn(type, value));
  }

  valueType(name, noCast) {
    const before = noteBefore(this);
    // A changed type changes what the host must store, so it is reported.
    if (this.#switchType(name, noCast)) notifyEdit(this, before);
    return typeOf(this);
  }

  update(definition) {
    if (definition === null || typeof definition !== 'object') return;
    const before = noteBefore(this);
    const hasValue = ObjectHasOwn(definition, 'value');
    if (ObjectHasOwn(definition, 'type')) {
      const type = definition.type;
      this.#switchType(typeof type === 'string' ? type : undefined, hasValue);
    }
    if (hasValue) this.#state.value = castIn(typeOf(this), definition.value);
    if (ObjectHasOwn(definition, 'disabled')) this.#writeDisabled(definition.disabled);
    notifyEdit(this, before);
  }

  toJSON() {
    const state = this.#state;
    const out = { key: state.key, value: state.value, type: typeOf(this) };
    if (state.disabled === true) defineData(out, 'disabled', true);
    return out;
  }

}

defineRowKind(ScopeVariable, 'Variable', 'key');

export const isScopeVariable = (value) => variableInternals.is(value);

/** The read form of a member, whatever a script put on the member itself. */
export const readForm = (member) => variableInternals.read(member);

export const isDisabled = (member) => variableInternals.disabled(member);

/** A variable's text form: null gives "null", undefined the empty text. */
export function variableText(member) {
  const value = readForm(member);
  if (value === null) return 'null';
  return value === undefined ? '' : valueText(value);
}

export const SCOPE_VARIABLES = memberKind({
  make: (definition) => new ScopeVariable(definition),
  is: isScopeVariable,
  allowsMultiple: false,
  caseInsensitive: false,
  reportsEdits: true,
  join(members) {
    let out = '';
    for (let i = 0; i < members.length; i++) out += (i === 0 ? '' : ',') + variableText(members[i]);
    return out;
  },
});

/** The last enabled member with exactly that key, else the first one with it. */
export const normalizedOf = /* @__PURE__ */ uncurryThis(VariableList.prototype.oneNormalizedVariable);

/** The member of that key that lookups see, or undefined. */
export function enabledOf(list, key) {
  const member = normalizedOf(list, key);
  return member === undefined || isDisabled(member) ? undefined : member;
}

const TOKEN = new RegExpCtor('\\{\\{([^{}]*)\\}\\}', 'g');

let isScopeList;

export class ScopeVariableList extends VariableList {
  #scoped = true;

  static {
    isScopeList = (value) => value !== null && typeof value === 'object' && #scoped in value;
  }

  constructor(parent, populate) {
    super(parent, populate, SCOPE_VARIABLES);
  }

  static isVariableList(value) {
    return isScopeList(value);
  }

  replace(text, overrides) {
    if (typeof text !== 'string') return text;
    const given = overrides !== null && overrides !== undefined;
    return replaceAllMatches(text, TOKEN, (m) => {
      const name = m[1];
      if (given && ObjectHasOwn(overrides, name)) return valueText(overrides[name]);
      const member = enabledOf(this, name);
      return member === undefined ? m[0] : variableText(member);
    });
  }

  syncFromObject(obj, track, prune) {
    if (obj === null || typeof obj !== 'object') return undefined;
    const notes = {};
    const keys = ObjectKeys(obj);
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      const value = obj[key];
      const member = listOps.one(this, key);
      if (member === undefined) {
        listOps.add(this, { key, value });
        defineData(notes, key, 'created');
        continue;
      }
      const before = readForm(member);
      // eslint-disable-next-line zv/captured-builtins -- the variable member's own set
      member.set(value);
      if (before !== value) defineData(notes, key, 'updated');
    }
    if (prune === true) {
      const members = arrayCopy(this.members);
      for (let i = 0; i < members.length; i++) {
        const key = field(members[i], 'key');
        if (ObjectHasOwn(obj, key)) continue;
        listOps.remove(this, members[i]);
        defineData(notes, key, 'deleted');
      }
    }
    return track === true ? notes : undefined;
  }
}

ObjectFreeze(ScopeVariableList);
ObjectFreeze(ScopeVariableList.prototype);

export { isScopeList };
