// The `zv.message` of an on-message run: one message of the batch, with its
// own assertions.

import { JSONParse, defineData } from '#primordials';
import { field } from '../common/property-list.js';
import { createMessageAssertions, errorWithCause } from '../assertions/script-assertions.js';

export function buildScriptMessage(message, libs) {
  const index = field(message, 'index');
  const timestamp = field(message, 'timestamp');
  const data = field(message, 'data');
  const to = createMessageAssertions(data, false, libs);
  const negated = createMessageAssertions(data, true, libs);
  const assertions = {};
  defineData(assertions, 'be', to.be);
  defineData(assertions, 'have', to.have);
  defineData(assertions, 'not', negated);
  const out = {};
  defineData(out, 'index', index);
  defineData(out, 'timestamp', timestamp);
  defineData(out, 'data', data);
  defineData(out, 'to', assertions);
  defineData(out, 'json', function json() {
    try {
      return JSONParse(data);
    } catch (error) {
      throw errorWithCause('Message is not valid JSON', error);
    }
  });
  defineData(out, 'text', function text() {
    return data;
  });
  defineData(out, 'toJSON', function toJSON() {
    return { index, timestamp, data };
  });
  return out;
}
