// `zv.execution.skipRequest`: present in every phase, it works only before the
// request is sent. It leaves the directive {kind "skip-request"}, lets the
// runner end the run at once, and unwinds the script with a signal that is
// never reported as an error.

import {
  ErrorCtor, ObjectDefineProperty, ObjectFreeze, ObjectHasOwn, ReflectApply, TypeErrorCtor, defineData,
} from '#primordials';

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
 * True for the signal (or a value whose own `kind` says it is one). Only an
 * own member is read: a getter that an earlier run planted on a prototype
 * would be handed every value a later script throws.
 */
export function isSkipSignal(value) {
  try {
    return value !== null && typeof value === 'object' && ObjectHasOwn(value, 'kind') && value.kind === 'skip-request-signal';
  } catch {
    return false;
  }
}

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
