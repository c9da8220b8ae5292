// Request headers: `RequestHeader` rows in a case-insensitive, multi-valued
// property list, and the facade that records every change as a header
// mutation.

import {
  ArrayIsArray,
  ObjectCreate,
  ObjectPrototype,
  ReflectApply,
  RegExpCtor,
  RegExpPrototypeExec,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringPrototypeToLowerCase,
  StringPrototypeTrim,
  TypeErrorCtor,
  arrayCopy,
  arrayPush,
  arrayRemoveAt,
  defineData,
  replaceAllMatches,
  splitText,
} from '#primordials';
import {
  PropertyList,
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
} from './property-list.js';
import { forwardingTable, stateCarrier } from './member-table.js';

const headerText = (value) => (value === null || value === undefined ? '' : jsString(value));

let isHeaderInstance;
let setHeaderValue;

export class RequestHeader {
  #state = { key: '', value: '', disabled: undefined, disabledShown: false };
  #writeDisabled;

  static {
    isHeaderInstance = (value) => value !== null && typeof value === 'object' && #state in value;
    setHeaderValue = (header, value) => { header.#state.value = headerText(value); };
  }

  constructor(init) {
    const state = this.#state;
    reportedField(this, 'key', true, () => state.key, (v) => { state.key = headerText(v); });
    reportedField(this, 'value', true, () => state.value, (v) => { state.value = headerText(v); });
    this.#writeDisabled = reportedDisabled(this, state);
    if (typeof init === 'string') {
      const colon = StringPrototypeIndexOf(init, ':');
      state.key = StringPrototypeTrim(colon < 0 ? init : StringPrototypeSlice(init, 0, colon));
      state.value = colon < 0 ? '' : StringPrototypeTrim(StringPrototypeSlice(init, colon + 1));
    } else {
      this.#assign(init);
    }
  }

  #assign(options) {
    const state = this.#state;
    state.key = headerText(field(options, 'key'));
    state.value = headerText(field(options, 'value'));
    if (hasOwn(options, 'disabled')) this.#writeDisabled(options.disabled);
    if (hasOwn(options, 'system')) {
      defineData(this, 'system', options.system);
    }
  }

  _assign(options) {
    this.#assign(options);
  }

  update(options) {
    const before = noteBefore(this);
    this.#assign(options);
    notifyEdit(this, before);
  }

  toString() {
    return this.#state.key + ': ' + this.#state.value;
  }

  valueOf() {
    return this.#state.value;
  }

  toJSON() {
    const state = this.#state;
    return {
      key: state.key,
      value: state.value,
      ...(state.disabledShown && { disabled: state.disabled }),
      ...(hasOwn(this, 'system') && { system: this.system }),
    };
  }
}

defineRowKind(RequestHeader);

export const HEADERS = memberKind({
  make: (definition) => new RequestHeader(definition),
  is: (value) => isHeaderInstance(value),
  allowsMultiple: true,
  caseInsensitive: true,
  reportsEdits: true,
  join(members) {
    let out = '';
    for (let i = 0; i < members.length; i++) {
      const member = members[i];
      if (field(member, 'disabled') !== true) out += field(member, 'key') + ': ' + field(member, 'value') + '\r\n';
    }
    return out;
  },
});

const FOLD = new RegExpCtor('\\r\\n([ \\t])', 'g');
// A name is a run of non-blank characters up to the first colon after its
// first character (so ":authority: x" keeps its leading colon).
const HEADER_LINE = new RegExpCtor('^(\\S[^\\s:]*):([\\s\\S]*)$');

/** Header rows of a header block: folded lines joined, non-header lines skipped. */
export function parseLines(text) {
  const unfolded = replaceAllMatches(text, FOLD, (m) => m[1]);
  const rows = [];
  const crlf = splitText(unfolded, '\r\n');
  for (let i = 0; i < crlf.length; i++) {
    const lf = splitText(crlf[i], '\n');
    for (let j = 0; j < lf.length; j++) {
      const lines = splitText(lf[j], '\r');
      for (let k = 0; k < lines.length; k++) {
        const m = RegExpPrototypeExec(HEADER_LINE, lines[k]);
        if (m !== null) arrayPush(rows, { key: m[1], value: StringPrototypeTrim(m[2]) });
      }
    }
  }
  return rows;
}

// The list methods the facade forwards to, as they were before any script ran.
const proto = (() => {
  const p = PropertyList.prototype;
  return {
    has: p.has, all: p.all, idx: p.idx, each: p.each, eachParent: p.eachParent, map: p.map, filter: p.filter,
    find: p.find, reduce: p.reduce, indexOf: p.indexOf, toJSON: p.toJSON, insertAfter: p.insertAfter, prepend: p.prepend,
  };
})();

const sameName = (a, b) => typeof a === 'string' && typeof b === 'string'
  && StringPrototypeToLowerCase(a) === StringPrototypeToLowerCase(b);

// The state behind one header facade: its list and the function its
// mutations go to. The facade's members are the header table's, shared by
// the session.
class HeaderFacadeState {
  #list;
  #record;
  #self;

  constructor(list, record) {
    this.#list = list;
    this.#record = record;
  }

  attach(self) {
    this.#self = self;
  }

  emit(op) {
    if (typeof this.#record === 'function') ReflectApply(this.#record, undefined, [op]);
  }

  add(header) {
    listOps.add(this.#list, header);
  }

  upsert(header) {
    if (header === null || header === undefined) return null;
    const list = this.#list;
    const definition = new RequestHeader(header);
    const members = list.members;
    let existing;
    for (let i = 0; i < members.length; i++) {
      if (sameName(field(members[i], 'key'), field(definition, 'key'))) {
        existing = members[i];
        break;
      }
    }
    if (existing === undefined && field(definition, 'disabled') === true) {
      listOps.add(list, definition);
      return true;
    }
    this.emit({ kind: 'upsert', name: field(definition, 'key'), value: field(definition, 'value') });
    if (existing !== undefined) {
      setHeaderValue(existing, field(definition, 'value'));
      return false;
    }
    arrayPush(list.members, listOps.adopt(list, definition));
    return true;
  }

  remove(predicate, ctx) {
    if (typeof predicate === 'string') {
      const members = this.#list.members;
      for (let i = members.length - 1; i >= 0; i--) {
        if (sameName(field(members[i], 'key'), predicate)) arrayRemoveAt(members, i);
      }
      this.emit({ kind: 'remove', name: predicate });
      return;
    }
    listOps.remove(this.#list, predicate, ctx === undefined ? this.#self : ctx);
  }

  clear() {
    listOps.clear(this.#list);
  }

  has(...args) {
    return ReflectApply(proto.has, this.#list, args);
  }

  get(name) {
    const row = listOps.one(this.#list, name);
    return row === undefined ? undefined : row.valueOf();
  }

  one(name) {
    return listOps.one(this.#list, name);
  }

  all(...args) {
    return ReflectApply(proto.all, this.#list, args);
  }

  count() {
    return this.#list.members.length;
  }

  idx(...args) {
    return ReflectApply(proto.idx, this.#list, args);
  }

  each(...args) {
    return ReflectApply(proto.each, this.#list, args);
  }

  eachParent(...args) {
    return ReflectApply(proto.eachParent, this.#list, args);
  }

  map(...args) {
    return ReflectApply(proto.map, this.#list, args);
  }

  filter(...args) {
    return ReflectApply(proto.filter, this.#list, args);
  }

  find(...args) {
    return ReflectApply(proto.find, this.#list, args);
  }

  reduce(...args) {
    return ReflectApply(proto.reduce, this.#list, args);
  }

  indexOf(item) {
    if (typeof item !== 'string' && !isHeaderInstance(item)) return -1;
    return ReflectApply(proto.indexOf, this.#list, [item]);
  }

  toObject(excludeDisabled, caseSensitive, multiValue, sanitizeKeys) {
    return listOps.toObject(this.#list, excludeDisabled, caseSensitive, true, sanitizeKeys);
  }

  toString() {
    return HEADERS.join(arrayCopy(this.#list.members));
  }

  toJSON(...args) {
    return ReflectApply(proto.toJSON, this.#list, args);
  }

  insert(header, before) {
    return listOps.insert(this.#list, header, before);
  }

  insertAfter(...args) {
    return ReflectApply(proto.insertAfter, this.#list, args);
  }

  prepend(...args) {
    return ReflectApply(proto.prepend, this.#list, args);
  }

  append(header) {
    return listOps.insert(this.#list, header);
  }

  populate(items) {
    listOps.populate(this.#list, typeof items === 'string' ? parseLines(items) : items);
  }

  repopulate(items) {
    listOps.clear(this.#list);
    listOps.populate(this.#list, typeof items === 'string' ? parseLines(items) : items);
  }

  assimilate(source, prune) {
    if (source === null || (typeof source !== 'object' && typeof source !== 'function')) {
      throw new TypeErrorCtor(`Cannot use 'in' operator to search for 'contentSize' in ${jsString(source)}`);
    }
    const rows = hasOwn(source, 'contentSize') ? source.toJSON() : source;
    listOps.assimilate(this.#list, rows, prune);
  }

  contentSize() {
    const members = this.#list.members;
    return members.length === 0 ? 0 : HEADERS.join(arrayCopy(members)).length;
  }
}

const facadeState = stateCarrier();

// The members of every header facade, in the order scripts see them; the
// list methods passed on as they are ("method/*") keep their shape too.
const HEADER_MEMBERS = forwardingTable(facadeState.stateOf, HeaderFacadeState, [
  ['add', 'method/1'], ['upsert', 'method/1'], ['remove', 'method/2'], ['clear', 'method/0'], ['has', 'method/*'],
  ['get', 'method/1'], ['one', 'method/1'], ['all', 'method/*'], ['count', 'method/0'], ['idx', 'method/*'],
  ['each', 'method/*'], ['eachParent', 'method/*'], ['map', 'method/*'], ['filter', 'method/*'], ['find', 'method/*'],
  ['reduce', 'method/*'], ['indexOf', 'method/1'], ['toObject', 'method/4'], ['toString', 'method/0'],
  ['toJSON', 'method/*'], ['insert', 'method/2'], ['insertAfter', 'method/*'], ['prepend', 'method/*'],
  ['append', 'method/1'], ['populate', 'method/1'], ['repopulate', 'method/1'], ['assimilate', 'method/2'],
  ['contentSize', 'method/0'],
], { configurable: true, writable: true });

/**
 * The header facade over a fresh list seeded with `seed` (recording nothing),
 * and the list itself. `record` receives each header mutation.
 */
export function createScriptRequestHeaders(seed, record) {
  const list = new PropertyList(HEADERS, undefined);
  if (ArrayIsArray(seed)) {
    const rows = arrayCopy(seed);
    for (let i = 0; i < rows.length; i++) arrayPush(list.members, listOps.adopt(list, new RequestHeader(rows[i])));
  }
  const state = new HeaderFacadeState(list, record);
  const addOp = (row) => ({
    kind: 'add',
    name: field(row, 'key'),
    value: field(row, 'value'),
    ...(field(row, 'disabled') === true && { disabled: true }),
  });
  const onChange = (change, row) => {
    if (change === 'clear') state.emit({ kind: 'clear' });
    else if (change === 'add') state.emit(addOp(row));
    else if (change === 'upsert') state.emit({ kind: 'upsert', name: field(row, 'key'), value: field(row, 'value') });
  };
  const onRewrite = (name, rows) => {
    state.emit({ kind: 'remove', name: headerText(name) });
    for (let i = 0; i < rows.length; i++) state.emit(addOp(rows[i]));
  };
  listOps.hook(list, onChange, onRewrite);
  const headers = facadeState.attach(ObjectCreate(ObjectPrototype, HEADER_MEMBERS), state);
  state.attach(headers);
  return { headers, list };
}
