import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RequestAuth, SUPPORTED_TYPES, scriptAuthOf, reziredAuthOf, authWriteOf, keepUnshown } from '../../../js/api/request/request-auth.js';

const plain = (value) => JSON.parse(JSON.stringify(value));

function counted(definition) {
  const calls = { n: 0 };
  const auth = new RequestAuth(definition, () => { calls.n++; });
  return { auth, calls };
}

test('construction is quiet and selects the type before filling the other members', () => {
  const { auth, calls } = counted({ basic: [{ key: 'username', value: 'u' }], type: 'bearer', bearer: { token: 't' }, skipped: 5 });
  assert.equal(calls.n, 0);
  assert.deepEqual(Object.keys(auth), ['type', 'bearer', 'basic']);
  assert.deepEqual(plain(auth), {
    type: 'bearer', bearer: [{ key: 'token', value: 't', type: 'any' }], basic: [{ key: 'username', value: 'u', type: 'any' }],
  });
  assert.deepEqual(new RequestAuth(null).toJSON(), {});
  assert.equal(SUPPORTED_TYPES.length, 11);
});

test('update, use and clear call back once; direct list changes once per change', () => {
  const { auth, calls } = counted({ type: 'noauth' });
  auth.use('bearer', { token: 'a', extra: 3 });
  assert.equal(calls.n, 1);
  assert.deepEqual(plain(auth.parameters()), [{ key: 'token', value: 'a', type: 'any' }, { key: 'extra', value: '3', type: 'any' }]);
  auth.update([{ key: 'token', value: true }, { key: 'flag', value: false }, 'skip', { value: 'no key' }]);
  assert.equal(calls.n, 2);
  assert.deepEqual(auth.parameters().toObject(), { token: 'true', extra: '3', flag: 'false' });
  auth.update({ token: 'b' }, 'type');
  auth.use('type');
  auth.update('not options');
  assert.equal(calls.n, 2);

  const list = auth.parameters();
  list.one('token').value = 'c';
  list.add({ key: 'x', value: '1' });
  list.remove('x');
  list.one('extra').key = 'renamed';
  list.clear();
  assert.equal(calls.n, 8);

  auth.update({ username: 'u' }, 'basic');
  auth.clear('basic');
  assert.equal('basic' in auth, false);
  auth.clear('bearer');
  assert.deepEqual(plain(auth.bearer), []);
  auth.clear('missing');
  auth.clear('type');
  assert.equal(calls.n, 11);
  assert.throws(() => auth.current(), { message: '`Request#current` has been discontinued, use `Request#parameters` instead.' });
});

test('type names that would hide a method or the prototype hold no parameters', () => {
  for (const name of ['__proto__', 'toJSON', 'update', 'use', 'parameters', 'constructor', 'hasOwnProperty', 'toString']) {
    const { auth, calls } = counted({ type: 'bearer', bearer: { token: 't' } });
    auth.use(name, { a: 1 });
    auth.update({ b: 2 }, name);
    assert.equal(Object.getPrototypeOf(auth), RequestAuth.prototype, name);
    assert.equal(typeof auth.toJSON, 'function', name);
    assert.equal(typeof auth.update, 'function', name);
    assert.equal(auth.type, name);
    assert.equal(auth.parameters(), undefined, name);
    assert.deepEqual(plain(auth), { type: name, bearer: [{ key: 'token', value: 't', type: 'any' }] }, name);
    assert.equal(calls.n, 2, name);
    assert.deepEqual(authWriteOf(auth, undefined), {
      op: { kind: 'auth-set', auth: { type: 'inherit' } },
      warnings: [`Auth type "${name}" is not supported in Velkin; the request inherits its auth.`],
    });
  }
  const fromJson = new RequestAuth(JSON.parse('{"type":"bearer","__proto__":[{"key":"x","value":"y"}]}'));
  assert.equal(Object.getPrototypeOf(fromJson), RequestAuth.prototype);
});

test('the shown auth of a request', () => {
  assert.deepEqual(reziredAuthOf(undefined), { type: 'noauth' });
  assert.equal(reziredAuthOf({ type: 'inherit' }), undefined);
  assert.deepEqual(reziredAuthOf({ type: 'basic_auth', username: 'u', password: 'p' }), {
    type: 'basic', basic: [{ key: 'username', value: 'u' }, { key: 'password', value: 'p' }],
  });
  assert.deepEqual(reziredAuthOf({ type: 'oauth_2', config: { grantType: 'manual', token: 'tok' } }), {
    type: 'oauth2', oauth2: [{ key: 'grant_type', value: 'manual' }, { key: 'accessToken', value: 'tok' }],
  });
  assert.equal(scriptAuthOf(null), undefined);
  assert.deepEqual(scriptAuthOf({ type: 'api_key', key: 'k', value: 'v', placement: 'query' }), { type: 'inherit' });
  assert.deepEqual(scriptAuthOf({ type: 'bearer_token', token: '', extra: 1 }), { type: 'bearer_token', token: '' });
});

test('auth writes map the script form and keep what it cannot show', () => {
  const write = (saved, change) => {
    const auth = new RequestAuth(reziredAuthOf(saved));
    change(auth);
    return authWriteOf(auth, saved);
  };
  assert.deepEqual(authWriteOf(undefined, undefined), { op: { kind: 'auth-set', auth: { type: 'inherit' } }, warnings: [] });
  assert.deepEqual(write(undefined, (a) => a.use('bearer', { token: 't' })).op, { kind: 'auth-set', auth: { type: 'bearer_token', token: 't' } });
  assert.deepEqual(write(undefined, (a) => a.use('noauth')), { op: { kind: 'auth-none' }, warnings: [] });
  assert.deepEqual(write(undefined, (a) => a.use('edgegrid')).warnings, ['Auth type "edgegrid" is not supported in Velkin; the request inherits its auth.']);

  const bearer = scriptAuthOf({ type: 'bearer_token', token: 'a', headerPrefix: null });
  assert.deepEqual(write(bearer, (a) => { a.parameters().one('token').value = 'b'; }).op.auth, { type: 'bearer_token', token: 'b', headerPrefix: null });

  const digest = scriptAuthOf({ type: 'digest_auth', username: 'u', password: 'p', realm: 'saved realm', algorithm: 'SHA-256' });
  const digestWrite = write(digest, (a) => { a.parameters().one('password').value = 'q'; }).op.auth;
  assert.deepEqual([digestWrite.realm, digestWrite.password, digestWrite.algorithm], ['saved realm', 'q', 'SHA-256']);

  const jwt = scriptAuthOf({ type: 'jwt_bearer', algorithm: 'HS256', signingKey: 'k', attachment: { placement: 'queryParam', paramName: 'tok' } });
  assert.deepEqual(write(jwt, (a) => { a.parameters().one('secret').value = 'k2'; }).op.auth.attachment, { placement: 'queryParam', paramName: 'tok' });

  const oauth = write(undefined, (a) => a.use('oauth2', { grant_type: 'manual', accessToken: 't', addTokenTo: 'queryParams' }));
  assert.equal(oauth.warnings.length, 1);
  assert.match(oauth.warnings[0], /in the request URL \(access_token\)/);
  assert.deepEqual(write(bearer, (a) => a.use('basic', { username: 'u', password: 'p' })).op.auth, { type: 'basic_auth', username: 'u', password: 'p' });
});

test('keepUnshown keeps saved values the script did not change', () => {
  assert.deepEqual(
    keepUnshown({ a: 1, hidden: 'h', nested: { x: 'saved' } }, { a: 2, nested: { x: 'shown' } }, { a: 2, nested: { x: 'shown' }, added: true }),
    { hidden: 'h', a: 1, nested: { x: 'saved' }, added: true },
  );
  assert.equal(keepUnshown('s', 'x', 'y'), 'y');
  assert.deepEqual(keepUnshown(['s'], ['x'], ['x']), ['s']);
});
