// Request headers: `RequestHeader` rows in a case-insensitive, multi-valued
// property list, and the facade that records every change as a header
// mutation.

import {
  ArrayIsArray,
  ObjectKeys,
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
  defineHidden,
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
} from '../common/property-list.js';

export const headerText = (value) => (value === null || value === undefined ? '' : jsString(value));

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

// The functions below are made once: the bundle keeps function names, so a
// function bound to a name where the facade is made is renamed by a
// defineProperty call at every creation. The facade's own members are
// methods or anonymous, as their names are what scripts see.
function emitHeaderOp(record, op) {
  if (typeof record === 'function') ReflectApply(record, undefined, [op]);
}

function addOp(row) {
  return {
    kind: 'add',
    name: field(row, 'key'),
    value: field(row, 'value'),
    ...(field(row, 'disabled') === true && { disabled: true }),
  };
}

// The methods as members that do not enumerate, defined on a fresh object in
// their order: redefining a literal's members changes its shape member by
// member, which costs far more than defining them so.
function hiddenCopy(methods) {
  const out = {};
  const names = ObjectKeys(methods);
  for (let i = 0; i < names.length; i++) defineHidden(out, names[i], methods[names[i]]);
  return out;
}

function forwardTo(listOf, method) {
  return (...args) => ReflectApply(method, listOf(), args);
}

/**
 * The header facade over a fresh list seeded with `seed` (recording nothing),
 * and the list itself. `record` receives each header mutation. With
 * `hiddenMethods`, the facade's methods do not enumerate. With `seedOnUse`
 * (seed rows of texts), the rows become headers when a facade method first
 * needs them, and the list is complete only through the facade.
 */
export function createScriptRequestHeaders(seed, record, hiddenMethods = false, seedOnUse = false) {
  const list = new PropertyList(HEADERS, undefined);
  let pending;
  if (ArrayIsArray(seed)) {
    pending = arrayCopy(seed);
  }
  // The list with its seed rows made into headers, on the first call that
  // needs them when `seedOnUse` (rows of texts then: nothing runs that a
  // script could have changed).
  const seeded = () => {
    if (pending !== undefined) {
      const rows = pending;
      pending = undefined;
      for (let i = 0; i < rows.length; i++) arrayPush(list.members, listOps.adopt(list, new RequestHeader(rows[i])));
    }
    return list;
  };
  if (!seedOnUse) seeded();
  listOps.hook(list, (change, row) => {
    if (change === 'clear') emitHeaderOp(record, { kind: 'clear' });
    else if (change === 'add') emitHeaderOp(record, addOp(row));
    else if (change === 'upsert') emitHeaderOp(record, { kind: 'upsert', name: field(row, 'key'), value: field(row, 'value') });
  }, (name, rows) => {
    emitHeaderOp(record, { kind: 'remove', name: headerText(name) });
    for (let i = 0; i < rows.length; i++) emitHeaderOp(record, addOp(rows[i]));
  });

  let headers;
  const methods = {
    add(header) {
      listOps.add(seeded(), header);
    },
    upsert(header) {
      if (header === null || header === undefined) return null;
      const definition = new RequestHeader(header);
      const members = seeded().members;
      let existing;
      for (let i = 0; i < members.length; i++) {
        if (sameName(field(members[i], 'key'), field(definition, 'key'))) {
          existing = members[i];
          break;
        }
      }
      if (existing === undefined && field(definition, 'disabled') === true) {
        listOps.add(seeded(), definition);
        return true;
      }
      emitHeaderOp(record, { kind: 'upsert', name: field(definition, 'key'), value: field(definition, 'value') });
      if (existing !== undefined) {
        setHeaderValue(existing, field(definition, 'value'));
        return false;
      }
      arrayPush(seeded().members, listOps.adopt(seeded(), definition));
      return true;
    },
    remove(predicate, ctx) {
      if (typeof predicate === 'string') {
        const members = seeded().members;
        for (let i = members.length - 1; i >= 0; i--) {
          if (sameName(field(members[i], 'key'), predicate)) arrayRemoveAt(members, i);
        }
        emitHeaderOp(record, { kind: 'remove', name: predicate });
        return;
      }
      listOps.remove(seeded(), predicate, ctx === undefined ? headers : ctx);
    },
    clear() {
      listOps.clear(seeded());
    },
    has: forwardTo(seeded, proto.has),
    get(name) {
      const row = listOps.one(seeded(), name);
      // eslint-disable-next-line zv/captured-builtins -- a header row's own valueOf
      return row === undefined ? undefined : row.valueOf();
    },
    one(name) {
      return listOps.one(seeded(), name);
    },
    all: forwardTo(seeded, proto.all),
    count() {
      return seeded().members.length;
    },
    idx: forwardTo(seeded, proto.idx),
    each: forwardTo(seeded, proto.each),
    eachParent: forwardTo(seeded, proto.eachParent),
    map: forwardTo(seeded, proto.map),
    filter: forwardTo(seeded, proto.filter),
    find: forwardTo(seeded, proto.find),
    reduce: forwardTo(seeded, proto.reduce),
    indexOf(item) {
      if (typeof item !== 'string' && !isHeaderInstance(item)) return -1;
      return ReflectApply(proto.indexOf, seeded(), [item]);
    },
    toObject(excludeDisabled, caseSensitive, multiValue, sanitizeKeys) {
      return listOps.toObject(seeded(), excludeDisabled, caseSensitive, true, sanitizeKeys);
    },
    toString() {
      // eslint-disable-next-line zv/captured-builtins -- the header kind's own join
      return HEADERS.join(arrayCopy(seeded().members));
    },
    toJSON: forwardTo(seeded, proto.toJSON),
    insert(header, before) {
      return listOps.insert(seeded(), header, before);
    },
    insertAfter: forwardTo(seeded, proto.insertAfter),
    prepend: forwardTo(seeded, proto.prepend),
    append(header) {
      return listOps.insert(seeded(), header);
    },
    populate(items) {
      listOps.populate(seeded(), typeof items === 'string' ? parseLines(items) : items);
    },
    repopulate(items) {
      listOps.clear(seeded());
      listOps.populate(seeded(), typeof items === 'string' ? parseLines(items) : items);
    },
    assimilate(source, prune) {
      if (source === null || (typeof source !== 'object' && typeof source !== 'function')) {
        throw new TypeErrorCtor(`Cannot use 'in' operator to search for 'contentSize' in ${jsString(source)}`);
      }
      const rows = hasOwn(source, 'contentSize') ? source.toJSON() : source;
      listOps.assimilate(seeded(), rows, prune);
    },
    contentSize() {
      // eslint-disable-next-line zv/captured-builtins -- the header kind's own join
      return seeded().members.length === 0 ? 0 : HEADERS.join(arrayCopy(seeded().members)).length;
    },
  };
  headers = hiddenMethods ? hiddenCopy(methods) : methods;
  return { headers, list };
}
