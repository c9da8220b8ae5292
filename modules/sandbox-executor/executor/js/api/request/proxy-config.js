// `zv.request.proxy`: the request's proxy settings. A script may read, change
// or replace them; nothing here is recorded as a request mutation.

import {
  ArrayIsArray,
  NumberIsFinite,
  ObjectFreeze,
  ObjectKeys,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  arrayIndexOf,
  arrayPush,
  defineData,
  defineHidden,
  joinTexts,
  MathTrunc,
  NumberCtor,
  encodeURIComponentFn,
  randomUUID,
} from '#primordials';
import { field, jsString } from '../common/property-list.js';
import { createUrlMatchPattern, createUrlMatchPatternList } from './url-match-pattern.js';
import { isUrl, urlHost, urlProtocol } from './script-url.js';

export const PROXY_DEFAULT_PATTERN = 'http+https://*:*/*';
export const PROXY_PROTOCOLS = ObjectFreeze(['http', 'socks4', 'socks4a', 'socks5', 'socks5h']);
export const PROXY_TARGET_PROTOCOLS = ObjectFreeze(['http', 'https']);

/** Host text and protocol of a URL text, through the caller's detached Url parser. */
export function parsedUrlParts(parseUrl, text) {
  const url = parseUrl(text);
  if (isUrl(url)) return { host: urlHost(url), protocol: urlProtocol(url) };
  return { host: jsString(url.getHost()), protocol: url.protocol };
}

/** Defines each function of `methods` on `target` as a hidden (non-enumerable) method. */
export function defineMethods(target, methods) {
  const names = ObjectKeys(methods);
  for (let i = 0; i < names.length; i++) defineHidden(target, names[i], methods[names[i]]);
}

function patternJson(pattern) {
  return pattern !== null && typeof pattern === 'object' && typeof pattern.toJSON === 'function' ? pattern.toJSON() : pattern;
}

/** A proxy object: the defaults, `disabled` when given as a boolean, then `update(options)`. */
export function createScriptProxyConfig(options, parseUrl) {
  const given = field(options, 'id');
  const proxy = {};
  defineData(proxy, 'id', typeof given === 'string' && given !== '' ? given : randomUUID());
  defineData(proxy, 'host', '');
  defineData(proxy, 'match', createUrlMatchPattern(PROXY_DEFAULT_PATTERN, parseUrl));
  defineData(proxy, 'port', 8080);
  defineData(proxy, 'tunnel', false);
  defineData(proxy, 'bypass', undefined);
  defineData(proxy, 'authenticate', false);
  defineData(proxy, 'username', undefined);
  defineData(proxy, 'password', undefined);
  defineData(proxy, 'protocol', 'http');
  if (typeof field(options, 'disabled') === 'boolean') defineData(proxy, 'disabled', field(options, 'disabled'));

  const set = (key, value) => defineData(proxy, key, value);

  defineMethods(proxy, {
    update(next) {
      if (next === null || typeof next !== 'object') return;
      const host = field(next, 'host');
      if (typeof host === 'string') set('host', parsedUrlParts(parseUrl, host).host);
      const match = field(next, 'match');
      if (typeof match === 'string') set('match', createUrlMatchPattern(match, parseUrl));
      else if (typeof field(match, 'pattern') === 'string') set('match', createUrlMatchPattern(field(match, 'pattern'), parseUrl));
      const given = field(next, 'port');
      // a symbol has no number: it is ignored like any other invalid port
      const port = typeof given === 'symbol' ? 0 : MathTrunc(NumberCtor(given));
      if (NumberIsFinite(port) && port !== 0) set('port', port);
      const tunnel = field(next, 'tunnel');
      if (typeof tunnel === 'boolean') set('tunnel', tunnel);
      const protocol = field(next, 'protocol');
      if (typeof protocol === 'string' && arrayIndexOf(PROXY_PROTOCOLS, protocol) >= 0) set('protocol', protocol);
      const flags = ['disabled', 'authenticate'];
      for (let i = 0; i < flags.length; i++) {
        if (typeof field(next, flags[i]) === 'boolean') set(flags[i], field(next, flags[i]));
      }
      const texts = ['username', 'password'];
      for (let i = 0; i < texts.length; i++) {
        if (typeof field(next, texts[i]) === 'string') set(texts[i], field(next, texts[i]));
      }
      const bypass = field(next, 'bypass');
      if (ArrayIsArray(bypass)) set('bypass', createUrlMatchPatternList(bypass, parseUrl));
    },

    updateProtocols(protocols) {
      if (!protocols) return;
      const current = proxy.match;
      const pattern = jsString(current !== null && typeof current === 'object' ? current.pattern : current);
      const at = StringPrototypeIndexOf(pattern, '://');
      if (at < 0 || at + 3 >= pattern.length) return;
      const wanted = ArrayIsArray(protocols) ? protocols : [protocols];
      const chosen = [];
      for (let i = 0; i < PROXY_TARGET_PROTOCOLS.length; i++) {
        if (arrayIndexOf(wanted, PROXY_TARGET_PROTOCOLS[i]) >= 0) arrayPush(chosen, PROXY_TARGET_PROTOCOLS[i]);
      }
      const next = joinTexts(chosen.length === 0 ? PROXY_TARGET_PROTOCOLS : chosen, '+') + StringPrototypeSlice(pattern, at);
      if (current !== null && typeof current === 'object' && typeof current.update === 'function') current.update({ pattern: next });
      else set('match', createUrlMatchPattern(next, parseUrl));
    },

    test(url) {
      let target = url ? jsString(url) : '';
      let protocol = parsedUrlParts(parseUrl, target).protocol;
      if (protocol === undefined || protocol === null || protocol === '') {
        protocol = 'http';
        target = 'http://' + target;
      }
      if (protocol !== 'http' && protocol !== 'https') return false;
      const bypass = proxy.bypass;
      // eslint-disable-next-line zv/captured-builtins -- the bypass match pattern list's own test
      if (bypass !== undefined && bypass !== null && bypass.test(target)) return false;
      // eslint-disable-next-line zv/captured-builtins -- the proxy's match pattern's own test
      return !!proxy.match.test(target);
    },

    getProxyUrl() {
      let credentials = '';
      if (proxy.authenticate === true) {
        const username = proxy.username;
        credentials = encodeURIComponentFn(username === undefined ? '' : username);
        const password = proxy.password;
        if (typeof password === 'string' && password !== '') credentials += ':' + encodeURIComponentFn(password);
        if (credentials !== '') credentials += '@';
      }
      return proxy.protocol + '://' + credentials + proxy.host + ':' + proxy.port;
    },

    getProtocols() {
      return proxy.match.getProtocols();
    },

    toJSON() {
      const out = {};
      defineData(out, 'id', proxy.id);
      if (proxy.disabled !== undefined) defineData(out, 'disabled', proxy.disabled);
      defineData(out, 'host', proxy.host);
      defineData(out, 'match', patternJson(proxy.match));
      defineData(out, 'port', proxy.port);
      defineData(out, 'tunnel', proxy.tunnel);
      if (proxy.bypass !== undefined) defineData(out, 'bypass', patternJson(proxy.bypass));
      defineData(out, 'authenticate', proxy.authenticate);
      if (proxy.username !== undefined) defineData(out, 'username', proxy.username);
      if (proxy.password !== undefined) defineData(out, 'password', proxy.password);
      defineData(out, 'protocol', proxy.protocol);
      return out;
    },
  });

  proxy.update(options);
  return proxy;
}

/** The proxy definition of a sent proxy record {host, port, username?, password?}. */
export function proxyDefinitionOf(info) {
  if (info === null || typeof info !== 'object') return undefined;
  const out = {};
  defineData(out, 'host', field(info, 'host'));
  defineData(out, 'port', field(info, 'port'));
  const username = field(info, 'username');
  const password = field(info, 'password');
  defineData(out, 'authenticate', username !== undefined || password !== undefined);
  if (username !== undefined) defineData(out, 'username', username);
  if (password !== undefined) defineData(out, 'password', password);
  return out;
}
