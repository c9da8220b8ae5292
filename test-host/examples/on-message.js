// run: scripts/run.sh test-host/examples/on-message.js --phase on-message --message '{"event":"created","id":7}' --message '{"event":"deleted","id":7}'
// An on-message script: runs once for each message of the batch, with the
// message in zv.message.
const event = JSON.parse(zv.message.data);
console.log(`message ${zv.message.index}: ${event.event}`);

zv.test(`message ${zv.message.index} names an event and an id`, () => {
  zv.expect(event).to.include.keys('event', 'id');
});

if (event.event === 'deleted') zv.environment.unset('lastUser');
