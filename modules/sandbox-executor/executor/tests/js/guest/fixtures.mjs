// Shared helpers of the guest tests (not a test file itself).
import assert from 'node:assert/strict';

/** The value as the host reads it: its JSON text parsed again. */
export const asJson = (value) => JSON.parse(JSON.stringify(value));

function checkPrototypes(value, path, arraysToo) {
  if (value === null || typeof value !== 'object') return;
  if (arraysToo || !Array.isArray(value)) assert.equal(Object.getPrototypeOf(value), null, `${path} has a prototype`);
  for (const key of Reflect.ownKeys(value)) {
    if (key === 'length' && Array.isArray(value)) continue;
    checkPrototypes(value[key], `${path}.${String(key)}`, arraysToo);
  }
}

/** Asserts that no object or array inside the value has a prototype (what the guest hands out). */
export const assertNoPrototypes = (value, path = 'value') => checkPrototypes(value, path, true);

/** Asserts that no object inside the value has a prototype (host JSON as parsed; its lists are arrays). */
export const assertNoObjectPrototypes = (value, path = 'value') => checkPrototypes(value, path, false);

/** randomUUID and clock services that give known ids and one fixed time. */
export function fixedServices(time = Date.UTC(2024, 0, 2, 3, 4, 5, 6)) {
  let n = 0;
  return {
    randomUUID: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`,
    now: () => time,
  };
}

/**
 * Runs `work` while a script's traps are planted: getters and setters on
 * Object.prototype for the names the guest's records use or leave out, and an
 * Array.prototype[0] setter. Asserts that none of them ran.
 */
export function withPlantedTraps(names, work) {
  // A text, not a list: pushing to a list would itself reach the planted setter.
  let touched = '';
  const planted = [];
  const plant = (target, key) => {
    planted.push([target, key, Object.getOwnPropertyDescriptor(target, key)]);
    Object.defineProperty(target, key, {
      __proto__: null,
      configurable: true,
      get() { touched += `get ${key}; `; return undefined; },
      set() { touched += `set ${key}; `; },
    });
  };
  for (const name of names) plant(Object.prototype, name);
  plant(Array.prototype, '0');
  try {
    return work();
  } finally {
    for (let i = planted.length - 1; i >= 0; i--) {
      const [target, key, descriptor] = planted[i];
      if (descriptor) Object.defineProperty(target, key, descriptor);
      else delete target[key];
    }
    assert.equal(touched, '');
  }
}

/** A seeded generator of numbers in [0, 1) (mulberry32), so that a fuzz run can be replayed. */
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
