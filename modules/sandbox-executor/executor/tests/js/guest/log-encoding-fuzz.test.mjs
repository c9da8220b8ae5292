// Console arguments built at random from hostile parts (getters and toJSON
// members that throw, proxies, revoked proxies, cycles and shared objects,
// symbols, BigInts, built-in objects, deep chains, long strings), encoded and
// written as a log record. Each either fails with what one of its parts threw
// or becomes a record that the host can read back: defs numbered in the order
// they are reached, refs only to defs already begun, every getter, toJSON and
// trap run at most once, no prototypes, parts that join into the text.
// Seeded, so a failure names the iteration that replays it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { encodeLogArg } from '../../../js/guest/log-encoding.js';
import { eventText, logEvent, recordParts } from '../../../js/guest/records.js';
import { seededRandom } from './fixtures.mjs';

// Builds one value; `thrown` collects what its parts may throw, `calls` counts
// each getter, toJSON and trap by name.
function builder(random) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const chance = (p) => random() < p;
  const leaves = [
    () => 'text', () => '', () => 'lone \ud800', () => 0, () => -0, () => NaN, () => -Infinity, () => 2 ** 53,
    () => 10n, () => Symbol(), () => Symbol('s'), () => undefined, () => null, () => true,
    () => function named() {}, () => async () => {}, () => class Box {}, () => function bound() {}.bind(null),
    () => new Date(0), () => new Date(NaN), () => /a+\//giu, () => new Uint8Array([1, 255]),
    () => new BigInt64Array([-1n]), () => new Float64Array([NaN, -0]), () => new ArrayBuffer(3),
    () => new DataView(new ArrayBuffer(2)), () => new WeakMap(), () => new WeakSet(), () => new Error('e'),
  ];

  return function build() {
    const thrown = new Set();
    const calls = new Map();
    const made = [];
    let revoked = false;
    let nodes = 0;
    const count = (name) => calls.set(name, (calls.get(name) ?? 0) + 1);
    const failure = () => {
      const error = chance(0.5) ? new Error('part') : { notAnError: true };
      thrown.add(error);
      return error;
    };

    function node(depth) {
      nodes += 1;
      if (made.length > 0 && chance(0.12)) return pick(made);  // shared or a cycle
      if (depth > 5 || nodes > 150 || chance(0.3)) return pick(leaves)();
      let value;
      const name = `n${nodes}`;
      switch (Math.floor(random() * 10)) {
        case 0: {
          value = [];
          made.push(value);
          const length = Math.floor(random() * 5);
          for (let i = 0; i < length; i++) if (chance(0.8)) value[i] = node(depth + 1);
          value.length = length;
          return value;
        }
        case 1: {
          value = new Map();
          made.push(value);
          for (let i = Math.floor(random() * 3); i > 0; i--) value.set(node(depth + 1), node(depth + 1));
          return value;
        }
        case 2: {
          value = new Set();
          made.push(value);
          for (let i = Math.floor(random() * 3); i > 0; i--) value.add(node(depth + 1));
          return value;
        }
        case 3: {
          value = {};
          made.push(value);
          const child = node(depth + 1);
          const fails = chance(0.1) ? failure() : null;
          Object.defineProperty(value, pick(['g', '$zv', '__proto__', 'then']), {
            enumerable: true,
            get() {
              count(`${name}.get`);
              if (fails) throw fails;
              return child;
            },
          });
          return value;
        }
        case 4: {
          // An object toJSON gives is classified in its owner's place, and
          // again where it is reached itself: a fresh one is reached only here.
          const result = chance(0.3) ? pick(leaves)() : { r: node(depth + 1) };
          const fails = chance(0.1) ? failure() : null;
          const itself = chance(0.1);
          value = {
            toJSON() {
              count(`${name}.toJSON`);
              if (fails) throw fails;
              return itself ? this : result;
            },
          };
          made.push(value);
          return value;
        }
        case 5: {
          const target = chance(0.5) ? { a: node(depth + 1), b: node(depth + 1) } : [node(depth + 1)];
          const fails = chance(0.1) ? failure() : null;
          value = new Proxy(target, {
            get(t, key, receiver) {
              count(`${name}.get.${String(key)}`);
              return Reflect.get(t, key, receiver);
            },
            ownKeys(t) {
              count(`${name}.ownKeys`);
              if (fails) throw fails;
              return Reflect.ownKeys(t);
            },
          });
          made.push(value);
          return value;
        }
        case 6: {
          if (chance(0.3)) {
            const { proxy, revoke } = Proxy.revocable({}, {});
            revoke();
            revoked = true;
            return proxy;
          }
          value = Object.create(null);
          value.$zv = node(depth + 1);
          made.push(value);
          return value;
        }
        case 7: {
          // A chain deeper than any recursion could follow.
          let chain = node(depth + 1);
          for (let i = chance(0.05) ? 20000 : 50; i > 0; i--) chain = { d: [chain] };
          return chain;
        }
        case 8:
          return chance(0.1) ? 'L'.repeat(1 << 20) : pick(leaves)();
        default: {
          value = { a: node(depth + 1), [pick(['b', 'constructor', '0', 'toString'])]: node(depth + 1) };
          Object.defineProperty(value, '__proto__', { value: node(depth + 1), enumerable: true });
          made.push(value);
          return value;
        }
      }
    }
    const value = node(0);
    return { value, thrown, calls, revoked: () => revoked };
  };
}

// Walks the encoding without recursion: no prototypes, defs numbered in the
// order they are reached, refs to defs already begun.
function checkEncoding(encoded, label) {
  const pending = [encoded];
  let defs = 0;
  while (pending.length > 0) {
    const value = pending.pop();
    if (value === null || typeof value !== 'object') continue;
    assert.equal(Object.getPrototypeOf(value), null, `${label}: a prototype`);
    if (value.$zv === 'def') {
      assert.equal(value.id, defs, `${label}: def numbered out of order`);
      defs += 1;
    } else if (value.$zv === 'ref') {
      assert.ok(value.id < defs, `${label}: ref ${value.id} before its def`);
    }
    const children = Array.isArray(value) ? value : Object.values(value);
    for (let i = children.length - 1; i >= 0; i--) pending.push(children[i]);
  }
}

function outcome(value) {
  try {
    return { text: eventText(logEvent('log', [encodeLogArg(value)], 0)) };
  } catch (error) {
    return { error };
  }
}

test('hostile console arguments encode into readable records or fail with what they threw', () => {
  const random = seededRandom(20261218);
  const build = builder(random);
  for (let i = 0; i < 600; i++) {
    const label = `iteration ${i}`;
    const { value, thrown, calls, revoked } = build();
    let encoded;
    try {
      encoded = encodeLogArg(value);
    } catch (error) {
      const known = (e) => thrown.has(e) || (revoked() && e instanceof TypeError);
      assert.ok(known(error), `${label}: threw ${error}`);
      assert.ok(known(outcome(value).error), `${label}: a second encoding did not fail alike`);
      continue;
    }
    for (const [name, n] of calls) assert.ok(n <= 1, `${label}: ${name} ran ${n} times`);
    checkEncoding(encoded, label);
    const text = eventText(logEvent('log', [encoded], 0));
    assert.equal(JSON.parse(text).log.args.length, 1, label);
    assert.equal(outcome(value).text, text, `${label}: a second encoding differs`);
    const parts = recordParts(text, 1 << 30);
    assert.equal(parts.map((part, k) => (k < parts.length - 1 ? part.slice(1) : part)).join(''), text, label);
  }
});
