import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createCookiesNamespace, createCookieCallerBridge, defaultPath,
  CookieJarHostDenied, CookieJarInvalidUrl, CookieJarInvalidCookie, CookieJarDomainMismatch,
} from '../../../js/api/cookies/cookie-jar.js';
import { CookieImpl } from '../../../js/api/cookies/cookie.js';
import { CookieListImpl } from '../../../js/api/cookies/cookie-list.js';

// A host that answers cookie yields the way the application does: it keeps the
// jar and answers every read and write with the host's cookies afterwards.
function fakeHost(seed = {}) {
  const jar = new Map(Object.entries(seed));
  const yields = [];
  const ask = async (kind, call) => {
    yields.push({ kind, call: JSON.parse(JSON.stringify(call)) });
    const cookies = jar.get(call.host) ?? [];
    if (kind === 'cookieWrite') {
      const same = (c) => c.name === (call.cookie ?? call).name && c.path === (call.cookie ?? call).path;
      if (call.kind === 'upsert') jar.set(call.host, [...cookies.filter((c) => !same(c)), call.cookie]);
      else if (call.kind === 'remove') jar.set(call.host, cookies.filter((c) => !same(c)));
      else if (call.kind === 'clear') jar.set(call.host, []);
    }
    return structuredClone(jar.get(call.host) ?? []);
  };
  return { jar, yields, ask };
}

const SESSION = { type: 'session' };

function setup({ seed = {}, allow = ['api.test', 'sub.api.test'], url = 'https://api.test/a/b/c' } = {}) {
  const host = fakeHost(seed);
  const cookieJarSeed = Object.entries(seed).map(([h, cookies]) => ({ host: h.toUpperCase(), cookies }));
  const bridge = createCookieCallerBridge(cookieJarSeed, host.ask);
  const cookies = createCookiesNamespace({ hostAllowlist: allow, bridge, requestUrl: url });
  return { host, bridge, cookies, jar: cookies.jar() };
}

test('set writes the stored form, get reads the value back decoded', async () => {
  const { host, jar } = setup();
  const shown = await jar.set('https://api.test/a/b/c', 'n', 'a b');
  assert.ok(shown instanceof CookieImpl);
  assert.equal(shown.value, 'a%20b');
  assert.equal(await jar.get('https://api.test/', 'n'), 'a b');
  assert.deepEqual(host.yields, [
    {
      kind: 'cookieWrite',
      call: {
        kind: 'upsert', host: 'api.test',
        cookie: {
          name: 'n', value: 'a%20b', path: '/a/b', secure: false, httpOnly: false, hostOnly: true,
          domain: 'api.test', expiry: SESSION,
        },
      },
    },
    { kind: 'cookieRead', call: { host: 'api.test' } },
  ]);
  assert.deepEqual(Object.keys(host.yields[0].call.cookie), ['name', 'value', 'path', 'secure', 'httpOnly', 'hostOnly', 'domain', 'expiry']);

  await jar.set('https://api.test/', { name: 'p', value: '50%' });
  assert.equal(host.jar.get('api.test').at(-1).value, '50%25');
  assert.equal(await jar.get('https://api.test/', 'p'), '50%');
});

test('the default path is the request path up to its last slash', () => {
  for (const [path, expected] of [['/a/b/c', '/a/b'], ['/a', '/'], ['/', '/'], ['', '/'], ['rel/x', '/'], ['/a/b/', '/a/b']]) {
    assert.equal(defaultPath(path), expected, path);
  }
});

test('a domain cookie is stored normalised and shown as written', async () => {
  const { host, jar } = setup();
  const shown = await jar.set('https://sub.api.test/', { name: 'd', value: '1', domain: '.API.Test', maxAge: 60, secure: true });
  const stored = host.yields[0].call.cookie;
  assert.equal(stored.domain, 'api.test');
  assert.equal(stored.hostOnly, false);
  assert.equal(stored.maxAge, 60);
  assert.equal(stored.expiry.type, 'absolute');
  assert.ok(Math.abs(Date.parse(stored.expiry.date) - Date.now() - 60_000) < 5_000);
  assert.equal(shown.domain, '.API.Test');
  assert.equal(shown.maxAge, 60);
  assert.equal(shown.expires, null);

  const line = await jar.set('https://sub.api.test/', 'l=1; Domain=.API.test; Path=/x; HttpOnly; SameSite=Lax');
  assert.equal(line.domain, 'api.test');
  assert.deepEqual(line.extensions, ['SameSite=Lax']);
  assert.deepEqual(host.yields.at(-1).call.cookie.extensions, [{ key: 'SameSite', value: 'Lax' }]);
  await jar.set('https://api.test/', { name: 'none', value: '1', extensions: [] });
  assert.equal('extensions' in host.yields.at(-1).call.cookie, false);
});

test('set refuses cookies without a name or outside the host domain before any yield', async () => {
  const { host, jar } = setup();
  const cases = [
    [['https://api.test/', 'novalue'], CookieJarInvalidCookie, 'CookieStore: a cookie needs a name.'],
    [['https://api.test/', 'n', ''], CookieJarInvalidCookie, 'CookieStore: a cookie needs a name.'],
    [['https://api.test/', { value: 'v' }], CookieJarInvalidCookie, 'CookieStore: a cookie needs a name.'],
    [['https://api.test/', { name: 'n', domain: 'other.test' }], CookieJarDomainMismatch, "CookieStore: the cookie is not in this host's domain."],
    // a bare top-level name would reach every host under it
    [['https://api.test/', { name: 'n', domain: 'test' }], CookieJarDomainMismatch, "CookieStore: the cookie is not in this host's domain."],
    [['https://api.test/', 'n=v; Domain=.test'], CookieJarDomainMismatch, "CookieStore: the cookie is not in this host's domain."],
    [['https://api.test/', 42], TypeError, 'CookieJar.set() requires a valid set cookie arguments'],
  ];
  for (const [args, type, message] of cases) {
    await assert.rejects(jar.set(...args), (error) => error instanceof type && error.message === message, JSON.stringify(args));
  }
  // a name or value without a text rejects too, nothing is thrown at the call
  await assert.rejects(jar.set('https://api.test/', Symbol('n'), 'v'), TypeError);
  assert.equal(host.yields.length, 0);
  const error = await jar.set('https://api.test/', { name: 'n', domain: 'test' }).catch((e) => e);
  assert.equal(error.name, 'CookieJarDomainMismatch');
  assert.equal(error.kind, 'cookie-jar-domain-mismatch');
});

test('a Domain that is a public suffix is refused unless it is the request host itself', async () => {
  // [request host, Domain, stored domain or null when refused]
  const cases = [
    ['www.example.co.uk', 'co.uk', null],
    ['www.example.co.uk', '.CO.UK', null],
    ['www.example.co.uk', 'example.co.uk', 'example.co.uk'],
    ['user.github.io', 'github.io', null],
    ['github.io', 'github.io', 'github.io'],
    ['api.example.com', 'example.com', 'example.com'],
    ['api.example.com', 'com', null],
    // wildcard rule *.ck, exception rule !www.ck
    ['a.x.ck', 'x.ck', null],
    ['a.b.x.ck', 'b.x.ck', 'b.x.ck'],
    ['a.www.ck', 'www.ck', 'www.ck'],
    // wildcard rule *.kawasaki.jp, exception rule !city.kawasaki.jp
    ['a.b.kawasaki.jp', 'b.kawasaki.jp', null],
    ['a.city.kawasaki.jp', 'city.kawasaki.jp', 'city.kawasaki.jp'],
    // an internationalised suffix in the ASCII form of URL hosts
    ['shop.xn--55qx5d.cn', 'xn--55qx5d.cn', null],
  ];
  const { host, jar } = setup({ allow: cases.map(([requestHost]) => requestHost) });
  for (const [requestHost, domain, stored] of cases) {
    const url = `https://${requestHost}/`;
    for (const cookie of [{ name: 'n', value: 'v', domain }, `n=v; Domain=${domain}`]) {
      const label = `${requestHost} ${JSON.stringify(cookie)}`;
      if (stored === null) {
        await assert.rejects(jar.set(url, cookie), CookieJarDomainMismatch, label);
      } else {
        await jar.set(url, cookie);
        assert.equal(host.yields.at(-1).call.cookie.domain, stored, label);
      }
    }
  }
});

test('Max-Age 0 stores an expired cookie, and an out-of-range Max-Age is held at the last date', async () => {
  const { host, jar } = setup();
  await jar.set('https://api.test/', 'gone=1; Max-Age=0');
  assert.equal(await jar.get('https://api.test/', 'gone'), null);
  await jar.set('https://api.test/', { name: 'far', value: '1', maxAge: 1e300 });
  assert.deepEqual(host.jar.get('api.test').at(-1).expiry, { type: 'absolute', date: '+275760-09-13T00:00:00.000Z' });
  assert.equal(await jar.get('https://api.test/', 'far'), '1');
});

test('get matches names exactly while zv.cookies ignores case; expired cookies stay in zv.cookies', async () => {
  const past = { type: 'absolute', date: '2000-01-01T00:00:00.000Z' };
  const { jar, cookies } = setup({
    seed: {
      'api.test': [
        { name: 'Sid', value: 's', path: '/', expiry: SESSION },
        { name: 'old', value: 'o', path: '/', expiry: past },
      ],
    },
  });
  assert.ok(cookies instanceof CookieListImpl);
  assert.deepEqual(Object.keys(cookies), []);
  assert.equal(cookies.get('sid'), 's');
  assert.equal(cookies.get('old'), 'o');
  assert.equal(await jar.get('https://api.test/', 'sid'), null);
  assert.equal(await jar.get('https://api.test/', 'Sid'), 's');
  assert.equal(await jar.get('https://api.test/', 'old'), null);
});

test('getAll filters secure and HTTP-only cookies', async () => {
  const seed = {
    'api.test': [
      { name: 'plain', value: '1', path: '/', secure: false, httpOnly: false, expiry: SESSION },
      { name: 'sec', value: '2', path: '/', secure: true, httpOnly: false, expiry: SESSION },
      { name: 'ho', value: '3', path: '/', secure: false, httpOnly: true, expiry: SESSION },
    ],
  };
  const names = (list) => list.map((c) => c.name);
  const { jar } = setup({ seed });
  assert.deepEqual(names(await jar.getAll('http://api.test/')), ['plain', 'ho']);
  assert.deepEqual(names(await jar.getAll('https://api.test/')), ['plain', 'sec', 'ho']);
  assert.deepEqual(names(await jar.getAll('http://api.test/', { secure: true, http: false })), ['plain', 'sec']);
  const all = await jar.getAll('https://api.test/');
  assert.ok(all instanceof CookieListImpl);
  assert.equal(all.one('plain').maxAge, 0);
  await assert.rejects(jar.getAll('https://api.test/', 'x'), { name: 'TypeError', message: 'CookieJar.getAll() requires options to be an object' });
  const viaCallback = await new Promise((resolve) => jar.getAll('https://api.test/', (error, list) => resolve([error, list])));
  assert.equal(viaCallback[0], null);
  assert.deepEqual(names(viaCallback[1]), ['plain', 'sec', 'ho']);
});

test('unset removes the first live cookie of the name; a missing one costs only the read', async () => {
  const { host, jar } = setup({ seed: { 'api.test': [{ name: 'n', value: '1', path: '/p', expiry: SESSION }] } });
  assert.equal(await jar.unset('https://api.test/', 'missing'), undefined);
  assert.deepEqual(host.yields.map((y) => y.kind), ['cookieRead']);
  await jar.unset('https://api.test/', 'n');
  assert.deepEqual(host.yields.at(-1), { kind: 'cookieWrite', call: { kind: 'remove', host: 'api.test', name: 'n', path: '/p' } });
  await jar.clear('https://api.test/');
  assert.deepEqual(host.yields.at(-1), { kind: 'cookieWrite', call: { kind: 'clear', host: 'api.test' } });
  assert.deepEqual(host.jar.get('api.test'), []);
});

test('every jar method rejects for a host off the allowlist or a bad URL, also through its callback', async () => {
  const { host, jar } = setup();
  const calls = [
    (url, cb) => jar.set(url, 'n', 'v', cb),
    (url, cb) => jar.get(url, 'n', cb),
    (url, cb) => jar.getAll(url, cb),
    (url, cb) => jar.unset(url, 'n', cb),
    (url, cb) => jar.clear(url, cb),
  ];
  for (const call of calls) {
    const denied = await call('https://Other.test/x').catch((e) => e);
    assert.ok(denied instanceof CookieJarHostDenied);
    assert.equal(denied.message, 'CookieStore: programmatic access to "other.test" is denied.');
    assert.deepEqual([denied.kind, denied.reason, denied.host, denied.url], ['cookie-jar-host-denied', 'not_granted', 'other.test', 'https://Other.test/x']);
    const invalid = await new Promise((resolve) => {
      const promise = call('not a url', (error, result) => resolve({ error, result, promise }));
    });
    assert.ok(invalid.error instanceof CookieJarInvalidUrl);
    assert.equal(invalid.error.message, 'CookieStore: invalid URL "not a url".');
    await assert.rejects(invalid.promise, CookieJarInvalidUrl);
  }
  assert.equal(host.yields.length, 0);
  await assert.rejects(jar.get('https://api.test/', 1), { message: 'CookieJar.get() requires cookie name to be a string' });
  await assert.rejects(jar.unset('https://api.test/', null), { message: 'CookieJar.unset() requires cookie name to be a string' });
});

test('a refused yield rejects the method with an Error', async () => {
  const bridge = createCookieCallerBridge([], async () => { throw 'host refused'; });
  const jar = createCookiesNamespace({ hostAllowlist: ['api.test'], bridge, requestUrl: 'https://api.test/' }).jar();
  const error = await jar.get('https://api.test/', 'n').catch((e) => e);
  assert.ok(error instanceof Error);
  assert.equal(error.message, 'host refused');
  const passed = await new Promise((resolve) => jar.clear('https://api.test/', resolve));
  assert.equal(passed.message, 'host refused');
});

test('the caller bridge keeps the host answers per host', async () => {
  const { bridge } = setup({ seed: { 'api.test': [{ name: 'a', value: '1', expiry: SESSION }] } });
  assert.deepEqual(bridge.list('API.TEST').map((c) => c.name), ['a']);
  assert.deepEqual(bridge.list('other.test'), []);
  await bridge.write({ kind: 'clear', host: 'api.test' });
  assert.deepEqual(bridge.list('api.test'), []);
});

test('zv.cookies is empty without an allowed HTTP request host', () => {
  const seed = { 'api.test': [{ name: 'a', value: '1', expiry: SESSION }] };
  for (const url of ['grpc://api.test/svc', 'https://denied.test/', 'not a url', null, 'HTTPS://API.TEST/x']) {
    const { cookies } = setup({ seed, url });
    assert.equal(cookies.count(), url === 'HTTPS://API.TEST/x' ? 1 : 0, String(url));
  }
  const inert = createCookiesNamespace({ hostAllowlist: ['api.test'], requestUrl: 'https://api.test/' });
  assert.equal(inert.count(), 0);
  assert.equal(inert.jar(), inert.jar());
});

test('namespaces made again for the same request URL each follow their own allowlist and jar', () => {
  const seed = { 'api.test': [{ name: 'a', value: '1', expiry: SESSION }], 'sub.api.test': [{ name: 'b', value: '2', expiry: SESSION }] };
  const runs = [
    ['https://api.test/x', ['api.test'], ['a']],
    ['https://api.test/x', ['other.test'], []],
    ['https://api.test/x', ['API.TEST'], ['a']],
    ['https://sub.api.test/x', ['sub.api.test'], ['b']],
    ['https://api.test/x', ['sub.api.test'], []],
    ['not a url', ['api.test'], []],
    ['not a url', ['api.test'], []],
  ];
  for (const [url, allow, names] of runs) {
    const { cookies } = setup({ seed, allow, url });
    assert.deepEqual(cookies.all().map((c) => c.name), names, `${url} ${allow}`);
  }
  const { cookies } = setup({ seed: {}, allow: ['api.test'], url: 'https://api.test/x' });
  assert.equal(cookies.count(), 0);
});

test('a local bridge answers from its own list', async () => {
  const calls = [];
  const bridge = {
    kind: 'local',
    list: () => [{ name: 'n', value: 'v', path: '/q', expiry: SESSION }],
    upsert: (...args) => calls.push(['upsert', ...args]),
    remove: (...args) => calls.push(['remove', ...args]),
    clear: (...args) => calls.push(['clear', ...args]),
  };
  const jar = createCookiesNamespace({ hostAllowlist: ['api.test'], bridge }).jar();
  assert.equal(await jar.get('https://api.test/', 'n'), 'v');
  await jar.unset('https://api.test/', 'n');
  await jar.clear('https://api.test/');
  assert.deepEqual(calls, [['remove', 'api.test', 'n', '/q'], ['clear', 'api.test']]);
});
