// `zv.execution.skipRequest`: present in every phase, it works only before the
// request is sent. It leaves the directive {kind "skip-request"}, lets the
// runner end the run at once, and unwinds the script with a signal that is
// never reported as an error.

import { ErrorCtor, ObjectDefineProperty, ObjectFreeze, ReflectApply, TypeErrorCtor, defineData } from '#primordials';

export class SkipRequestSignal extends ErrorCtor {
  constructor() {
    super('zv.execution.skipRequest()');
    defineData(this, 'kind', 'skip-request-signal');
  }
}

ObjectDefineProperty(SkipRequestSignal.prototype, 'name', {
  __proto__: null,
  value: 'SkipRequestSignal',
  writable: true,
  enumerable: false,
  configurable: true,
});
ObjectFreeze(SkipRequestSignal.prototype);
ObjectFreeze(SkipRequestSignal);

/**
 * The skipRequest function of a run. `collector` has a readable and writable
 * `directive` (the run state's execution directive) and a readable `onSkip`.
 */
export function createSkipRequest(collector, phase) {
  return function skipRequest() {
    if (phase !== 'pre-request') throw new TypeErrorCtor('zv.execution.skipRequest is not a function');
    collector.directive = { kind: 'skip-request' };
    const onSkip = collector.onSkip;
    if (typeof onSkip === 'function') ReflectApply(onSkip, undefined, []);
    throw new SkipRequestSignal();
  };
}
