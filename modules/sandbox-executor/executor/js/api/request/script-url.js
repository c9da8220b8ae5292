// The script's structured, editable URL. Every change made through it reaches
// its owner as request mutations: query edits as keyed query operations,
// everything else as the whole new URL text. Made without a recorder it is the
// plain URL parser of the proxy, certificate and match-pattern code.

import {
  ArrayIsArray,
  ErrorCtor,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectGetOwnPropertyDescriptor,
  ObjectKeys,
  ProxyCtor,
  ReflectApply,
  ReflectDeleteProperty,
  ReflectSet,
  RegExpCtor,
  RegExpPrototypeExec,
  StringPrototypeEndsWith,
  StringPrototypeIndexOf,
  StringPrototypeLastIndexOf,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  StringPrototypeToLowerCase,
  StringPrototypeTrimStart,
  StringPrototypeIncludes,
  arrayCopy,
  arrayPush,
  dict,
  getUnplanted,
  joinTexts,
  replaceAllMatches,
  splitText,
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
  part,
  PropertyList,
  reportedDisabled,
  reportedField,
} from '../common/property-list.js';
import { VariableList } from '../variables/path-variables.js';

const noop = () => {};

// ---------------------------------------------------------------------------
// Variable references: {{name}} groups are never split or encoded.

const REFERENCE = new RegExpCtor('\\{\\{[^{}]*\\}\\}', 'g');
const MASK = '\uE000';
const MASKED = new RegExpCtor('\uE000(\\d+)\uE000', 'g');

function maskReferences(text, references) {
  return replaceAllMatches(text, REFERENCE, (m) => {
    arrayPush(references, m[0]);
    return MASK + (references.length - 1) + MASK;
  });
}

function unmask(text, references) {
  if (!StringPrototypeIncludes(text, MASK)) return text;
  return replaceAllMatches(text, MASKED, (m) => {
    const reference = references[+m[1]];
    return reference === undefined ? m[0] : reference;
  });
}

/** Applies `encode` to the parts of a text outside variable references. */
function encodeOutsideReferences(text, encode) {
  let out = '';
  let last = 0;
  REFERENCE.lastIndex = 0;
  for (;;) {
    const m = RegExpPrototypeExec(REFERENCE, text);
    if (m === null) break;
    out += encode(StringPrototypeSlice(text, last, m.index)) + m[0];
    last = m.index + m[0].length;
  }
  REFERENCE.lastIndex = 0;
  return out + encode(StringPrototypeSlice(text, last));
}

function encodeQueryChars(text, withEquals) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '&') out += '%26';
    else if (c === '#') out += '%23';
    else if (c === '=' && withEquals) out += '%3D';
    else out += c;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Query parameters

function parseSingle(param, index, all) {
  if (typeof param !== 'string') return { key: undefined, value: undefined };
  if (param === '' && ArrayIsArray(all) && index < all.length - 1) return { key: null, value: null };
  const eq = StringPrototypeIndexOf(param, '=');
  if (eq < 0) return { key: param, value: null };
  return { key: StringPrototypeSlice(param, 0, eq), value: StringPrototypeSlice(param, eq + 1) };
}

function parseQuery(query) {
  if (typeof query !== 'string') return [];
  const items = splitText(query, '&');
  const out = [];
  for (let i = 0; i < items.length; i++) arrayPush(out, parseSingle(items[i], i, items));
  return out;
}

function unparseSingle(param) {
  const key = field(param, 'key');
  const value = field(param, 'value');
  let out = typeof key === 'string' ? encodeOutsideReferences(key, (t) => encodeQueryChars(t, true)) : '';
  if (typeof value === 'string') out += '=' + encodeOutsideReferences(value, (t) => encodeQueryChars(t, false));
  return out;
}

function unparseQuery(params) {
  if (!ArrayIsArray(params)) return '';
  const parts = [];
  for (let i = 0; i < params.length; i++) {
    if (field(params[i], 'disabled') !== true) arrayPush(parts, unparseSingle(params[i]));
  }
  return joinTexts(parts, '&');
}

let isQueryParamInstance;

export class QueryParam {
  #state = { key: undefined, value: undefined, disabled: undefined, disabledShown: false };
  #writeDisabled;

  static {
    isQueryParamInstance = (value) => value !== null && typeof value === 'object' && #state in value;
  }

  constructor(init) {
    const state = this.#state;
    reportedField(this, 'key', true, () => state.key, (v) => { state.key = part(v); });
    reportedField(this, 'value', true, () => state.value, (v) => { state.value = part(v); });
    this.#writeDisabled = reportedDisabled(this, state);
    this.#assign(init);
  }

  #assign(init) {
    const state = this.#state;
    if (typeof init === 'string') {
      const parsed = parseSingle(init);
      state.key = parsed.key;
      state.value = parsed.value;
    } else if (init !== null && typeof init === 'object') {
      state.key = part(field(init, 'key'));
      state.value = part(field(init, 'value'));
      if (hasOwn(init, 'disabled')) this.#writeDisabled(init.disabled);
      if (hasOwn(init, 'system')) {
        ObjectDefineProperty(this, 'system', { __proto__: null, value: init.system, writable: true, enumerable: true, configurable: true });
      }
    } else {
      state.key = undefined;
      state.value = undefined;
    }
  }

  update(param) {
    const before = noteBefore(this);
    this.#assign(param);
    notifyEdit(this, before);
  }

  toString() {
    return unparseSingle(this);
  }

  valueOf() {
    const value = this.#state.value;
    return typeof value === 'string' ? value : '';
  }

  toJSON() {
    const state = this.#state;
    return {
      key: state.key,
      value: state.value,
      ...(state.disabled === true && { disabled: true }),
      ...(field(this, 'system') === true && { system: true }),
    };
  }

  static parse(query) {
    return parseQuery(query);
  }

  static parseSingle(param, index, all) {
    return parseSingle(param, index, all);
  }

  static unparse(params) {
    return unparseQuery(params);
  }

  static unparseSingle(param) {
    return unparseSingle(param);
  }

}

defineRowKind(QueryParam, 'QueryParam', 'key', true);

export const QUERY_PARAMS = memberKind({
  make: (definition) => new QueryParam(definition),
  is: (value) => isQueryParamInstance(value),
  allowsMultiple: true,
  caseInsensitive: false,
  reportsEdits: true,
  join: (members) => unparseQuery(members),
});

export class QueryParamList extends PropertyList {
  constructor(parent, populate) {
    super(QUERY_PARAMS, parent, populate);
  }
}
ObjectFreeze(QueryParamList);
ObjectFreeze(QueryParamList.prototype);

// ---------------------------------------------------------------------------
// URL text parsing

function pathVariableName(segment) {
  if (typeof segment !== 'string' || !StringPrototypeStartsWith(segment, ':')) return '';
  const dot = StringPrototypeIndexOf(segment, '.');
  return StringPrototypeSlice(segment, 1, dot < 0 ? segment.length : dot);
}

function pathVariableRows(path) {
  if (!ArrayIsArray(path)) return undefined;
  const rows = [];
  const seen = dict();
  for (let i = 0; i < path.length; i++) {
    const name = pathVariableName(path[i]);
    if (name === '' || seen[name] === true) continue;
    seen[name] = true;
    arrayPush(rows, { key: name });
  }
  return rows.length === 0 ? undefined : rows;
}

function unmaskAll(pieces, references) {
  const out = [];
  for (let i = 0; i < pieces.length; i++) arrayPush(out, unmask(pieces[i], references));
  return out;
}

function replaceBackslashes(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) out += text[i] === '\\' ? '/' : text[i];
  return out;
}

function parseUrlText(raw) {
  const parts = {
    protocol: undefined,
    auth: undefined,
    host: undefined,
    port: undefined,
    path: undefined,
    hash: undefined,
    query: undefined,
    variable: undefined,
  };
  if (typeof raw !== 'string' || raw === '') return parts;
  const references = [];
  let text = maskReferences(StringPrototypeTrimStart(raw), references);

  let at = StringPrototypeIndexOf(text, '#');
  if (at >= 0) {
    parts.hash = unmask(StringPrototypeSlice(text, at + 1), references);
    text = StringPrototypeSlice(text, 0, at);
  }
  at = StringPrototypeIndexOf(text, '?');
  if (at >= 0) {
    const items = unmaskAll(splitText(StringPrototypeSlice(text, at + 1), '&'), references);
    const query = [];
    for (let i = 0; i < items.length; i++) arrayPush(query, parseSingle(items[i], i, items));
    parts.query = query;
    text = StringPrototypeSlice(text, 0, at);
  }
  text = replaceBackslashes(text);

  at = StringPrototypeIndexOf(text, '://');
  if (at >= 0) {
    parts.protocol = unmask(StringPrototypeSlice(text, 0, at), references);
    text = StringPrototypeSlice(text, at + 3);
    let slashes = 0;
    while (slashes < text.length && text[slashes] === '/') slashes++;
    text = StringPrototypeSlice(text, slashes);
    if (slashes > 0 && StringPrototypeToLowerCase(parts.protocol) === 'file') text = '/' + text;
  }

  at = StringPrototypeIndexOf(text, '/');
  if (at >= 0) {
    parts.path = unmaskAll(splitText(StringPrototypeSlice(text, at + 1), '/'), references);
    text = StringPrototypeSlice(text, 0, at);
  }

  at = StringPrototypeLastIndexOf(text, '@');
  if (at >= 0) {
    const credentials = StringPrototypeSlice(text, 0, at);
    const colon = StringPrototypeIndexOf(credentials, ':');
    parts.auth = colon < 0
      ? { user: unmask(credentials, references), password: undefined }
      : {
        user: unmask(StringPrototypeSlice(credentials, 0, colon), references),
        password: unmask(StringPrototypeSlice(credentials, colon + 1), references),
      };
    text = StringPrototypeSlice(text, at + 1);
  }

  at = StringPrototypeLastIndexOf(text, ':');
  if (at >= 0) {
    const port = StringPrototypeSlice(text, at + 1);
    if (!StringPrototypeIncludes(port, ']')) {
      parts.port = unmask(port, references);
      text = StringPrototypeSlice(text, 0, at);
    }
  }

  if (text !== '') parts.host = unmaskAll(splitText(text, '.'), references);
  parts.variable = pathVariableRows(parts.path);
  return parts;
}

// ---------------------------------------------------------------------------
// Field normalisation for assignments and updates

function optionalText(value) {
  return value === null || value === undefined ? undefined : jsString(value);
}

function credentialsOf(value) {
  if (value === null || typeof value !== 'object' || ArrayIsArray(value)) return undefined;
  const user = field(value, 'user');
  const password = field(value, 'password');
  if (typeof user !== 'string' && typeof password !== 'string') return undefined;
  return { user: typeof user === 'string' ? user : '', password: typeof password === 'string' ? password : undefined };
}

function textsOf(array) {
  const out = [];
  for (let i = 0; i < array.length; i++) arrayPush(out, jsString(array[i]));
  return out;
}

function pathFromText(text) {
  return splitText(StringPrototypeStartsWith(text, '/') ? StringPrototypeSlice(text, 1) : text, '/');
}

/** Splits a host text at dots, except dots inside a {{reference}}. */
function hostLabelsKeepingReferences(text) {
  const labels = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== '.') continue;
    const close = StringPrototypeIndexOf(text, '}}', i + 1);
    const open = StringPrototypeIndexOf(text, '{', i + 1);
    if (close >= 0 && (open < 0 || close < open)) continue;
    arrayPush(labels, StringPrototypeSlice(text, start, i));
    start = i + 1;
  }
  arrayPush(labels, StringPrototypeSlice(text, start));
  return labels;
}

function queryRowsOf(query) {
  if (typeof query === 'string') return parseQuery(query);
  if (ArrayIsArray(query)) return arrayCopy(query);
  if (query !== null && typeof query === 'object') {
    const keys = ObjectKeys(query);
    const rows = [];
    for (let i = 0; i < keys.length; i++) arrayPush(rows, { key: keys[i], value: query[keys[i]] });
    return rows;
  }
  return [];
}

function variableRowOf(row) {
  if (row === null || typeof row !== 'object') return row;
  const key = field(row, 'key');
  return {
    key: key === undefined ? field(row, 'id') : key,
    value: field(row, 'value'),
    type: field(row, 'type'),
    ...(hasOwn(row, 'disabled') && { disabled: row.disabled }),
  };
}

function variableRowsOf(rows) {
  if (rows === null || rows === undefined) return undefined;
  if (!ArrayIsArray(rows)) return variableRowOf(rows);
  const out = [];
  for (let i = 0; i < rows.length; i++) arrayPush(out, variableRowOf(rows[i]));
  return out;
}

function rowsOfListOrArray(value) {
  if (PropertyList.isPropertyList(value)) return arrayCopy(value.members);
  return ArrayIsArray(value) ? arrayCopy(value) : value;
}

// ---------------------------------------------------------------------------
// The Url

let urlInternals;

// What the query's hooks record.
function queryText(value) {
  return value === null || value === undefined ? '' : jsString(value);
}

function queryAddOp(member) {
  return {
    kind: 'query-add',
    key: queryText(field(member, 'key')),
    value: queryText(field(member, 'value')),
    ...(field(member, 'disabled') === true && { disabled: true }),
  };
}

export class Url {
  #protocol;
  #auth;
  #host;
  #port;
  #path;
  #hash;
  #query;
  #variables;
  #recorder = noop;
  #ready = false;
  #seedQuery;
  #seedVariables;

  static {
    urlInternals = {
      isUrl: (value) => value !== null && typeof value === 'object' && #ready in value,
      toText: (url, forceProtocol) => url.#text(forceProtocol),
      path: (url, unresolved) => url.#pathText(unresolved),
      host: (url) => url.#hostText(),
      protocol: (url) => url.#protocol,
      port: (url) => url.#port,
    };
  }

  constructor(raw, queryParams, pathVariables, onMutation) {
    if (typeof onMutation === 'function') this.#recorder = onMutation;
    this.#seedQuery = queryParams === null ? undefined : queryParams;
    this.#seedVariables = pathVariables === null ? undefined : pathVariables;
    this.#query = new QueryParamList(this);
    this.#variables = VariableList.reportingEdits(this);
    this.#update(raw);
    this.#ready = true;
  }

  #record(op) {
    if (this.#ready) ReflectApply(this.#recorder, undefined, [op]);
  }

  #changed() {
    if (this.#ready) this.#record({ kind: 'url-set', url: this.#text(false) });
  }

  // The hooks below are anonymous: the bundle renames a function bound to a
  // name at every creation.
  #watch(array) {
    if (array === undefined) return undefined;
    const handler = dict();
    handler.set = (target, key, value) => {
      const ok = ReflectSet(target, key, value);
      if (ok) this.#changed();
      return ok;
    };
    handler.deleteProperty = (target, key) => {
      const ok = ReflectDeleteProperty(target, key);
      if (ok) this.#changed();
      return ok;
    };
    return new ProxyCtor(array, handler);
  }

  #hookQuery(list) {
    return listOps.hook(list, (change, member) => {
      if (change === 'add') this.#record(queryAddOp(member));
      else if (change === 'clear') this.#record({ kind: 'query-clear' });
      else if (change === 'upsert') {
        this.#record({ kind: 'query-upsert', key: queryText(field(member, 'key')), value: queryText(field(member, 'value')) });
      }
    }, (key, members) => {
      this.#record({ kind: 'query-remove', key: queryText(key) });
      for (let i = 0; i < members.length; i++) this.#record(queryAddOp(members[i]));
    });
  }

  #hookVariables(list) {
    return listOps.hook(list, () => this.#changed(), () => this.#changed());
  }

  #update(url) {
    let parts;
    if (url === undefined || url === null) parts = parseUrlText('');
    else if (typeof url === 'string') parts = parseUrlText(url);
    else if (urlInternals.isUrl(url)) parts = url.toJSON();
    else parts = url;

    this.#protocol = optionalText(field(parts, 'protocol'));
    this.#port = optionalText(field(parts, 'port'));
    this.#hash = optionalText(field(parts, 'hash'));
    this.#auth = credentialsOf(field(parts, 'auth'));

    const path = field(parts, 'path');
    if (ArrayIsArray(path)) this.#path = this.#watch(textsOf(path));
    else if (typeof path === 'string') this.#path = path === '' ? undefined : this.#watch(pathFromText(path));
    else this.#path = undefined;

    const host = field(parts, 'host');
    if (ArrayIsArray(host)) this.#host = this.#watch(textsOf(host));
    else if (typeof host === 'string') this.#host = this.#watch(hostLabelsKeepingReferences(host));
    else this.#host = undefined;

    const rows = !this.#ready && this.#seedQuery !== undefined
      ? queryRowsOf(rowsOfListOrArray(this.#seedQuery))
      : queryRowsOf(field(parts, 'query'));
    const query = this.#hookQuery(new QueryParamList(this));
    this.#record({ kind: 'query-clear' });
    for (let i = 0; i < rows.length; i++) listOps.add(query, rows[i]);
    this.#query = query;

    let variableRows;
    if (!this.#ready && this.#seedVariables !== undefined) variableRows = rowsOfListOrArray(this.#seedVariables);
    else {
      const given = field(parts, 'variable');
      variableRows = given === undefined || given === null ? pathVariableRows(this.#path) : given;
    }
    this.#variables = this.#hookVariables(VariableList.reportingEdits(this, variableRowsOf(variableRows)));

    this.#changed();
  }

  update(url) {
    this.#update(url);
  }

  get protocol() {
    return this.#protocol;
  }

  set protocol(value) {
    this.#protocol = optionalText(value);
    this.#changed();
  }

  get auth() {
    return this.#auth;
  }

  set auth(value) {
    this.#auth = credentialsOf(value);
    this.#changed();
  }

  get host() {
    return this.#host;
  }

  set host(value) {
    if (typeof value === 'string') this.#host = this.#watch(splitText(value, '.'));
    else if (ArrayIsArray(value)) this.#host = this.#watch(textsOf(value));
    else this.#host = undefined;
    this.#changed();
  }

  get port() {
    return this.#port;
  }

  set port(value) {
    this.#port = optionalText(value);
    this.#changed();
  }

  get path() {
    return this.#path;
  }

  set path(value) {
    if (typeof value === 'string') this.#path = this.#watch(pathFromText(value));
    else if (ArrayIsArray(value)) this.#path = this.#watch(textsOf(value));
    else this.#path = undefined;
    this.#changed();
  }

  get hash() {
    return this.#hash;
  }

  set hash(value) {
    this.#hash = optionalText(value);
    this.#changed();
  }

  get query() {
    return this.#query;
  }

  set query(value) {
    // Rows are taken before the clear, so assigning the list (or its rows) to itself keeps them.
    const rows = rowsOfListOrArray(value);
    const list = this.#query;
    listOps.clear(list);
    listOps.populate(list, rows);
  }

  get variables() {
    return this.#variables;
  }

  set variables(value) {
    const rows = rowsOfListOrArray(value);
    const list = this.#variables;
    listOps.clear(list);
    listOps.populate(list, rows);
    this.#changed();
  }

  addQueryParams(params) {
    listOps.populate(this.#query, typeof params === 'string' ? parseQuery(params) : params);
  }

  removeQueryParams(params) {
    const items = ArrayIsArray(params) ? arrayCopy(params) : [params];
    const keys = [];
    for (let i = 0; i < items.length; i++) {
      const key = field(items[i], 'key');
      arrayPush(keys, typeof key === 'string' ? key : items[i]);
    }
    const members = this.#query.members;
    const matched = [];
    for (let i = members.length - 1; i >= 0; i--) {
      const key = field(members[i], 'key');
      let hit = false;
      for (let k = 0; k < keys.length; k++) if (keys[k] === key) hit = true;
      if (!hit) continue;
      arrayPush(matched, key);
      for (let j = i; j < members.length - 1; j++) members[j] = members[j + 1];
      members.length = members.length - 1;
    }
    const recorded = [];
    for (let k = 0; k < keys.length; k++) {
      let hit = false;
      for (let m = 0; m < matched.length; m++) if (matched[m] === keys[k]) hit = true;
      for (let r = 0; r < recorded.length; r++) if (recorded[r] === keys[k]) hit = false;
      if (!hit) continue;
      arrayPush(recorded, keys[k]);
      const key = keys[k];
      this.#record({ kind: 'query-remove', key: key === null || key === undefined ? '' : jsString(key) });
    }
  }

  getRaw() {
    throw new ErrorCtor('`Url#getRaw` has been discontinued, use `Url#toString` instead.');
  }

  #hostText() {
    return this.#host === undefined ? '' : joinTexts(this.#host, '.');
  }

  #pathText(unresolved) {
    const path = this.#path;
    if (path === undefined) return '/';
    if (unresolved === true) return '/' + joinTexts(path, '/');
    const segments = [];
    for (let i = 0; i < path.length; i++) {
      const segment = path[i];
      const name = pathVariableName(segment);
      // eslint-disable-next-line zv/captured-builtins -- the variable list's own get
      const value = name === '' ? undefined : this.#variables.get(name);
      arrayPush(segments, typeof value === 'string' ? value + StringPrototypeSlice(segment, 1 + name.length) : segment);
    }
    return '/' + joinTexts(segments, '/');
  }

  getHost() {
    return this.#hostText();
  }

  getPath(unresolved) {
    return this.#pathText(unresolved);
  }

  getQueryString() {
    return unparseQuery(this.#query.members);
  }

  getPathWithQuery() {
    const query = unparseQuery(this.#query.members);
    return this.#pathText(false) + (query === '' ? '' : '?' + query);
  }

  getRemote(forcePort) {
    const port = this.#port;
    if (port !== undefined && port !== '') return this.#hostText() + ':' + port;
    if (forcePort === true) return this.#hostText() + ':' + (this.#protocol === 'https' ? '443' : '80');
    return this.#hostText();
  }

  getOAuth1BaseUrl() {
    let protocol = this.#protocol === undefined ? 'http' : this.#protocol;
    if (!StringPrototypeEndsWith(protocol, '://')) protocol += '://';
    const port = this.#port;
    const host = StringPrototypeToLowerCase(this.#hostText());
    const remote = port === undefined || port === '80' || port === '443' ? host : host + ':' + port;
    return StringPrototypeToLowerCase(protocol) + remote + this.#pathText(false);
  }

  #text(forceProtocol) {
    let out = '';
    let protocol = this.#protocol;
    if (protocol === undefined && forceProtocol === true) protocol = 'http://';
    if (protocol !== undefined) out += StringPrototypeEndsWith(protocol, '://') ? protocol : protocol + '://';
    const auth = this.#auth;
    if (auth !== undefined) out += auth.user + (auth.password !== undefined ? ':' + auth.password : '') + '@';
    if (this.#host !== undefined) out += this.#hostText();
    if (this.#port !== undefined && this.#port !== '') out += ':' + this.#port;
    if (this.#path !== undefined) out += this.#pathText(false);
    const members = this.#query.members;
    if (members.length > 0) {
      const query = unparseQuery(members);
      let enabled = false;
      for (let i = 0; i < members.length; i++) if (field(members[i], 'disabled') !== true) enabled = true;
      if (query !== '' || enabled) out += '?' + query;
    }
    if (this.#hash !== undefined) out += '#' + this.#hash;
    return out;
  }

  toString(forceProtocol) {
    return this.#text(forceProtocol);
  }

  valueOf() {
    return this.#text(false);
  }

  toJSON() {
    const auth = this.#auth;
    return {
      ...(this.#protocol !== undefined && { protocol: this.#protocol }),
      ...(auth !== undefined && { auth: { user: auth.user, password: auth.password } }),
      ...(this.#host !== undefined && { host: arrayCopy(this.#host) }),
      ...(this.#port !== undefined && { port: this.#port }),
      ...(this.#path !== undefined && { path: arrayCopy(this.#path) }),
      ...(this.#hash !== undefined && { hash: this.#hash }),
      query: this.#query.toJSON(),
      variable: this.#variables.toJSON(),
    };
  }

  describe() {
    return this;
  }

  static parse(text) {
    return parseUrlText(text);
  }

  static isUrl(value) {
    return urlInternals.isUrl(value);
  }

  static _rezired_propertyName = 'Url';
}

// A for-in walk over a Url lists its data accessors.
{
  const names = ['protocol', 'auth', 'host', 'port', 'path', 'hash', 'query', 'variables'];
  for (let i = 0; i < names.length; i++) {
    const descriptor = ObjectGetOwnPropertyDescriptor(Url.prototype, names[i]);
    descriptor.enumerable = true;
    ObjectDefineProperty(Url.prototype, names[i], descriptor);
  }
  ObjectFreeze(Url);
  ObjectFreeze(Url.prototype);
}

/** A new Url; `onMutation` receives each request mutation made through it. */
export function createScriptUrl(raw, queryParams, pathVariables, onMutation) {
  return new Url(raw, queryParams, pathVariables, onMutation);
}

/** Internal views of a Url that do not go through its (replaceable) methods. */
export const urlText = (url, forceProtocol) => urlInternals.toText(url, forceProtocol);
export const urlPath = (url, unresolved) => urlInternals.path(url, unresolved);
export const urlHost = (url) => urlInternals.host(url);
export const urlProtocol = (url) => urlInternals.protocol(url);
export const urlPort = (url) => urlInternals.port(url);
export const isUrl = (value) => urlInternals.isUrl(value);

/**
 * A Url, or a foreign object of its shape (function members `getPathWithQuery`
 * and `update`); members are never looked up on the realm's prototypes.
 */
export function isUrlLike(value) {
  if (isUrl(value)) return true;
  return value !== null && typeof value === 'object'
    && typeof getUnplanted(value, 'getPathWithQuery') === 'function' && typeof getUnplanted(value, 'update') === 'function';
}

/** The URL text of a Url-like value: a Url's own, a foreign one's `toString()`; undefined when it has none. */
export function urlLikeText(value) {
  if (isUrl(value)) return urlText(value);
  const toString = getUnplanted(value, 'toString');
  return typeof toString === 'function' ? ReflectApply(toString, value, []) : undefined;
}
