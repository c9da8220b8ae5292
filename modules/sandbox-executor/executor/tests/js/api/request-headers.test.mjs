import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RequestHeader, createScriptRequestHeaders, parseLines } from '../../../js/api/request/request-headers.js';

function facade(rows) {
  const ops = [];
  const { headers, list } = createScriptRequestHeaders(rows, (op) => ops.push(op));
  return { headers, list, ops };
}
const rows = (...pairs) => pairs.map(([key, value, disabled]) => ({ key, value, ...(disabled !== undefined && { disabled }) }));

test('RequestHeader definitions', () => {
  const cases = [
    [' X-A :  b : c ', { key: 'X-A', value: 'b : c' }],
    ['  NoColon  ', { key: 'NoColon', value: '' }],
    [{ key: null, value: 5, disabled: 0, system: true }, { key: '', value: '5', disabled: false, system: true }],
    [42, { key: '', value: '' }],
  ];
  for (const [init, want] of cases) assert.deepEqual(new RequestHeader(init).toJSON(), want, JSON.stringify(init));
  const h = new RequestHeader({ key: 'K', value: 'v' });
  assert.equal(String(h), 'K: v');
  assert.deepEqual(Object.keys(h), ['key', 'value']);
  h._assign({ key: 'L', value: 'w', disabled: true });
  assert.deepEqual(Object.keys(h), ['key', 'value', 'disabled']);
});

test('parseLines unfolds, splits and skips non-header lines', () => {
  assert.deepEqual(parseLines('A: 1\r\nB: first\r\n  second\nnot a header\r: bad\rC:x:y\n:authority: h\nD\t: no\nE:'), [
    { key: 'A', value: '1' }, { key: 'B', value: 'first  second' }, { key: 'C', value: 'x:y' },
    { key: ':authority', value: 'h' }, { key: 'E', value: '' },
  ]);
  const cases = [
    ['Host:a:b', { key: 'Host', value: 'a:b' }],
    ['Referer:http://example.com/a', { key: 'Referer', value: 'http://example.com/a' }],
    ['Host: example.com:8080', { key: 'Host', value: 'example.com:8080' }],
  ];
  for (const [line, want] of cases) assert.deepEqual(parseLines(line), [want], line);
});

test('upsert keeps the existing row name and reports the caller\'s name', () => {
  const cases = [
    ['existing row', rows(['Accept', 'a']), { key: 'accept', value: 'x' }, false,
      [{ key: 'Accept', value: 'x' }], [{ kind: 'upsert', name: 'accept', value: 'x' }]],
    ['new disabled', [], { key: 'N', value: '1', disabled: true }, true,
      [{ key: 'N', value: '1', disabled: true }], [{ kind: 'add', name: 'N', value: '1', disabled: true }]],
    ['new enabled text', [], 'N: 1', true, [{ key: 'N', value: '1' }], [{ kind: 'upsert', name: 'N', value: '1' }]],
    ['first of repeated, disabled kept', rows(['A', '1', true], ['a', '2']), { key: 'a', value: '3' }, false,
      [{ key: 'A', value: '3', disabled: true }, { key: 'a', value: '2' }], [{ kind: 'upsert', name: 'a', value: '3' }]],
    ['null', rows(['A', '1']), null, null, [{ key: 'A', value: '1' }], []],
  ];
  for (const [name, seed, arg, result, json, ops] of cases) {
    const f = facade(seed);
    assert.equal(f.headers.upsert(arg), result, name);
    assert.deepEqual(f.list.toJSON(), json, name);
    assert.deepEqual(f.ops, ops, name);
  }
});

test('remove, clear and edits record header operations', () => {
  const cases = [
    ['remove by name removes every case', rows(['Accept', 'a'], ['accept', 'b'], ['X', '1']),
      (h) => h.remove('ACCEPT'), [{ kind: 'remove', name: 'ACCEPT' }], 1],
    ['remove of a missing name still records', rows(['X', '1']), (h) => h.remove('nope'), [{ kind: 'remove', name: 'nope' }], 1],
    ['remove by predicate rewrites', rows(['A', '1'], ['a', '2']), (h) => h.remove((r) => r.value === '1'),
      [{ kind: 'remove', name: 'A' }, { kind: 'add', name: 'a', value: '2' }], 1],
    ['disabling a unique row', rows(['A', '1']), (h) => { h.one('a').disabled = true; },
      [{ kind: 'remove', name: 'A' }, { kind: 'add', name: 'A', value: '1', disabled: true }], 1],
    ['editing one of two rows', rows(['A', '1'], ['a', '2']), (h) => { h.idx(0).value = '3'; },
      [{ kind: 'remove', name: 'A' }, { kind: 'add', name: 'A', value: '3' }, { kind: 'add', name: 'a', value: '2' }], 2],
    ['editing a unique row', rows(['A', '1']), (h) => { h.one('A').value = '9'; }, [{ kind: 'upsert', name: 'A', value: '9' }], 1],
    ['clear', rows(['A', '1'], ['B', '2']), (h) => h.clear(), [{ kind: 'clear' }], 0],
    ['repopulate from text', rows(['A', '1']), (h) => h.repopulate('B: 2\nC: 3'),
      [{ kind: 'clear' }, { kind: 'add', name: 'B', value: '2' }, { kind: 'add', name: 'C', value: '3' }], 2],
    ['add of a text, ignored values', [], (h) => { h.add('K: v'); h.add(null); h.add(NaN); h.append('X: y'); },
      [{ kind: 'add', name: 'K', value: 'v' }], 1],
    ['insert before a row', rows(['A', '1']), (h) => h.insert({ key: 'B', value: '2' }, 'a'),
      [{ kind: 'add', name: 'B', value: '2' }], 2],
    ['moving a row re-sends its name instead of adding it twice', rows(['A', '1'], ['B', '2'], ['a', '3']),
      (h) => h.add(h.one('B')), [{ kind: 'remove', name: 'B' }, { kind: 'add', name: 'B', value: '2' }], 3],
    ['assimilate another facade', rows(['A', '1'], ['B', '2']),
      (h) => h.assimilate(createScriptRequestHeaders(rows(['a', '5'], ['C', '3'])).headers, true),
      [{ kind: 'remove', name: 'A' }, { kind: 'add', name: 'a', value: '5' }, { kind: 'add', name: 'C', value: '3' },
        { kind: 'remove', name: 'B' }], 2],
  ];
  for (const [name, seed, act, ops, count] of cases) {
    const f = facade(seed);
    assert.deepEqual(f.ops, [], `${name}: seeding records nothing`);
    act(f.headers);
    assert.deepEqual(f.ops, ops, name);
    assert.equal(f.headers.count(), count, name);
  }
});

test('reading members', () => {
  const { headers } = facade(rows(['Accept', 'a'], ['accept', 'b'], ['X', '1', true]));
  assert.equal(headers.get('ACCEPT'), 'b');
  assert.equal(headers.one('ACCEPT').key, 'accept');
  assert.deepEqual(headers.toObject(), { accept: ['a', 'b'], x: '1' });
  assert.deepEqual(headers.toObject(true, true, false), { Accept: 'a', accept: 'b' });
  assert.equal(headers.has('x'), true);
  assert.equal(headers.has('ACCEPT', 'a'), true);
  assert.equal(headers.has('ACCEPT', 'z'), false);
  assert.equal(headers.indexOf('accept'), 1);
  assert.equal(headers.indexOf({ key: 'accept' }), -1);
  assert.equal(headers.toString(), 'Accept: a\r\naccept: b\r\n');
  assert.equal(JSON.stringify(headers), JSON.stringify(headers.toJSON()));
  assert.equal(facade(rows(['A', '1'], ['B', '2', true])).headers.contentSize(), 6);
  assert.equal(facade([]).headers.contentSize(), 0);
  assert.throws(() => headers.assimilate('A: 1'), TypeError);
  assert.throws(() => headers.assimilate(null), TypeError);
});

test('scripts cannot replace the methods the row machinery calls', () => {
  const { headers, ops } = facade(rows(['A', '1']));
  assert.throws(() => { RequestHeader.prototype.update = () => {}; }, TypeError);
  assert.throws(() => { Object.getPrototypeOf(headers.one('A')).valueOf = () => 'x'; }, TypeError);
  headers.one('A').update({ key: 'A', value: '2' });
  assert.equal(headers.get('a'), '2');
  assert.deepEqual(ops, [{ kind: 'upsert', name: 'A', value: '2' }]);
});
