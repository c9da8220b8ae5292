// node:timers over the realm's timers.
import { setTimeout, clearTimeout, setInterval, clearInterval, setImmediate, clearImmediate } from "../timers.js";
import { PromiseCtor } from "../primordials.js";

function abortable(signal, start) {
  return new PromiseCtor((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason);
    const cancel = start(resolve);
    signal?.addEventListener("abort", () => {
      cancel();
      reject(signal.reason);
    }, { once: true });
  });
}

export const promises = {
  setTimeout: (delay, value, options = undefined) =>
    abortable(options?.signal, (resolve) => {
      const t = setTimeout(() => resolve(value), delay);
      if (options?.ref === false) t.unref();
      return () => clearTimeout(t);
    }),
  setImmediate: (value, options = undefined) =>
    abortable(options?.signal, (resolve) => {
      const i = setImmediate(() => resolve(value));
      return () => clearImmediate(i);
    }),
};
export { setTimeout, clearTimeout, setInterval, clearInterval, setImmediate, clearImmediate };
