import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createScriptProxyConfig, proxyDefinitionOf } from '../../../js/api/request/proxy-config.js';
import { createScriptCertificate, certificateDefinitionOf, certificateHostRuleMatches } from '../../../js/api/request/certificate.js';
import { createScriptDescription } from '../../../js/api/request/description.js';
import { createScriptUrl } from '../../../js/api/request/script-url.js';

const parseUrl = (text) => {
  const url = createScriptUrl('', [], [], () => {});
  url.update(text);
  return url;
};
const plain = (value) => JSON.parse(JSON.stringify(value));
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

test('a proxy from a sent record takes the defaults', () => {
  const proxy = createScriptProxyConfig(proxyDefinitionOf({ host: 'proxy.local', port: 3128 }), parseUrl);
  assert.match(proxy.id, UUID);
  assert.deepEqual(Object.keys(proxy), ['id', 'host', 'match', 'port', 'tunnel', 'bypass', 'authenticate', 'username', 'password', 'protocol']);
  assert.equal(proxy.match.pattern, 'http+https://*:*/*');
  assert.deepEqual([proxy.port, proxy.tunnel, proxy.authenticate, proxy.protocol], [3128, false, false, 'http']);
  assert.equal(proxy.getProxyUrl(), 'http://proxy.local:3128');
  assert.deepEqual(proxy.getProtocols(), ['http', 'https']);
  assert.deepEqual(plain(proxy), {
    id: proxy.id, host: 'proxy.local', match: { pattern: 'http+https://*:*/*' }, port: 3128, tunnel: false,
    authenticate: false, protocol: 'http',
  });
  assert.deepEqual(proxyDefinitionOf({ host: 'h', port: 1, password: '' }), { host: 'h', port: 1, authenticate: true, password: '' });
});

test('proxy update takes only valid fields and never the id', () => {
  const proxy = createScriptProxyConfig({ id: 'p1', host: 'https://user@Proxy.Example:9/x', disabled: true }, parseUrl);
  assert.equal(proxy.id, 'p1');
  assert.equal(proxy.host, 'Proxy.Example');
  assert.equal(proxy.disabled, true);
  const ports = [['3128', 3128], [12.7, 12], [-1, -1], [0, -1], [undefined, -1], ['abc', -1], [Symbol('p'), -1]];
  for (const [port, expected] of ports) {
    proxy.update({ port });
    assert.equal(proxy.port, expected, String(port));
  }
  proxy.update({ id: 'other', protocol: 'https', tunnel: 'yes', username: 5 });
  assert.deepEqual([proxy.id, proxy.protocol, proxy.tunnel, proxy.username], ['p1', 'http', false, undefined]);
  proxy.update({ protocol: 'socks5', tunnel: true, match: { pattern: 'https://*.svc/*' }, bypass: ['http://skip.svc/*'] });
  assert.deepEqual([proxy.protocol, proxy.tunnel, proxy.match.pattern], ['socks5', true, 'https://*.svc/*']);
  assert.deepEqual(proxy.toJSON().bypass, [{ pattern: 'http://skip.svc/*' }]);
  proxy.update({ bypass: 'http://x/*' });
  assert.equal(proxy.bypass.count(), 1);
});

test('the proxy URL carries encoded credentials only when authenticating', () => {
  const cases = [
    [{ authenticate: true, username: 'a b', password: '' }, 'http://a%20b@h:8080'],
    [{ authenticate: true, username: 'u', password: 'p@ss' }, 'http://u:p%40ss@h:8080'],
    [{ authenticate: true }, 'http://h:8080'],
    [{ authenticate: false, username: 'u', password: 'p' }, 'http://h:8080'],
  ];
  for (const [options, expected] of cases) {
    assert.equal(createScriptProxyConfig({ host: 'h', ...options }, parseUrl).getProxyUrl(), expected);
  }
});

test('proxy test adds http:// to bare hosts, refuses other protocols and honours bypass', () => {
  const proxy = createScriptProxyConfig({ host: 'p', bypass: ['http://skip.local/*'] }, parseUrl);
  const cases = [['svc.local/x', true], ['https://svc.local/x', true], ['ftp://svc.local/x', false], ['', true], ['http://skip.local/a', false]];
  for (const [url, expected] of cases) assert.equal(proxy.test(url), expected, url);
  proxy.update({ disabled: true });
  assert.equal(proxy.test('svc.local/x'), true);
});

test('updateProtocols keeps http and https only, both when neither is wanted', () => {
  const cases = [[['https', 'ws'], 'https://*:*/*'], [[], 'http+https://*:*/*'], ['http', 'http://*:*/*'], [null, 'http+https://*:*/*']];
  for (const [protocols, expected] of cases) {
    const proxy = createScriptProxyConfig({}, parseUrl);
    proxy.updateProtocols(protocols);
    assert.equal(proxy.match.pattern, expected, JSON.stringify(protocols));
  }
  const proxy = createScriptProxyConfig({}, parseUrl);
  proxy.updateProtocols(['https']);
  assert.equal(proxy.test('http://a/'), false);
  assert.equal(proxy.test('https://a/'), true);
});

test('a certificate from a sent record applies to its own https host and port only', () => {
  const info = { host: 'svc.local', port: 8443, format: 'pem', keyPath: '/k.pem', certPath: '/c.pem', passphrase: 'pw' };
  const definition = certificateDefinitionOf(info);
  assert.deepEqual(definition, {
    id: 'svc.local:8443', name: 'svc.local', matches: ['https://svc.local:8443/*'], passphrase: 'pw',
    key: { src: '/k.pem' }, cert: { src: '/c.pem' },
  });
  const { certificate, copy } = createScriptCertificate(definition, parseUrl, { host: 'svc.local', port: 8443 });
  const cases = [['https://svc.local:8443/a', true], ['https://svc.local/a', false], ['http://svc.local:8443/a', false], ['', false], [undefined, false]];
  for (const [url, expected] of cases) assert.equal(certificate.canApplyTo(url), expected, String(url));
  assert.deepEqual(plain(certificate), {
    id: 'svc.local:8443', name: 'svc.local', matches: [{ pattern: 'https://svc.local:8443/*' }], key: { src: '/k.pem' },
    cert: { src: '/c.pem' }, pfx: {}, passphrase: 'pw',
  });
  const copied = copy().certificate;
  assert.notEqual(copied, certificate);
  assert.deepEqual(plain(copied), plain(certificate));
  assert.deepEqual(certificateDefinitionOf({ host: 'h', port: 1, format: 'pfx', pfxPath: '/a.pfx' }).pfx, { src: '/a.pfx' });
});

test('certificate update replaces file references and refuses non-array matches', () => {
  const { certificate } = createScriptCertificate({ key: { src: '/k' } }, parseUrl, { host: 'h', port: 443 });
  assert.match(certificate.id, UUID);
  assert.equal(certificate.canApplyTo('https://h/x'), false);
  certificate.update({ name: 'n' });
  assert.deepEqual(certificate.toJSON(), { id: certificate.id, name: 'n', key: { src: undefined }, cert: { src: undefined }, pfx: { src: undefined } });
  assert.throws(() => certificate.update({ matches: 'https://h/*' }), TypeError);
  assert.deepEqual(Object.keys(certificate), ['id', 'key', 'cert', 'pfx', 'name']);
});

test('the certificate host rule matches the exact host or one label under a wildcard', () => {
  const cases = [
    [{ host: 'API.test', port: 443 }, 'https://api.test./x', true],
    [{ host: 'api.test', port: 443 }, 'https://api.test:8443/x', false],
    [{ host: 'api.test', port: '8443' }, 'wss://api.test:8443/x', true],
    [{ host: 'api.test', port: 443 }, 'http://api.test/x', false],
    [{ host: '*.api.test', port: 443 }, 'https://a.api.test/x', true],
    [{ host: '*.api.test', port: 443 }, 'https://a.b.api.test/x', false],
    [{ host: '*.api.test', port: 443 }, 'https://api.test/x', false],
    [{ host: 'api.test', port: 443 }, 'not a url', false],
  ];
  for (const [rule, url, expected] of cases) assert.equal(certificateHostRuleMatches(rule, url), expected, `${rule.host} ${url}`);
});

test('a description defaults its type to text/plain on update', () => {
  const description = createScriptDescription('# Doc', 'text/markdown');
  assert.deepEqual(Object.keys(description), ['content', 'type']);
  assert.equal(`${description}`, '# Doc');
  description.update('x');
  assert.deepEqual(description.toJSON(), { content: 'x', type: 'text/plain' });
  description.update('y', '');
  assert.equal(description.type, 'text/plain');
  description.update({ content: 3, type: 'text/html' });
  assert.deepEqual(description.toJSON(), { content: 3, type: 'text/html' });
  assert.equal(createScriptDescription(undefined, 'text/plain').toString(), '');
});
