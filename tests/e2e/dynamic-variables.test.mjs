// Dynamic variables end to end: template tokens and the zv functions in a
// session booted from the startup snapshot, and sessions that draw their own
// values.
import test from 'node:test';
import assert from 'node:assert/strict';

import { openSession, variable } from './script-session.mjs';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The JSON the script reported as the name of its one test.
async function reported(session, script, context) {
  const { result } = await session.run({ script: `zv.test(JSON.stringify((() => { ${script} })()), () => {});`, context });
  assert.equal(result.error, undefined, result.error);
  return JSON.parse(result.testResults[0].name);
}

test('templates resolve dynamic variables; the zv object has one function per variable', async (t) => {
  const session = await openSession(t);
  const values = await reported(session, `
    const ints = [];
    for (let i = 0; i < 50; i++) ints.push(zv.variables.replaceIn('{{$randomInt}}'));
    const names = Object.keys(zv).filter((key) => key.startsWith('$'));
    let failure;
    try { zv.$randomFileExt('no/such-type'); } catch (error) { failure = [error.constructor === Error, error.message]; }
    return {
      ints,
      text: zv.variables.replaceIn('at {{$timestamp}} as {{$isoTimestamp}}: {{$nope}} {{ $guid }}'),
      mine: zv.variables.replaceIn('{{$guid}}'),
      calls: [zv.$randomInt(5, 10), zv.$randomInt('x', 'y'), zv.$randomBoolean('x'), zv.$randomWords(4).split(' ').length,
        zv.$randomCountryCode('alpha-3').length, typeof zv.$timestamp(), zv.$guid()],
      names: [names.length, names[0], names[names.length - 1]],
      failure,
    };`, { variables: { $guid: variable('mine') } });
  for (const text of values.ints) {
    assert.match(text, /^\d+$/);
    assert.ok(Number(text) <= 1000, text);
  }
  assert.ok(new Set(values.ints).size > 1, 'fresh values for each token');
  assert.match(values.text, /^at \d{10} as \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z: \{\{\$nope\}\} mine$/);
  assert.equal(values.mine, 'mine', 'a variable named like a dynamic variable wins');
  const [ranged, coerced, never, words, alpha3, kind, guid] = values.calls;
  assert.ok(ranged >= 5 && ranged <= 10);
  assert.deepEqual([coerced, never, words, alpha3, kind], [0, false, 4, 3, 'number']);
  assert.match(guid, UUID_V4);
  assert.deepEqual(values.names, [123, '$guid', '$randomLoremLines']);
  assert.deepEqual(values.failure, [true, 'zv.$randomFileExt: no file extension is known for the MIME type "no/such-type"']);
});

test('a script that replaces a zv function changes its own run only', async (t) => {
  const session = await openSession(t);
  const first = await reported(session, `
    zv.$guid = () => 'planted';
    return [zv.$guid(), zv.variables.replaceIn('{{$guid}}') !== 'planted'];`);
  assert.deepEqual(first, ['planted', true]);
  const second = await reported(session, 'return zv.$guid();');
  assert.match(second, UUID_V4);
});

test('sessions booted from the same snapshot draw different values', async (t) => {
  const script = 'return [zv.$guid(), zv.variables.replaceIn("{{$randomInt}}-{{$randomWord}}-{{$randomInt}}")];';
  const [a, b] = await Promise.all([openSession(t), openSession(t)]);
  const [first, second] = await Promise.all([reported(a, script), reported(b, script)]);
  assert.match(first[0], UUID_V4);
  assert.match(second[0], UUID_V4);
  assert.notEqual(first[0], second[0]);
  assert.notEqual(first[1], second[1]);
});
