import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PropertyList, memberKind, reportedField, reportedDisabled, noteBefore, notifyEdit,
  jsString, part, field, lastWhere, listOps,
} from '../../../js/api/common/property-list.js';

// A small member class with reported key, value and disabled, like the request rows.
class Row {
  #s = { key: '', value: '', disabled: undefined, disabledShown: false };
  #writeDisabled;
  constructor(def) {
    const s = this.#s;
    reportedField(this, 'key', true, () => s.key, (v) => { s.key = jsString(v); });
    reportedField(this, 'value', true, () => s.value, (v) => { s.value = jsString(v); });
    this.#writeDisabled = reportedDisabled(this, s);
    this.#assign(def);
  }
  #assign(def) {
    if (typeof def === 'string') {
      const at = def.indexOf(':');
      this.#s.key = at < 0 ? def : def.slice(0, at);
      this.#s.value = at < 0 ? '' : def.slice(at + 1);
      return;
    }
    this.#s.key = jsString(field(def, 'key') ?? '');
    this.#s.value = jsString(field(def, 'value') ?? '');
    if (Object.hasOwn(def ?? {}, 'disabled')) this.#writeDisabled(def.disabled);
  }
  update(def) { const before = noteBefore(this); this.#assign(def); notifyEdit(this, before); }
  valueOf() { return this.#s.value; }
  toJSON() { return { key: this.#s.key, value: this.#s.value }; }
  static is(v) { return v !== null && typeof v === 'object' && #s in v; }
}

const kind = (over = {}) => memberKind({
  make: (d) => new Row(d), is: (v) => Row.is(v), allowsMultiple: true, caseInsensitive: true, reportsEdits: true,
  join: (ms) => ms.map((m) => `${m.key}=${m.value}`).join('&'), ...over,
});

function listWith(rows, over) {
  const list = new PropertyList(kind(over), undefined, rows);
  const events = [];
  // Recorded with defineProperty, so the hostile-realm test can replace push and index setters.
  const record = (e) => Object.defineProperty(events, events.length, { value: e, enumerable: true, configurable: true, writable: true });
  listOps.hook(list, (change, member) => record(member ? [change, member.key, member.value] : [change]),
    (key, members) => record(['rewrite', key, members.map((m) => m.value)]));
  return { list, events };
}

test('value functions', () => {
  const cases = [
    [jsString('a'), 'a'], [jsString(Symbol('s')), 'Symbol(s)'], [jsString(null), 'null'], [jsString(1), '1'],
    [jsString({ toString: () => 'o' }), 'o'], [part(null), null], [part(undefined), undefined], [part(2), '2'],
    [field({ a: 1 }, 'a'), 1], [field('abc', 'length'), undefined], [field({}, 'toString'), undefined],
    [lastWhere([1, 2, undefined, 3, 4], (x) => x % 2 === 1), 3], [lastWhere([], () => true), undefined],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('seeding reports nothing; later adds do; unusable items are ignored', () => {
  const { list, events } = listWith([{ key: 'a', value: '1' }]);
  assert.equal(list.count(), 1);
  assert.deepEqual(events, []);
  for (const item of [NaN, null, undefined]) assert.equal(list.add(item), undefined);
  assert.equal(list.append('x:1'), undefined);
  assert.equal(list.insert('x:1'), undefined);
  const added = list.add('x:1');
  assert.deepEqual([added.key, added.value], ['x', '1']);
  assert.deepEqual(events, [['add', 'x', '1']]);
});

test('keys compare by kind; lookups give the last of repeated keys', () => {
  const { list } = listWith([{ key: 'Accept', value: 'a' }, { key: 'accept', value: 'b' }]);
  assert.equal(list.one('ACCEPT').value, 'b');
  assert.equal(list.get('ACCEPT'), 'b');
  assert.deepEqual(list.toObject(), { accept: ['a', 'b'] });
  assert.deepEqual(list.toObject(false, true), { Accept: 'a', accept: 'b' });
  assert.deepEqual(list.toObject(false, false, false), { accept: 'b' });
  assert.equal(list.has('ACCEPT'), true);
  assert.equal(list.has('ACCEPT', 'a'), true);
  assert.equal(list.has('ACCEPT', 'c'), false);
  assert.equal(list.has('nope'), false);
  const single = new PropertyList(kind({ allowsMultiple: false, caseInsensitive: false }), undefined,
    [{ key: 'k', value: '1' }, { key: 'k', value: '2' }, { key: 'K', value: '3' }]);
  assert.equal(single.get('k'), '1');
  assert.deepEqual(single.toObject(), { k: '2', K: '3' });
});

test('toObject skips disabled and empty keys on request and keeps outside keys as own keys', () => {
  const { list } = listWith([
    { key: '__proto__', value: 'p' }, { key: 'constructor', value: 'c' }, { key: '', value: 'e' },
    { key: 'off', value: 'x', disabled: true },
  ]);
  const all = list.toObject();
  assert.equal(Object.getPrototypeOf(all), Object.prototype);
  assert.deepEqual(Object.keys(all), ['__proto__', 'constructor', '', 'off']);
  assert.equal(Object.getOwnPropertyDescriptor(all, '__proto__').value, 'p');
  assert.deepEqual(Object.keys(list.toObject(true, false, undefined, true)), ['__proto__', 'constructor']);
});

test('remove of a text takes the last row of the key, then rewrites the key', () => {
  const { list, events } = listWith([{ key: 'Accept', value: 'a' }, { key: 'accept', value: 'b' }]);
  list.remove('Accept');
  assert.deepEqual(list.all().map((m) => m.value), ['a']);
  assert.deepEqual(events, [['remove', 'accept', 'b'], ['rewrite', 'accept', ['a']]]);
  events.length = 0;
  const { list: l2, events: e2 } = listWith([{ key: 'a', value: '1' }, { key: 'A', value: '2' }, { key: 'b', value: '3' }]);
  l2.remove(function (m) { return m.value !== this.keep; }, { keep: '2' });
  assert.deepEqual(e2, [['remove', 'a', '1'], ['remove', 'b', '3'], ['rewrite', 'a', ['2']], ['rewrite', 'b', []]]);
});

test('edits: unique value change upserts, everything else rewrites', () => {
  const cases = [
    ['value of a unique row', [['a', '1']], (l) => { l.idx(0).value = 'x'; }, [['upsert', 'a', 'x']]],
    ['value of a repeated row', [['a', '1'], ['A', '2']], (l) => { l.idx(1).value = 'x'; },
      [['rewrite', 'A', ['1', 'x']]]],
    ['disabling a unique row', [['a', '1']], (l) => { l.idx(0).disabled = true; }, [['rewrite', 'a', ['1']]]],
    ['renaming a row', [['a', '1'], ['b', '2']], (l) => { l.idx(0).key = 'B'; },
      [['rewrite', 'a', []], ['rewrite', 'B', ['1', '2']]]],
    ['case-only rename', [['a', '1']], (l) => { l.idx(0).key = 'A'; }, [['rewrite', 'a', ['1']]]],
    ['update of a unique row', [['a', '1']], (l) => l.idx(0).update({ key: 'a', value: '9' }), [['upsert', 'a', '9']]],
    ['upsert of an existing key', [['a', '1']], (l) => l.upsert({ key: 'A', value: '5' }), [['rewrite', 'a', ['5']]]],
  ];
  for (const [name, rows, act, want] of cases) {
    const { list, events } = listWith(rows.map(([key, value]) => ({ key, value })));
    act(list);
    assert.deepEqual(events, want, name);
  }
});

test('a member taken out of its list no longer reports', () => {
  const { list, events } = listWith([{ key: 'a', value: '1' }]);
  const row = list.idx(0);
  list.clear();
  row.value = 'late';
  assert.deepEqual(events, [['clear']]);
});

test('upsert on a kind without edit reports sends "upsert" itself', () => {
  const { list, events } = listWith([{ key: 'a', value: '1' }], { reportsEdits: false, allowsMultiple: false });
  assert.equal(list.upsert({ key: 'a', value: '2' }), list.idx(0));
  assert.equal(list.upsert(null), null);
  const added = list.upsert('b:3');
  assert.deepEqual(events, [['upsert', 'a', '2'], ['add', 'b', '3']]);
  assert.equal(added, list.idx(1));
});

test('insert positions', () => {
  const { list, events } = listWith([{ key: 'a' }, { key: 'b' }]);
  const keys = () => list.all().map((m) => m.key);
  list.insertAfter({ key: 'x' }, 'missing');
  assert.deepEqual(keys(), ['x', 'a', 'b']);
  list.insertAfter({ key: 'y' }, 'b');
  assert.deepEqual(keys(), ['x', 'a', 'b', 'y']);
  list.insert(list.one('y'), 'a');
  assert.deepEqual(keys(), ['x', 'y', 'a', 'b']);
  list.prepend({ key: 'p' });
  assert.deepEqual(keys(), ['p', 'x', 'y', 'a', 'b']);
  assert.equal(list.indexOf('A'), 3);
  assert.equal(list.indexOf(42), -1);
  // Moving a member already in the list rewrites its key rather than adding it a second time.
  assert.deepEqual(events.map((e) => e[0] === 'rewrite' ? e.slice(0, 2) : e[0]), ['add', 'add', ['rewrite', 'y'], 'add']);
  events.length = 0;
  list.append(list.one('x'));
  assert.deepEqual(keys(), ['p', 'y', 'a', 'b', 'x']);
  assert.deepEqual(events, [['rewrite', 'x', ['']]]);
});

test('assimilate upserts the given rows and prunes on request', () => {
  const { list } = listWith([{ key: 'a', value: '1' }, { key: 'b', value: '2' }]);
  list.assimilate([{ key: 'a', value: '9' }, { key: 'c', value: '3' }, 'ignored', { value: 'no key' }], true);
  assert.deepEqual(list.toJSON(), [{ key: 'a', value: '9' }, { key: 'c', value: '3' }]);
  const other = listWith([{ key: 'z', value: '0' }]).list;
  list.assimilate(other);
  assert.equal(list.get('z'), '0');
  list.assimilate('not a list');
  assert.equal(list.count(), 3);
});

test('hidden bookkeeping never shows; iteration helpers pass member and index', () => {
  const parent = { __parent: { name: 'root' } };
  const { list } = listWith([{ key: 'a', value: '1' }, { key: 'b', value: '2' }]);
  list.__parent = parent;
  assert.deepEqual(Object.keys(list), []);
  assert.equal(JSON.stringify(list), '[{"key":"a","value":"1"},{"key":"b","value":"2"}]');
  assert.equal(String(list), 'a=1&b=2');
  const ctx = {};
  assert.deepEqual(list.map(function (m, i) { return [this === ctx, m.key, i]; }, ctx), [[true, 'a', 0], [true, 'b', 1]]);
  assert.equal(list.reduce((acc, m, i) => acc + m.value + i, '>'), '>1021');
  assert.equal(list.find((m) => m.value === '2').key, 'b');
  const seen = [];
  list.eachParent((p) => seen.push(p));
  assert.deepEqual(seen, [parent, parent.__parent]);
  assert.equal(list.idx('length'), undefined);
  assert.equal(list.idx('__proto__'), undefined);
  assert.ok(PropertyList.isPropertyList(list) && !PropertyList.isPropertyList([]));
});

test('replaced built-ins and prototype setters do not steer the list', () => {
  const saved = {
    push: Array.prototype.push, iterator: Array.prototype[Symbol.iterator], splice: Array.prototype.splice,
    lower: String.prototype.toLowerCase,
  };
  const trap = () => { throw new Error('steered'); };
  const { list, events } = listWith([{ key: 'Accept', value: 'a' }]);
  try {
    Array.prototype.push = trap;
    Array.prototype[Symbol.iterator] = trap;
    Array.prototype.splice = trap;
    String.prototype.toLowerCase = trap;
    Object.defineProperty(Object.prototype, 'disabled', { get: () => true, set: trap, configurable: true });
    Object.defineProperty(Array.prototype, '1', { set: trap, configurable: true });
    Object.defineProperty(Array.prototype, '2', { get: () => 'Accept', configurable: true });
    list.add('accept:b');
    list.remove('ACCEPT');
    list.upsert({ key: 'x', value: '1' });
    list.idx(0).value = 'z';
    list.insertAfter({ key: 'y', value: '2' }, 'x');
  } finally {
    Array.prototype.push = saved.push;
    Array.prototype[Symbol.iterator] = saved.iterator;
    Array.prototype.splice = saved.splice;
    String.prototype.toLowerCase = saved.lower;
    delete Object.prototype.disabled;
    delete Array.prototype[1];
    delete Array.prototype[2];
  }
  // y goes after the last member, not before a row named by an inherited array index.
  assert.deepEqual(list.toJSON(), [{ key: 'Accept', value: 'z' }, { key: 'x', value: '1' }, { key: 'y', value: '2' }]);
  assert.deepEqual(events.map((e) => e[0]), ['add', 'remove', 'rewrite', 'add', 'upsert', 'add']);
});
