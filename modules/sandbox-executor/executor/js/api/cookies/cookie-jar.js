// `zv.cookies`: the request host's cookies and `jar()`, the programmatic cookie
// store. The store keeps nothing of its own: every read and write is a question
// to the host (the cookieRead and cookieWrite yields) through a cookie bridge,
// limited to the hosts on the script context's allowlist.

import {
  ArrayIsArray,
  ErrorCtor,
  MapCtor,
  MapPrototypeClear,
  MapPrototypeGet,
  MapPrototypeGetSize,
  MapPrototypeHas,
  MapPrototypeSet,
  NumberIsFinite,
  ObjectDefineProperty,
  ObjectFreeze,
  ReflectApply,
  RegExpPrototypeExec,
  SetCtor,
  SetPrototypeAdd,
  SetPrototypeHas,
  StringPrototypeEndsWith,
  StringPrototypeLastIndexOf,
  StringPrototypeSlice,
  StringPrototypeToLowerCase,
  TypeErrorCtor,
  arrayCopy,
  arrayPush,
  defineData,
  DATE_MAX_MS,
  DateCtor,
  DateNow,
  DateParse,
  DatePrototypeToISOString,
  MathMax,
  MathMin,
  parseWebUrl,
  isInstanceOf,
  nullProtoArray,
} from '#primordials';
import { field } from '../common/property-list.js';
import {
  CookieImpl,
  cookieExpiry,
  cookieFromSnapshot,
  cookieInitOfSnapshot,
  decodeCookieValue,
  parseSetCookieLine,
  toExtensionObjects,
} from './cookie.js';
import { CookieListImpl } from './cookie-list.js';
import { isPublicSuffix } from './public-suffixes.js';

// ---------------------------------------------------------------------------
// Errors

export class CookieJarHostDenied extends ErrorCtor {
  constructor(host, url) {
    super(`CookieStore: programmatic access to "${host}" is denied.`);
    defineData(this, 'kind', 'cookie-jar-host-denied');
    defineData(this, 'reason', 'not_granted');
    defineData(this, 'host', host);
    defineData(this, 'url', url);
  }
}

export class CookieJarInvalidUrl extends ErrorCtor {
  constructor(url) {
    super(`CookieStore: invalid URL "${url}".`);
    defineData(this, 'kind', 'cookie-jar-invalid-url');
    defineData(this, 'url', url);
  }
}

export class CookieJarInvalidCookie extends ErrorCtor {
  constructor() {
    super('CookieStore: a cookie needs a name.');
    defineData(this, 'kind', 'cookie-jar-invalid-cookie');
  }
}

export class CookieJarDomainMismatch extends ErrorCtor {
  constructor() {
    super("CookieStore: the cookie is not in this host's domain.");
    defineData(this, 'kind', 'cookie-jar-domain-mismatch');
  }
}

const ERRORS = [CookieJarHostDenied, CookieJarInvalidUrl, CookieJarInvalidCookie, CookieJarDomainMismatch];
for (let i = 0; i < ERRORS.length; i++) {
  ObjectDefineProperty(ERRORS[i].prototype, 'name', {
    __proto__: null,
    value: ERRORS[i].name,
    writable: true,
    enumerable: false,
    configurable: true,
  });
  ObjectFreeze(ERRORS[i].prototype);
  ObjectFreeze(ERRORS[i]);
}

// ---------------------------------------------------------------------------
// Hosts, paths and the stored form

const HTTP_URL = /^https?:\/\//i;

function lowerTexts(list) {
  const out = new SetCtor();
  if (!ArrayIsArray(list)) return out;
  for (let i = 0; i < list.length; i++) {
    if (typeof list[i] === 'string') SetPrototypeAdd(out, StringPrototypeToLowerCase(list[i]));
  }
  return out;
}

/** {host, path, scheme} of a jar URL on the allowlist; throws the jar errors otherwise. */
export function resolveHost(url, allowlist) {
  const text = typeof url === 'string' ? url : '' + url;
  let parsed;
  try {
    parsed = parseWebUrl(text);
  } catch {
    throw new CookieJarInvalidUrl(text);
  }
  const host = StringPrototypeToLowerCase(parsed.hostname);
  if (!SetPrototypeHas(allowlist, host)) throw new CookieJarHostDenied(host, text);
  return { host, path: parsed.pathname, scheme: parsed.protocol };
}

/** The default cookie path of a request path (RFC 6265, 5.1.4). */
export function defaultPath(path) {
  if (typeof path !== 'string' || path[0] !== '/') return '/';
  const last = StringPrototypeLastIndexOf(path, '/');
  return last <= 0 ? '/' : StringPrototypeSlice(path, 0, last);
}

function isoAfterSeconds(seconds) {
  // a time past the range of Date is held at its last (or first) instant
  const ms = MathMin(DATE_MAX_MS, MathMax(-DATE_MAX_MS, DateNow() + seconds * 1000));
  return DatePrototypeToISOString(new DateCtor(ms));
}

function storedExpiryOf(value) {
  if (value === null || typeof value !== 'object') return undefined;
  const type = field(value, 'type');
  if (type === 'session') return { type: 'session' };
  const date = field(value, 'date');
  if (type === 'absolute' && typeof date === 'string') {
    const ms = DateParse(date);
    if (NumberIsFinite(ms)) return { type: 'absolute', date: DatePrototypeToISOString(new DateCtor(ms)) };
  }
  return undefined;
}

/**
 * The stored form (what the host keeps) and the shown form (what `set` gives
 * back) of a cookie definition set for a URL.
 */
export function snapshotFromInput(host, path, definition) {
  // own members only: a getter planted on Object.prototype for a member the
  // cookie lacks would be handed the cookie
  const cookie = new CookieImpl(definition);
  const name = field(cookie, 'name');
  if (name === undefined || name === null || name === '') throw new CookieJarInvalidCookie();
  const domain = field(cookie, 'domain');
  const givenDomain = typeof domain === 'string' && domain !== '' ? domain : undefined;
  let namedDomain;
  if (givenDomain !== undefined) {
    namedDomain = StringPrototypeToLowerCase(givenDomain[0] === '.' ? StringPrototypeSlice(givenDomain, 1) : givenDomain);
    if (host !== namedDomain && !StringPrototypeEndsWith(host, '.' + namedDomain)) throw new CookieJarDomainMismatch();
    // a public suffix such as "com" or "co.uk" would reach every host under it
    if (host !== namedDomain && isPublicSuffix(namedDomain)) throw new CookieJarDomainMismatch();
  }
  const maxAge = field(cookie, 'maxAge');
  const maxAgeCounts = typeof maxAge === 'number' && NumberIsFinite(maxAge);
  const ownExpiry = cookieExpiry(field(cookie, 'expires'));
  let storedExpiry;
  if (maxAgeCounts) storedExpiry = { type: 'absolute', date: isoAfterSeconds(maxAge) };
  else if (ownExpiry.type === 'absolute') storedExpiry = ownExpiry;
  else storedExpiry = storedExpiryOf(field(definition, 'expiry')) ?? { type: 'session' };

  const common = () => {
    const out = {};
    defineData(out, 'name', name);
    defineData(out, 'value', field(cookie, 'value') ?? '');
    const cookiePath = field(cookie, 'path');
    defineData(out, 'path', typeof cookiePath === 'string' && cookiePath !== '' ? cookiePath : defaultPath(path));
    defineData(out, 'secure', field(cookie, 'secure') ?? false);
    defineData(out, 'httpOnly', field(cookie, 'httpOnly') ?? false);
    defineData(out, 'hostOnly', namedDomain === undefined ? true : (field(cookie, 'hostOnly') ?? false));
    const session = field(cookie, 'session');
    if (session !== undefined) defineData(out, 'session', session);
    const extensions = toExtensionObjects(field(cookie, 'extensions'));
    if (extensions.length > 0) defineData(out, 'extensions', extensions);
    return out;
  };
  const stored = common();
  defineData(stored, 'domain', namedDomain ?? host);
  defineData(stored, 'expiry', storedExpiry);
  if (maxAgeCounts && maxAge > 0) defineData(stored, 'maxAge', maxAge);
  const shown = common();
  defineData(shown, 'domain', givenDomain ?? host);
  defineData(shown, 'expiry', ownExpiry);
  if (maxAgeCounts) defineData(shown, 'maxAge', maxAge);
  return { cookie, stored, shown };
}

/** A snapshot whose expiry is "session" or a date later than now. */
export function isLiveSnapshot(snapshot) {
  const expiry = field(snapshot, 'expiry');
  const type = field(expiry, 'type');
  if (type === 'session') return true;
  return DateParse(field(expiry, 'date')) > DateNow();
}

// ---------------------------------------------------------------------------
// Bridges

// Without a prototype: internal promises resolve with these lists, and a
// `then` lookup must not reach Array.prototype or Object.prototype.
function snapshotsOf(value) {
  const out = nullProtoArray();
  if (!ArrayIsArray(value)) return out;
  for (let i = 0; i < value.length; i++) {
    if (value[i] !== null && typeof value[i] === 'object') arrayPush(out, value[i]);
  }
  return out;
}

/** The bridge used when none is given: no cookies, writes do nothing. */
/** The bridge of a run given none: no cookies, and writes that do nothing. */
export const INERT_COOKIE_BRIDGE = ObjectFreeze({
  kind: 'local',
  list: () => [],
  upsert: () => {},
  remove: () => {},
  clear: () => {},
});

// Keeps what the host answered for `host`; → a copy for the caller.
function rememberCookies(known, host, result) {
  const cookies = snapshotsOf(result);
  MapPrototypeSet(known, StringPrototypeToLowerCase('' + host), cookies);
  return snapshotsOf(cookies);
}

/**
 * The runner's cookie bridge. `seed` is the context's `cookieJarSeed`
 * ([{host, cookies}]); `ask(kind, call)` sends a yield and resolves with the
 * reply's result.
 */
export function createCookieCallerBridge(seed, ask) {
  const known = new MapCtor();
  const seeds = snapshotsOf(seed);
  for (let i = 0; i < seeds.length; i++) {
    const host = field(seeds[i], 'host');
    if (typeof host === 'string') MapPrototypeSet(known, StringPrototypeToLowerCase(host), snapshotsOf(field(seeds[i], 'cookies')));
  }
  return ObjectFreeze({
    kind: 'caller',
    list(host) {
      const key = StringPrototypeToLowerCase('' + host);
      return MapPrototypeHas(known, key) ? arrayCopy(MapPrototypeGet(known, key)) : [];
    },
    async read(host) {
      return rememberCookies(known, host, await ask('cookieRead', { host }));
    },
    async write(change) {
      return rememberCookies(known, change.host, await ask('cookieWrite', change));
    },
  });
}

// ---------------------------------------------------------------------------
// The jar

function asError(value) {
  if (isInstanceOf(value, ErrorCtor)) return value;
  if (value !== null && typeof value === 'object' && typeof value.message === 'string' && typeof value.stack === 'string') {
    return value;
  }
  return new ErrorCtor('' + value);
}

/** Runs a jar operation: a promise, and the node-style callback on a later microtask. */
function settle(operation, callback) {
  const promise = (async () => {
    try {
      return await operation();
    } catch (error) {
      throw asError(error);
    }
  })();
  if (typeof callback === 'function') {
    (async () => {
      let result;
      try {
        result = await promise;
      } catch (error) {
        ReflectApply(callback, undefined, [error]);
        return;
      }
      ReflectApply(callback, undefined, [null, result]);
    })();
  }
  return promise;
}

// Made once: the bundle renames a function bound to a name at every creation.
async function readCookies(bridge, caller, host) {
  return snapshotsOf(caller ? await bridge.read(host) : bridge.list(host));
}

async function writeCookie(bridge, caller, change) {
  if (caller) {
    await bridge.write(change);
    return;
  }
  const kind = change.kind;
  if (kind === 'upsert') await bridge.upsert(change.host, change.cookie);
  else if (kind === 'remove') await bridge.remove(change.host, change.name, change.path);
  // eslint-disable-next-line zv/captured-builtins -- the host bridge's own clear
  else await bridge.clear(change.host);
}

function firstLive(cookies, name) {
  for (let i = 0; i < cookies.length; i++) {
    if (field(cookies[i], 'name') === name && isLiveSnapshot(cookies[i])) return cookies[i];
  }
  return undefined;
}

function createJar(allowlist, bridge) {
  const caller = field(bridge, 'kind') === 'caller';

  const jar = {
    set(url, cookie, value, callback) {
      const pair = cookie && value && typeof value !== 'function';
      return settle(async () => {
        const target = resolveHost(url, allowlist);
        // converted in here, so that a value that has no text rejects rather than throws
        let definition = pair ? { name: '' + cookie, value: '' + value } : cookie;
        if (typeof definition === 'string') definition = parseSetCookieLine(definition);
        else if (definition === null || typeof definition !== 'object') {
          throw new TypeErrorCtor('CookieJar.set() requires a valid set cookie arguments');
        }
        const forms = snapshotFromInput(target.host, target.path, definition);
        await writeCookie(bridge, caller, { kind: 'upsert', host: target.host, cookie: forms.stored });
        const result = cookieFromSnapshot(forms.shown, 'jar');
        result.update({ extensions: forms.cookie.extensions });
        return result;
      }, pair ? callback : value);
    },

    get(url, name, callback) {
      return settle(async () => {
        const target = resolveHost(url, allowlist);
        if (typeof name !== 'string') throw new TypeErrorCtor('CookieJar.get() requires cookie name to be a string');
        const found = firstLive(await readCookies(bridge, caller, target.host), name);
        return found === undefined ? null : decodeCookieValue(field(found, 'value'));
      }, callback);
    },

    getAll(url, options, callback) {
      const done = typeof options === 'function' ? options : callback;
      const given = typeof options === 'function' ? undefined : options;
      return settle(async () => {
        const target = resolveHost(url, allowlist);
        if (given !== undefined && (given === null || typeof given !== 'object')) {
          throw new TypeErrorCtor('CookieJar.getAll() requires options to be an object');
        }
        const httpOption = field(given, 'http');
        const secureOption = field(given, 'secure');
        const http = httpOption === undefined ? true : !!httpOption;
        const secure = secureOption === undefined ? target.scheme === 'https:' : !!secureOption;
        const cookies = await readCookies(bridge, caller, target.host);
        const kept = [];
        for (let i = 0; i < cookies.length; i++) {
          const snapshot = cookies[i];
          if (!isLiveSnapshot(snapshot)) continue;
          if (!http && field(snapshot, 'httpOnly') === true) continue;
          if (!secure && field(snapshot, 'secure') === true) continue;
          arrayPush(kept, cookieInitOfSnapshot(snapshot, 'jar'));
        }
        return new CookieListImpl(kept);
      }, done);
    },

    unset(url, name, callback) {
      return settle(async () => {
        const target = resolveHost(url, allowlist);
        if (typeof name !== 'string') throw new TypeErrorCtor('CookieJar.unset() requires cookie name to be a string');
        const found = firstLive(await readCookies(bridge, caller, target.host), name);
        if (found !== undefined) await writeCookie(bridge, caller, { kind: 'remove', host: target.host, name, path: field(found, 'path') });
        return undefined;
      }, callback);
    },

    clear(url, callback) {
      return settle(async () => {
        const target = resolveHost(url, allowlist);
        await writeCookie(bridge, caller, { kind: 'clear', host: target.host });
        return undefined;
      }, callback);
    },
  };
  return ObjectFreeze(jar);
}

// Request host names by URL text: most runs send the same few URLs, and
// parsing one costs more than the rest of the cookie namespace. Only strings
// are kept, so nothing a run holds is shared.
const requestHosts = new MapCtor();
const MAX_REQUEST_HOSTS = 64;

/** The lower-cased host of an http(s) request URL; undefined when it has none. */
function requestHostOf(requestUrl) {
  if (typeof requestUrl !== 'string') return undefined;
  const known = MapPrototypeGet(requestHosts, requestUrl);
  if (known !== undefined) return known;
  if (RegExpPrototypeExec(HTTP_URL, requestUrl) === null) return undefined;
  let host;
  try {
    host = StringPrototypeToLowerCase(parseWebUrl(requestUrl).hostname);
  } catch {
    // an unparsable request URL has no cookies
    return undefined;
  }
  if (MapPrototypeGetSize(requestHosts) >= MAX_REQUEST_HOSTS) MapPrototypeClear(requestHosts);
  MapPrototypeSet(requestHosts, requestUrl, host);
  return host;
}

/**
 * `zv.cookies`: a cookie list of the request host's known cookies (expired
 * ones included), with the non-enumerable method `jar()`.
 */
export function createCookiesNamespace(options) {
  const allowlist = lowerTexts(field(options, 'hostAllowlist'));
  const given = field(options, 'bridge');
  const bridge = given !== null && typeof given === 'object' ? given : INERT_COOKIE_BRIDGE;
  const requestUrl = field(options, 'requestUrl');
  let host;
  const candidate = requestHostOf(requestUrl);
  if (candidate !== undefined && SetPrototypeHas(allowlist, candidate)) host = candidate;
  const inits = [];
  if (host !== undefined) {
    const known = snapshotsOf(bridge.list(host));
    for (let i = 0; i < known.length; i++) arrayPush(inits, cookieInitOfSnapshot(known[i], 'list'));
  }
  const cookies = new CookieListImpl(inits);
  const jar = createJar(allowlist, bridge);
  ObjectDefineProperty(cookies, 'jar', {
    __proto__: null,
    value() {
      return jar;
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
  return cookies;
}
