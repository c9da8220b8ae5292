// The cookie object that scripts see, the two cookie-text parsers and the
// conversion from the cookie snapshots in which cookies cross to and from the host.

import {
  notThenable,
  ArrayIsArray,
  BooleanCtor,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectKeys,
  RegExpPrototypeExec,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringPrototypeToLowerCase,
  StringPrototypeTrim,
  arrayPush,
  defineData,
  dict,
  splitText,
  DateCtor,
  DatePrototypeToISOString,
  DatePrototypeToUTCString,
  NumberCtor,
  decodeURIComponentFn,
  encodeURIComponentFn,
  isDate,
  isValidDate,
} from '#primordials';
import { defineRowKind, field, hasOwn } from '../common/property-list.js';

/** The members of a cookie object, in the order in which they are kept. */
export const MEMBERS = ObjectFreeze([
  'name', 'expires', 'maxAge', 'domain', 'path', 'secure', 'httpOnly', 'hostOnly', 'session', 'value', 'extensions',
]);

/** Attribute names (lower case) that `parseCookieString` reads as attributes. */
export const COOKIE_ATTRIBUTES = ObjectFreeze(['httponly', 'secure', 'domain', 'path', 'max-age', 'session', 'expires']);

function isObject(value) {
  return value !== null && typeof value === 'object';
}

/** The stored (percent-encoded) form of a cookie value. */
export function encodeCookieValue(text) {
  let decoded = text;
  try {
    decoded = decodeURIComponentFn(text);
  } catch {
    // an undecodable text is encoded as it stands
  }
  try {
    return encodeURIComponentFn(decoded);
  } catch {
    return decoded;
  }
}

/** The decoded form of a stored cookie value; a text that does not decode is returned as it is. */
export function decodeCookieValue(value) {
  if (typeof value !== 'string') return value;
  try {
    return decodeURIComponentFn(value);
  } catch {
    return value;
  }
}

function computeMembers(options) {
  const name = field(options, 'name') !== undefined ? field(options, 'name') : field(options, 'key');
  const expires = field(options, 'expires');
  const maxAge = field(options, 'maxAge');
  const value = field(options, 'value');
  const flagOf = (key) => {
    const raw = field(options, key);
    return raw === undefined ? undefined : BooleanCtor(raw);
  };
  const computed = dict();
  computed.name = name;
  computed.expires = typeof expires === 'string' ? new DateCtor(expires) : expires;
  computed.maxAge = maxAge === undefined ? undefined : NumberCtor(maxAge);
  computed.domain = field(options, 'domain');
  computed.path = field(options, 'path');
  computed.secure = flagOf('secure');
  computed.httpOnly = flagOf('httpOnly');
  computed.hostOnly = flagOf('hostOnly');
  computed.session = flagOf('session');
  computed.value = value ? encodeCookieValue('' + value) : undefined;
  computed.extensions = field(options, 'extensions');
  return computed;
}

function nameValueText(cookie) {
  const value = cookie.value === null || cookie.value === undefined ? '' : cookie.value;
  const name = cookie.name;
  return name === undefined || name === null || name === '' ? '' + value : name + '=' + value;
}

export class CookieImpl {

  constructor(options) {
    // `key` and `expiry` are own accessors, hidden from enumeration, so that
    // lists find the key without trusting the prototype; a script cannot
    // redefine them to steer a list.
    ObjectDefineProperty(this, 'key', {
      __proto__: null,
      configurable: false,
      enumerable: false,
      get: () => this.name,
    });
    ObjectDefineProperty(this, 'expiry', {
      __proto__: null,
      configurable: false,
      enumerable: false,
      get: () => cookieExpiry(this.expires),
    });
    if (typeof options === 'string') updateCookie(this, parseCookieString(options));
    else if (isObject(options)) updateCookie(this, options);
  }

  update(options) {
    if (isObject(options)) updateCookie(this, options);
  }

  valueOf() {
    return decodeCookieValue(this.value);
  }

  toString() {
    return cookieText(this);
  }

  toJSON() {
    const out = {};
    for (let i = 0; i < MEMBERS.length; i++) {
      const key = MEMBERS[i];
      if (!hasOwn(this, key)) continue;
      let value = this[key];
      // an invalid Date has no ISO text: it serialises as JSON does, as null
      if (isDate(value)) value = isValidDate(value) ? DatePrototypeToISOString(value) : null;
      defineData(out, key, value);
    }
    return out;
  }
}
// promises resolve with these objects
notThenable(CookieImpl.prototype);
defineRowKind(CookieImpl, 'Cookie', 'key', true);

function updateCookie(cookie, options) {
  const computed = computeMembers(options);
  const current = dict();
  let added = false;
  for (let i = 0; i < MEMBERS.length; i++) {
    const key = MEMBERS[i];
    if (hasOwn(cookie, key)) current[key] = cookie[key];
    else if (computed[key] !== undefined) added = true;
  }
  // members are kept in MEMBERS order: a new one means laying them all out again
  if (added) for (let i = 0; i < MEMBERS.length; i++) delete cookie[MEMBERS[i]];
  for (let i = 0; i < MEMBERS.length; i++) {
    const key = MEMBERS[i];
    if (computed[key] !== undefined) defineData(cookie, key, computed[key]);
    else if (added && key in current) defineData(cookie, key, current[key]);
  }
}

/** {type "absolute", date} for a valid Date, else {type "session"}. */
export function cookieExpiry(expires) {
  if (isValidDate(expires)) return { type: 'absolute', date: DatePrototypeToISOString(expires) };
  return { type: 'session' };
}

/** The Set-Cookie style text of a cookie. */
export function cookieText(cookie) {
  let text = nameValueText(cookie);
  const expires = cookie.expires;
  if (isDate(expires)) {
    if (isValidDate(expires)) text += '; Expires=' + DatePrototypeToUTCString(expires);
  } else if (expires) {
    text += '; Expires=' + expires;
  }
  if (cookie.maxAge && cookie.maxAge !== Infinity) text += '; Max-Age=' + cookie.maxAge;
  if (cookie.domain && cookie.hostOnly !== true) text += '; Domain=' + cookie.domain;
  if (cookie.path) text += '; Path=' + cookie.path;
  if (cookie.secure) text += '; Secure';
  if (cookie.httpOnly) text += '; HttpOnly';
  const extensions = cookie.extensions;
  if (ArrayIsArray(extensions)) {
    for (let i = 0; i < extensions.length; i++) {
      const extension = extensions[i];
      if (typeof extension === 'string') {
        text += '; ' + extension;
      } else if (isObject(extension)) {
        text += '; ' + extension.key;
        if (extension.value !== true) text += '=' + extension.value;
      }
    }
  }
  return text;
}

/** The "name=value" text of a cookie, as a Cookie header carries it. */
export { nameValueText as cookiePairText };

const SEMICOLON_BLANKS = /;[ \t]*/;

function splitAtSemicolons(text) {
  const out = [];
  let rest = text;
  for (;;) {
    const m = RegExpPrototypeExec(SEMICOLON_BLANKS, rest);
    if (m === null) break;
    arrayPush(out, StringPrototypeSlice(rest, 0, m.index));
    rest = StringPrototypeSlice(rest, m.index + m[0].length);
  }
  arrayPush(out, rest);
  return out;
}

/** A cookie definition from a Cookie-header style text (name=value; attribute; ...). */
export function parseCookieString(text) {
  const pieces = splitAtSemicolons('' + text);
  const pairs = [];
  for (let i = 0; i < pieces.length; i++) {
    const halves = splitText(pieces[i], '=');
    let value = halves.length > 1 ? StringPrototypeTrim(halves[1]) : true;
    if (typeof value === 'string' && value[0] === '"') value = StringPrototypeSlice(value, 1, -1);
    arrayPush(pairs, { key: StringPrototypeTrim(halves[0]), value });
  }
  const attributes = dict();
  const extensions = [];
  for (let i = 1; i < pairs.length; i++) {
    const lower = StringPrototypeToLowerCase(pairs[i].key);
    let known = false;
    for (let j = 0; j < COOKIE_ATTRIBUTES.length; j++) if (COOKIE_ATTRIBUTES[j] === lower) known = true;
    if (known) attributes[lower] = pairs[i].value;
    else arrayPush(extensions, { key: pairs[i].key, value: pairs[i].value });
  }
  const out = {};
  defineData(out, 'name', pairs[0].key);
  defineData(out, 'value', pairs[0].value);
  if (typeof attributes.expires === 'string') defineData(out, 'expires', attributes.expires);
  if (typeof attributes['max-age'] === 'string') defineData(out, 'maxAge', attributes['max-age']);
  if (typeof attributes.domain === 'string' && attributes.domain !== '') defineData(out, 'domain', attributes.domain);
  else defineData(out, 'hostOnly', true);
  if (typeof attributes.path === 'string') defineData(out, 'path', attributes.path);
  if ('secure' in attributes) defineData(out, 'secure', true);
  if ('httponly' in attributes) defineData(out, 'httpOnly', true);
  if ('session' in attributes) defineData(out, 'session', true);
  if (extensions.length > 0) defineData(out, 'extensions', extensions);
  return out;
}

const MAX_AGE_TEXT = /^-?[0-9]+$/;

/** A cookie definition from a Set-Cookie line. */
export function parseSetCookieLine(text) {
  const pieces = splitText(StringPrototypeTrim('' + text), ';');
  const first = pieces[0];
  const equals = StringPrototypeIndexOf(first, '=');
  const name = equals < 0 ? '' : StringPrototypeTrim(StringPrototypeSlice(first, 0, equals));
  const value = equals < 0 ? StringPrototypeTrim(first) : StringPrototypeTrim(StringPrototypeSlice(first, equals + 1));
  let expires;
  let maxAge;
  let domain;
  let path;
  let secure = false;
  let httpOnly = false;
  const extensions = [];
  for (let i = 1; i < pieces.length; i++) {
    const piece = StringPrototypeTrim(pieces[i]);
    if (piece === '') continue;
    const at = StringPrototypeIndexOf(piece, '=');
    const key = StringPrototypeToLowerCase(StringPrototypeTrim(at < 0 ? piece : StringPrototypeSlice(piece, 0, at)));
    const attribute = at < 0 ? '' : StringPrototypeTrim(StringPrototypeSlice(piece, at + 1));
    if (key === 'expires') {
      const date = new DateCtor(attribute);
      if (attribute !== '' && isValidDate(date)) expires = date;
    } else if (key === 'max-age') {
      if (RegExpPrototypeExec(MAX_AGE_TEXT, attribute) !== null) maxAge = NumberCtor(attribute);
    } else if (key === 'domain') {
      if (attribute !== '') {
        domain = StringPrototypeToLowerCase(attribute[0] === '.' ? StringPrototypeSlice(attribute, 1) : attribute);
      }
    } else if (key === 'path') {
      if (attribute[0] === '/') path = attribute;
    } else if (key === 'secure') {
      secure = true;
    } else if (key === 'httponly') {
      httpOnly = true;
    } else {
      arrayPush(extensions, piece);
    }
  }
  const out = {};
  defineData(out, 'name', name);
  defineData(out, 'value', value);
  if (expires !== undefined) defineData(out, 'expires', expires);
  if (maxAge !== undefined) defineData(out, 'maxAge', maxAge);
  if (domain !== undefined) defineData(out, 'domain', domain);
  if (path !== undefined) defineData(out, 'path', path);
  defineData(out, 'secure', secure);
  defineData(out, 'httpOnly', httpOnly);
  if (extensions.length > 0) defineData(out, 'extensions', extensions);
  return out;
}

/** {key, value} objects of a cookie's extensions (texts are split at their first "="). */
export function toExtensionObjects(list) {
  const out = [];
  if (!ArrayIsArray(list)) return out;
  for (let i = 0; i < list.length; i++) {
    const item = list[i];
    if (typeof item === 'string') {
      const at = StringPrototypeIndexOf(item, '=');
      if (at < 0) arrayPush(out, { key: item, value: true });
      else {
        arrayPush(out, {
          key: StringPrototypeTrim(StringPrototypeSlice(item, 0, at)),
          value: StringPrototypeTrim(StringPrototypeSlice(item, at + 1)),
        });
      }
    } else if (isObject(item)) {
      arrayPush(out, copyOwn(item));
    }
  }
  return out;
}

function copyOwn(item) {
  const out = {};
  const keys = ObjectKeys(item);
  for (let i = 0; i < keys.length; i++) defineData(out, keys[i], item[keys[i]]);
  return out;
}

/**
 * The cookie definition of a snapshot. Source "jar" keeps every flag the
 * snapshot has and fills `expires` (null) and `maxAge` (0); source "list"
 * keeps only what is set.
 */
export function cookieInitOfSnapshot(snapshot, source) {
  const jar = source === 'jar';
  const out = {};
  defineData(out, 'name', field(snapshot, 'name'));
  defineData(out, 'value', field(snapshot, 'value'));
  if (field(snapshot, 'domain') !== undefined) defineData(out, 'domain', field(snapshot, 'domain'));
  if (field(snapshot, 'path') !== undefined) defineData(out, 'path', field(snapshot, 'path'));
  const flags = ['secure', 'httpOnly'];
  for (let i = 0; i < flags.length; i++) {
    const flag = field(snapshot, flags[i]);
    if (jar ? flag !== undefined : flag === true) defineData(out, flags[i], flag);
  }
  const expiry = field(snapshot, 'expiry');
  if (field(expiry, 'type') === 'absolute') defineData(out, 'expires', field(expiry, 'date'));
  else if (jar) defineData(out, 'expires', null);
  const maxAge = field(snapshot, 'maxAge');
  if (maxAge !== undefined) defineData(out, 'maxAge', maxAge);
  else if (jar) defineData(out, 'maxAge', 0);
  if (field(snapshot, 'hostOnly') !== undefined) defineData(out, 'hostOnly', field(snapshot, 'hostOnly'));
  if (field(snapshot, 'session') !== undefined) defineData(out, 'session', field(snapshot, 'session'));
  const extensions = field(snapshot, 'extensions');
  if (ArrayIsArray(extensions)) {
    const copies = [];
    for (let i = 0; i < extensions.length; i++) if (isObject(extensions[i])) arrayPush(copies, copyOwn(extensions[i]));
    defineData(out, 'extensions', copies);
  }
  return out;
}

export function cookieFromSnapshot(snapshot, source) {
  return new CookieImpl(cookieInitOfSnapshot(snapshot, source));
}

export function createCookie(definition) {
  return new CookieImpl(definition);
}
