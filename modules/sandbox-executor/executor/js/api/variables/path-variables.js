// Path variables (":id" segments of a Url) and the key-value variables of the
// auth types: `Variable` rows in a `VariableList`, with {{name}} replacement
// and object synchronisation.

import {
  ArrayIsArray,
  ObjectFreeze,
  ObjectKeys,
  ObjectHasOwn,
  ReflectDeleteProperty,
  RegExpCtor,
  arrayPush,
  defineData,
  replaceAllMatches,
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
  PropertyList,
  reportedDisabled,
  reportedField,
} from '../common/property-list.js';

let isVariableInstance;

function variableKey(definition) {
  const key = field(definition, 'key');
  if (typeof key === 'string') return key;
  const id = field(definition, 'id');
  if (key === undefined && typeof id === 'string') return id;
  return key === null || key === undefined ? '' : jsString(key);
}

function optionalText(value) {
  return value === null || value === undefined ? undefined : jsString(value);
}

export class Variable {
  #state = { key: '', value: undefined, disabled: undefined, disabledShown: false };
  #writeDisabled;

  static {
    isVariableInstance = (value) => value !== null && typeof value === 'object' && #state in value;
  }

  constructor(init) {
    const state = this.#state;
    reportedField(this, 'key', true, () => state.key, (v) => { state.key = jsString(v); });
    reportedField(this, 'value', true, () => state.value, (v) => { state.value = optionalText(v); });
    this.#writeDisabled = reportedDisabled(this, state);
    defineData(this, 'type', 'any');
    this.#assign(init);
  }

  #assign(init) {
    const definition = init !== null && typeof init === 'object' ? init : { value: init };
    const state = this.#state;
    state.key = variableKey(definition);
    state.value = optionalText(field(definition, 'value'));
    const type = field(definition, 'type');
    defineData(this, 'type', typeof type === 'string' ? type : 'any');
    if (hasOwn(definition, 'disabled') && definition.disabled !== undefined) this.#writeDisabled(definition.disabled);
  }

  update(definition) {
    const before = noteBefore(this);
    this.#assign(definition);
    notifyEdit(this, before);
  }

  get() {
    return this.#state.value;
  }

  set(value) {
    this.value = value;
  }

  toString() {
    const value = this.#state.value;
    return value === undefined ? '' : value;
  }

  valueOf() {
    return this.#state.value;
  }

  toJSON() {
    const state = this.#state;
    return { key: state.key, value: state.value, type: this.type, ...(state.disabled === true && { disabled: true }) };
  }

}

defineRowKind(Variable, 'Variable', 'key');

function joinMemberTexts(members) {
  let out = '';
  // eslint-disable-next-line zv/captured-builtins -- a variable member's own toString
  for (let i = 0; i < members.length; i++) out += (i === 0 ? '' : ',') + members[i].toString();
  return out;
}

export const VARIABLES = memberKind({
  make: (definition) => new Variable(definition),
  is: (value) => isVariableInstance(value),
  allowsMultiple: false,
  caseInsensitive: false,
  reportsEdits: false,
  join: joinMemberTexts,
});

export const REPORTED_VARIABLES = memberKind({
  make: (definition) => new Variable(definition),
  is: (value) => isVariableInstance(value),
  allowsMultiple: false,
  caseInsensitive: false,
  reportsEdits: true,
  join: joinMemberTexts,
});

const REFERENCE = new RegExpCtor('\\{\\{([^{}]*)\\}\\}', 'g');

function replaceIn(list, text, overrides) {
  if (typeof text !== 'string') return text;
  const useOverrides = overrides !== null && overrides !== undefined;
  return replaceAllMatches(text, REFERENCE, (m) => {
    const name = m[1];
    if (useOverrides && ObjectHasOwn(overrides, name)) return jsString(overrides[name]);
    const member = listOps.one(list, name);
    if (member !== undefined && field(member, 'disabled') !== true) {
      // eslint-disable-next-line zv/captured-builtins -- a variable member's own valueOf
      const value = member.valueOf();
      if (value !== undefined) return value;
    }
    return m[0];
  });
}

function substituteIn(list, value, overrides, mutate) {
  if (typeof value === 'string') return replaceIn(list, value, overrides);
  if (ArrayIsArray(value)) {
    const out = [];
    for (let i = 0; i < value.length; i++) arrayPush(out, substituteIn(list, value[i], overrides, mutate));
    return out;
  }
  if (value !== null && typeof value === 'object') {
    const target = mutate === true ? value : {};
    const keys = ObjectKeys(value);
    for (let i = 0; i < keys.length; i++) {
      defineData(target, keys[i], substituteIn(list, value[keys[i]], overrides, mutate));
    }
    return target;
  }
  return value;
}

export class VariableList extends PropertyList {
  static #brand(value) {
    return value !== null && typeof value === 'object' && #marker in value;
  }

  #marker = true;

  constructor(parent, populate, kind) {
    super(kind === undefined ? VARIABLES : kind, parent, populate);
  }

  static reportingEdits(parent, populate) {
    return new VariableList(parent, populate, REPORTED_VARIABLES);
  }

  static isVariableList(value) {
    return VariableList.#brand(value);
  }

  replace(str, overrides) {
    return replaceIn(this, str, overrides);
  }

  substitute(obj, overrides, mutate) {
    return substituteIn(this, obj, overrides, mutate);
  }

  syncFromObject(obj, track, prune) {
    if (obj === null || typeof obj !== 'object') return undefined;
    const log = {};
    const keys = ObjectKeys(obj);
    const reports = listOps.kind(this).reportsEdits;
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      const value = obj[key];
      const member = listOps.one(this, key);
      if (member !== undefined) {
        // eslint-disable-next-line zv/captured-builtins -- a variable member's own valueOf
        const previous = member.valueOf();
        member.value = value;
        if (previous !== value) defineData(log, key, 'updated');
        if (!reports) listOps.notifyChange(this, 'upsert', member);
      } else {
        listOps.add(this, { key, value });
        defineData(log, key, 'created');
      }
    }
    if (prune === true) {
      const members = this.all();
      for (let i = 0; i < members.length; i++) {
        const key = field(members[i], 'key');
        if (!ObjectHasOwn(obj, key)) {
          listOps.remove(this, members[i]);
          defineData(log, jsString(key), 'deleted');
        }
      }
    }
    return track === true ? log : undefined;
  }

  syncToObject(obj) {
    const target = obj !== null && typeof obj === 'object' ? obj : {};
    const keys = ObjectKeys(target);
    for (let i = 0; i < keys.length; i++) {
      if (listOps.one(this, keys[i]) === undefined) ReflectDeleteProperty(target, keys[i]);
    }
    const members = this.members;
    for (let i = 0; i < members.length; i++) {
      // eslint-disable-next-line zv/captured-builtins -- a variable member's own valueOf
      defineData(target, jsString(field(members[i], 'key')), members[i].valueOf());
    }
    return target;
  }

  oneNormalizedVariable(name) {
    const members = this.members;
    for (let i = members.length - 1; i >= 0; i--) {
      if (field(members[i], 'key') === name && field(members[i], 'disabled') !== true) return members[i];
    }
    return listOps.one(this, name);
  }
}
ObjectFreeze(VariableList);
ObjectFreeze(VariableList.prototype);
