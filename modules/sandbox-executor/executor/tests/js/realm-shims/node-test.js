// node:test for test bundles run in the session realm: test(name, [options,]
// fn) queues a test; runQueuedTests() runs them in order and gives back the
// JSON text of [{name, ok, error?}]. A test's context has mock.method, undone
// when the test ends.

const queued = [];

export function test(name, options, fn) {
  queued.push({ name: String(name), fn: typeof options === 'function' ? options : fn });
}

export default test;

function context(name, undo) {
  const method = (object, key, implementation) => {
    const descriptor = Object.getOwnPropertyDescriptor(object, key);
    const original = object[key];
    const calls = [];
    const impl = implementation ?? original;
    function mocked(...args) {
      const result = Reflect.apply(impl, this, args);
      calls.push({ arguments: args, result, this: this });
      return result;
    }
    mocked.mock = { calls, callCount: () => calls.length, restore: () => restore() };
    const restore = () => {
      if (descriptor === undefined) delete object[key];
      else Object.defineProperty(object, key, descriptor);
    };
    undo.push(restore);
    Object.defineProperty(object, key, { value: mocked, writable: true, configurable: true, enumerable: descriptor?.enumerable ?? true });
    return mocked;
  };
  return { name, mock: { method } };
}

function describeError(error) {
  if (error instanceof Error) return String(error.stack || `${error.name}: ${error.message}`);
  return String(error);
}

export async function runQueuedTests() {
  const results = [];
  for (const { name, fn } of queued) {
    const undo = [];
    try {
      await fn(context(name, undo));
      results.push({ name, ok: true });
    } catch (error) {
      results.push({ name, ok: false, error: describeError(error) });
    } finally {
      for (let i = undo.length - 1; i >= 0; i--) undo[i]();
    }
  }
  return JSON.stringify(results);
}
