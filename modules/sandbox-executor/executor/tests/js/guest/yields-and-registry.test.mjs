import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NOT_OPEN, YieldClient } from '../../../js/guest/yield-client.js';
import { AsyncRegistry } from '../../../js/guest/async-registry.js';

test('yields: ids count across asks, replies settle or refuse once, closed ones stay unanswered', async () => {
  const client = new YieldClient();
  const emitted = [];
  const emit = (y) => emitted.push(JSON.stringify(y));
  const first = client.ask({ kind: 'vaultWrite', call: { key: 'k' } }, emit);
  const second = client.ask({ kind: 'sendRequest', call: {} }, emit);
  const third = client.ask({ kind: 'cookieRead', call: {} }, emit);
  assert.deepEqual([first.id, second.id, third.id], [1, 2, 3]);
  assert.equal(emitted[0], '{"id":1,"kind":"vaultWrite","call":{"key":"k"}}');

  assert.throws(() => client.reply({ id: 1, kind: 'sendRequest', outcome: 'answered' }), { message: NOT_OPEN });
  client.reply({ id: 1, kind: 'vaultWrite', outcome: 'answered', result: 5 });
  assert.equal((await first.answer).result, 5);
  assert.throws(() => client.reply({ id: 1, kind: 'vaultWrite', outcome: 'answered' }), { message: NOT_OPEN });

  client.reply({ id: 2, kind: 'sendRequest', outcome: 'refused', reason: 'denied' });
  await assert.rejects(second.answer, { message: 'denied' });

  client.close([3]);
  assert.throws(() => client.reply({ id: 3, kind: 'cookieRead', outcome: 'answered' }), { message: NOT_OPEN });
  for (const bad of [null, 'x', { kind: 'cookieRead' }]) assert.throws(() => client.reply(bad), { message: NOT_OPEN });
});

function fakeTimers() {
  const live = new Map();
  let next = 1;
  return {
    live,
    scheduleTimer(fn, ms) { const h = next++; live.set(h, { fn, ms }); return h; },
    cancelTimer(h) { live.delete(h); },
    fire(h) { const t = live.get(h); live.delete(h); t.fn(); },
  };
}

test('registry: timers and promises hold work until they settle; sealing cancels and releases', async () => {
  const timers = fakeTimers();
  const errors = [];
  const registry = new AsyncRegistry({ timers, onCallbackError: (e) => errors.push(e.message) });
  const ran = [];
  const a = registry.setTimer(() => ran.push('a'), 10);
  registry.setTimer(() => { throw new Error('boom'); }, 20);
  const c = registry.setTimer(() => ran.push('c'), 30);
  assert.deepEqual([a, registry.holdingCount()], [1, 3]);

  timers.fire(1);
  timers.fire(2);
  assert.deepEqual([ran, errors, registry.holdingCount()], [['a'], ['boom'], 1]);
  registry.clearTimer(c);
  registry.clearTimer(c);
  assert.equal(registry.holdingCount(), 0);

  let release;
  const held = registry.registerPromise(new Promise((resolve) => { release = resolve; }));
  const settle = registry.register();
  assert.equal(registry.holdingCount(), 2);
  settle();
  settle();
  release('v');
  assert.equal(await held, 'v');
  assert.equal(registry.holdingCount(), 0);

  registry.setTimer(() => ran.push('late'), 5);
  registry.seal();
  assert.deepEqual([registry.isSealed(), registry.holdingCount(), timers.live.size], [true, 0, 0]);
  assert.equal(registry.setTimer(() => {}, 1), 0);
  registry.register()();
  assert.equal(registry.holdingCount(), 0);
});
