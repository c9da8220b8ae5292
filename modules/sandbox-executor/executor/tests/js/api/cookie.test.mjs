import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CookieImpl, parseCookieString, parseSetCookieLine, cookieInitOfSnapshot, cookieFromSnapshot, toExtensionObjects,
} from '../../../js/api/cookies/cookie.js';
import { CookieListImpl, createCookieList } from '../../../js/api/cookies/cookie-list.js';
import { listOps } from '../../../js/api/common/property-list.js';

const plain = (value) => JSON.parse(JSON.stringify(value));

test('parseCookieString reads the first pair, known attributes and extensions', () => {
  const cases = [
    ['a=b=c', { name: 'a', value: 'b', hostOnly: true }],
    ['n="quoted"', { name: 'n', value: 'quoted', hostOnly: true }],
    ['flag', { name: 'flag', value: true, hostOnly: true }],
    [
      'sid=1;  Path=/p; Domain=api.test; SECURE; HttpOnly; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT; SameSite=Lax; x',
      {
        name: 'sid', value: '1', expires: 'Wed, 21 Oct 2015 07:28:00 GMT', maxAge: '60', domain: 'api.test', path: '/p',
        secure: true, httpOnly: true, extensions: [{ key: 'SameSite', value: 'Lax' }, { key: 'x', value: true }],
      },
    ],
    ['a=1; Domain=; Domain=later; session', { name: 'a', value: '1', domain: 'later', session: true }],
  ];
  for (const [text, expected] of cases) {
    const parsed = parseCookieString(text);
    assert.deepEqual(parsed, expected, text);
    assert.deepEqual(Object.keys(parsed), Object.keys(expected), text);
  }
});

test('parseSetCookieLine normalises attributes and ignores invalid values', () => {
  const parsed = parseSetCookieLine(
    ' n = v ; Domain=.Example.COM; Path=/a; Max-Age=-5; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Secure; HttpOnly; SameSite=Lax; ;x',
  );
  assert.deepEqual(Object.keys(parsed), ['name', 'value', 'expires', 'maxAge', 'domain', 'path', 'secure', 'httpOnly', 'extensions']);
  assert.equal(parsed.name, 'n');
  assert.equal(parsed.value, 'v');
  assert.equal(parsed.expires.toISOString(), '2015-10-21T07:28:00.000Z');
  assert.equal(parsed.maxAge, -5);
  assert.equal(parsed.domain, 'example.com');
  assert.deepEqual(parsed.extensions, ['SameSite=Lax', 'x']);

  assert.deepEqual(parseSetCookieLine('n=v; Expires=soon; Max-Age=1.5; Path=rel; Domain='), {
    name: 'n', value: 'v', secure: false, httpOnly: false,
  });
  assert.deepEqual(parseSetCookieLine('novalue'), { name: '', value: 'novalue', secure: false, httpOnly: false });
});

test('a cookie stores its value percent-encoded and reads it back decoded', () => {
  const cases = [['a b', 'a%20b', 'a b'], ['100%', '100%25', '100%'], ['a%20b', 'a%20b', 'a b'], ['', undefined, undefined]];
  for (const [given, stored, read] of cases) {
    const cookie = new CookieImpl({ name: 'n', value: given });
    assert.equal(cookie.value, stored, given);
    assert.equal(cookie.valueOf(), read, given);
  }
});

test('cookie members keep their fixed order and only defined ones exist', () => {
  const cookie = new CookieImpl({ value: 'v', secure: 0 });
  cookie.update({ key: 'k', path: '/x', maxAge: '30' });
  assert.deepEqual(Object.keys(cookie), ['name', 'maxAge', 'path', 'secure', 'value']);
  assert.equal(cookie.key, 'k');
  assert.equal(cookie.maxAge, 30);
  assert.equal(cookie.secure, false);
  assert.deepEqual(plain(cookie), { name: 'k', maxAge: 30, path: '/x', secure: false, value: 'v' });
});

test('toString writes the Set-Cookie form', () => {
  const cookie = new CookieImpl({
    name: 'n', value: 'v', expires: '2015-10-21T07:28:00Z', maxAge: 60, domain: 'api.test', path: '/', secure: true,
    httpOnly: true, extensions: [{ key: 'SameSite', value: 'Lax' }, { key: 'Partitioned', value: true }, 'Raw=1'],
  });
  assert.equal(
    cookie.toString(),
    'n=v; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60; Domain=api.test; Path=/; Secure; HttpOnly; SameSite=Lax; Partitioned; Raw=1',
  );
  assert.equal(new CookieImpl({ value: 'only', domain: 'a.test', hostOnly: true }).toString(), 'only');
  assert.equal(new CookieImpl({ name: 'n', maxAge: Infinity }).toString(), 'n=');
});

test('an invalid or out-of-range expiry is a session cookie and serialises without throwing', () => {
  for (const expires of ['not a date', '+275760-09-13T00:00:00.001Z', new Date(NaN)]) {
    const cookie = new CookieImpl({ name: 'n', value: 'v', expires });
    assert.deepEqual(cookie.expiry, { type: 'session' });
    assert.equal(cookie.toString(), 'n=v');
    assert.deepEqual(plain(cookie), { name: 'n', expires: null, value: 'v' });
  }
  const valid = new CookieImpl({ name: 'n', expires: '2030-01-02T03:04:05Z' });
  assert.deepEqual(valid.expiry, { type: 'absolute', date: '2030-01-02T03:04:05.000Z' });
  assert.equal(valid.toJSON().expires, '2030-01-02T03:04:05.000Z');
});

test('snapshots become cookie definitions by source', () => {
  const snapshot = {
    name: 'n', value: 'v', path: '/', secure: false, httpOnly: true, hostOnly: true,
    extensions: [{ key: 'SameSite', value: 'Lax' }], domain: 'api.test', expiry: { type: 'session' },
  };
  assert.deepEqual(cookieInitOfSnapshot(snapshot, 'jar'), {
    name: 'n', value: 'v', domain: 'api.test', path: '/', secure: false, httpOnly: true, expires: null, maxAge: 0,
    hostOnly: true, extensions: [{ key: 'SameSite', value: 'Lax' }],
  });
  assert.deepEqual(cookieInitOfSnapshot(snapshot, 'list'), {
    name: 'n', value: 'v', domain: 'api.test', path: '/', httpOnly: true, hostOnly: true,
    extensions: [{ key: 'SameSite', value: 'Lax' }],
  });
  const absolute = cookieFromSnapshot({ ...snapshot, expiry: { type: 'absolute', date: '2030-01-01T00:00:00.000Z' }, maxAge: 5 }, 'list');
  assert.equal(absolute.expires.toISOString(), '2030-01-01T00:00:00.000Z');
  assert.equal(absolute.maxAge, 5);
  assert.notEqual(cookieInitOfSnapshot(snapshot, 'jar').extensions[0], snapshot.extensions[0]);
});

test('toExtensionObjects splits texts at their first "="', () => {
  assert.deepEqual(toExtensionObjects(['SameSite = Lax', 'Partitioned', 'a=b=c', { key: 'k', value: 'v' }, 7]), [
    { key: 'SameSite', value: 'Lax' }, { key: 'Partitioned', value: true }, { key: 'a', value: 'b=c' }, { key: 'k', value: 'v' },
  ]);
});

test('a cookie list finds names ignoring case and prints name=value pairs', () => {
  const list = createCookieList([{ name: 'Sid', value: 'a b' }, 'x=1; Path=/p', { name: 'sid', value: '2' }]);
  assert.ok(list instanceof CookieListImpl);
  assert.equal(CookieListImpl._rezired_propertyName, 'CookieList');
  assert.equal(list.get('SID'), '2');
  assert.equal(list.toString(), 'Sid=a%20b; x=1; sid=2');
  assert.deepEqual(Object.keys(list), []);

  let changes = 0;
  listOps.hook(list, () => { changes++; });
  list.upsert({ name: 'X', value: 'new' });
  assert.equal(list.count(), 3);
  assert.equal(list.one('x').value, 'new');
  assert.equal(changes, 1);
  list.upsert({ name: 'other', value: 'o' });
  assert.equal(list.count(), 4);
});
