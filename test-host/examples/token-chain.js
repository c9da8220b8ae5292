// run: scripts/run.sh test-host/examples/token-chain.js
// A pre-request script that asks the host for a token first: zv.sendRequest
// goes to the host (the run command's fake host answers every request with
// 200 {"fake":true}), the token goes to the vault, and the run names the
// request to run next.
const reply = await zv.sendRequest({
  url: 'https://api.example.com/token',
  method: 'POST',
  header: { 'Content-Type': 'application/json' },
  body: { mode: 'raw', raw: JSON.stringify({ client: 'example' }) },
});

zv.test('the token request went through', () => {
  zv.expect(reply.code).to.equal(200);
});

// The vault keeps the token out of the run's report and out of variables.
await zv.vault.set('token', JSON.stringify(reply.json()));
zv.test('the vault answers the token that was just set', () => {
  zv.expect(zv.vault.has('token')).to.be.true;
});
zv.request.headers.upsert({ key: 'X-Token-Source', value: 'vault' });
zv.collectionVariables.set('lastTokenAt', new Date(0).toISOString());
zv.execution.setNextRequest('List users');
