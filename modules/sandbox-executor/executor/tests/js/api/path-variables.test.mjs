import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Variable, VariableList } from '../../../js/api/variables/path-variables.js';
import { listOps } from '../../../js/api/common/property-list.js';

const listOf = (rows, reporting = false) => {
  const list = reporting ? VariableList.reportingEdits(undefined, rows) : new VariableList(undefined, rows);
  const events = [];
  listOps.hook(list, (change, member) => events.push([change, member?.key]), (key) => events.push(['rewrite', key]));
  return { list, events };
};

test('Variable definitions', () => {
  const cases = [
    ['x', { key: '', value: 'x', type: 'any' }],
    [{ id: 'id1', value: 3 }, { key: 'id1', value: '3', type: 'any' }],
    [{ key: 5, id: 'ignored', value: null, type: 'string' }, { key: '5', value: undefined, type: 'string' }],
    [{ key: null, value: false, type: 7 }, { key: '', value: 'false', type: 'any' }],
    [{ key: 'k', disabled: 1 }, { key: 'k', value: undefined, type: 'any', disabled: true }],
  ];
  for (const [init, want] of cases) assert.deepEqual(new Variable(init).toJSON(), want, JSON.stringify(init));
  const v = new Variable({ key: 'a' });
  assert.equal(v.toString(), '');
  assert.deepEqual(Object.keys(v), ['key', 'value', 'type']);
  v.disabled = false;
  assert.deepEqual(Object.keys(v), ['key', 'value', 'disabled', 'type']);
  assert.equal(v.disabled, false);
});

test('replace and substitute', () => {
  const { list } = listOf([{ key: 'a', value: '1' }, { key: 'b', value: '2', disabled: true }, { key: 'c', value: '{{a}}' }]);
  assert.equal(list.replace('{{a}}/{{b}}/{{ a }}'), '1/{{b}}/{{ a }}');
  assert.equal(list.replace('{{a}}/{{b}}/{{ a }}', { b: 2 }), '1/2/{{ a }}');
  assert.equal(list.replace('{{c}}'), '{{a}}');
  assert.equal(list.replace('{{toString}}{{__proto__}}', {}), '{{toString}}{{__proto__}}');
  assert.equal(list.replace(7), 7);
  const source = JSON.parse('{"x":"{{a}}","__proto__":["{{a}}",{"y":"{{a}}"}],"n":1}');
  const copy = list.substitute(source);
  assert.notEqual(copy, source);
  assert.equal(Object.getPrototypeOf(copy), Object.prototype);
  assert.deepEqual(Object.getOwnPropertyDescriptor(copy, '__proto__').value, ['1', { y: '1' }]);
  assert.equal(copy.x, '1');
  assert.equal(list.substitute(source, undefined, true), source);
  assert.equal(source.x, '1');
});

test('a reporting list hears set on its variables; a plain one does not', () => {
  const reporting = listOf([{ key: 'id', value: '1' }], true);
  reporting.list.one('id').set(7);
  assert.deepEqual(reporting.events, [['upsert', 'id']]);
  assert.equal(reporting.list.get('id'), '7');
  const plain = listOf([{ key: 'id', value: '1' }]);
  plain.list.one('id').set(7);
  assert.deepEqual(plain.events, []);
});

test('syncFromObject logs changes and prunes on request', () => {
  const { list, events } = listOf([{ key: 'a', value: '1' }, { key: 'b', value: '2' }, { key: 'gone', value: 'x' }]);
  const log = list.syncFromObject(JSON.parse('{"a":1,"b":"2","c":3,"__proto__":"p"}'), true, true);
  assert.deepEqual(Object.entries(log), [['a', 'updated'], ['c', 'created'], ['__proto__', 'created'], ['gone', 'deleted']]);
  assert.equal(Object.getPrototypeOf(log), Object.prototype);
  assert.deepEqual(list.toObject(), { a: '1', b: '2', c: '3', ['__proto__']: 'p' });
  assert.deepEqual(events.map((e) => e[0]), ['upsert', 'upsert', 'add', 'add', 'remove', 'rewrite']);
  assert.equal(list.syncFromObject('x'), undefined);
  assert.equal(list.syncFromObject({}), undefined);
});

test('syncToObject writes members and drops keys the list lacks', () => {
  const { list } = listOf([{ key: 'a', value: '1' }, { key: '__proto__', value: 'p' }]);
  const target = { a: 'old', stale: true };
  assert.equal(list.syncToObject(target), target);
  assert.deepEqual(Object.keys(target), ['a', '__proto__']);
  assert.equal(Object.getPrototypeOf(target), Object.prototype);
  assert.deepEqual(list.syncToObject(null), target);
});

test('oneNormalizedVariable prefers the last enabled exact key', () => {
  const list = new VariableList(undefined);
  list.members.push(new Variable({ key: 'k', value: '1', disabled: true }), new Variable({ key: 'k', value: '2' }),
    new Variable({ key: 'k', value: '3' }), new Variable({ key: 'k', value: '4', disabled: true }));
  assert.equal(list.oneNormalizedVariable('k').value, '3');
  const disabled = new VariableList(undefined, [{ key: 'k', value: '1', disabled: true }]);
  assert.equal(disabled.oneNormalizedVariable('k').value, '1');
  assert.ok(VariableList.isVariableList(list) && !VariableList.isVariableList({}));
});

test('replace survives overrides that replace again while it runs', { timeout: 10000 }, () => {
  const { list } = listOf([{ key: 'a', value: '1' }]);
  const overrides = { get b() { return list.replace('{{a}}{{a}}'); } };
  assert.equal(list.replace('{{b}}-{{a}}-{{b}}', overrides), '11-1-11');
});
