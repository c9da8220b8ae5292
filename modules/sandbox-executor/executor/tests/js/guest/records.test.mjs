import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAX_LOGS_PER_SCRIPT, RECORD_PART_UNITS, createEventEmitter, createRecordWriter, deprecationEvent, eventText,
  logEvent, recordParts, resultEvent, yieldEvent,
} from '../../../js/guest/records.js';

const L = RECORD_PART_UNITS;
const encoder = new TextEncoder();

// A ring as the transport's emit sees it: a record whose UTF-8 payload and
// length prefix exceed the ring's data bytes is refused, nothing is written.
function fakeRing(ringBytes, { failOnCall } = {}) {
  const records = [];
  let calls = 0;
  return {
    records,
    emit(ring, text) {
      calls += 1;
      if (calls === failOnCall) throw new Error('stopped');
      if (encoder.encode(text).length + 4 > ringBytes) throw new Error('record larger than the ring');
      // Defined, not pushed: a test may plant a setter at index 0 of Array.prototype.
      Object.defineProperty(records, records.length, { value: text, enumerable: true, configurable: true, writable: true });
    },
  };
}

// The host's reader: records that begin with "+" are joined, without their
// mark, onto the first record after them that does not.
function readEvents(records) {
  const events = [];
  let pending = '';
  for (const record of records) {
    if (record.startsWith('+')) pending += record.slice(1);
    else {
      events.push(pending + record);
      pending = '';
    }
  }
  return { events, orphan: pending };
}

const BIG_RING = 8 << 20;
const event = (body) => `{"t":"${body}"}`;

test('texts are cut into parts of at most 131,072 units, never inside a surrogate pair', () => {
  const cases = [
    ['a text of exactly 131,072 units', event('a'.repeat(L - 8)), [L]],
    ['a text of 131,073 units', event('a'.repeat(L - 7)), [L + 1, 1]],
    ['three full parts and a rest', event('a'.repeat(3 * L - 3)), [L + 1, L + 1, L + 1, 5]],
    // Its high half is unit 131,072: the first part carries 131,071 units and the pair begins the next.
    ['a pair across the cut', event('a'.repeat(L - 7) + '\u{1F600}' + 'b'), [L, 5]],
  ];
  for (const [name, text, lengths] of cases) {
    const parts = recordParts(text, BIG_RING);
    assert.deepEqual(parts.map((p) => p.length), lengths, name);
    assert.equal(readEvents(parts).events[0], text, name);
    for (const p of parts.slice(0, -1)) assert.ok(p.startsWith('+'), name);
  }
  assert.ok(recordParts(event('a'.repeat(L - 7) + '\u{1F600}' + 'b'), BIG_RING)[1].startsWith('\u{1F600}'));
});

test('no final part begins with "+", so the reader never joins an event onto the next', () => {
  const prefix = eventText(logEvent('log', [''], 0)).indexOf('""') + 1;
  // The unit at 131,072 of the event text, where the plain cut falls, is "+".
  const atCut = 'a'.repeat(L - prefix) + '+'.repeat(10) + 'tail';
  const longRun = 'a' + '+'.repeat(L + 20) + 'tail';
  const cases = [
    ['a final part that would begin with "+"', atCut],
    ['a run of "+" longer than a part across the cut', longRun],
    ['an event that ends in "+" right before its closing units', 'b'.repeat(L - prefix) + '+'],
  ];
  for (const [name, line] of cases) {
    const ring = fakeRing(BIG_RING);
    const emitRecord = createRecordWriter(ring.emit, BIG_RING);
    const log = eventText(logEvent('log', [line], 1));
    emitRecord(0, log);
    emitRecord(0, eventText(resultEvent({ __proto__: null, ok: 1 })));
    const last = ring.records.findLastIndex((r) => !r.startsWith('+'));
    assert.ok(ring.records.slice(0, -1).every((r) => r.length <= L + 1), name);
    assert.equal(ring.records.filter((r) => !r.startsWith('+')).length, 2, name);
    assert.equal(last, ring.records.length - 1, name);
    const { events, orphan } = readEvents(ring.records);
    assert.deepEqual(events.map((t) => JSON.parse(t)), [
      { type: 'log', log: { level: 'log', args: [line], timestamp: 1 } },
      { type: 'result', result: { ok: 1 } },
    ], name);
    assert.equal(orphan, '', name);
  }
  // Any text, not only an event, keeps its first "+" out of the final part.
  assert.deepEqual(readEvents(recordParts('++x}', BIG_RING)).events, ['++x}']);
  assert.deepEqual(recordParts('++x}', BIG_RING), ['+++', 'x}']);
  assert.throws(() => recordParts('+++', BIG_RING), /ends in part marks/);
});

test('parts are cut to what a ring of any size holds, in bytes, with the mark and the length prefix', () => {
  const texts = [
    ['ASCII', event('a'.repeat(3 * L))],
    ['two-byte characters', event('\u00e9'.repeat(L + 9))],
    ['three-byte characters', event('a'.repeat(131000) + '\u20ac'.repeat(L))],
    ['surrogate pairs', event('\u{1F600}'.repeat(L))],
    ['lone surrogates, sent as three bytes each', event('\ud800'.repeat(300) + 'x' + '\udc00'.repeat(300))],
    ['runs of the mark', event('+'.repeat(5000) + 'a' + '+'.repeat(70000))],
    ['a short text', event('ok')],
  ];
  for (const ringBytes of [64, 65, 67, 100, 4096, 64 * 1024, 256 * 1024, 393217 + 4]) {
    for (const [name, text] of texts) {
      const label = `${name} through ${ringBytes} bytes`;
      const parts = recordParts(text, ringBytes);
      for (const part of parts) assert.ok(encoder.encode(part).length + 4 <= ringBytes, label);
      for (let i = 0; i < parts.length - 1; i++) {
        assert.ok(parts[i].startsWith('+') && parts[i].length <= L + 1, label);
        // A part never ends between the halves of a pair.
        const [last, next] = [parts[i].charCodeAt(parts[i].length - 1), parts[i + 1].charCodeAt(parts[i + 1].startsWith('+') ? 1 : 0)];
        assert.ok(!(last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff), label);
      }
      assert.ok(!parts.at(-1).startsWith('+'), label);
      assert.deepEqual(readEvents(parts), { events: [text], orphan: '' }, label);
    }
  }
  // A ring that holds a whole part cuts as the unit rule alone does.
  assert.deepEqual(recordParts(event('a'.repeat(2 * L)), 393217 + 4).map((p) => p.length), [L + 1, L + 1, 8]);
  // Through the writer: the event and the next one both arrive whole.
  const ring = fakeRing(256 * 1024);
  const emitRecord = createRecordWriter(ring.emit, 256 * 1024);
  const line = 'a'.repeat(131000) + '\u20ac'.repeat(131072);
  emitRecord(0, eventText(logEvent('log', [line], 1)));
  emitRecord(0, eventText(resultEvent({ __proto__: null, done: true })));
  const { events, orphan } = readEvents(ring.records);
  assert.equal(JSON.parse(events[0]).log.args[0], line);
  assert.deepEqual([events[1], orphan], ['{"type":"result","result":{"done":true}}', '']);
});

test('an error of emit reaches the caller; parts written before it stay', () => {
  const ring = fakeRing(BIG_RING, { failOnCall: 2 });
  const emitRecord = createRecordWriter(ring.emit, BIG_RING);
  assert.throws(() => emitRecord(3, event('a'.repeat(L))), { message: 'stopped' });
  assert.equal(ring.records.length, 1);
  assert.ok(ring.records[0].startsWith('+'));
  // A writer that does not know its ring's size could not check a part before writing it.
  for (const size of [undefined, 0, '1024', NaN]) assert.throws(() => createRecordWriter(ring.emit, size), TypeError);
});

test('event records carry their keys in wire order', () => {
  const call = { __proto__: null, requestId: 'r1' };
  const cases = [
    [logEvent('warn', ['x', 1], 5), '{"type":"log","log":{"level":"warn","args":["x",1],"timestamp":5}}'],
    [logEvent('error', ['boom'], 6, 'runtime'), '{"type":"log","log":{"level":"error","args":["boom"],"timestamp":6,"source":"runtime"}}'],
    [deprecationEvent('pm', true), '{"type":"deprecation","signal":{"identifier":"pm","shimmed":true}}'],
    [yieldEvent(7, 'runRequest', call), '{"type":"yield","yield":{"id":7,"kind":"runRequest","call":{"requestId":"r1"}}}'],
    [resultEvent({ __proto__: null, logs: [], error: 'e' }), '{"type":"result","result":{"logs":[],"error":"e"}}'],
  ];
  for (const [record, text] of cases) {
    assert.equal(Object.getPrototypeOf(record), null);
    assert.equal(eventText(record), text);
  }
});

test('the log cap: 1000 log events per execute, then the dropped-lines warning right before the result', () => {
  const ring = fakeRing(BIG_RING);
  const emitter = createEventEmitter(createRecordWriter(ring.emit, BIG_RING), 2, () => 42);
  for (let i = 0; i < 999; i++) emitter.emit(logEvent('log', [i], 1));
  emitter.emit(deprecationEvent('tests', true));
  emitter.runtimeError('Uncaught error: late');
  emitter.emit(logEvent('log', ['dropped'], 1));
  emitter.emit(deprecationEvent('globals', true));
  for (let i = 0; i < 3; i++) emitter.runtimeError('dropped too');
  emitter.emit(yieldEvent(1, 'vaultWrite', null));
  assert.equal(emitter.dropped(), 4);
  emitter.finish({ __proto__: null, ok: true });

  const events = readEvents(ring.records).events.map((t) => JSON.parse(t));
  const logs = events.filter((e) => e.type === 'log');
  assert.equal(logs.length, MAX_LOGS_PER_SCRIPT + 1);
  assert.deepEqual(logs[MAX_LOGS_PER_SCRIPT - 1].log, { level: 'error', args: ['Uncaught error: late'], timestamp: 42, source: 'runtime' });
  assert.deepEqual(events.slice(-2), [
    { type: 'log', log: { level: 'warn', args: ['4 more log lines were dropped: a script shows at most 1000.'], timestamp: 42 } },
    { type: 'result', result: { ok: true } },
  ]);
  assert.deepEqual(events.filter((e) => e.type !== 'log').map((e) => e.type), ['deprecation', 'deprecation', 'yield', 'result']);

  const quiet = fakeRing(BIG_RING);
  const calm = createEventEmitter(createRecordWriter(quiet.emit, BIG_RING), 0);
  calm.emit(logEvent('log', ['one'], 1));
  calm.finish({ __proto__: null });
  assert.deepEqual(readEvents(quiet.records).events.map((t) => JSON.parse(t).type), ['log', 'result']);
});

test('records are written without running what a script planted on the prototypes', () => {
  const names = ['toJSON', 'then', 'source', 'type', 'args', 'timestamp'];
  const saved = names.map((n) => Object.getOwnPropertyDescriptor(Object.prototype, n));
  const savedIndex = Object.getOwnPropertyDescriptor(Array.prototype, '0');
  const savedStringify = JSON.stringify;
  let touched = 0;
  const planted = { get() { touched += 1; return () => 'planted'; }, set() { touched += 1; }, configurable: true };
  const ring = fakeRing(BIG_RING);
  try {
    for (const n of names) Object.defineProperty(Object.prototype, n, planted);
    Object.defineProperty(Array.prototype, '0', planted);
    JSON.stringify = () => 'planted';
    const emitter = createEventEmitter(createRecordWriter(ring.emit, BIG_RING), 0, () => 9);
    emitter.emit(logEvent('info', [{ $zv: 'undefined' }], 9));
    emitter.runtimeError('r');
    emitter.finish({ __proto__: null, testResults: [] });
  } finally {
    JSON.stringify = savedStringify;
    names.forEach((n, i) => (saved[i] ? Object.defineProperty(Object.prototype, n, saved[i]) : delete Object.prototype[n]));
    if (savedIndex) Object.defineProperty(Array.prototype, '0', savedIndex);
    else delete Array.prototype[0];
  }
  assert.equal(touched, 0);
  assert.deepEqual(ring.records, [
    '{"type":"log","log":{"level":"info","args":[{"$zv":"undefined"}],"timestamp":9}}',
    '{"type":"log","log":{"level":"error","args":["r"],"timestamp":9,"source":"runtime"}}',
    '{"type":"result","result":{"testResults":[]}}',
  ]);
});
