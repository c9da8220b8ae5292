// The change log of one scope that scripts can inspect and replay: a stream of
// tracked mutations ([key, value], [key, value, {secret}] or [key]) and their
// compacted form, one per key.

import {
  ArrayIsArray,
  ObjectDefineProperty,
  ObjectFreeze,
  ObjectKeys,
  ReflectApply,
  arrayPush,
  defineData,
  joinTexts,
} from '#primordials';
import { field, jsString } from '../common/property-list.js';

export function isMutation(value) {
  return ArrayIsArray(value) && value.length >= 1 && value.length <= 3;
}

function fixed(target, name, value) {
  ObjectDefineProperty(target, name, { __proto__: null, value, writable: false, enumerable: true, configurable: false });
}

function compactKey(mutation) {
  const key = mutation[0];
  return ArrayIsArray(key) ? joinTexts(key, '.') : jsString(key);
}

let trackerInternals;

export class MutationTracker {
  // The scope writes here, whatever a script assigns to the public fields.
  #stream = [];
  #compacted = {};

  static {
    trackerInternals = {
      track(tracker, instruction, payload) {
        if (instruction !== 'set' && instruction !== 'unset') return;
        if (!isMutation(payload)) return;
        if (tracker.autoCompact) defineData(tracker.#compacted, compactKey(payload), payload);
        else arrayPush(tracker.#stream, payload);
      },
    };
  }

  constructor(definition) {
    defineData(this, 'autoCompact', !!field(definition, 'autoCompact'));
    fixed(this, 'stream', this.#stream);
    fixed(this, 'compacted', this.#compacted);
    const stream = field(definition, 'stream');
    if (ArrayIsArray(stream)) {
      for (let i = 0; i < stream.length; i++) if (isMutation(stream[i])) arrayPush(this.#stream, stream[i]);
    }
    const compacted = field(definition, 'compacted');
    if (compacted !== null && typeof compacted === 'object' && !ArrayIsArray(compacted)) {
      const keys = ObjectKeys(compacted);
      for (let i = 0; i < keys.length; i++) {
        const mutation = compacted[keys[i]];
        if (isMutation(mutation)) defineData(this.#compacted, keys[i], mutation);
      }
    }
  }

  addMutation(mutation) {
    if (!isMutation(mutation)) return;
    if (this.autoCompact) this.addAndCompact(mutation);
    else arrayPush(this.#stream, mutation);
  }

  addAndCompact(mutation) {
    if (isMutation(mutation)) defineData(this.#compacted, compactKey(mutation), mutation);
  }

  track(instruction, ...payload) {
    trackerInternals.track(this, instruction, payload);
  }

  compact() {
    const stream = this.#stream;
    for (let i = 0; i < stream.length; i++) defineData(this.#compacted, compactKey(stream[i]), stream[i]);
    stream.length = 0;
  }

  count() {
    return this.#stream.length + ObjectKeys(this.#compacted).length;
  }

  applyOn(target) {
    const apply = target === null || target === undefined ? undefined : target.applyMutation;
    if (typeof apply !== 'function') return;
    const replay = (mutation) => {
      const args = [mutation.length > 1 ? 'set' : 'unset'];
      for (let i = 0; i < mutation.length; i++) arrayPush(args, mutation[i]);
      ReflectApply(apply, target, args);
    };
    const keys = ObjectKeys(this.#compacted);
    for (let i = 0; i < keys.length; i++) replay(this.#compacted[keys[i]]);
    const stream = this.#stream;
    for (let i = 0; i < stream.length; i++) replay(stream[i]);
  }

  toJSON() {
    return { stream: this.#stream, compacted: this.#compacted, autoCompact: this.autoCompact };
  }

  static _rezired_propertyName = 'MutationTracker';
}

ObjectFreeze(MutationTracker);
ObjectFreeze(MutationTracker.prototype);

/** Tracks a mutation of a scope, past anything a script put on the tracker. */
export function trackMutation(tracker, instruction, payload) {
  trackerInternals.track(tracker, instruction, payload);
}
