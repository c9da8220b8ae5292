// Mutated host JSON for the fuzz tests (not a test file itself): valid call
// lines and execute inputs, one change at a time (wrong types, missing keys,
// keys named "__proto__", deep nesting, huge strings, duplicate keys, damaged
// text), and the protocol's and the input's rules to judge them by, written
// from their tables. JSON.parse does not recurse, so the rules read any depth.
import { seededRandom } from './fixtures.mjs';

const GATE = { deniedNames: [], policy: { choice: 'allow_all', entries: [] } };
export const INPUT = {
  mode: 'safe', phase: 'pre-request', entryType: 'http', script: 'zv.test("t", () => {})',
  userPackages: { a: '1.0.0' }, blacklistedPackages: GATE,
  context: { info: { requestId: 'r1', collectionId: null }, global: {}, environment: {}, variables: { v: { localValue: 'x' } } },
};
export const BATCH = { ...INPUT, phase: 'on-message', messageBatch: [{ index: 0, timestamp: 1, data: 'm' }] };
export const CALLS = [
  { id: 1, method: 'ready' },
  { id: 2, method: 'execute', ring: 0, inputJson: JSON.stringify(INPUT), budgetMs: 50 },
  { id: -3.5, method: 'reply', replyJson: '{"id":1,"kind":"vaultWrite","outcome":"answered","result":null}' },
];
const DEEP = '\u0000deep';

/** {mutate(value), text(value), pick(list)} over a seeded generator. */
export function generator(seed) {
  const random = seededRandom(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const int = (n) => Math.floor(random() * n);
  const values = [
    () => null, () => true, () => 0, () => -1.5, () => 1e308, () => '', () => 'ready', () => 'execute',
    () => 'developer', () => 'on-message', () => [], () => ({}), () => [1, 'a', null],
    () => ({ __proto__: null, ['__proto__']: { polluted: true } }),
    () => 'x'.repeat(pick([1000, 100000, 1 << 20])),
    () => '\ud800 \udc00 \u2028',
    () => `${DEEP}${pick([10, 1000, 20000])}${pick(['[', '{'])}`,
  ];
  const randomValue = () => pick(values)();

  // One change somewhere in a copy of `value`.
  function mutate(value, depth = 0) {
    if (value === null || typeof value !== 'object' || (depth > 0 && random() < 0.3)) return randomValue();
    const copy = Array.isArray(value) ? [...value] : Object.assign(Object.create(null), value);
    const keys = Object.keys(copy);
    const op = int(4);
    if (op === 0 && keys.length > 0) {
      if (Array.isArray(copy)) copy.splice(int(copy.length), 1);
      else delete copy[pick(keys)];
    } else if (op === 1 && !Array.isArray(copy)) {
      Object.defineProperty(copy, pick(['__proto__', 'id', 'method', 'ring', 'context', 'extra', 'constructor']),
        { value: randomValue(), enumerable: true, configurable: true, writable: true });
    } else if (keys.length > 0) {
      const key = pick(keys);
      // Texts inside the call are JSON themselves: mutate what they hold.
      if (typeof copy[key] === 'string' && copy[key].startsWith('{') && random() < 0.7) {
        copy[key] = text(mutate(JSON.parse(copy[key]), depth + 1));
      } else {
        copy[key] = mutate(copy[key], depth + 1);
      }
    } else {
      return randomValue();
    }
    return copy;
  }

  // JSON text, with deep placeholders expanded and now and then damaged.
  function text(value) {
    let out = JSON.stringify(value).replace(/"\\u0000deep(\d+)([[{])"/g, (_, n, open) =>
      open === '[' ? '['.repeat(n) + ']'.repeat(n) : '{"a":'.repeat(n) + '1' + '}'.repeat(n));
    switch (int(12)) {
      case 0: return '\ufeff' + out;
      case 1: return out.slice(0, int(out.length));
      case 2: return out.replace('{', `{"id":"1","method":${JSON.stringify(pick(['ready', 'reply']))},`);
      case 3: return `${out.slice(0, out.length - 1)},"id":${pick(['7', '"7"', 'null', '1e999'])}}`;
      default: return out;
    }
  }
  return { mutate, text, pick };
}

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const own = (value, key) => (Object.hasOwn(value, key) ? value[key] : undefined);

/** The call a line holds by the protocol's rule ({id, method, ...keys}), or null. */
export function callOf(line) {
  let call;
  try {
    call = JSON.parse(line.startsWith('\ufeff') ? line.slice(1) : line);
  } catch {
    return null;
  }
  if (!isRecord(call) || typeof own(call, 'id') !== 'number') return null;
  const fields = { ready: {}, execute: { ring: 'number', inputJson: 'string', budgetMs: 'number' }, reply: { replyJson: 'string' } };
  const method = own(call, 'method');
  if (typeof method !== 'string' || !Object.hasOwn(fields, method)) return null;
  const out = { id: call.id, method };
  for (const [key, type] of Object.entries(fields[method])) {
    if (typeof own(call, key) !== type) return null;
    out[key] = call[key];
  }
  return out;
}

/** Whether the execute input's rule takes the text. */
export function inputTaken(textIn) {
  let input;
  try {
    input = JSON.parse(textIn.startsWith('\ufeff') ? textIn.slice(1) : textIn);
  } catch {
    return false;
  }
  const optional = (key) => (own(input, key) === null ? undefined : own(input, key));
  if (!isRecord(input) || !isRecord(own(input, 'context')) || typeof own(input, 'script') !== 'string') return false;
  if (!['pre-request', 'post-response', 'on-message'].includes(own(input, 'phase'))) return false;
  const gate = optional('blacklistedPackages');
  if (gate !== undefined ? !isRecord(gate) : own(input, 'mode') !== 'developer') return false;
  const packages = optional('userPackages');
  if (packages !== undefined && !isRecord(packages)) return false;
  const batch = optional('messageBatch');
  return batch === undefined || (Array.isArray(batch) && batch.every(isRecord));
}
