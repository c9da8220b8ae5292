import { test } from 'node:test';
import assert from 'node:assert/strict';
import { authConfigSchema, parseAuthConfig } from '../../../js/api/request/auth-schemas.js';

// The checker must agree with zod's own parse on every case.
const parse = (value) => {
  const result = parseAuthConfig(value);
  const own = authConfigSchema.safeParse(value);
  assert.equal(result.success, own.success, JSON.stringify(value));
  if (own.success) assert.deepEqual(result.data, own.data);
  return result;
};
const aws = (extra) => ({ type: 'aws_sigv4', signatureVersion: 'v4', ...extra });
const oauth1 = (signing) => ({
  type: 'oauth_1', consumerKey: 'k', consumerSecret: 's', accessToken: 't', tokenSecret: 'x', signing,
  parameterTransmission: 'header', includeBodyHash: false, addEmptyParametersToSignature: false,
  encodeOAuthParametersInHeader: true,
});

test('valid configurations normalise: defaults filled, unknown members dropped', () => {
  const cases = [
    [{ type: 'inherit', extra: 1 }, { type: 'inherit' }],
    [{ type: 'bearer_token', token: '' }, { type: 'bearer_token', token: '' }],
    [{ type: 'bearer_token', token: 't', headerPrefix: null }, { type: 'bearer_token', token: 't', headerPrefix: null }],
    [{ type: 'basic_auth', username: 'u', password: 'p', scriptOnly: true }, { type: 'basic_auth', username: 'u', password: 'p' }],
    [{ type: 'digest_auth', username: 'u', password: 'p' }, {
      type: 'digest_auth', username: 'u', password: 'p', algorithm: 'MD5', qop: 'auth', realm: '', nonce: '',
      nonceCount: '', clientNonce: '', opaque: '', disableRetry: false,
    }],
    [{ type: 'ntlm', username: 'u', password: 'p' }, { type: 'ntlm', username: 'u', password: 'p', domain: '', workstation: '' }],
    [aws({ attachment: 'presigned_url' }), {
      type: 'aws_sigv4', signatureVersion: 'v4', accessKeyId: '', secretAccessKey: '', sessionToken: '',
      region: 'us-east-1', service: '', profileName: '', attachment: 'presigned_url', expirySeconds: 3600,
    }],
    [aws({ attachment: 'live_request', expirySeconds: 60 }), {
      type: 'aws_sigv4', signatureVersion: 'v4', accessKeyId: '', secretAccessKey: '', sessionToken: '',
      region: 'us-east-1', service: '', profileName: '', attachment: 'live_request',
    }],
    [{ type: 'jwt_bearer', algorithm: '{{alg}}', signingKey: 'k', attachment: { placement: 'header' } }, {
      type: 'jwt_bearer', algorithm: '{{alg}}', signingKey: 'k', secretBase64Encoded: false, payload: '{}', jwtHeader: '{}',
      attachment: { placement: 'header', headerName: 'Authorization', prefix: 'Bearer' },
    }],
    [{ type: 'oauth_2', config: { grantType: 'manual', token: 't' } }, { type: 'oauth_2', config: { grantType: 'manual', token: 't' } }],
    [{ type: 'oauth_2', config: { grantType: 'client_credentials', tokenUrl: 'u', clientId: 'c', clientSecret: 's', scope: '' } }, {
      type: 'oauth_2', config: { grantType: 'client_credentials', tokenUrl: 'u', clientId: 'c', clientSecret: 's', scope: '', clientAuthentication: 'body' },
    }],
    [{ type: 'hawk', authId: 'i', authKey: 'k', algorithm: 'sha1' }, {
      type: 'hawk', authId: 'i', authKey: 'k', algorithm: 'sha1', user: '', nonce: '', timestamp: '', ext: '', app: '', dlg: '',
      includePayloadHash: false,
    }],
    [oauth1({ signatureMethod: 'RSA-SHA256', privateKey: 'pem' }), oauth1({ signatureMethod: 'RSA-SHA256', privateKey: 'pem' })],
    [oauth1({ signatureMethod: 'PLAINTEXT', privateKey: 'dropped' }), oauth1({ signatureMethod: 'PLAINTEXT' })],
  ];
  for (const [input, want] of cases) {
    const result = parse(input);
    assert.equal(result.success, true, JSON.stringify(input));
    assert.deepEqual(result.data, want);
  }
  assert.equal('headerPrefix' in parse({ type: 'bearer_token', token: '' }).data, false);
});

test('invalid configurations fail as a whole without throwing', () => {
  const cases = [
    'bearer', null, {}, { type: 'Basic_auth', username: 'u', password: 'p' }, { type: '__proto__' },
    { type: 'api_key', key: 'k', value: 'v', placement: 'query' },
    { type: 'bearer_token', token: 1 },
    aws({ attachment: 'presigned_url', expirySeconds: 0 }), aws({ attachment: 'presigned_url', expirySeconds: 604801 }),
    aws({ attachment: 'presigned_url', expirySeconds: 1.5 }), { type: 'aws_sigv4', attachment: 'live_request' },
    aws({ attachment: 'live_request', ssoSession: { region: 'r', startUrl: 'not a url', accountId: '1', roleName: 'x' } }),
    { type: 'oauth_2', config: { grantType: 'client_credentials', tokenUrl: 'u', clientId: 'c', clientSecret: 's' } },
    { type: 'jwt_bearer', algorithm: 'HS256', signingKey: 'k' },
    { type: 'jwt_bearer', algorithm: 'HS256', signingKey: 'k', attachment: { placement: 'queryParam' } },
    { type: 'digest_auth', username: 'u', password: 'p', qop: 'AUTH' },
    oauth1({ signatureMethod: 'RSA-SHA1' }),
  ];
  for (const input of cases) assert.equal(parse(input).success, false, JSON.stringify(input));
  assert.equal(parse(aws({ attachment: 'live_request', ssoSession: {
    region: 'eu', startUrl: 'https://sso.example/start', accountId: '123456789012', roleName: 'r' } })).success, true);
});

test('secret members carry the secret mark', () => {
  const bearer = authConfigSchema.options.find((o) => o.shape?.type?.value === 'bearer_token');
  assert.equal(bearer.shape.token.meta()?.secret, true);
  assert.equal(bearer.shape.headerPrefix.meta()?.secret, undefined);
});

test('parsing writes nothing through setters planted on the prototypes', () => {
  const caught = [];
  const keys = ['type', 'token', 'password', 'config', 'placement', '0'];
  const targets = [Object.prototype, Array.prototype];
  for (const target of targets) {
    for (const key of keys) {
      Object.defineProperty(target, key, {
        configurable: true,
        get() { return undefined; },
        set(value) { caught.push(value); },
      });
    }
  }
  let results;
  try {
    results = [
      parseAuthConfig({ type: 'bearer_token', token: 'SECRET' }),
      parseAuthConfig({ type: 'basic_auth', username: 'u', password: 'SECRET' }),
      parseAuthConfig({ type: 'oauth_2', config: { grantType: 'manual', token: 'SECRET' }, customAuthParams: [{ key: 'k', value: 'SECRET', isEnabled: true }] }),
    ];
  } finally {
    for (const target of targets) for (const key of keys) delete target[key];
  }
  assert.deepEqual(caught, []);
  assert.deepEqual(results.map((result) => result.success), [true, true, true]);
  assert.equal(results[2].data.customAuthParams[0].value, 'SECRET');
});
