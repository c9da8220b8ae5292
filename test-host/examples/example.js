// run: scripts/run.sh test-host/examples/example.js
// A pre-request script: checks where it runs and keeps a value for the
// requests that follow.
console.log('before', zv.info.requestName, { iteration: zv.info.iteration });

zv.test('it runs before the request', () => {
  zv.expect(zv.info.eventName).to.equal('prerequest');
});

zv.test('the environment starts without a user', () => {
  zv.expect(zv.environment.has('lastUser')).to.be.false;
});

zv.environment.set('lastUser', 'Ada');
console.info('lastUser is now', zv.environment.get('lastUser'));
