// run: scripts/run.sh test-host/examples/response-checks.js --phase post-response
// A post-response script: checks the response and keeps its id for the next
// request. Give a response of your own with --response FILE.
const Ajv = require('ajv');

zv.test('the user was created', () => {
  zv.expect(zv.response.code).to.equal(201);
  zv.expect(zv.response.headers.get('Content-Type')).to.include('application/json');
});

const user = zv.response.json();
const validate = new Ajv().compile({
  type: 'object',
  required: ['id', 'name'],
  properties: { id: { type: 'integer' }, name: { type: 'string' } },
});
zv.test('the body has the user\'s shape', () => {
  zv.expect(validate(user), JSON.stringify(validate.errors)).to.be.true;
});

zv.environment.set('userId', String(user.id));
console.log('kept userId', user.id, 'in', zv.response.responseTime, 'ms');
