import { test } from 'node:test';
import assert from 'node:assert/strict';
import { toReziredAuth, fromReziredAuth } from '../../../js/api/request/auth-mapping.js';
import { authConfigSchema } from '../../../js/api/request/auth-schemas.js';

const form = (type, entries) => ({ type, [type]: Object.entries(entries).map(([key, value]) => ({ key, value })) });
const keys = (auth) => auth[auth.type].map((e) => e.key);
const valid = (auth) => authConfigSchema.parse(auth);

test('app configurations map to script entries in order, flags as texts', () => {
  const cases = [
    [{ type: 'bearer_token', token: 't', headerPrefix: null }, 'bearer', ['token']],
    [{ type: 'api_key', key: 'k', value: 'v', placement: 'query_param' }, 'apikey', ['key', 'value', 'in']],
    [{ type: 'digest_auth', username: 'u', password: 'p' }, 'digest',
      ['username', 'password', 'algorithm', 'qop', 'realm', 'nonce', 'nonceCount', 'clientNonce', 'opaque', 'disableRetryRequest']],
    [{ type: 'hawk', authId: 'i', authKey: 'k' }, 'hawk',
      ['authId', 'authKey', 'algorithm', 'user', 'nonce', 'extraData', 'app', 'dlg', 'timestamp', 'includePayloadHash']],
    [{ type: 'aws_sigv4', signatureVersion: 'v4', attachment: 'presigned_url' }, 'awsv4', ['accessKey', 'secretKey', 'sessionToken', 'region', 'service']],
    [{ type: 'ntlm', username: 'u', password: 'p' }, 'ntlm', ['username', 'password', 'domain', 'workstation']],
    [{
      type: 'oauth_1', consumerKey: 'ck', consumerSecret: 'cs', accessToken: 'at', tokenSecret: 'ts',
      signing: { signatureMethod: 'RSA-SHA256', privateKey: 'pem' }, realm: 'r', parameterTransmission: 'body',
      includeBodyHash: true, addEmptyParametersToSignature: false, encodeOAuthParametersInHeader: true,
    }, 'oauth1', ['consumerKey', 'consumerSecret', 'token', 'tokenSecret', 'signatureMethod', 'addParamsToHeader', 'bodyHash',
      'addEmptyParametersToSignature', 'encodeOAuthParametersInHeader', 'realm', 'privateKey']],
    [{
      type: 'oauth_2', headerPrefix: 'Token',
      config: { grantType: 'authorization_code_pkce', authUrl: 'a', tokenUrl: 't', callbackUrl: 'c', clientId: 'i', challengeMethod: 'S256', scope: 's', state: '' },
    }, 'oauth2', ['grant_type', 'authUrl', 'accessTokenUrl', 'callBackUrl', 'clientId', 'challengeAlgorithm', 'scope',
      'client_authentication', 'headerPrefix']],
    [{ type: 'oauth_2', config: { grantType: 'password', tokenUrl: 't', clientId: 'i', clientSecret: 's', username: 'u', password: 'p', scope: '' } },
      'oauth2', ['grant_type', 'accessTokenUrl', 'clientId', 'clientSecret', 'username', 'password', 'scope', 'client_authentication']],
    [{ type: 'oauth_2', config: { grantType: 'manual', token: 'x' } }, 'oauth2', ['grant_type']],
  ];
  for (const [app, type, expected] of cases) {
    const mapped = toReziredAuth(valid(app));
    assert.equal(mapped.type, type, app.type);
    assert.deepEqual(keys(mapped), expected, app.type);
  }
  const oauth1 = toReziredAuth(valid(cases[6][0])).oauth1;
  assert.deepEqual(oauth1.find((e) => e.key === 'addParamsToHeader'), { key: 'addParamsToHeader', value: 'false', type: 'boolean' });
  assert.deepEqual(oauth1.find((e) => e.key === 'bodyHash'), { key: 'bodyHash', value: 'true', type: 'boolean' });
  assert.equal(toReziredAuth(valid(cases[1][0])).apikey[2].value, 'query');
  assert.equal(toReziredAuth(valid(cases[7][0])).oauth2[7].value, 'body');
  assert.equal(toReziredAuth({ type: 'inherit' }), undefined);
});

test('JWT placements map both ways; the query form does not come back', () => {
  const query = valid({ type: 'jwt_bearer', algorithm: 'HS256', signingKey: 'k', attachment: { placement: 'queryParam', paramName: 'tok' } });
  const shown = toReziredAuth(query);
  assert.deepEqual(keys(shown), ['algorithm', 'secret', 'isSecretBase64Encoded', 'payload', 'header', 'addTokenTo', 'queryParamKey']);
  const back = fromReziredAuth(shown).auth;
  assert.deepEqual(back.attachment, { placement: 'header', headerName: 'Authorization', prefix: 'Bearer' });
  assert.deepEqual(fromReziredAuth(form('jwt', { addTokenTo: 'query', secret: 's' })).auth, {
    type: 'jwt_bearer', algorithm: '', signingKey: 's', secretBase64Encoded: false, payload: '{}', jwtHeader: '{}',
    attachment: { placement: 'queryParam', paramName: 'access_token' },
  });
  const header = toReziredAuth(valid({ type: 'jwt_bearer', algorithm: 'HS256', signingKey: 'k', attachment: { placement: 'header' } }));
  assert.deepEqual(keys(header).slice(5), ['addTokenTo', 'headerPrefix', 'request_header']);
});

test('script forms map back with tolerant enumerations and fallbacks', () => {
  const cases = [
    [undefined, { auth: { type: 'inherit' } }],
    [{}, { auth: { type: 'inherit' } }],
    [form('noauth', {}), { auth: undefined }],
    [form('bearer', { token: 5 }), { auth: { type: 'bearer_token', token: '' } }],
    [form('apikey', { key: 'k', value: 'v', in: 'queryParams' }), { auth: { type: 'api_key', key: 'k', value: 'v', placement: 'header' } }],
    [form('apikey', { key: 'k', value: 'v', in: 'query' }), { auth: { type: 'api_key', key: 'k', value: 'v', placement: 'query_param' } }],
    [form('digest', { username: 'u', password: 3, algorithm: 'sha-256', qop: 'AUTH-INT', realm: 'r' }), {
      auth: {
        type: 'digest_auth', username: 'u', password: '3', algorithm: 'SHA-256', qop: 'auth-int', realm: '', nonce: '',
        nonceCount: '', clientNonce: '', opaque: '', disableRetry: false,
      },
    }],
    [form('digest', { algorithm: 'SHA-1' }), { auth: { ...fromReziredAuth(form('digest', {})).auth, algorithm: 'MD5' } }],
    [form('hawk', { authId: 'i', authKey: 'k', algorithm: 'SHA1', extraData: 'e', includePayloadHash: 'true' }), {
      auth: {
        type: 'hawk', authId: 'i', authKey: 'k', algorithm: 'sha1', user: '', nonce: '', timestamp: '', ext: 'e', app: '', dlg: '',
        includePayloadHash: true,
      },
    }],
    [form('awsv4', { accessKey: 'a', secretKey: 's', addAuthDataToQuery: true }), {
      auth: {
        type: 'aws_sigv4', signatureVersion: 'v4', accessKeyId: 'a', secretAccessKey: 's', sessionToken: '', region: '', service: '',
        profileName: '', attachment: 'presigned_url', expirySeconds: 3600,
      },
    }],
    [form('ntlm', { username: 'u' }), { auth: { type: 'ntlm', username: 'u', password: '', domain: '', workstation: '' } }],
  ];
  for (const [input, expected] of cases) {
    const result = fromReziredAuth(input);
    assert.deepEqual(result, expected, JSON.stringify(input));
    if (result.auth) assert.deepEqual(Object.keys(result.auth), Object.keys(expected.auth), JSON.stringify(input));
  }
  const aws = valid({ type: 'aws_sigv4', signatureVersion: 'v4', attachment: 'presigned_url' });
  assert.equal(fromReziredAuth(toReziredAuth(aws)).auth.attachment, 'live_request');
});

test('OAuth 1.0 signature methods are exact; an unknown one falls back to inherit', () => {
  const lower = fromReziredAuth(form('oauth1', { signatureMethod: 'hmac-sha1' }));
  assert.deepEqual(lower, {
    auth: { type: 'inherit' },
    warning: { kind: 'advanced_auth', message: 'Unsupported OAuth 1.0 signatureMethod "hmac-sha1". Falling back to inherit.', cause: 'oauth1_signature_method' },
  });
  assert.deepEqual(fromReziredAuth(form('oauth1', { consumerKey: 'c', realm: 'r' })).auth, {
    type: 'oauth_1', consumerKey: 'c', consumerSecret: '', accessToken: '', tokenSecret: '', signing: { signatureMethod: 'HMAC-SHA1' },
    parameterTransmission: 'header', includeBodyHash: false, addEmptyParametersToSignature: false,
    encodeOAuthParametersInHeader: true, realm: 'r',
  });
  const rsa = fromReziredAuth(form('oauth1', { signatureMethod: 'RSA-SHA512', privateKey: 'pem', addParamsToHeader: 'false' })).auth;
  assert.deepEqual([rsa.signing, rsa.parameterTransmission], [{ signatureMethod: 'RSA-SHA512', privateKey: 'pem' }, 'body']);
  assert.ok(authConfigSchema.safeParse(rsa).success);
});

test('OAuth 2.0 grants, callbacks and warnings', () => {
  const code = fromReziredAuth(form('oauth2', {
    grant_type: 'authorization_code', authUrl: 'a', tokenUrl: 't', callBackUrl: ' cb ', redirect_uri: '   ', clientId: 'i', clientSecret: 's', scope: 'x',
  }));
  assert.deepEqual(code, {
    auth: {
      type: 'oauth_2',
      config: { grantType: 'authorization_code', authUrl: 'a', tokenUrl: 't', callbackUrl: 'cb', clientId: 'i', clientSecret: 's', scope: 'x', mode: 'embedded', clientAuthentication: 'header' },
    },
  });
  const browser = fromReziredAuth(form('oauth2', { grant_type: 'implicit', redirect_uri: 'r', useBrowser: 'true', state: 'st' })).auth.config;
  assert.deepEqual(browser, { grantType: 'implicit', authUrl: '', callbackUrl: '', clientId: '', scope: '', state: 'st', mode: 'hosted' });
  const pkce = fromReziredAuth(form('oauth2', { grant_type: 'authorization_code_with_pkce', challengeAlgorithm: 'plain', client_authentication: 'body' })).auth.config;
  assert.deepEqual(Object.keys(pkce), ['grantType', 'authUrl', 'tokenUrl', 'callbackUrl', 'clientId', 'challengeMethod', 'scope', 'mode', 'clientAuthentication']);
  assert.deepEqual([pkce.challengeMethod, pkce.clientAuthentication], ['plain', 'body']);
  assert.deepEqual(fromReziredAuth(form('oauth2', { grant_type: 'password_credentials', username: 'u' })).auth.config, {
    grantType: 'password', tokenUrl: '', clientId: '', username: 'u', password: '', scope: '', clientAuthentication: 'header',
  });
  assert.deepEqual(fromReziredAuth(form('oauth2', { grant_type: 'manual', accessToken: 'tok', headerPrefix: ' Token ' })).auth, {
    type: 'oauth_2', config: { grantType: 'manual', token: 'tok' }, headerPrefix: 'Token',
  });
  assert.equal(fromReziredAuth(form('oauth2', { grant_type: 'other', accessTokenUrl: 't' })).auth.config.grantType, 'authorization_code');

  assert.deepEqual(fromReziredAuth(form('oauth2', { grant_type: 'manual', accessToken: '' })), {
    auth: { type: 'inherit' },
    warning: {
      kind: 'advanced_auth', cause: 'oauth2_unmappable_grant',
      message: 'OAuth 2.0 manual block could not be mapped to a grant type. Falling back to inherit. Re-configure in the auth tab after import.',
    },
  });
  const query = fromReziredAuth(form('oauth2', { grant_type: 'manual', accessToken: 't', addTokenTo: 'queryParams', headerPrefix: '' }));
  assert.equal(query.warning.kind, 'rezired_oauth2_query_token_dropped');
  assert.match(query.warning.message, /^Rezired sends this OAuth 2\.0 token in the request URL \(access_token\), but Velkin/);
  assert.equal('placement' in query.auth, false);
  const blank = fromReziredAuth(form('oauth2', { grant_type: 'manual', accessToken: 't', headerPrefix: '  ' }));
  assert.equal(blank.warning.kind, 'rezired_oauth2_empty_header_prefix_dropped');
  assert.equal(fromReziredAuth(form('oauth2', { grant_type: 'manual', accessToken: 't', headerPrefix: 0 })).warning, undefined);
  for (const mapped of [code.auth, { type: 'oauth_2', config: pkce }, blank.auth]) assert.ok(authConfigSchema.safeParse(mapped).success);
});
