// Translation between the app-form auth configuration and the script form that
// `zv.request.auth` shows: a type name and {key, value, type} entries named
// after the `pm` surface's auth parameters. The two directions are not exact
// inverses; the request auth merges their results with the saved configuration.

import {
  ArrayIsArray,
  ObjectFreeze,
  StringPrototypeToLowerCase,
  StringPrototypeTrim,
  arrayIndexOf,
  arrayPush,
  defineData,
} from '#primordials';
import { field } from '../common/property-list.js';
import { AuthType, ApiKeyPlacement } from '../../base/contracts.js';

export const DIGEST_ALGORITHMS = ObjectFreeze(['MD5', 'MD5-sess', 'SHA-256', 'SHA-256-sess', 'SHA-512-256', 'SHA-512-256-sess']);
export const DIGEST_QOPS = ObjectFreeze(['auth', 'auth-int']);
export const HAWK_ALGORITHMS = ObjectFreeze(['sha256', 'sha1']);
export const OAUTH1_SIGNATURE_METHODS = ObjectFreeze([
  'HMAC-SHA1', 'HMAC-SHA256', 'HMAC-SHA512', 'PLAINTEXT', 'RSA-SHA1', 'RSA-SHA256', 'RSA-SHA512',
]);
const RSA_METHODS = ['RSA-SHA1', 'RSA-SHA256', 'RSA-SHA512'];

const QUERY_TOKEN_MESSAGE = 'Rezired sends this OAuth 2.0 token in the request URL (access_token), but Velkin sends OAuth 2.0 '
  + 'tokens in the Authorization header. If the API rejects the request, send the token as an access_token query '
  + 'parameter instead, for example with API Key auth.';
const EMPTY_PREFIX_MESSAGE = 'Rezired sends this OAuth 2.0 token with no header prefix, but Velkin sends it with the Bearer '
  + 'prefix. If the API rejects the request, send the bare token in the Authorization header instead, for example '
  + 'with API Key auth.';

// ---------------------------------------------------------------------------
// App form -> script form

function textEntry(entries, key, value) {
  arrayPush(entries, { key, value, type: 'string' });
}

function flagEntry(entries, key, value) {
  arrayPush(entries, { key, value: value === true ? 'true' : 'false', type: 'boolean' });
}

function nonEmpty(value) {
  return typeof value === 'string' && value !== '';
}

// OAuth 2.0 grants, app form -> script form: the grant's script name and its
// entries in order, each [script key, configuration key, when]; "always"
// entries are written as they are, "given" ones only when the configuration
// has the key, "nonEmpty" ones only for a non-empty text.
const OAUTH2_SCRIPT_GRANTS = ObjectFreeze({
  __proto__: null,
  authorization_code: ObjectFreeze({
    name: 'authorization_code',
    entries: [['authUrl', 'authUrl', 'always'], ['accessTokenUrl', 'tokenUrl', 'always'], ['callBackUrl', 'callbackUrl', 'always'],
      ['clientId', 'clientId', 'always'], ['clientSecret', 'clientSecret', 'always'], ['scope', 'scope', 'always'],
      ['state', 'state', 'nonEmpty']],
  }),
  authorization_code_pkce: ObjectFreeze({
    name: 'authorization_code_with_pkce',
    entries: [['authUrl', 'authUrl', 'always'], ['accessTokenUrl', 'tokenUrl', 'always'], ['callBackUrl', 'callbackUrl', 'always'],
      ['clientId', 'clientId', 'always'], ['clientSecret', 'clientSecret', 'given'], ['challengeAlgorithm', 'challengeMethod', 'always'],
      ['scope', 'scope', 'always'], ['state', 'state', 'nonEmpty']],
  }),
  client_credentials: ObjectFreeze({
    name: 'client_credentials',
    entries: [['accessTokenUrl', 'tokenUrl', 'always'], ['clientId', 'clientId', 'always'], ['clientSecret', 'clientSecret', 'always'],
      ['scope', 'scope', 'always']],
  }),
  password: ObjectFreeze({
    name: 'password_credentials',
    entries: [['accessTokenUrl', 'tokenUrl', 'always'], ['clientId', 'clientId', 'always'], ['clientSecret', 'clientSecret', 'given'],
      ['username', 'username', 'always'], ['password', 'password', 'always'], ['scope', 'scope', 'always']],
  }),
  implicit: ObjectFreeze({
    name: 'implicit',
    entries: [['authUrl', 'authUrl', 'always'], ['callBackUrl', 'callbackUrl', 'always'], ['clientId', 'clientId', 'always'],
      ['scope', 'scope', 'always'], ['state', 'state', 'nonEmpty']],
  }),
  manual: ObjectFreeze({ name: 'manual', entries: [] }),
});

function oauth2Entries(entries, config) {
  const grant = field(config, 'grantType');
  const mapping = typeof grant === 'string' ? OAUTH2_SCRIPT_GRANTS[grant] : undefined;
  if (mapping === undefined) return;
  textEntry(entries, 'grant_type', mapping.name);
  const rows = mapping.entries;
  for (let i = 0; i < rows.length; i++) {
    const value = field(config, rows[i][1]);
    const when = rows[i][2];
    if (when === 'always' || (when === 'given' && value !== undefined) || (when === 'nonEmpty' && nonEmpty(value))) {
      textEntry(entries, rows[i][0], value);
    }
  }
}

function scriptForm(type, entries) {
  const out = { type };
  defineData(out, type, entries);
  return out;
}

/** The script form {type, [type]: entries} of an app-form configuration; undefined for inherit. */
export function toReziredAuth(appAuth) {
  const get = (key) => field(appAuth, key);
  const entries = [];
  const texts = (keys) => {
    for (let i = 0; i < keys.length; i++) textEntry(entries, keys[i], get(keys[i]));
  };
  switch (get('type')) {
    case AuthType.bearerToken:
      texts(['token']);
      return scriptForm('bearer', entries);
    case AuthType.basicAuth:
      texts(['username', 'password']);
      return scriptForm('basic', entries);
    case AuthType.apiKey:
      texts(['key', 'value']);
      textEntry(entries, 'in', get('placement') === ApiKeyPlacement.queryParam ? 'query' : 'header');
      return scriptForm('apikey', entries);
    case AuthType.oauth1: {
      const method = field(get('signing'), 'signatureMethod');
      texts(['consumerKey', 'consumerSecret']);
      textEntry(entries, 'token', get('accessToken'));
      textEntry(entries, 'tokenSecret', get('tokenSecret'));
      textEntry(entries, 'signatureMethod', method);
      flagEntry(entries, 'addParamsToHeader', get('parameterTransmission') === 'header');
      flagEntry(entries, 'bodyHash', get('includeBodyHash'));
      flagEntry(entries, 'addEmptyParametersToSignature', get('addEmptyParametersToSignature'));
      flagEntry(entries, 'encodeOAuthParametersInHeader', get('encodeOAuthParametersInHeader'));
      if (nonEmpty(get('realm'))) textEntry(entries, 'realm', get('realm'));
      if (arrayIndexOf(RSA_METHODS, method) >= 0) textEntry(entries, 'privateKey', field(get('signing'), 'privateKey'));
      return scriptForm('oauth1', entries);
    }
    case AuthType.oauth2: {
      const config = get('config');
      oauth2Entries(entries, config);
      if (field(config, 'clientAuthentication') !== undefined) {
        textEntry(entries, 'client_authentication', field(config, 'clientAuthentication'));
      }
      if (nonEmpty(get('headerPrefix'))) textEntry(entries, 'headerPrefix', get('headerPrefix'));
      return scriptForm('oauth2', entries);
    }
    case AuthType.jwtBearer: {
      const attachment = get('attachment');
      textEntry(entries, 'algorithm', get('algorithm'));
      textEntry(entries, 'secret', get('signingKey'));
      flagEntry(entries, 'isSecretBase64Encoded', get('secretBase64Encoded'));
      textEntry(entries, 'payload', get('payload'));
      textEntry(entries, 'header', get('jwtHeader'));
      if (field(attachment, 'placement') === 'queryParam') {
        textEntry(entries, 'addTokenTo', 'queryParams');
        textEntry(entries, 'queryParamKey', field(attachment, 'paramName'));
      } else {
        textEntry(entries, 'addTokenTo', 'header');
        textEntry(entries, 'headerPrefix', field(attachment, 'prefix'));
        textEntry(entries, 'request_header', field(attachment, 'headerName'));
      }
      return scriptForm('jwt', entries);
    }
    case AuthType.digestAuth:
      texts(['username', 'password', 'algorithm', 'qop', 'realm', 'nonce', 'nonceCount', 'clientNonce', 'opaque']);
      flagEntry(entries, 'disableRetryRequest', get('disableRetry'));
      return scriptForm('digest', entries);
    case AuthType.hawk:
      texts(['authId', 'authKey', 'algorithm', 'user', 'nonce']);
      textEntry(entries, 'extraData', get('ext'));
      texts(['app', 'dlg', 'timestamp']);
      flagEntry(entries, 'includePayloadHash', get('includePayloadHash'));
      return scriptForm('hawk', entries);
    case AuthType.awsSigV4:
      textEntry(entries, 'accessKey', get('accessKeyId'));
      textEntry(entries, 'secretKey', get('secretAccessKey'));
      texts(['sessionToken', 'region', 'service']);
      return scriptForm('awsv4', entries);
    case AuthType.ntlm:
      texts(['username', 'password', 'domain', 'workstation']);
      return scriptForm('ntlm', entries);
    default:
      return undefined;
  }
}

// ---------------------------------------------------------------------------
// Script form -> app form

function entryReader(list) {
  const entries = ArrayIsArray(list) ? list : [];
  const first = (key) => {
    for (let i = 0; i < entries.length; i++) {
      if (field(entries[i], 'key') === key) return { found: true, value: field(entries[i], 'value') };
    }
    return { found: false, value: undefined };
  };
  return {
    text(key) {
      const value = first(key).value;
      if (typeof value === 'string') return value;
      if (typeof value === 'number' || typeof value === 'boolean') return '' + value;
      return '';
    },
    textOnly(key) {
      const value = first(key).value;
      return typeof value === 'string' ? value : '';
    },
    boolean(key, fallback) {
      const value = first(key).value;
      if (value === null || value === undefined) return fallback;
      if (typeof value === 'boolean') return value;
      if (value === 'true') return true;
      if (value === 'false') return false;
      return fallback;
    },
    has: (key) => first(key).found,
    raw: (key) => first(key).value,
  };
}

function matchIgnoringCase(options, text, fallback) {
  const lower = StringPrototypeToLowerCase(text);
  for (let i = 0; i < options.length; i++) if (StringPrototypeToLowerCase(options[i]) === lower) return options[i];
  return fallback;
}

const INHERIT = () => ({ type: AuthType.inherit });

function fromOAuth1(read) {
  const method = read.text('signatureMethod') || 'HMAC-SHA1';
  if (arrayIndexOf(OAUTH1_SIGNATURE_METHODS, method) < 0) {
    return {
      auth: INHERIT(),
      warning: {
        kind: 'advanced_auth',
        message: `Unsupported OAuth 1.0 signatureMethod "${method}". Falling back to inherit.`,
        cause: 'oauth1_signature_method',
      },
    };
  }
  const auth = {
    type: AuthType.oauth1,
    consumerKey: read.text('consumerKey'),
    consumerSecret: read.text('consumerSecret'),
    accessToken: read.text('token'),
    tokenSecret: read.text('tokenSecret'),
    signing: arrayIndexOf(RSA_METHODS, method) >= 0
      ? { signatureMethod: method, privateKey: read.text('privateKey') }
      : { signatureMethod: method },
    parameterTransmission: read.boolean('addParamsToHeader', true) ? 'header' : 'body',
    includeBodyHash: read.boolean('bodyHash', false),
    addEmptyParametersToSignature: read.boolean('addEmptyParametersToSignature', false),
    encodeOAuthParametersInHeader: read.boolean('encodeOAuthParametersInHeader', true),
  };
  const realm = read.text('realm');
  if (realm !== '') defineData(auth, 'realm', realm);
  return { auth };
}

// OAuth 2.0 grants, script form -> app form: by the script's grant_type, the
// app's grant and its configuration keys in order, each [key, when];
// "always" keys are written, "nonEmpty" ones only for a non-empty text.
const OAUTH2_APP_GRANTS = ObjectFreeze({
  __proto__: null,
  authorization_code: ObjectFreeze({
    grantType: 'authorization_code',
    keys: [['authUrl', 'always'], ['tokenUrl', 'always'], ['callbackUrl', 'always'], ['clientId', 'always'], ['clientSecret', 'always'],
      ['scope', 'always'], ['state', 'nonEmpty'], ['mode', 'always'], ['clientAuthentication', 'always']],
  }),
  authorization_code_with_pkce: ObjectFreeze({
    grantType: 'authorization_code_pkce',
    keys: [['authUrl', 'always'], ['tokenUrl', 'always'], ['callbackUrl', 'always'], ['clientId', 'always'], ['clientSecret', 'nonEmpty'],
      ['challengeMethod', 'always'], ['scope', 'always'], ['state', 'nonEmpty'], ['mode', 'always'], ['clientAuthentication', 'always']],
  }),
  client_credentials: ObjectFreeze({
    grantType: 'client_credentials',
    keys: [['tokenUrl', 'always'], ['clientId', 'always'], ['clientSecret', 'always'], ['scope', 'always'], ['clientAuthentication', 'always']],
  }),
  password_credentials: ObjectFreeze({
    grantType: 'password',
    keys: [['tokenUrl', 'always'], ['clientId', 'always'], ['clientSecret', 'nonEmpty'], ['username', 'always'], ['password', 'always'],
      ['scope', 'always'], ['clientAuthentication', 'always']],
  }),
  implicit: ObjectFreeze({
    grantType: 'implicit',
    keys: [['authUrl', 'always'], ['callbackUrl', 'always'], ['clientId', 'always'], ['scope', 'always'], ['state', 'nonEmpty'], ['mode', 'always']],
  }),
});

// The configuration of a grant from the values the script form gives.
function grantConfig(mapping, values) {
  const config = { grantType: mapping.grantType };
  const keys = mapping.keys;
  for (let i = 0; i < keys.length; i++) {
    const value = values[keys[i][0]]();
    if (keys[i][1] === 'always' || value !== '') defineData(config, keys[i][0], value);
  }
  return config;
}

function fromOAuth2(read) {
  const authUrl = read.text('authUrl');
  const tokenUrl = read.text('accessTokenUrl') || read.text('tokenUrl');
  const clientId = read.text('clientId');
  const clientSecret = read.text('clientSecret');
  const scope = read.text('scope');
  const state = read.text('state');
  const clientAuthentication = read.text('client_authentication') === 'body' ? 'body' : 'header';
  const redirect = StringPrototypeTrim(read.text('redirect_uri')) || StringPrototypeTrim(read.text('callBackUrl'));
  const hosted = redirect === '' || read.boolean('useBrowser', false);
  const callbackUrl = hosted ? '' : redirect;
  const mode = hosted ? 'hosted' : 'embedded';
  // Read when a grant's keys come to them.
  const values = {
    __proto__: null,
    authUrl: () => authUrl,
    tokenUrl: () => tokenUrl,
    callbackUrl: () => callbackUrl,
    clientId: () => clientId,
    clientSecret: () => clientSecret,
    scope: () => scope,
    state: () => state,
    mode: () => mode,
    clientAuthentication: () => clientAuthentication,
    challengeMethod: () => (read.text('challengeAlgorithm') === 'plain' ? 'plain' : 'S256'),
    username: () => read.text('username'),
    password: () => read.text('password'),
  };

  let config;
  const grant = read.text('grant_type');
  const mapping = OAUTH2_APP_GRANTS[grant];
  if (mapping !== undefined) {
    config = grantConfig(mapping, values);
  } else if (authUrl !== '' || tokenUrl !== '') {
    config = grantConfig(OAUTH2_APP_GRANTS.authorization_code, values);
  } else if (read.text('accessToken') !== '') {
    config = { grantType: 'manual', token: read.text('accessToken') };
  } else {
    return {
      auth: INHERIT(),
      warning: {
        kind: 'advanced_auth',
        message: 'OAuth 2.0 manual block could not be mapped to a grant type. Falling back to inherit. '
          + 'Re-configure in the auth tab after import.',
        cause: 'oauth2_unmappable_grant',
      },
    };
  }
  const auth = { type: AuthType.oauth2, config };
  const prefix = StringPrototypeTrim(read.text('headerPrefix'));
  if (prefix !== '') defineData(auth, 'headerPrefix', prefix);
  const rawPrefix = read.raw('headerPrefix');
  if (read.text('addTokenTo') === 'queryParams') {
    return { auth, warning: { kind: 'rezired_oauth2_query_token_dropped', message: QUERY_TOKEN_MESSAGE } };
  }
  // eslint-disable-next-line zv/captured-builtins -- the options reader's own has
  if (read.has('headerPrefix') && typeof rawPrefix === 'string' && StringPrototypeTrim(rawPrefix) === '') {
    return { auth, warning: { kind: 'rezired_oauth2_empty_header_prefix_dropped', message: EMPTY_PREFIX_MESSAGE } };
  }
  return { auth };
}

/**
 * The app-form configuration of a script-form auth: {auth, warning?}; `auth`
 * is undefined for "noauth".
 */
export function fromReziredAuth(scriptAuth) {
  const type = field(scriptAuth, 'type');
  if (scriptAuth === undefined || scriptAuth === null || type === undefined) return { auth: INHERIT() };
  const read = entryReader(typeof type === 'string' ? field(scriptAuth, type) : undefined);
  switch (type) {
    case 'bearer':
      return { auth: { type: AuthType.bearerToken, token: read.textOnly('token') } };
    case 'basic':
      return { auth: { type: AuthType.basicAuth, username: read.textOnly('username'), password: read.textOnly('password') } };
    case 'apikey':
      return {
        auth: {
          type: AuthType.apiKey,
          key: read.textOnly('key'),
          value: read.textOnly('value'),
          placement: read.textOnly('in') === 'query' ? ApiKeyPlacement.queryParam : ApiKeyPlacement.header,
        },
      };
    case 'noauth':
      return { auth: undefined };
    case 'digest':
      return {
        auth: {
          type: AuthType.digestAuth,
          username: read.text('username'),
          password: read.text('password'),
          algorithm: matchIgnoringCase(DIGEST_ALGORITHMS, read.text('algorithm'), 'MD5'),
          qop: matchIgnoringCase(DIGEST_QOPS, read.text('qop'), 'auth'),
          realm: '',
          nonce: '',
          nonceCount: '',
          clientNonce: '',
          opaque: '',
          disableRetry: false,
        },
      };
    case 'ntlm':
      return {
        auth: {
          type: AuthType.ntlm,
          username: read.text('username'),
          password: read.text('password'),
          domain: read.text('domain'),
          workstation: read.text('workstation'),
        },
      };
    case 'hawk':
      return {
        auth: {
          type: AuthType.hawk,
          authId: read.text('authId'),
          authKey: read.text('authKey'),
          algorithm: matchIgnoringCase(HAWK_ALGORITHMS, read.text('algorithm'), 'sha256'),
          user: read.text('user'),
          nonce: read.text('nonce'),
          timestamp: read.text('timestamp'),
          ext: read.text('extraData'),
          app: read.text('app'),
          dlg: read.text('dlg'),
          includePayloadHash: read.boolean('includePayloadHash', false),
        },
      };
    case 'awsv4': {
      const auth = {
        type: AuthType.awsSigV4,
        signatureVersion: 'v4',
        accessKeyId: read.text('accessKey'),
        secretAccessKey: read.text('secretKey'),
        sessionToken: read.text('sessionToken'),
        region: read.text('region'),
        service: read.text('service'),
        profileName: '',
      };
      if (read.boolean('addAuthDataToQuery', false)) {
        defineData(auth, 'attachment', 'presigned_url');
        defineData(auth, 'expirySeconds', 3600);
      } else {
        defineData(auth, 'attachment', 'live_request');
      }
      return { auth };
    }
    case 'jwt': {
      const addTokenTo = read.text('addTokenTo');
      const attachment = addTokenTo === 'queryParam' || addTokenTo === 'query'
        ? { placement: 'queryParam', paramName: read.text('queryParamKey') || 'access_token' }
        : { placement: 'header', headerName: 'Authorization', prefix: read.text('headerPrefix') || 'Bearer' };
      return {
        auth: {
          type: AuthType.jwtBearer,
          algorithm: read.text('algorithm'),
          signingKey: read.text('secret'),
          secretBase64Encoded: read.boolean('isSecretBase64Encoded', false),
          payload: read.text('payload') || '{}',
          jwtHeader: read.text('header') || '{}',
          attachment,
        },
      };
    }
    case 'oauth1':
      return fromOAuth1(read);
    case 'oauth2':
      return fromOAuth2(read);
    default:
      return { auth: INHERIT() };
  }
}
