import test from 'node:test';
import assert from 'node:assert/strict';

import { completeSnapshot, defaultPath, responseCookies, setCookieLines, snapshotOfSetCookie } from './response-cookies.mjs';

const URL_ = 'https://api.example.com/v1/users?x=1';
const NOW = Date.parse('2026-01-02T03:04:05.000Z');
const SESSION = { type: 'session' };
const absolute = (iso) => ({ type: 'absolute', date: iso });
// The stored snapshot of a cookie without attributes for URL_, with `fields` over it.
const stored = (name, value, fields = {}) => ({
  name, value, path: '/v1', secure: false, httpOnly: false, hostOnly: true, domain: 'api.example.com', expiry: SESSION, ...fields,
});

test('a Set-Cookie line becomes the snapshot a host stores, keys in the snapshot order', () => {
  const cases = [
    ['sid=abc', stored('sid', 'abc')],
    [' sid = a b ; Path=/ ; Secure; HttpOnly', stored('sid', 'a%20b', { path: '/', secure: true, httpOnly: true })],
    ['lone=100%', stored('lone', '100%25')],
    ['enc=a%20b', stored('enc', 'a%20b')],
    ['d=1; Domain=.Example.COM', { ...stored('d', '1', { hostOnly: false }), domain: 'example.com' }],
    ['m=1; Max-Age=60; Expires=Wed, 21 Oct 2037 07:28:00 GMT', { ...stored('m', '1', { expiry: absolute('2026-01-02T03:05:05.000Z') }), maxAge: 60 }],
    ['gone=1; Max-Age=0', stored('gone', '1', { expiry: absolute('2026-01-02T03:04:05.000Z') })],
    ['e=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT', stored('e', '1', { expiry: absolute('2037-10-21T07:28:00.000Z') })],
    ['bad=1; Expires=soon; Max-Age=ten; Path=relative; Domain=', stored('bad', '1')],
    ['x=1; SameSite=Lax; Partitioned', {
      name: 'x', value: '1', path: '/v1', secure: false, httpOnly: false, hostOnly: true,
      extensions: [{ key: 'SameSite', value: 'Lax' }, { key: 'Partitioned', value: true }], domain: 'api.example.com', expiry: SESSION,
    }],
  ];
  for (const [line, snapshot] of cases) {
    const made = snapshotOfSetCookie(line, URL_, NOW);
    assert.deepEqual(made, snapshot, line);
    assert.deepEqual(Object.keys(made), Object.keys(snapshot), `${line}: key order`);
  }
});

test('a cookie a host would not keep for the request is refused with what is wrong', () => {
  const cases = [
    ['=abc', 'the Set-Cookie line "=abc" names no cookie'],
    ['novalue', 'the Set-Cookie line "novalue" names no cookie'],
    ['sid=1; Domain=other.com', 'the cookie "sid" of a Set-Cookie line is for the domain other.com, which does not cover the request\'s host api.example.com'],
    ['sid=1; Domain=pi.example.com', /domain pi\.example\.com, which does not cover/],
  ];
  for (const [line, message] of cases) assert.throws(() => snapshotOfSetCookie(line, URL_, NOW), { message }, line);
});

test('a snapshot given with the response is completed as a host stores it, and checked', () => {
  assert.deepEqual(completeSnapshot({ name: 'a', value: 'x y' }, URL_), stored('a', 'x%20y'));
  const full = {
    name: 'b', value: '1', path: '/', secure: true, httpOnly: true, hostOnly: false, session: true,
    extensions: [{ key: 'SameSite', value: 'Strict' }], domain: '.EXAMPLE.com', expiry: absolute('2030-01-01T00:00:00.000Z'), maxAge: 5,
  };
  assert.deepEqual(completeSnapshot(full, URL_), { ...full, domain: 'example.com' });
  const bad = [
    [null, 'c is not a cookie snapshot such as {"name": "sid", "value": "abc"}'],
    [[], /c is not a cookie snapshot/],
    [{ value: '1' }, 'c has no "name"'],
    [{ name: '' }, 'c: "name" must be a non-empty text, not ""'],
    [{ name: 'a', value: 1 }, 'c: "value" must be a text, not 1'],
    [{ name: 'a', path: 'x' }, /"path" must be a text beginning with "\/"/],
    [{ name: 'a', secure: 'yes' }, 'c: "secure" must be true or false, not "yes"'],
    [{ name: 'a', expiry: { type: 'absolute', date: 'never' } }, /"expiry" must be \{"type": "session"\} or/],
    [{ name: 'a', expiry: 'session' }, /"expiry" must be/],
    [{ name: 'a', domain: 'other.org' }, 'the cookie "a" is for the domain other.org, which does not cover the request\'s host api.example.com'],
  ];
  for (const [given, message] of bad) assert.throws(() => completeSnapshot(given, URL_, 'c'), { message }, JSON.stringify(given));
});

test('a response\'s cookies are its own snapshots, then its Set-Cookie lines in order', () => {
  const cases = [
    [{ headers: { 'content-type': 'text/plain' } }, []],
    [{ headers: { 'Set-Cookie': 'a=1' } }, ['a']],
    [{ headers: { 'set-cookie': ['a=1', 'b=2'] } }, ['a', 'b']],
    // The list of every header line wins over the object of names.
    [{ headers: { 'set-cookie': 'a=1' }, headerList: [{ key: 'SET-COOKIE', value: 'b=2' }, { key: 'x', value: 'c=3' }, { key: 'Set-Cookie', value: 'd=4' }] }, ['b', 'd']],
    [{ cookies: [{ name: 'own', value: '1' }], headers: { 'Set-Cookie': 'a=1' } }, ['own', 'a']],
  ];
  for (const [response, names] of cases) {
    assert.deepEqual(responseCookies(response, URL_, NOW).map((c) => c.name), names, JSON.stringify(response));
  }
  assert.deepEqual(setCookieLines({ headers: { 'Set-Cookie': ['a=1', 'b=2'] } }), ['a=1', 'b=2']);
  assert.throws(() => responseCookies({ cookies: { name: 'a' } }, URL_), /"cookies" must be a list of cookie snapshots/);
  assert.throws(() => responseCookies({ cookies: [{ name: 'a' }, 7] }, URL_), /^Error: cookies\[1\] is not a cookie snapshot/);
});

test('a cookie without a path gets the request path up to its last "/"', () => {
  const cases = [['/a/b/c', '/a/b'], ['/a', '/'], ['/', '/'], ['', '/'], ['x/y', '/'], ['/a/b/', '/a/b']];
  for (const [requestPath, expected] of cases) assert.equal(defaultPath(requestPath), expected, requestPath);
});
