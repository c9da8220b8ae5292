// `zv.request.certificate`: the client certificate of the request. A script may
// change or replace it; nothing here is recorded as a request mutation.

import {
  ArrayIsArray,
  NumberIsInteger,
  RegExpPrototypeExec,
  StringPrototypeEndsWith,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  StringPrototypeToLowerCase,
  TypeErrorCtor,
  defineData,
  NumberCtor,
  parseWebUrl,
  randomUUID,
} from '#primordials';
import { field } from '../common/property-list.js';
import { createUrlMatchPatternList } from './url-match-pattern.js';
import { defineMethods, parsedUrlParts } from './proxy-config.js';

const FILE_REFERENCES = ['key', 'cert', 'pfx'];
const DIGITS = /^[0-9]+$/;

function fileReference(value) {
  return value !== null && typeof value === 'object' ? value : { src: value };
}

/**
 * The host rule of a sent certificate ({host, port}): the URL's port (its own,
 * else 443 for https: and wss:) must equal the rule's, and its host name must
 * equal the rule's host or, for a "*." rule, have exactly one more label.
 */
export function certificateHostRuleMatches(rule, url) {
  let parsed;
  try {
    parsed = parseWebUrl('' + url);
  } catch {
    return false;
  }
  let port;
  if (parsed.port !== '' && RegExpPrototypeExec(DIGITS, parsed.port) !== null) port = NumberCtor(parsed.port);
  else if (parsed.protocol === 'https:' || parsed.protocol === 'wss:') port = 443;
  if (port === undefined || !NumberIsInteger(port) || port !== NumberCtor(field(rule, 'port'))) return false;
  let host = StringPrototypeToLowerCase(parsed.hostname);
  if (StringPrototypeEndsWith(host, '.')) host = StringPrototypeSlice(host, 0, -1);
  const ruleHost = StringPrototypeToLowerCase('' + field(rule, 'host'));
  if (host === ruleHost) return true;
  if (!StringPrototypeStartsWith(ruleHost, '*.')) return false;
  const suffix = StringPrototypeSlice(ruleHost, 1);
  if (!StringPrototypeEndsWith(host, suffix)) return false;
  const label = StringPrototypeSlice(host, 0, host.length - suffix.length);
  return label !== '' && StringPrototypeIndexOf(label, '.') < 0;
}

/**
 * A certificate handle {certificate, copy}. `hostRule` is held only while the
 * certificate has no match patterns; `canApplyTo` answers by the patterns.
 */
export function createScriptCertificate(options, parseUrl, hostRule) {
  let rule = hostRule;
  const certificate = {};
  defineData(certificate, 'id', randomUUID());
  for (let i = 0; i < FILE_REFERENCES.length; i++) defineData(certificate, FILE_REFERENCES[i], { src: undefined });

  defineMethods(certificate, {
    canApplyTo(url) {
      if (url === undefined || url === '') return false;
      const text = '' + url;
      if (parsedUrlParts(parseUrl, text).protocol !== 'https') return false;
      const matches = certificate.matches;
      // eslint-disable-next-line zv/captured-builtins -- the certificate's match pattern list: its own test
      return matches !== undefined && matches !== null && !!matches.test(text);
    },

    update(next) {
      if (next === null || typeof next !== 'object') return;
      const texts = ['id', 'name', 'passphrase'];
      for (let i = 0; i < texts.length; i++) {
        const value = field(next, texts[i]);
        if (value !== undefined) defineData(certificate, texts[i], value);
      }
      const matches = field(next, 'matches');
      if (matches) {
        if (!ArrayIsArray(matches)) throw new TypeErrorCtor('zv.request.certificate.matches must be an array of URL match patterns');
        defineData(certificate, 'matches', createUrlMatchPatternList(matches, parseUrl));
        rule = undefined;
      }
      for (let i = 0; i < FILE_REFERENCES.length; i++) {
        defineData(certificate, FILE_REFERENCES[i], fileReference(field(next, FILE_REFERENCES[i])));
      }
    },

    toJSON() {
      const out = {};
      defineData(out, 'id', certificate.id);
      if (certificate.name !== undefined) defineData(out, 'name', certificate.name);
      const matches = certificate.matches;
      if (matches !== undefined) {
        defineData(out, 'matches', matches !== null && typeof matches.toJSON === 'function' ? matches.toJSON() : matches);
      }
      for (let i = 0; i < FILE_REFERENCES.length; i++) {
        defineData(out, FILE_REFERENCES[i], { src: field(certificate[FILE_REFERENCES[i]], 'src') });
      }
      if (certificate.passphrase !== undefined) defineData(out, 'passphrase', certificate.passphrase);
      return out;
    },
  });

  certificate.update(options);
  return {
    certificate,
    copy: () => createScriptCertificate(certificate.toJSON(), parseUrl, rule),
  };
}

/** The certificate definition of a sent certificate record. */
export function certificateDefinitionOf(info) {
  if (info === null || typeof info !== 'object') return undefined;
  const host = field(info, 'host');
  const port = field(info, 'port');
  const out = {};
  defineData(out, 'id', host + ':' + port);
  defineData(out, 'name', host);
  defineData(out, 'matches', ['https://' + host + ':' + port + '/*']);
  if (field(info, 'passphrase') !== undefined) defineData(out, 'passphrase', field(info, 'passphrase'));
  if (field(info, 'format') === 'pem') {
    defineData(out, 'key', { src: field(info, 'keyPath') });
    defineData(out, 'cert', { src: field(info, 'certPath') });
  } else {
    defineData(out, 'pfx', { src: field(info, 'pfxPath') });
  }
  return out;
}
