// The app-form auth configuration: one zod schema per auth type, told apart by
// `type`. A safe parse gives a normalised copy (unlisted members dropped,
// defaults filled in) or a failure; it never throws.

import { z } from 'zod';
import { AuthType, ApiKeyPlacement } from '../../base/contracts.js';
import { schemaChecker } from './schema-check.js';
import { parseWebUrl } from '#primordials';

// zod keeps its configuration and registry on the global object; scripts share
// the realm, so take them out of their reach (the library holds its own
// references).
delete globalThis.__zod_globalConfig;
delete globalThis.__zod_globalRegistry;

const secret = (schema) => schema.meta({ secret: true });
const text = () => z.string();
const textOr = (fallback) => z.string().default(fallback);

function isValidUrl(value) {
  try {
    parseWebUrl(value);
    return true;
  } catch {
    return false;
  }
}

const inherit = z.object({ type: z.literal(AuthType.inherit) });

const basic = z.object({
  type: z.literal(AuthType.basicAuth),
  username: text(),
  password: secret(text()),
});

const bearer = z.object({
  type: z.literal(AuthType.bearerToken),
  token: secret(text()),
  headerPrefix: z.string().nullable().optional(),
});

const apiKey = z.object({
  type: z.literal(AuthType.apiKey),
  key: text(),
  value: secret(text()),
  placement: z.enum([ApiKeyPlacement.header, ApiKeyPlacement.queryParam]),
});

const digest = z.object({
  type: z.literal(AuthType.digestAuth),
  username: text(),
  password: secret(text()),
  algorithm: z.enum(['MD5', 'MD5-sess', 'SHA-256', 'SHA-256-sess', 'SHA-512-256', 'SHA-512-256-sess']).default('MD5'),
  qop: z.enum(['auth', 'auth-int']).default('auth'),
  realm: textOr(''),
  nonce: textOr(''),
  nonceCount: textOr(''),
  clientNonce: textOr(''),
  opaque: textOr(''),
  disableRetry: z.boolean().default(false),
});

const ntlm = z.object({
  type: z.literal(AuthType.ntlm),
  username: text(),
  password: secret(text()),
  domain: textOr(''),
  workstation: textOr(''),
});

const hawk = z.object({
  type: z.literal(AuthType.hawk),
  authId: text(),
  authKey: secret(text()),
  algorithm: z.enum(['sha256', 'sha1']).default('sha256'),
  user: textOr(''),
  nonce: textOr(''),
  timestamp: textOr(''),
  ext: textOr(''),
  app: textOr(''),
  dlg: textOr(''),
  includePayloadHash: z.boolean().default(false),
});

const jwtAttachment = z.discriminatedUnion('placement', [
  z.object({ placement: z.literal('header'), headerName: textOr('Authorization'), prefix: textOr('Bearer') }),
  z.object({ placement: z.literal('queryParam'), paramName: text() }),
]);

const jwt = z.object({
  type: z.literal(AuthType.jwtBearer),
  algorithm: text(),
  signingKey: secret(text()),
  secretBase64Encoded: z.boolean().default(false),
  payload: textOr('{}'),
  jwtHeader: textOr('{}'),
  attachment: jwtAttachment,
});

const awsCommon = {
  type: z.literal(AuthType.awsSigV4),
  signatureVersion: z.literal('v4'),
  accessKeyId: secret(textOr('')),
  secretAccessKey: secret(textOr('')),
  sessionToken: secret(textOr('')),
  region: textOr('us-east-1'),
  service: textOr(''),
  profileName: textOr(''),
  ssoSession: z.object({
    region: text(),
    startUrl: z.string().refine(isValidUrl, { message: 'Invalid URL' }),
    accountId: text(),
    roleName: text(),
  }).optional(),
};

const aws = z.discriminatedUnion('attachment', [
  z.object({ ...awsCommon, attachment: z.literal('live_request') }),
  z.object({
    ...awsCommon,
    attachment: z.literal('presigned_url'),
    expirySeconds: z.number().int().min(1).max(604800).default(3600),
  }),
]);

const clientAuthentication = z.enum(['header', 'body']).default('body');
const callbackMode = z.enum(['hosted', 'embedded']).default('hosted');
const customParams = z.array(z.object({ key: text(), value: text(), isEnabled: z.boolean() })).optional();

const oauth2Config = z.discriminatedUnion('grantType', [
  z.object({
    grantType: z.literal('authorization_code'),
    authUrl: text(),
    tokenUrl: text(),
    callbackUrl: text(),
    clientId: text(),
    clientSecret: secret(text()),
    scope: text(),
    state: text().optional(),
    clientAuthentication,
    mode: callbackMode,
  }),
  z.object({
    grantType: z.literal('authorization_code_pkce'),
    authUrl: text(),
    tokenUrl: text(),
    callbackUrl: text(),
    clientId: text(),
    clientSecret: secret(text().optional()),
    challengeMethod: z.enum(['S256', 'plain']),
    scope: text(),
    state: text().optional(),
    clientAuthentication,
    mode: callbackMode,
  }),
  z.object({
    grantType: z.literal('client_credentials'),
    tokenUrl: text(),
    clientId: text(),
    clientSecret: secret(text()),
    scope: text(),
    clientAuthentication,
  }),
  z.object({
    grantType: z.literal('implicit'),
    authUrl: text(),
    callbackUrl: text(),
    clientId: text(),
    scope: text(),
    state: text().optional(),
    mode: callbackMode,
  }),
  z.object({
    grantType: z.literal('password'),
    tokenUrl: text(),
    clientId: text(),
    clientSecret: secret(text().optional()),
    username: text(),
    password: secret(text()),
    scope: text(),
    clientAuthentication,
  }),
  z.object({
    grantType: z.literal('manual'),
    token: secret(text()),
  }),
]);

const oauth2 = z.object({
  type: z.literal(AuthType.oauth2),
  config: oauth2Config,
  headerPrefix: text().optional(),
  tokenSelection: z.enum(['access', 'id']).optional(),
  customAuthParams: customParams,
  customTokenParams: customParams,
  customRefreshParams: customParams,
});

const oauth1Signing = z.discriminatedUnion('signatureMethod', [
  z.object({ signatureMethod: z.enum(['HMAC-SHA1', 'HMAC-SHA256', 'HMAC-SHA512', 'PLAINTEXT']) }),
  z.object({ signatureMethod: z.enum(['RSA-SHA1', 'RSA-SHA256', 'RSA-SHA512']), privateKey: secret(text()) }),
]);

const oauth1 = z.object({
  type: z.literal(AuthType.oauth1),
  consumerKey: text(),
  consumerSecret: secret(text()),
  accessToken: secret(text()),
  tokenSecret: secret(text()),
  signing: oauth1Signing,
  realm: text().optional(),
  parameterTransmission: z.enum(['header', 'body']),
  includeBodyHash: z.boolean(),
  addEmptyParametersToSignature: z.boolean(),
  encodeOAuthParametersInHeader: z.boolean(),
});

export const authConfigSchema = z.discriminatedUnion('type', [
  inherit, basic, bearer, apiKey, oauth2, oauth1, digest, ntlm, hawk, jwt, aws,
]);

/** The safe parse that runs on script and host values: `{ success, data }`. */
export const parseAuthConfig = schemaChecker(authConfigSchema);
