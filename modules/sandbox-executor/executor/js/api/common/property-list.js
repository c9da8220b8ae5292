// The keyed row list behind headers, query parameters, body rows, path and auth
// variables, cookies and scope variables. The list knows nothing of requests:
// owners learn about every change through the hooks they give `listOps.hook`.
// Hooks, kinds and the list a member reports to are private, so a script that
// reaches a list or a row can neither replace nor remove what records its
// changes.
//
// Methods call each other through the module's own functions, so a script that
// replaces a prototype method changes only its own calls, never what the list
// reports to its owner.

import {
  notThenable,
  ArrayIsArray,
  ObjectCreate,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectHasOwn,
  ReflectApply,
  StringPrototypeToLowerCase,
  SymbolPrototypeToString,
  MapCtor,
  MapPrototypeGet,
  MapPrototypeSet,
  MapPrototypeHas,
  SetCtor,
  SetPrototypeAdd,
  SetPrototypeHas,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeHas,
  WeakMapPrototypeSet,
  arrayCopy,
  arrayIndexOf,
  arrayInsertAt,
  arrayPush,
  arrayRemoveAt,
  defineData,
  defineHidden,
  ownValue,
  isObjectLike,
} from '#primordials';

// ---------------------------------------------------------------------------
// Shared value functions

/** A text unchanged, a symbol as its description form, anything else by concatenation. */
export function jsString(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'symbol') return SymbolPrototypeToString(value);
  return '' + value;
}

/** null, undefined and texts unchanged; anything else as `jsString`. */
export function part(value) {
  if (value === null || value === undefined || typeof value === 'string') return value;
  return jsString(value);
}

/** Own-property test that works on any value. */
export function hasOwn(value, key) {
  return value !== null && value !== undefined && ObjectHasOwn(value, key);
}

// The readers of each member's reported fields, so that owners read a
// member's own state even where a script defined something over a field.
const fieldReaders = new WeakMapCtor();

/**
 * The value's own property `key` when the value is a non-null object, else
 * undefined. Only own properties count, so nothing put on Object.prototype
 * reaches a definition; a member's reported field is read from its state.
 */
export function field(value, key) {
  if (!isObjectLike(value)) return undefined;
  const readers = WeakMapPrototypeGet(fieldReaders, value);
  if (readers !== undefined && readers[key] !== undefined) return readers[key]();
  return ownValue(value, key);
}

/** The last item that is not undefined and passes the test. */
export function lastWhere(items, test) {
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item !== undefined && test(item)) return item;
  }
  return undefined;
}

/**
 * Defines an accessor that reads through `read` and, on assignment, notes the
 * member's key and disabled state, stores through `write`, then tells the list
 * that adopted the member. A shown (enumerable) field can no longer be
 * redefined, so a script cannot swap it for a data property that reports
 * nothing; a hidden one stays configurable until it is shown.
 */
export function reportedField(member, name, enumerable, read, write) {
  let readers = WeakMapPrototypeGet(fieldReaders, member);
  if (readers === undefined) {
    readers = ObjectCreate(null);
    WeakMapPrototypeSet(fieldReaders, member, readers);
  }
  readers[name] = read;
  ObjectDefineProperty(member, name, {
    __proto__: null,
    configurable: !enumerable,
    enumerable: !!enumerable,
    get: read,
    set(value) {
      const before = noteBefore(member);
      write(value);
      notifyEdit(member, before);
    },
  });
}

/** {key, disabled} of a member before an edit. */
export function noteBefore(member) {
  return { key: field(member, 'key'), disabled: field(member, 'disabled') === true };
}

// The list that adopted each member, for lists whose kind reports edits.
const memberLists = new WeakMapCtor();

/** Tells the list that adopted the member about an edit, given the state noted before it. */
export function notifyEdit(member, before) {
  const list = WeakMapPrototypeGet(memberLists, member);
  if (list !== undefined) editRule(list, member, before);
}

/**
 * Finishes a row kind (a list member class with a key and a value): the
 * statics that assertions and lists read (its property name, the key that
 * indexes it, whether a key may have several values; each when given), then the class and its
 * prototype frozen, so that no run changes a kind the later runs use.
 */
export function defineRowKind(RowClass, propertyName, indexKey, multipleValues) {
  if (propertyName !== undefined) defineData(RowClass, '_rezired_propertyName', propertyName);
  if (indexKey !== undefined) defineData(RowClass, '_rezired_propertyIndexKey', indexKey);
  if (multipleValues === true) defineData(RowClass, '_rezired_propertyAllowsMultipleValues', true);
  ObjectFreeze(RowClass);
  ObjectFreeze(RowClass.prototype);
  return RowClass;
}

/**
 * Declares the usual reported `disabled` field: absent from enumeration until
 * first set, stored as a boolean.
 */
export function reportedDisabled(member, state) {
  // Methods: the bundle renames a function bound to a name at every creation.
  const accessors = {
    __proto__: null,
    read() {
      return state.disabled;
    },
    write(value) {
      state.disabled = !!value;
      if (!state.disabledShown) {
        state.disabledShown = true;
        reportedField(member, 'disabled', true, accessors.read, accessors.write);
      }
    },
  };
  reportedField(member, 'disabled', state.disabledShown === true, accessors.read, accessors.write);
  return accessors.write;
}

// ---------------------------------------------------------------------------
// Member kinds

/**
 * A member kind: how a list makes, recognises, compares and prints its
 * members. Fields are copied as own properties of a frozen record.
 */
export function memberKind({ make, is, allowsMultiple, caseInsensitive, reportsEdits, join }) {
  const kind = ObjectCreate(null);
  defineData(kind, 'make', make);
  defineData(kind, 'is', is);
  defineData(kind, 'allowsMultiple', allowsMultiple === true);
  defineData(kind, 'caseInsensitive', caseInsensitive === true);
  defineData(kind, 'reportsEdits', reportsEdits === true);
  defineData(kind, 'join', join);
  return ObjectFreeze(kind);
}

// ---------------------------------------------------------------------------
// The list

const noop = () => {};

// Set by the PropertyList class: its private state, also through a view.
let listInternals;

function kindOf(list) {
  return listInternals.kind(list);
}

function membersOf(list) {
  return list.members;
}

export function keysEqual(kind, a, b) {
  if (kind.caseInsensitive && typeof a === 'string' && typeof b === 'string') {
    return a === b || StringPrototypeToLowerCase(a) === StringPrototypeToLowerCase(b);
  }
  return a === b;
}

function memberKey(member) {
  return field(member, 'key');
}

function isMemberOf(kind, item) {
  return item !== null && typeof item === 'object' && !!kind.is(item);
}

function makeMember(list, item) {
  const kind = kindOf(list);
  return isMemberOf(kind, item) ? item : kind.make(item);
}

function adoptMember(list, member) {
  if (kindOf(list).reportsEdits && member !== null && typeof member === 'object') {
    WeakMapPrototypeSet(memberLists, member, list);
  }
  return member;
}

function membersWithKey(list, key) {
  const kind = kindOf(list);
  const members = membersOf(list);
  const out = [];
  for (let i = 0; i < members.length; i++) {
    if (keysEqual(kind, memberKey(members[i]), key)) arrayPush(out, members[i]);
  }
  return out;
}

function oneMember(list, key) {
  const kind = kindOf(list);
  const members = membersOf(list);
  if (kind.allowsMultiple) {
    for (let i = members.length - 1; i >= 0; i--) if (keysEqual(kind, memberKey(members[i]), key)) return members[i];
  } else {
    for (let i = 0; i < members.length; i++) if (keysEqual(kind, memberKey(members[i]), key)) return members[i];
  }
  return undefined;
}

function resolveItem(list, item) {
  if (typeof item === 'string') return oneMember(list, item);
  if (isMemberOf(kindOf(list), item)) return item;
  return undefined;
}

function indexOfItem(list, item) {
  const member = resolveItem(list, item);
  return member === undefined ? -1 : arrayIndexOf(membersOf(list), member);
}

function notifyChange(list, change, member) {
  ReflectApply(listInternals.onChange(list), undefined, change === 'clear' ? [change] : [change, member]);
}

function notifyRewrite(list, key) {
  ReflectApply(listInternals.onRewrite(list), undefined, [key, membersWithKey(list, key)]);
}

/**
 * Sets the owner's hooks of a list (or of a view standing for one):
 * `onChange(change, member)` for "add", "remove", "upsert" and "clear", and
 * `onRewrite(key, members)` when every member of a key must be written again.
 */
function hookList(list, onChange, onRewrite) {
  listInternals.hook(list, onChange, onRewrite);
  return list;
}

function insertMember(list, item, before) {
  if (item === null || typeof item !== 'object') return undefined;
  const member = adoptMember(list, makeMember(list, item));
  const members = membersOf(list);
  const old = arrayIndexOf(members, member);
  if (old >= 0) arrayRemoveAt(members, old);
  const anchor = before === null || before === undefined ? undefined : resolveItem(list, before);
  const at = anchor === undefined ? -1 : arrayIndexOf(members, anchor);
  if (at >= 0) arrayInsertAt(members, at, member);
  else arrayPush(members, member);
  // A member that was already in the list only moved: an "add" would make
  // owners that replay keyed operations hold it twice, so its key is
  // rewritten instead.
  if (old >= 0) notifyRewrite(list, memberKey(member));
  else notifyChange(list, 'add', member);
  return member;
}

/** The member at a position, or undefined past the end (never an inherited index). */
function memberAt(list, index) {
  const members = membersOf(list);
  return index >= 0 && index < members.length ? members[index] : undefined;
}

function addItem(list, item) {
  if (item === null || item === undefined || (typeof item === 'number' && item !== item)) return undefined;
  return insertMember(list, makeMember(list, item));
}

function populateList(list, items) {
  if (items === null || items === undefined) return;
  if (ArrayIsArray(items)) {
    const copy = arrayCopy(items);
    for (let i = 0; i < copy.length; i++) addItem(list, copy[i]);
  } else {
    addItem(list, items);
  }
}

function clearList(list) {
  membersOf(list).length = 0;
  notifyChange(list, 'clear');
}

function removeMembers(list, predicate, ctx) {
  const kind = kindOf(list);
  const members = membersOf(list);
  let doomed = [];
  if (typeof predicate === 'string') {
    const one = oneMember(list, predicate);
    if (one !== undefined) doomed = [one];
  } else if (typeof predicate === 'function') {
    const snapshot = arrayCopy(members);
    for (let i = 0; i < snapshot.length; i++) {
      if (ReflectApply(predicate, ctx, [snapshot[i], i])) arrayPush(doomed, snapshot[i]);
    }
  } else if (predicate !== null && predicate !== undefined) {
    for (let i = 0; i < members.length; i++) if (members[i] === predicate) arrayPush(doomed, members[i]);
  }
  const keys = [];
  for (let i = 0; i < doomed.length; i++) {
    const at = arrayIndexOf(members, doomed[i]);
    if (at < 0) continue;
    arrayRemoveAt(members, at);
    notifyChange(list, 'remove', doomed[i]);
    const key = memberKey(doomed[i]);
    let seen = false;
    for (let k = 0; k < keys.length; k++) if (keysEqual(kind, keys[k], key)) seen = true;
    if (!seen) arrayPush(keys, key);
  }
  for (let i = 0; i < keys.length; i++) notifyRewrite(list, keys[i]);
}

function upsertItem(list, item) {
  if (item === null || item === undefined) return null;
  const kind = kindOf(list);
  const definition = typeof item === 'string' ? makeMember(list, item) : item;
  const key = part(field(definition, 'key'));
  const existing = oneMember(list, key);
  if (existing !== undefined) {
    existing.update(isMemberOf(kind, definition) ? definition.toJSON() : definition);
    if (!kind.reportsEdits) notifyChange(list, 'upsert', existing);
    return existing;
  }
  const inserted = insertMember(list, makeMember(list, item));
  return inserted === undefined ? null : inserted;
}

function editRule(list, member, before) {
  const members = membersOf(list);
  if (arrayIndexOf(members, member) < 0) return;
  const kind = kindOf(list);
  const key = memberKey(member);
  const disabled = field(member, 'disabled') === true;
  if (key === before.key && disabled === before.disabled && membersWithKey(list, key).length === 1) {
    notifyChange(list, 'upsert', member);
    return;
  }
  notifyRewrite(list, before.key);
  if (!keysEqual(kind, key, before.key)) notifyRewrite(list, key);
}

function toObjectOf(list, excludeDisabled, caseSensitive, multiValue, sanitizeKeys) {
  const kind = kindOf(list);
  const members = membersOf(list);
  const collect = multiValue === undefined ? kind.allowsMultiple : !!multiValue;
  const order = [];
  const values = new MapCtor();
  for (let i = 0; i < members.length; i++) {
    const member = members[i];
    if (excludeDisabled && field(member, 'disabled') === true) continue;
    const raw = memberKey(member);
    if (sanitizeKeys && (raw === '' || raw === null || raw === undefined)) continue;
    let key = jsString(raw);
    if (kind.caseInsensitive && caseSensitive !== true) key = StringPrototypeToLowerCase(key);
    if (!MapPrototypeHas(values, key)) {
      arrayPush(order, key);
      MapPrototypeSet(values, key, []);
    }
    // eslint-disable-next-line zv/captured-builtins -- a list member's own valueOf
    arrayPush(MapPrototypeGet(values, key), member.valueOf());
  }
  const out = {};
  for (let i = 0; i < order.length; i++) {
    const all = MapPrototypeGet(values, order[i]);
    defineData(out, order[i], collect && all.length > 1 ? all : all[all.length - 1]);
  }
  return out;
}

function assimilateInto(list, source, prune) {
  const items = PropertyList.isPropertyList(source) ? arrayCopy(membersOf(source)) : source;
  if (!ArrayIsArray(items)) return;
  const seen = new SetCtor();
  const copy = arrayCopy(items);
  for (let i = 0; i < copy.length; i++) {
    const item = copy[i];
    if (item !== null && typeof item === 'object' && ObjectHasOwn(item, 'key')) {
      upsertItem(list, item);
      SetPrototypeAdd(seen, part(item.key));
    }
  }
  if (prune === true) {
    const snapshot = arrayCopy(membersOf(list));
    for (let i = 0; i < snapshot.length; i++) {
      if (!SetPrototypeHas(seen, memberKey(snapshot[i]))) removeMembers(list, snapshot[i]);
    }
  }
}

// Views (proxies) that stand for a list, such as the indexed body row lists.
// Private fields are not reached through a proxy, so a view is looked up here.
const listViews = new WeakMapCtor();

/** Lets `isPropertyList` recognise a proxy that stands for `list`. */
export function registerListView(view, list) {
  WeakMapPrototypeSet(listViews, view, list);
  return view;
}

export class PropertyList {
  #kind;
  #onChange = noop;
  #onRewrite = noop;

  static {
    const self = (list) => (WeakMapPrototypeHas(listViews, list) ? WeakMapPrototypeGet(listViews, list) : list);
    listInternals = {
      isList: (value) => #kind in value,
      kind: (list) => self(list).#kind,
      onChange: (list) => self(list).#onChange,
      onRewrite: (list) => self(list).#onRewrite,
      hook(list, onChange, onRewrite) {
        const target = self(list);
        target.#onChange = typeof onChange === 'function' ? onChange : noop;
        target.#onRewrite = typeof onRewrite === 'function' ? onRewrite : noop;
      },
    };
  }

  constructor(kind, parent, populate) {
    this.#kind = kind;
    // Readable, as scripts expect, but never replaced: owners serialise from it.
    ObjectDefineProperty(this, 'members', { __proto__: null, value: [], writable: false, enumerable: false, configurable: false });
    defineHidden(this, '__parent', parent);
    if (populate !== undefined) populateList(this, populate);
  }

  static isPropertyList(value) {
    if (value === null || typeof value !== 'object') return false;
    return listInternals.isList(value) || WeakMapPrototypeHas(listViews, value);
  }

  make(item) {
    return makeMember(this, item);
  }

  adopt(member) {
    return adoptMember(this, member);
  }

  resolve(item) {
    return resolveItem(this, item);
  }

  all() {
    return arrayCopy(membersOf(this));
  }

  count() {
    return membersOf(this).length;
  }

  idx(index) {
    const members = membersOf(this);
    if (index === 'length' || (typeof index !== 'number' && typeof index !== 'string')) return undefined;
    return ownValue(members, index);
  }

  indexOf(item) {
    return indexOfItem(this, item);
  }

  each(fn, ctx) {
    const members = arrayCopy(membersOf(this));
    for (let i = 0; i < members.length; i++) ReflectApply(fn, ctx, [members[i], i]);
  }

  eachParent(fn, ctx) {
    let parent = field(this, '__parent');
    while (parent !== null && parent !== undefined) {
      ReflectApply(fn, ctx, [parent]);
      parent = field(parent, '__parent');
    }
  }

  map(fn, ctx) {
    const members = arrayCopy(membersOf(this));
    const out = [];
    for (let i = 0; i < members.length; i++) arrayPush(out, ReflectApply(fn, ctx, [members[i], i]));
    return out;
  }

  filter(fn, ctx) {
    const members = arrayCopy(membersOf(this));
    const out = [];
    for (let i = 0; i < members.length; i++) if (ReflectApply(fn, ctx, [members[i], i])) arrayPush(out, members[i]);
    return out;
  }

  find(fn, ctx) {
    const members = arrayCopy(membersOf(this));
    for (let i = 0; i < members.length; i++) if (ReflectApply(fn, ctx, [members[i], i])) return members[i];
    return undefined;
  }

  reduce(fn, initial, ctx) {
    const members = arrayCopy(membersOf(this));
    let acc = initial;
    for (let i = 0; i < members.length; i++) acc = ReflectApply(fn, ctx, [acc, members[i], i]);
    return acc;
  }

  one(key) {
    return oneMember(this, key);
  }

  get(key) {
    const member = oneMember(this, key);
    // eslint-disable-next-line zv/captured-builtins -- a list member's own valueOf
    return member === undefined ? undefined : member.valueOf();
  }

  has(item, ...rest) {
    let matches;
    if (typeof item === 'string') {
      matches = membersWithKey(this, item);
    } else {
      matches = [];
      const members = membersOf(this);
      for (let i = 0; i < members.length; i++) if (members[i] === item) arrayPush(matches, members[i]);
    }
    if (matches.length === 0) return false;
    if (rest.length === 0) return true;
    // eslint-disable-next-line zv/captured-builtins -- a list member's own valueOf
    for (let i = 0; i < matches.length; i++) if (matches[i].valueOf() === rest[0]) return true;
    return false;
  }

  toObject(excludeDisabled, caseSensitive, multiValue, sanitizeKeys) {
    return toObjectOf(this, excludeDisabled, caseSensitive, multiValue, sanitizeKeys);
  }

  toString() {
    // eslint-disable-next-line zv/captured-builtins -- the list kind's own join
    return kindOf(this).join(arrayCopy(membersOf(this)));
  }

  toJSON() {
    const members = membersOf(this);
    const out = [];
    for (let i = 0; i < members.length; i++) arrayPush(out, members[i].toJSON());
    return out;
  }

  insert(item, before) {
    return insertMember(this, item, before);
  }

  insertAfter(item, after) {
    return insertMember(this, item, memberAt(this, indexOfItem(this, after) + 1));
  }

  prepend(item) {
    return insertMember(this, item, memberAt(this, 0));
  }

  append(item) {
    return insertMember(this, item);
  }

  add(item) {
    return addItem(this, item);
  }

  upsert(item) {
    return upsertItem(this, item);
  }

  populate(items) {
    populateList(this, items);
  }

  repopulate(items) {
    clearList(this);
    populateList(this, items);
  }

  assimilate(source, prune) {
    assimilateInto(this, source, prune);
  }

  remove(predicate, ctx) {
    removeMembers(this, predicate, ctx);
  }

  clear() {
    clearList(this);
  }
}

// Scripts reach these classes through their instances; freezing them keeps a
// script from changing what the list machinery calls for later runs.
ObjectFreeze(PropertyList);
// promises resolve with these objects
notThenable(PropertyList.prototype);
ObjectFreeze(PropertyList.prototype);

// The module's functions for owners that must not go through methods a script
// may have replaced.
export const listOps = ObjectFreeze({
  hook: hookList,
  kind: kindOf,
  make: makeMember,
  adopt: adoptMember,
  one: oneMember,
  withKey: membersWithKey,
  insert: insertMember,
  add: addItem,
  upsert: upsertItem,
  populate: populateList,
  clear: clearList,
  remove: removeMembers,
  assimilate: assimilateInto,
  toObject: toObjectOf,
  notifyChange,
  notifyRewrite,
});
