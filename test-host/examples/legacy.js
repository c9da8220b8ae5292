// run: scripts/run.sh test-host/examples/legacy.js --phase post-response
// A script written for older script engines: pm, the legacy globals and the
// legacy object still work, and each first use is reported as deprecated
// with what to use instead.
pm.test('pm is zv', () => {
  pm.expect(pm.response.code).to.equal(201);
});

tests['the body is JSON'] = responseBody.startsWith('{');
velkin.setEnvironmentVariable('legacyStatus', String(responseCode.code));
