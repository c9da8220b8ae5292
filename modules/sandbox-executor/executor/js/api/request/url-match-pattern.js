// URL match patterns of proxies and certificates: "<all_urls>", or protocols,
// host, optional port and path such as "http+https://*.example.com:*/api/*".

import {
  ArrayIsArray,
  ReflectApply,
  RegExpCtor,
  RegExpPrototypeExec,
  StringPrototypeEndsWith,
  StringPrototypeIncludes,
  ObjectFreeze,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  arrayCopy,
  arrayIndexOf,
  arrayPush,
  dict,
  splitText,
} from '#primordials';
import { field, hasOwn, jsString } from '../common/property-list.js';
import { isUrl, urlHost, urlPath, urlPort, urlProtocol } from './script-url.js';

export const MATCH_ALL_URLS = '<all_urls>';

export const DEFAULT_PROTOCOL_PORTS = (() => {
  const ports = dict();
  ports.ftp = '21';
  ports.http = '80';
  ports.https = '443';
  return ObjectFreeze(ports);
})();

const KNOWN_PROTOCOLS = ['http', 'https', 'file', 'ftp'];

const PATTERN = new RegExpCtor(
  '^((?:https?|file|ftp|\\*)(?:\\+(?:https?|file|ftp))*)' // protocols
    + ':\\/\\/'
    + '(\\*|\\*\\.[^*/:]+|[^*/:]+)' // host
    + '(:\\*|:\\d+)?' // port
    + '(\\/[\\s\\S]*)$', // path
);

function pathExpression(path) {
  let source = '^';
  for (let i = 0; i < path.length; i++) {
    const c = path[i];
    if (c === '*') source += '[\\s\\S]*';
    else if (c === '?') source += '[\\s\\S]';
    else if (StringPrototypeIncludes('.+^${}()|[]\\', c)) source += '\\' + c;
    else source += c;
  }
  return new RegExpCtor(source + '$');
}

function partsOf(pattern) {
  if (typeof pattern !== 'string') return undefined;
  const m = RegExpPrototypeExec(PATTERN, pattern);
  if (m === null) return undefined;
  return {
    protocols: splitText(m[1], '+'),
    host: m[2],
    port: m[3] === undefined ? undefined : StringPrototypeSlice(m[3], 1),
    path: pathExpression(m[4]),
  };
}

function patternOf(definition) {
  const pattern = definition !== null && typeof definition === 'object' && hasOwn(definition, 'pattern')
    ? definition.pattern
    : definition;
  return typeof pattern === 'string' && pattern !== '' ? pattern : MATCH_ALL_URLS;
}

function hostMatches(patternHost, host) {
  if (patternHost === '*' || patternHost === host) return true;
  if (!StringPrototypeStartsWith(patternHost, '*')) return false;
  const suffix = StringPrototypeSlice(patternHost, 2);
  return host === suffix || StringPrototypeEndsWith(host, '.' + suffix);
}

function portMatches(patternPort, urlPortValue, protocol) {
  const urlPort = urlPortValue !== undefined && urlPortValue !== null && urlPortValue !== ''
    ? jsString(urlPortValue)
    : undefined;
  const hasPatternPort = patternPort !== undefined && patternPort !== '';
  if (urlPort === undefined && !hasPatternPort) return true;
  const fallback = DEFAULT_PROTOCOL_PORTS[protocol];
  const effectiveUrl = urlPort === undefined ? fallback : urlPort;
  const effectivePattern = hasPatternPort ? patternPort : fallback;
  return effectivePattern === '*' || effectivePattern === effectiveUrl;
}

function matches(parts, urlText, parseUrl) {
  const url = ReflectApply(parseUrl, undefined, [urlText]);
  if (url === null || typeof url !== 'object') return false;
  // Our own Urls are read through their internals, other Url-likes through their members.
  const own = isUrl(url);
  const protocol = own ? urlProtocol(url) : url.protocol;
  if (arrayIndexOf(KNOWN_PROTOCOLS, protocol) < 0) return false;
  if (arrayIndexOf(parts.protocols, protocol) < 0 && arrayIndexOf(parts.protocols, '*') < 0) return false;
  if (!hostMatches(parts.host, own ? urlHost(url) : jsString(url.getHost()))) return false;
  if (!portMatches(parts.port, own ? urlPort(url) : url.port, protocol)) return false;
  return RegExpPrototypeExec(parts.path, own ? urlPath(url, false) : jsString(url.getPath())) !== null;
}

/** A match pattern from a pattern text or an object with a `pattern`. */
export function createUrlMatchPattern(definition, parseUrl) {
  let parts = partsOf(patternOf(definition));
  const self = {
    pattern: patternOf(definition),
    update(options) {
      const pattern = field(options, 'pattern');
      if (typeof pattern === 'string' && pattern !== '') self.pattern = pattern;
      parts = partsOf(self.pattern);
    },
    test(url) {
      if (self.pattern === MATCH_ALL_URLS) return true;
      if (parts === undefined) return false;
      return matches(parts, typeof url === 'string' ? url : jsString(url), parseUrl);
    },
    getProtocols() {
      const out = [];
      if (parts === undefined) return out;
      for (let i = 0; i < parts.protocols.length; i++) {
        if (arrayIndexOf(out, parts.protocols[i]) < 0) arrayPush(out, parts.protocols[i]);
      }
      return out;
    },
    toString() {
      return self.pattern;
    },
    toJSON() {
      return { pattern: self.pattern };
    },
  };
  return self;
}

/** A list of match patterns; it matches a URL when any of them does. */
export function createUrlMatchPatternList(definitions, parseUrl) {
  const patterns = [];
  if (ArrayIsArray(definitions)) {
    const copy = arrayCopy(definitions);
    for (let i = 0; i < copy.length; i++) arrayPush(patterns, createUrlMatchPattern(copy[i], parseUrl));
  }
  return {
    all: () => arrayCopy(patterns),
    count: () => patterns.length,
    test(url) {
      // eslint-disable-next-line zv/captured-builtins -- each compiled pattern's own test
      for (let i = 0; i < patterns.length; i++) if (patterns[i].test(url)) return true;
      return false;
    },
    toJSON() {
      const out = [];
      for (let i = 0; i < patterns.length; i++) arrayPush(out, patterns[i].toJSON());
      return out;
    },
  };
}
