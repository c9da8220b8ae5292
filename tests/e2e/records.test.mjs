// Event records on the ring end to end: the log cap of an execute with its
// dropped-lines warning, and long records cut into parts that a reader joins.
import test from 'node:test';
import assert from 'node:assert/strict';

import { openSession } from './script-session.mjs';

const PART_UNITS = 131072;
const dropped = (n) => `${n} more log lines were dropped: a script shows at most 1000.`;

test('an execute shows at most 1000 log lines, then says how many it dropped', async (t) => {
  const session = await openSession(t);
  const cases = [
    { name: '1005 lines', script: 'for (let i = 0; i < 1005; i++) console.log("line " + i);', warning: dropped(5) },
    { name: 'exactly 1000 lines', script: 'for (let i = 0; i < 1000; i++) console.log("line " + i);', warning: null },
    {
      // A runtime report counts like any other log line.
      name: 'a runtime report after the 1000th line',
      script: 'for (let i = 0; i < 1000; i++) console.info("line " + i);\nsetTimeout(() => { throw new Error("late"); }, 0);',
      warning: dropped(1),
    },
  ];
  for (const { name, script, warning } of cases) {
    const { events, result } = await session.run({ script });
    const lines = events.slice(0, 1000);
    assert.deepEqual(lines.map((e) => [e.type, e.log.args[0]]), lines.map((_, i) => ['log', `line ${i}`]), name);
    const rest = events.slice(1000);
    const expected = warning === null ? ['result'] : ['warn', 'result'];
    assert.deepEqual(rest.map((e) => e.log?.level ?? e.type), expected, name);
    if (warning !== null) {
      assert.deepEqual(rest[0].log.args, [warning], name);
      assert.equal(rest[0].log.source, undefined, name);
    }
    assert.equal(result.error, undefined, name);
  }
});

// Every ring record up to the result record, as written (parts not joined).
async function rawRecords(host, ring) {
  const texts = [];
  const deadline = Date.now() + 20000;
  // The result may come in parts too: the events are joined to find it.
  const resultCame = () => texts.length > 0 && !texts.at(-1).startsWith('+') && joinParts(texts).at(-1).text.startsWith('{"type":"result"');
  while (!resultCame()) {
    if (Date.now() > deadline) throw new Error(`no result record after ${texts.length} records`);
    if (!host.reader.arm(ring)) await host.waitBell(1000);
    texts.push(...host.reader.take(ring, -1));
    host.wakeWriter(ring);
  }
  return texts;
}

// The reader's rule: marked records and the next unmarked one make one event.
function joinParts(texts) {
  const events = [];
  let parts = [];
  for (const text of texts) {
    parts.push(text);
    if (text.startsWith('+')) continue;
    events.push({ parts, text: parts.map((p, i) => (i < parts.length - 1 ? p.slice(1) : p)).join('') });
    parts = [];
  }
  return events;
}

test('a long log arrives in parts that join into the whole event', async (t) => {
  // A part of 131,072 units is larger than the default ring.
  const scriptSession = await openSession(t, { options: { '--ring-kib': '1024' } });
  const host = scriptSession.session;
  // The event text before the logged string (the timestamp has 13 digits).
  const head = '{"type":"log","log":{"level":"log","args":["'.length;
  const tail = '"],"timestamp":1234567890123}}'.length;
  const cases = [
    { name: 'one unit over three parts', text: `"x".repeat(${2 * PART_UNITS - head - tail + 1})`, firstParts: [PART_UNITS, PART_UNITS], lastLength: 1 },
    { name: 'exactly one part', text: `"y".repeat(${PART_UNITS - head - tail})`, firstParts: [], lastLength: PART_UNITS },
    {
      // A pair is never split: the first part ends before its high half.
      name: 'a surrogate pair across the cut',
      text: `"a".repeat(${PART_UNITS - 1 - head}) + "\\u{1F600}" + "b".repeat(10)`,
      firstParts: [PART_UNITS - 1],
    },
    {
      // The plain cut would leave "+" first in the last part.
      name: 'a last part that would begin with the mark',
      text: `"a".repeat(${PART_UNITS - head}) + "+++" + "b".repeat(10)`,
    },
  ];
  for (const { name, text, firstParts, lastLength } of cases) {
    const call = scriptSession.start({ script: `const s = ${text};\nconsole.log(s);\nzv.test(String(s.length), () => {});` });
    const texts = await rawRecords(host, call.ring);
    assert.equal((await host.answerTo(call.id)).ok, true, name);
    const events = joinParts(texts);
    assert.equal(events.length, 2, name);
    const [log, result] = events.map((e) => JSON.parse(e.text));
    const logged = log.log.args[0];
    assert.deepEqual(result.result.testResults, [{ name: String(logged.length), status: 'passed' }], name);
    assert.equal(logged, eval(text), name);
    const { parts } = events[0];
    for (const part of parts.slice(0, -1)) assert.ok(part.length <= PART_UNITS + 1, name);
    assert.ok(!parts.at(-1).startsWith('+'), `${name}: the last part is unmarked`);
    if (firstParts) assert.deepEqual(parts.slice(0, -1).map((p) => p.length - 1), firstParts, name);
    if (lastLength) assert.equal(parts.at(-1).length, lastLength, name);
    assert.equal(events[1].parts.length, 1, `${name}: the result is one record`);
    // The test host's reader joins them the same way.
    const joined = await scriptSession.run({ script: `console.log(${text});` });
    assert.deepEqual(joined.events.map((e) => e.type), ['log', 'result'], name);
    assert.equal(joined.logs[0].args[0], logged, name);
  }
});

test('a logged Error shows its name and message first, then its own keys, at any depth', async (t) => {
  const session = await openSession(t);
  const script = [
    'const e = new TypeError("bad");',
    'e.code = 7;',
    'console.log(e, { inner: [new Error("deep")] });',
    'try { null.x; } catch (error) { console.error(error); }',
    // A getter planted on the realm's prototype is not what an error shows.
    'Object.defineProperty(Error.prototype, "name", { get() { throw new Error("planted"); } });',
    'console.warn(new Error());',
  ].join('\n');
  const { logs, result } = await session.run({ script });
  assert.equal(result.error, undefined);
  assert.deepEqual(logs.map(({ level, args }) => [level, args]), [
    ['log', [{ name: 'TypeError', message: 'bad', code: 7 }, { inner: [{ name: 'Error', message: 'deep' }] }]],
    ['error', [{ name: 'TypeError', message: "Cannot read properties of null (reading 'x')" }]],
    ['warn', [{ name: 'Error', message: '' }]],
  ]);
});

test('a record larger than the ring streams through in parts the ring can hold', async (t) => {
  const scriptSession = await openSession(t, { options: { '--ring-kib': '64' } });
  const host = scriptSession.session;
  // 100 KB of ASCII, then characters of two, three and four UTF-8 bytes.
  const valueText = '"v".repeat(100 * 1024) + "\\u00e9".repeat(3000) + "\\u20ac".repeat(20000) + "\\u{1F600}".repeat(5000)';
  const value = eval(valueText);
  const script = `const big = ${valueText};\nzv.variables.set("big", big);\nconsole.log(big);`;
  const call = scriptSession.start({ script });
  const texts = await rawRecords(host, call.ring);
  assert.equal((await host.answerTo(call.id)).ok, true);
  for (const text of texts) assert.ok(Buffer.byteLength(text) + 4 <= 64 * 1024);
  const [log, result] = joinParts(texts).map((e) => JSON.parse(e.text));
  assert.equal(log.log.args[0], value);
  assert.equal(result.result.mutationDiff.runtime.big.localValue, value);
  assert.equal(result.result.error, undefined);
  // The test host's reader joins them the same way.
  const joined = await scriptSession.run({ script });
  assert.equal(joined.result.mutationDiff.runtime.big.localValue, value);
  assert.equal(joined.answer.ok, true);
});
