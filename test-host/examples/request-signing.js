// run: scripts/run.sh test-host/examples/request-signing.js
// A pre-request script: signs the body with a secret and changes the request
// before it is sent. The report lists the changes under "request changes".
const CryptoJS = require('crypto-js');

const secret = zv.vault.get('signingKey') ?? 'development-key';
const body = zv.request.body.raw;
const signature = CryptoJS.HmacSHA256(body, secret).toString(CryptoJS.enc.Hex);

zv.request.headers.upsert({ key: 'X-Signature', value: signature });
zv.request.url.query.upsert({ key: 'version', value: zv.collectionVariables.get('apiVersion') });
zv.variables.set('requestId', zv.$guid());

zv.test('the signature is a SHA-256 hex digest', () => {
  zv.expect(signature).to.match(/^[0-9a-f]{64}$/);
});
