// The work a run still holds: its timers and unanswered questions. The
// runner drains it until the budget ends and seals it when the run ends.
import {
  MapCtor,
  MapPrototypeDelete,
  MapPrototypeForEach,
  MapPrototypeGet,
  MapPrototypeSet,
  PromisePrototypeThen,
} from '#primordials';

export class AsyncRegistry {
  #holding = 0;
  #sealed = false;
  #nextTimerId = 1;
  #liveTimers = new MapCtor();
  #timers;
  #onCallbackError;

  /** `timers`: the host timers {scheduleTimer(fn, ms), cancelTimer(handle)}. */
  constructor({ timers, onCallbackError }) {
    this.#timers = timers;
    this.#onCallbackError = onCallbackError;
  }

  /** A settle function that releases one held item, once. */
  register() {
    if (this.#sealed) return () => {};
    this.#holding++;
    let settled = false;
    return () => {
      if (settled) return;
      settled = true;
      this.#holding--;
    };
  }

  /** Holds until `promise` settles; fulfilment and rejection pass through. */
  registerPromise(promise) {
    const settle = this.register();
    return PromisePrototypeThen(
      promise,
      (value) => {
        settle();
        return value;
      },
      (error) => {
        settle();
        throw error;
      },
    );
  }

  setTimer(callback, ms) {
    if (this.#sealed) return 0;
    const id = this.#nextTimerId++;
    const settle = this.register();
    const handle = this.#timers.scheduleTimer(() => {
      MapPrototypeDelete(this.#liveTimers, id);
      settle();
      try {
        callback();
      } catch (error) {
        this.#onCallbackError(error);
      }
    }, ms);
    MapPrototypeSet(this.#liveTimers, id, { __proto__: null, handle, settle });
    return id;
  }

  clearTimer(id) {
    const timer = MapPrototypeGet(this.#liveTimers, id);
    if (timer === undefined) return;
    MapPrototypeDelete(this.#liveTimers, id);
    this.#timers.cancelTimer(timer.handle);
    timer.settle();
  }

  holdingCount() {
    return this.#holding;
  }

  isSealed() {
    return this.#sealed;
  }

  /** Cancels and releases every live timer; later timers and registrations do nothing. */
  seal() {
    this.#sealed = true;
    const timers = this.#liveTimers;
    this.#liveTimers = new MapCtor();
    MapPrototypeForEach(timers, (timer) => {
      this.#timers.cancelTimer(timer.handle);
      timer.settle();
    });
  }
}
