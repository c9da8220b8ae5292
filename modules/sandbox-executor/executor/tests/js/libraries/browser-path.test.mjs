import { test } from 'node:test';
import assert from 'node:assert/strict';
import { posix } from 'node:path';
import { BOUND_FUNCTIONS, browserPath } from '../../../js/libraries/compat.js';

const path = browserPath(posix);

test('resolve and relative work without a working directory', () => {
  const resolves = [
    [['a', 'b'], '/a/b'],
    [['/x', 'y', ''], '/x/y'],
    [[], '/'],
    [[''], '/'],
    [['/a/b/'], '/a/b'],
    [['a', '/b', 'c/'], '/b/c'],
    [['/a', '..', '..', 'b'], '/b'],
    [['/'], '/'],
  ];
  for (const [segments, expected] of resolves) assert.equal(path.resolve(...segments), expected, JSON.stringify(segments));
  assert.equal(path.relative('/a/b', 'c'), '../../c');
  assert.equal(path.relative('a', 'a/b'), 'b');
});

test('the members are posix ones, and the module is frozen without posix or win32', () => {
  assert.equal(path.sep, '/');
  assert.equal(path.delimiter, ':');
  assert.equal(path.join('a', '../b', 'c'), 'b/c');
  assert.deepEqual(path.parse('/x/y.txt'), posix.parse('/x/y.txt'));
  for (const name of BOUND_FUNCTIONS) assert.equal(typeof path[name], 'function', name);
  assert.equal(Object.isFrozen(path), true);
  assert.equal('posix' in path, false);
  assert.equal('win32' in path, false);
});

test('toNamespacedPath only when posix has it', () => {
  assert.equal(path.toNamespacedPath('/a'), '/a');
  assert.equal('toNamespacedPath' in browserPath({ join: posix.join }), false);
});

test('a missing posix fails at once, a missing member at each call', () => {
  for (const bad of [undefined, null, 'posix', () => {}]) {
    assert.throws(() => browserPath(bad), { name: 'TypeError', message: "Node's path.posix is missing" });
  }
  const partial = { sep: '/' };
  const made = browserPath(partial);
  assert.throws(() => made.basename('/a'), { name: 'TypeError', message: "Node's path has no basename" });
  assert.throws(() => made.resolve('a'), { name: 'TypeError', message: "Node's path has no join" });
  partial.basename = posix.basename;
  assert.equal(made.basename('/a/b'), 'b');
});
