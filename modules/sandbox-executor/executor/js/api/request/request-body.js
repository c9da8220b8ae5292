// The request body facade: a working copy of the body in the shape scripts
// expect, which reports every change as one "body-set" carrying the whole new
// body. Scripts cannot choose local files: file mode and new file rows are
// refused, while the saved request's file rows go back by saved position.

import {
  ArrayIsArray,
  NumberIsInteger,
  ObjectCreate,
  ObjectFreeze,
  ObjectGetPrototypeOf,
  ObjectKeys,
  ObjectPrototype,
  ProxyCtor,
  ReflectApply,
  ReflectDefineProperty,
  ReflectDeleteProperty,
  ReflectGet,
  ReflectGetOwnPropertyDescriptor,
  ReflectHas,
  ReflectSet,
  RegExpCtor,
  RegExpPrototypeTest,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringPrototypeToLowerCase,
  TypeErrorCtor,
  WeakMapCtor,
  WeakMapPrototypeGet,
  WeakMapPrototypeHas,
  WeakMapPrototypeSet,
  arrayCopy,
  arrayIndexOf,
  arrayPush,
  dict,
  joinTexts,
  splitText,
  warn,
} from '#primordials';
import { jsonText } from '../../base/json-text.js';
import {
  defineRowKind,
  field,
  hasOwn,
  jsString,
  listOps,
  memberKind,
  noteBefore,
  notifyEdit,
  part,
  PropertyList,
  registerListView,
  reportedDisabled,
  reportedField,
} from '../common/property-list.js';
import { QUERY_PARAMS } from './script-url.js';
import { forwardingTable, stateCarrier } from '../common/member-table.js';

export const RAW_LANGUAGES = ObjectFreeze(['text', 'json', 'html', 'xml', 'javascript']);
export const MODES = ObjectFreeze(['raw', 'urlencoded', 'formdata', 'graphql', 'file']);
export const MIME_TO_LANGUAGE = (() => {
  const table = dict();
  table['text/plain'] = 'text';
  table['application/json'] = 'json';
  table['text/html'] = 'html';
  table['application/xml'] = 'xml';
  table['application/javascript'] = 'javascript';
  return ObjectFreeze(table);
})();
export const FILE_MODE_MESSAGE = 'zv.request.body: file mode is not supported \u2014 a script cannot choose local files to upload. The body was left unchanged.';
const FILE_ROWS_SKIPPED = 'zv.request.body: file-backed form-data fields cannot be added from a script and were skipped.';
const GRAPHQL_VARIABLES_SKIPPED = 'zv.request.body: graphql variables could not be serialized and were skipped.';

const listMisuse = (action) => new TypeErrorCtor(
  `zv.request.body: a params list cannot ${action}. Use add(), upsert(), remove() or clear() so the change reaches the request.`,
);

const isText = (value) => typeof value === 'string';
const textOrEmpty = (value) => (value === null || value === undefined ? '' : jsString(value));

function isPlainObject(value) {
  if (value === null || typeof value !== 'object' || ArrayIsArray(value)) return false;
  const proto = ObjectGetPrototypeOf(value);
  return proto === ObjectPrototype || proto === null;
}

// ---------------------------------------------------------------------------
// Form-data rows

function formValue(value) {
  if (!value) return '';
  if (isText(value)) return value;
  if (ArrayIsArray(value)) {
    const out = [];
    for (let i = 0; i < value.length; i++) arrayPush(out, jsString(value[i]));
    return out;
  }
  return jsString(value);
}

function formSrc(value) {
  if (isText(value)) return value;
  if (ArrayIsArray(value)) {
    const out = [];
    for (let i = 0; i < value.length; i++) arrayPush(out, jsString(value[i]));
    return out;
  }
  return undefined;
}

const textOrUndefined = (value) => (isText(value) ? value : undefined);

let isFormParamInstance;

export class FormParam {
  #state = {
    key: '', value: '', type: undefined, src: undefined, contentType: undefined, fileName: undefined,
    disabled: undefined, disabledShown: false,
  };
  #writeDisabled;

  static {
    isFormParamInstance = (value) => value !== null && typeof value === 'object' && #state in value;
  }

  constructor(init) {
    const state = this.#state;
    const keyOf = (v) => {
      const p = part(v);
      return p === null || p === undefined || p === '' ? '' : p;
    };
    reportedField(this, 'key', true, () => state.key, (v) => { state.key = keyOf(v); });
    reportedField(this, 'value', true, () => state.value, (v) => { state.value = formValue(v); });
    reportedField(this, 'type', true, () => state.type, (v) => { state.type = textOrUndefined(v); });
    reportedField(this, 'src', true, () => state.src, (v) => { state.src = formSrc(v); });
    reportedField(this, 'contentType', true, () => state.contentType, (v) => { state.contentType = textOrUndefined(v); });
    reportedField(this, 'fileName', true, () => state.fileName, (v) => { state.fileName = textOrUndefined(v); });
    this.#writeDisabled = reportedDisabled(this, state);
    this.#assign(init);
  }

  #assign(init) {
    const state = this.#state;
    const definition = init !== null && typeof init === 'object' ? init : undefined;
    const key = part(field(definition, 'key'));
    state.key = key === null || key === undefined ? '' : key;
    state.value = formValue(field(definition, 'value'));
    state.type = textOrUndefined(field(definition, 'type'));
    state.src = formSrc(field(definition, 'src'));
    state.contentType = textOrUndefined(field(definition, 'contentType'));
    state.fileName = textOrUndefined(field(definition, 'fileName'));
    if (hasOwn(definition, 'disabled')) this.#writeDisabled(definition.disabled);
  }

  update(definition) {
    const before = noteBefore(this);
    this.#assign(definition);
    notifyEdit(this, before);
  }

  isFile() {
    return this.#state.type === 'file';
  }

  toString() {
    const value = this.#state.value;
    return jsString(this.#state.key) + '=' + (ArrayIsArray(value) ? joinTexts(value, ',') : jsString(value));
  }

  valueOf() {
    return this.#state.value;
  }

  toJSON() {
    const s = this.#state;
    const emptyFile = s.type === 'file' && (s.value === '' || (ArrayIsArray(s.value) && s.value.length === 0));
    return {
      key: s.key,
      ...(!emptyFile && { value: ArrayIsArray(s.value) ? arrayCopy(s.value) : s.value }),
      ...(s.type !== undefined && { type: s.type }),
      ...(s.src !== undefined && { src: ArrayIsArray(s.src) ? arrayCopy(s.src) : s.src }),
      ...(s.contentType !== undefined && { contentType: s.contentType }),
      ...(s.fileName !== undefined && { fileName: s.fileName }),
      ...(s.disabled === true && { disabled: true }),
    };
  }

}

defineRowKind(FormParam, 'FormParam', 'key', true);

export const FORM_PARAMS = memberKind({
  make: (definition) => new FormParam(definition),
  is: (value) => isFormParamInstance(value),
  allowsMultiple: true,
  caseInsensitive: false,
  reportsEdits: true,
  join(members) {
    const parts = [];
    // eslint-disable-next-line zv/captured-builtins -- a body member's own toString
    for (let i = 0; i < members.length; i++) arrayPush(parts, members[i].toString());
    return joinTexts(parts, '&');
  },
});

// ---------------------------------------------------------------------------
// Indexed row lists

function* iterateRows() {
  const members = arrayCopy(this.members);
  for (let i = 0; i < members.length; i++) yield members[i];
}

export class UrlencodedList extends PropertyList {
  constructor(parent, populate) {
    super(QUERY_PARAMS, parent, populate);
  }

  get length() {
    return this.members.length;
  }

  [Symbol.iterator]() {
    return ReflectApply(iterateRows, this, []);
  }
}

export class FormdataList extends PropertyList {
  constructor(parent, populate) {
    super(FORM_PARAMS, parent, populate);
  }

  get length() {
    return this.members.length;
  }

  [Symbol.iterator]() {
    return ReflectApply(iterateRows, this, []);
  }
}

ObjectFreeze(UrlencodedList);
ObjectFreeze(UrlencodedList.prototype);
ObjectFreeze(FormdataList);
ObjectFreeze(FormdataList.prototype);

const CANONICAL_INDEX = new RegExpCtor('^(?:0|[1-9][0-9]*)$');
const isIndex = (key) => isText(key) && RegExpPrototypeTest(CANONICAL_INDEX, key);

function indexedView(list) {
  const handler = dict();
  handler.get = (target, key) => {
    if (!isIndex(key)) return ReflectGet(target, key, target);
    const members = target.members;
    return +key < members.length ? members[+key] : undefined;
  };
  handler.set = (target, key, value) => {
    if (isIndex(key) || key === 'length') throw listMisuse('be assigned by index');
    return ReflectSet(target, key, value, target);
  };
  handler.defineProperty = (target, key, descriptor) => {
    if (isIndex(key) || key === 'length') throw listMisuse('be assigned by index');
    return ReflectDefineProperty(target, key, descriptor);
  };
  handler.deleteProperty = (target, key) => {
    if (isIndex(key)) throw listMisuse('delete by index');
    return ReflectDeleteProperty(target, key);
  };
  handler.has = (target, key) => (isIndex(key) ? +key < target.members.length : ReflectHas(target, key));
  return registerListView(new ProxyCtor(list, handler), list);
}

function rowsOf(definitions) {
  if (PropertyList.isPropertyList(definitions)) return arrayCopy(definitions.members);
  return definitions;
}

export function createUrlencodedList(parent, definitions) {
  return indexedView(new UrlencodedList(parent, rowsOf(definitions)));
}

export function createFormdataList(parent, definitions) {
  return indexedView(new FormdataList(parent, rowsOf(definitions)));
}

/** Url-encoded rows of a text: empty pieces skipped, nothing decoded. */
function parseUrlencoded(text) {
  const pieces = splitText(text, '&');
  const rows = [];
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i];
    if (piece === '') continue;
    const eq = StringPrototypeIndexOf(piece, '=');
    arrayPush(rows, eq < 0
      ? { key: piece, value: '' }
      : { key: StringPrototypeSlice(piece, 0, eq), value: StringPrototypeSlice(piece, eq + 1) });
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Seeding from the host's body definition

function fileSources(references) {
  const out = [];
  for (let i = 0; i < references.length; i++) {
    const path = field(references[i], 'path');
    const name = field(references[i], 'name');
    if (isText(path)) arrayPush(out, path);
    else if (isText(name)) arrayPush(out, name);
  }
  if (out.length === 0) return undefined;
  return out.length === 1 ? out[0] : out;
}

const nonEmptyText = (value) => isText(value) && value !== '';

function seedFormdata(definitions, links) {
  const rows = ArrayIsArray(definitions) ? arrayCopy(definitions) : [];
  const seeds = [];
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    const key = field(row, 'key');
    const value = field(row, 'value');
    const contentType = field(row, 'contentType');
    const type = field(row, 'type');
    if (ArrayIsArray(value)) {
      const src = fileSources(value);
      arrayPush(seeds, {
        key,
        type: 'file',
        ...(src !== undefined && { src }),
        ...(nonEmptyText(contentType) && { contentType }),
      });
    } else {
      arrayPush(seeds, {
        key,
        value: isText(value) ? value : '',
        ...(isText(type) && { type }),
        ...(nonEmptyText(contentType) && { contentType }),
      });
    }
  }
  return (parent) => {
    const list = createFormdataList(parent, seeds);
    const members = list.members;
    for (let i = 0; i < members.length; i++) {
      if (field(members[i], 'type') !== 'file') continue;
      const saved = field(rows[i], 'savedIndex');
      WeakMapPrototypeSet(links, members[i], NumberIsInteger(saved) && saved >= 0 ? saved : i);
    }
    return list;
  };
}

// ---------------------------------------------------------------------------
// The facade

function modeOf(value) {
  if (isText(value)) {
    const lower = StringPrototypeToLowerCase(value);
    if (arrayIndexOf(MODES, lower) >= 0) return lower;
  }
  return 'raw';
}

const isFileMode = (value) => isText(value) && StringPrototypeToLowerCase(value) === 'file';

function optionsOf(value) {
  if (!isPlainObject(value)) return undefined;
  const raw = field(value, 'raw');
  if (!isPlainObject(raw)) return {};
  const language = field(raw, 'language');
  return isText(language) ? { raw: { language } } : { raw: {} };
}

function graphqlOf(value) {
  const query = field(value, 'query');
  const operationName = field(value, 'operationName');
  const variables = field(value, 'variables');
  return {
    query: query === null || query === undefined ? undefined : jsString(query),
    ...(isText(operationName) && { operationName }),
    ...((isText(variables) || isPlainObject(variables)) && { variables }),
  };
}

// The state of one body facade, in private fields; the facade's members are
// the body table's, shared by the session.
class BodyState {
  #graphqlRequest;
  #onMutation;
  #facade;
  // saved file rows → their saved position
  #links = new WeakMapCtor();
  // root → (object → its view), and view → object
  #views = new WeakMapCtor();
  #targets = new WeakMapCtor();
  #mode;
  #raw;
  #urlencoded;
  #formdata;
  #graphql;
  #file;
  #options;
  #disabled;

  constructor(graphqlRequest, onMutation) {
    this.#graphqlRequest = graphqlRequest;
    this.#onMutation = onMutation;
  }

  /** Seeds the body from the host's definition; false when there is none to make. */
  seed(init) {
    if (this.#graphqlRequest) {
      const query = field(init, 'query');
      const operationName = field(init, 'operationName');
      const variables = field(init, 'variables');
      this.#mode = 'graphql';
      this.#graphql = {
        query: isText(query) ? query : '',
        ...(isText(operationName) && { operationName }),
        ...(variables !== undefined && { variables }),
      };
      return true;
    }
    const seed = field(init, 'body');
    const contentType = field(seed, 'contentType');
    if (contentType === 'json' || contentType === 'raw') {
      const raw = field(seed, 'raw');
      const mime = field(seed, 'rawContentType');
      this.#mode = 'raw';
      this.#raw = isText(raw) ? raw : '';
      if (contentType === 'json') this.#options = { raw: { language: 'json' } };
      else if (isText(mime)) this.#options = { raw: { language: MIME_TO_LANGUAGE[mime] ?? 'text' } };
    } else if (contentType === 'form') {
      const rows = field(seed, 'formUrlEncoded');
      const seeds = [];
      if (ArrayIsArray(rows)) {
        for (let i = 0; i < rows.length; i++) {
          const value = field(rows[i], 'value');
          arrayPush(seeds, { key: textOrEmpty(field(rows[i], 'key')), value: isText(value) ? value : '' });
        }
      }
      this.#mode = 'urlencoded';
      this.#urlencoded = seeds;
    } else if (contentType === 'multipart/form-data') {
      this.#mode = 'formdata';
      this.#formdata = seedFormdata(field(seed, 'formData'), this.#links);
    } else if (contentType === 'binary') {
      const binary = field(seed, 'binary');
      this.#mode = 'file';
      this.#file = ObjectFreeze(nonEmptyText(binary) ? { src: binary } : {});
    } else if (field(init, 'forceCreate') !== true) {
      return false;
    }
    return true;
  }

  /** Makes the seeded row lists over the facade they belong to. */
  attach(facade) {
    this.#facade = facade;
    if (isText(this.#urlencoded) || ArrayIsArray(this.#urlencoded)) {
      this.#urlencoded = this.#hookList(createUrlencodedList(facade, this.#urlencoded), 'urlencoded');
    }
    if (typeof this.#formdata === 'function') this.#formdata = this.#hookList(this.#formdata(facade), 'formdata');
  }

  // -- recording

  #recordable() {
    if (this.#disabled === true || this.#mode === undefined) return { mode: 'none' };
    switch (this.#mode) {
      case 'raw': {
        const language = field(field(this.#options, 'raw'), 'language');
        return {
          mode: 'raw',
          raw: textOrEmpty(this.#raw),
          ...(arrayIndexOf(RAW_LANGUAGES, language) >= 0 && { language }),
        };
      }
      case 'urlencoded': {
        const params = [];
        const members = this.#urlencoded === undefined ? [] : this.#urlencoded.members;
        for (let i = 0; i < members.length; i++) {
          if (field(members[i], 'disabled') === true) continue;
          arrayPush(params, { key: textOrEmpty(field(members[i], 'key')), value: textOrEmpty(field(members[i], 'value')) });
        }
        return { mode: 'urlencoded', params };
      }
      default:
        return undefined;
    }
  }

  #record() {
    let op;
    const enabled = this.#disabled !== true;
    if (enabled && this.#mode === 'file') return;
    if (enabled && this.#mode === 'formdata') {
      const params = [];
      const kept = [];
      let skipped = false;
      const members = this.#formdata === undefined ? [] : this.#formdata.members;
      for (let i = 0; i < members.length; i++) {
        const row = members[i];
        if (field(row, 'disabled') === true) continue;
        if (field(row, 'type') !== 'file') {
          const value = field(row, 'value');
          arrayPush(params, { key: textOrEmpty(field(row, 'key')), value: isText(value) ? value : '' });
        } else if (WeakMapPrototypeHas(this.#links, row)) {
          arrayPush(kept, { at: params.length + kept.length, savedIndex: WeakMapPrototypeGet(this.#links, row) });
        } else {
          skipped = true;
        }
      }
      if (skipped) warn(FILE_ROWS_SKIPPED);
      op = { kind: 'body-set', body: { mode: 'formdata', params }, ...(kept.length > 0 && { keptFileRows: kept }) };
    } else if (enabled && this.#mode === 'graphql') {
      const graphql = this.#graphql;
      const query = field(graphql, 'query');
      const variables = field(graphql, 'variables');
      const operationName = field(graphql, 'operationName');
      let text;
      if (isText(variables) && variables !== '') text = variables;
      else if (isPlainObject(variables)) {
        try {
          text = jsonText(variables);
        } catch {
          warn(GRAPHQL_VARIABLES_SKIPPED);
        }
      }
      op = {
        kind: 'body-set',
        body: {
          mode: 'graphql',
          query: textOrEmpty(query),
          ...(text !== undefined && { variables: text }),
          ...(operationName !== undefined && { operationName }),
        },
      };
    } else {
      op = { kind: 'body-set', body: this.#recordable() };
    }
    if (typeof this.#onMutation === 'function') ReflectApply(this.#onMutation, undefined, [op]);
  }

  // -- hooking

  // A view records only while the object it was reached from (`root`) is
  // still the body's `graphql` or `options`; a replaced object is detached.
  #watch(watched, root) {
    if (watched === null || typeof watched !== 'object') return watched;
    const targets = this.#targets;
    // A view kept inside another object is watched again from that object's root.
    const value = WeakMapPrototypeHas(targets, watched) ? WeakMapPrototypeGet(targets, watched) : watched;
    let cache = WeakMapPrototypeGet(this.#views, root);
    if (cache === undefined) {
      cache = new WeakMapCtor();
      WeakMapPrototypeSet(this.#views, root, cache);
    }
    if (WeakMapPrototypeHas(cache, value)) return WeakMapPrototypeGet(cache, value);
    const handler = dict();
    handler.get = (target, key) => {
      const read = ReflectGet(target, key, target);
      // A frozen property must read as itself (a proxy invariant).
      const own = ReflectGetOwnPropertyDescriptor(target, key);
      if (own !== undefined && own.configurable === false && own.writable === false) return read;
      return this.#watch(read, root);
    };
    handler.set = (target, key, v) => {
      // A view assigned back is stored as its object, so it is not watched twice.
      const stored = WeakMapPrototypeHas(targets, v) ? WeakMapPrototypeGet(targets, v) : v;
      const ok = ReflectSet(target, key, stored, target);
      if (ok && this.#isCurrent(root)) this.#record();
      return ok;
    };
    handler.deleteProperty = (target, key) => {
      const ok = ReflectDeleteProperty(target, key);
      if (ok && this.#isCurrent(root)) this.#record();
      return ok;
    };
    const view = new ProxyCtor(value, handler);
    WeakMapPrototypeSet(cache, value, view);
    WeakMapPrototypeSet(targets, view, value);
    return view;
  }

  #isCurrent(root) {
    return this.#graphql === root || this.#options === root;
  }

  #hookList(list, name) {
    if (list === undefined) return undefined;
    const changed = () => {
      if ((name === 'urlencoded' ? this.#urlencoded : this.#formdata) === list) this.#record();
    };
    return listOps.hook(list, changed, changed);
  }

  #urlencodedOf(value) {
    if (!value) return undefined;
    const list = createUrlencodedList(this.#facade, isText(value) ? parseUrlencoded(value) : rowsOf(value));
    return this.#hookList(list, 'urlencoded');
  }

  #formdataOf(value) {
    return value ? this.#hookList(createFormdataList(this.#facade, rowsOf(value)), 'formdata') : undefined;
  }

  #fillMode() {
    const mode = this.#mode;
    if (mode === 'raw' && this.#raw === undefined) this.#raw = '';
    else if (mode === 'urlencoded' && this.#urlencoded === undefined) this.#urlencoded = this.#urlencodedOf([]);
    else if (mode === 'formdata' && this.#formdata === undefined) this.#formdata = this.#formdataOf([]);
    else if (mode === 'graphql' && this.#graphql === undefined) this.#graphql = {};
  }

  // -- members

  update(content) {
    const definition = isText(content) ? { mode: 'raw', raw: content } : content;
    if (definition === null || typeof definition !== 'object') return;
    const mode = field(definition, 'mode');
    if (!mode) return;
    if (isFileMode(mode)) {
      warn(FILE_MODE_MESSAGE);
      return;
    }
    const raw = field(definition, 'raw');
    const graphql = field(definition, 'graphql');
    const disabled = field(definition, 'disabled');
    this.#mode = modeOf(mode);
    this.#raw = raw === null || raw === undefined ? undefined : jsString(raw);
    this.#urlencoded = this.#urlencodedOf(field(definition, 'urlencoded'));
    this.#formdata = this.#formdataOf(field(definition, 'formdata'));
    this.#graphql = graphql ? graphqlOf(graphql) : undefined;
    this.#file = undefined;
    this.#options = optionsOf(field(definition, 'options'));
    this.#disabled = typeof disabled === 'boolean' ? disabled : undefined;
    this.#fillMode();
    this.#record();
  }

  get mode() {
    return this.#mode;
  }

  set mode(value) {
    if (isFileMode(value)) {
      warn(FILE_MODE_MESSAGE);
      return;
    }
    this.#mode = modeOf(value);
    this.#fillMode();
    this.#record();
  }

  get raw() {
    return this.#raw;
  }

  set raw(value) {
    this.#raw = textOrEmpty(value);
    this.#record();
  }

  get disabled() {
    return this.#disabled;
  }

  set disabled(value) {
    // Re-enabling a file body would have to send the saved file again, which
    // no body operation can express: after its disable was recorded it
    // stays disabled rather than silently losing the file at the host.
    if (!value && this.#disabled === true && this.#mode === 'file') {
      warn(FILE_MODE_MESSAGE);
      return;
    }
    this.#disabled = !!value;
    this.#record();
  }

  get options() {
    return this.#watch(this.#options, this.#options);
  }

  set options(value) {
    this.#options = optionsOf(value);
    this.#record();
  }

  get urlencoded() {
    return this.#urlencoded;
  }

  set urlencoded(value) {
    this.#urlencoded = this.#urlencodedOf(value);
    this.#record();
  }

  get formdata() {
    return this.#formdata;
  }

  set formdata(value) {
    this.#formdata = this.#formdataOf(value);
    this.#record();
  }

  get graphql() {
    return this.#watch(this.#graphql, this.#graphql);
  }

  set graphql(value) {
    this.#graphql = value ? graphqlOf(value) : undefined;
    this.#record();
  }

  get file() {
    return this.#file;
  }

  isEmpty() {
    const mode = this.#mode;
    if (mode === undefined) return true;
    let content;
    switch (mode) {
      case 'raw': content = this.#raw; break;
      case 'urlencoded': content = this.#urlencoded; break;
      case 'formdata': content = this.#formdata; break;
      case 'graphql': content = this.#graphql; break;
      default: content = this.#file;
    }
    if (!content) return true;
    if (mode === 'file') return !hasOwn(content, 'src') && !hasOwn(content, 'content');
    if (isText(content)) return content === '';
    if (PropertyList.isPropertyList(content)) return content.members.length === 0;
    return ObjectKeys(content).length === 0;
  }

  toString() {
    if (this.#mode === 'raw') return textOrEmpty(this.#raw);
    if (this.#mode === 'urlencoded') {
      const parts = [];
      const members = this.#urlencoded === undefined ? [] : this.#urlencoded.members;
      for (let i = 0; i < members.length; i++) {
        const row = members[i];
        if (field(row, 'disabled') === true) continue;
        const key = textOrEmpty(field(row, 'key'));
        const value = field(row, 'value');
        const text = ArrayIsArray(value) ? joinTexts(value, ',') : textOrEmpty(value);
        arrayPush(parts, text === '' ? key : key + '=' + text);
      }
      return joinTexts(parts, '&');
    }
    if (this.#mode === 'graphql' && this.#graphqlRequest) return textOrEmpty(field(this.#graphql, 'query'));
    return '';
  }

  valueOf() {
    return this.toString();
  }

  toJSON() {
    return {
      mode: this.#mode,
      ...(this.#raw !== undefined && { raw: this.#raw }),
      ...(this.#urlencoded !== undefined && { urlencoded: this.#urlencoded.toJSON() }),
      ...(this.#formdata !== undefined && { formdata: this.#formdata.toJSON() }),
      ...(this.#graphql !== undefined && { graphql: this.#watch(this.#graphql, this.#graphql) }),
      ...(this.#file !== undefined && { file: this.#file }),
      ...(this.#options !== undefined && { options: this.#watch(this.#options, this.#options) }),
      ...(this.#disabled !== undefined && { disabled: this.#disabled }),
    };
  }
}

const bodyState = stateCarrier();
const stateOf = bodyState.stateOf;

// The members of every body facade, in the order scripts see them.
const BODY_MEMBERS = forwardingTable(stateOf, BodyState, [
  ['update', 'method/1'], ['mode', 'get/set'], ['raw', 'get/set'], ['disabled', 'get/set'], ['options', 'get/set'],
  ['urlencoded', 'get/set'], ['formdata', 'get/set'], ['graphql', 'get/set'], ['file', 'get'], ['isEmpty', 'method/0'],
  ['toString', 'method/0'], ['valueOf', 'method/0'], ['toJSON', 'method/0'],
], { configurable: true, writable: true });

/**
 * The body facade of a request, or undefined for an HTTP request without a
 * body (unless `init.forceCreate` is true). `onMutation` receives each
 * "body-set" operation.
 */
export function createScriptBody(init, onMutation) {
  const state = new BodyState(field(init, 'entryKind') === 'graphql', onMutation);
  if (!state.seed(init)) return undefined;
  const facade = bodyState.attach(ObjectCreate(ObjectPrototype, BODY_MEMBERS), state);
  state.attach(facade);
  return facade;
}
