// The execute input: the JSON text of an execute call, parsed into objects
// without prototypes (a key "__proto__" is an ordinary entry, a leading byte
// order mark is skipped) and checked before a run starts.
//
//   parseExecuteInput(inputJson) -> execute input
//     {policy, phase, entryType?, script, messageBatch?, userPackages,
//     blacklistedPackages?, context}, other keys left out; `policy` is the
//     run policy of the input's mode (run-policy.js), the only reading of it. Throws when the
//     text is not JSON or a part the run needs is missing or malformed; the
//     execute then answers with the stopped result.

import { ArrayIsArray, TypeErrorCtor, dict, parseHostJson, ownValue } from '#primordials';
import { PHASE_DESCRIPTORS } from '../base/contracts.js';
import { isRecord } from '../base/plain-data.js';
import { runPolicyOf } from './run-policy.js';

function fail(message) {
  throw new TypeErrorCtor(`The execute input ${message}`);
}

// An optional key counts as absent when it is missing or null.
function optional(input, key) {
  const value = ownValue(input, key);
  return value === null ? undefined : value;
}

function checkMessageBatch(batch) {
  if (!ArrayIsArray(batch)) fail('has a "messageBatch" that is not a list');
  for (let i = 0; i < batch.length; i++) {
    if (!isRecord(batch[i])) fail(`has a message ${i} that is not a message record`);
  }
  return batch;
}

export function parseExecuteInput(inputJson) {
  if (typeof inputJson !== 'string') throw new TypeErrorCtor('The execute input must be a JSON text');
  const input = parseHostJson(inputJson);
  if (!isRecord(input)) fail('is not an object');

  const context = ownValue(input, 'context');
  if (!isRecord(context)) fail('has no "context" object');
  const phase = ownValue(input, 'phase');
  if (typeof phase !== 'string' || PHASE_DESCRIPTORS[phase] === undefined) {
    fail('names no phase of "pre-request", "post-response" or "on-message"');
  }
  const script = ownValue(input, 'script');
  if (typeof script !== 'string') fail('has no "script" text');

  const policy = runPolicyOf(ownValue(input, 'mode'));
  const gate = optional(input, 'blacklistedPackages');
  if (gate !== undefined && !isRecord(gate)) fail('has a "blacklistedPackages" that is not an object');
  if (gate === undefined && !policy.developer) fail('has no "blacklistedPackages" for a safe-mode run');

  const userPackages = optional(input, 'userPackages');
  if (userPackages !== undefined && !isRecord(userPackages)) fail('has a "userPackages" that is not an object');
  const entryType = optional(input, 'entryType');
  const batch = optional(input, 'messageBatch');

  // New keys of an object without a prototype: plain writes, which nothing sees.
  const out = dict();
  out.policy = policy;
  out.phase = phase;
  if (entryType !== undefined) out.entryType = entryType;
  out.script = script;
  if (batch !== undefined) out.messageBatch = checkMessageBatch(batch);
  out.userPackages = userPackages === undefined ? dict() : userPackages;
  if (gate !== undefined) out.blacklistedPackages = gate;
  out.context = context;
  return out;
}
