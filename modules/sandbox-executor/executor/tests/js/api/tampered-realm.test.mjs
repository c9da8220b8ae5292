import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseSetCookieLine, parseCookieString, CookieImpl } from '../../../js/api/cookies/cookie.js';
import { createCookieList } from '../../../js/api/cookies/cookie-list.js';
import { contentInfoOf } from '../../../js/api/response/content-info.js';
import { ReziredResponse, ResponseCore } from '../../../js/api/response/response.js';
import { createScriptProxyConfig } from '../../../js/api/request/proxy-config.js';
import { toReziredAuth, fromReziredAuth } from '../../../js/api/request/auth-mapping.js';
import { RequestAuth, authWriteOf } from '../../../js/api/request/request-auth.js';
import { parseJsonText } from '../../../js/api/response/json-body.js';
import { fileNameOf } from '../../../js/api/response/content-info.js';
import { createScriptUrl } from '../../../js/api/request/script-url.js';
import { resolveHost } from '../../../js/api/cookies/cookie-jar.js';
import { certificateHostRuleMatches } from '../../../js/api/request/certificate.js';
import { bytesOf } from '../../../js/api/response/response.js';
import { dynamicVariableResolver } from '../../../js/guest/dynamic-variables.js';

// Scripts share the realm: they may replace prototype methods or plant setters
// on Object.prototype. Guest code must neither call the replacements nor hand
// them its own objects.
const PATCHES = [
  [String.prototype, ['toLowerCase', 'toUpperCase', 'trim', 'split', 'slice', 'indexOf', 'lastIndexOf', 'replace', 'startsWith', 'endsWith', 'charCodeAt', 'codePointAt']],
  [Array.prototype, ['push', 'join', 'map', 'slice', 'indexOf', 'includes', 'filter', 'forEach']],
  [RegExp.prototype, ['exec', 'test']],
  [Date.prototype, ['toISOString', 'toUTCString', 'getTime']],
  [Object.prototype, ['hasOwnProperty']],
];
// Descriptor field names ("get", "value") planted on Object.prototype would turn
// every descriptor that has a prototype into an invalid one.
const SETTERS = ['get', 'set', 'value', 'writable', 'name', 'key', 'type', 'contentType', 'mimeType', 'expires', 'domain', 'host', 'pattern', 'auth'];

function hostile(work) {
  const saved = [];
  const touched = [];
  for (const [proto, names] of PATCHES) {
    for (const name of names) {
      saved[saved.length] = [proto, name, Object.getOwnPropertyDescriptor(proto, name)];
      Object.defineProperty(proto, name, { __proto__: null, value() { touched[touched.length] = name; throw new Error(`script's ${name}`); }, configurable: true, writable: true });
    }
  }
  for (const name of SETTERS) {
    saved[saved.length] = [Object.prototype, name, undefined];
    Object.defineProperty(Object.prototype, name, { __proto__: null, set() { touched[touched.length] = `set ${name}`; }, configurable: true });
  }
  try {
    return work();
  } finally {
    for (const [proto, name, descriptor] of saved.reverse()) {
      if (descriptor) Object.defineProperty(proto, name, descriptor);
      else delete proto[name];
    }
    assert.deepEqual(touched, []);
  }
}

test('cookies, content info, responses, proxies and auth mapping work in a tampered realm', () => {
  const parseUrl = (text) => {
    const url = createScriptUrl('', [], [], () => {});
    url.update(text);
    return url;
  };
  const results = hostile(() => {
    const line = parseSetCookieLine('n=v; Domain=.A.test; Path=/p; Expires=Wed, 21 Oct 2015 07:28:00 GMT; X=1');
    const cookie = new CookieImpl(parseCookieString('a=b c; Path=/; Secure'));
    const list = createCookieList([line, cookie]);
    const response = new ReziredResponse(
      { code: 404, header: [{ key: 'Content-Type', value: 'Application/JSON; charset=UTF-8' }], body: '{"a":1}', cookie: [{ name: 's', value: '1' }] },
      { headerNames: 'lower-case' },
    );
    const proxy = createScriptProxyConfig({ host: 'proxy.test', port: '3128', bypass: ['http://skip.test/*'] }, parseUrl);
    const auth = new RequestAuth({ type: 'basic', basic: [{ key: 'username', value: 'u' }] });
    auth.use('basic', { password: 'p' });
    return {
      line: [line.domain, line.path, line.extensions],
      cookie: [cookie.toString(), cookie.valueOf(), JSON.stringify(cookie)],
      list: [list.get('N'), list.toString()],
      info: contentInfoOf('Application/JSON; charset=UTF-8', 'attachment; filename="r.json"'),
      response: [response.details(), response.size(), response.contentInfo().mimeFormat, response.headers['content-type']],
      proxy: [proxy.getProxyUrl(), proxy.test('svc.test/x'), proxy.test('http://skip.test/a')],
      auth: [
        fromReziredAuth(JSON.parse(JSON.stringify(auth))).auth,
        toReziredAuth({ type: 'api_key', key: 'k', value: 'v', placement: 'query_param' }).apikey[2].value,
      ],
    };
  });
  assert.deepEqual(results.line, ['a.test', '/p', ['X=1']]);
  assert.deepEqual(results.cookie, ['a=b%20c; Path=/; Secure', 'b c', '{"name":"a","path":"/","secure":true,"hostOnly":true,"value":"b%20c"}']);
  assert.deepEqual(results.list, ['v', 'n=v; a=b%20c']);
  assert.deepEqual(results.info, { contentType: 'application/json', mimeType: 'text', mimeFormat: 'json', charset: 'utf8', fileExtension: 'json', fileName: 'r.json' });
  assert.equal(results.response[0].name, 'Not Found');
  assert.equal(results.response[1].body, 7);
  assert.deepEqual(results.response.slice(2), ['json', 'Application/JSON; charset=UTF-8']);
  assert.deepEqual(results.proxy, ['http://proxy.test:3128', true, false]);
  assert.deepEqual(results.auth, [{ type: 'basic_auth', username: 'u', password: 'p' }, 'query']);
});

// The fake-data library itself calls built-ins as they are; the resolver's
// own work around it does not.
test('the dynamic-variable resolver lists, checks names and arguments and tells the time in a tampered realm', () => {
  const resolver = dynamicVariableResolver;
  const results = hostile(() => {
    const list = resolver.list();
    let failure;
    try {
      resolver.resolve('$randomFileExt', 'no/such-type');
    } catch (error) {
      failure = error.message;
    }
    return {
      list: [list.length, list[0].name, list[4].args[1].defaultValue, list[122].category],
      names: [resolver.canResolve('$guid'), resolver.canResolve('$nope'), resolver.resolve('$nope')],
      time: [typeof resolver.resolve('$timestamp'), resolver.resolve('$isoTimestamp')],
      failure,
    };
  });
  assert.match(results.time[1], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(results, {
    list: [123, '$guid', '1000', 'Words'],
    names: [true, false, '{{$nope}}'],
    time: ['number', results.time[1]],
    failure: 'zv.$randomFileExt: no file extension is known for the MIME type "no/such-type"',
  });
});

test('script-facing classes cannot be changed for other runs', () => {
  for (const target of [ResponseCore.prototype, ReziredResponse.prototype, CookieImpl.prototype, RequestAuth.prototype, ResponseCore, CookieImpl]) {
    assert.ok(Object.isFrozen(target));
  }
  const response = new ReziredResponse({ code: 200 });
  assert.throws(() => { Object.getPrototypeOf(response).json = () => 'forged'; }, TypeError);
  assert.throws(() => Object.defineProperty(ResponseCore, Symbol.hasInstance, { value: () => true }), TypeError);
});

test('guest code does not look up replaceable globals when it runs', () => {
  const names = ['String', 'SyntaxError', 'Uint8Array'];
  const saved = names.map((name) => Object.getOwnPropertyDescriptor(globalThis, name));
  const forged = function Forged() { return 'forged'; };
  for (const name of names) Object.defineProperty(globalThis, name, { value: forged, configurable: true, writable: true });
  let seen;
  try {
    const strict = (() => { try { parseJsonText('\uFEFF{}', undefined, true); } catch (error) { return error; } })();
    seen = [
      authWriteOf(new RequestAuth({ type: 'edgegrid' }), undefined).warnings[0],
      strict instanceof saved[1].value,
      fileNameOf("attachment; filename*=UTF-8''%E2%82%AC.txt"),
    ];
  } finally {
    names.forEach((name, i) => Object.defineProperty(globalThis, name, saved[i]));
  }
  assert.deepEqual(seen, ['Auth type "edgegrid" is not supported in Velkin; the request inherits its auth.', true, '\u20ac.txt']);
});

test('web globals and their methods are the ones captured before scripts ran', () => {
  const forged = () => { throw new Error('forged'); };
  // [owner, name, replacement]: globals replaced whole, and methods or accessors of the originals.
  const replaced = [
    [globalThis, 'URL', { value: forged }], [globalThis, 'TextEncoder', { value: forged }],
    [globalThis, 'TextDecoder', { value: forged }], [globalThis, 'atob', { value: forged }],
    [globalThis, 'btoa', { value: forged }], [globalThis, 'crypto', { value: { randomUUID: forged } }],
    ...['hostname', 'pathname', 'protocol', 'port'].map((name) => [URL.prototype, name, { get: forged }]),
    [TextEncoder.prototype, 'encode', { value: forged }], [TextDecoder.prototype, 'decode', { value: forged }],
    [Object.getPrototypeOf(crypto), 'randomUUID', { value: forged }],
  ];
  const saved = replaced.map(([owner, name]) => Object.getOwnPropertyDescriptor(owner, name));
  for (const [owner, name, descriptor] of replaced) Object.defineProperty(owner, name, { ...descriptor, configurable: true });
  let seen;
  try {
    const response = new ReziredResponse({ code: 200, body: '\u20ac', header: [{ key: 'Content-Type', value: 'text/plain' }] });
    seen = {
      host: resolveHost('https://API.test/a/b?q', new Set(['api.test'])),
      rule: certificateHostRuleMatches({ host: 'api.test', port: 8443 }, 'https://api.test:8443/'),
      id: typeof response.id,
      size: response.size().body,
      uri: response.dataURI(),
      bytes: Array.from(bytesOf('aGk=', 'base64')),
      name: fileNameOf("attachment; filename*=UTF-8''%E2%82%AC.txt"),
    };
  } finally {
    replaced.forEach(([owner, name], i) => Object.defineProperty(owner, name, saved[i]));
  }
  assert.deepEqual(seen, {
    host: { host: 'api.test', path: '/a/b', scheme: 'https:' }, rule: true, id: 'string', size: 3,
    uri: 'data:text/plain;base64, 4oKs', bytes: [104, 105], name: '\u20ac.txt',
  });
});
