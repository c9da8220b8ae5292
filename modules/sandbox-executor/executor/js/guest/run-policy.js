// The run policy: the execute's mode, read once. Every part of a run that
// depends on the mode (the package gate, the refused "node:" imports, the
// hidden globals, the stack-trace lock, `isSafeMode`, the script `require`)
// consults the policy, never the mode's text, so they cannot disagree.
//
//   runPolicyOf(mode) → SAFE_POLICY or DEVELOPER_POLICY: only the exact text
//   "developer" is developer mode; any other value, a different case or a
//   missing mode included, is safe mode, the one that allows less.

import { ObjectFreeze } from '#primordials';
import { ScriptExecutionMode } from '../base/contracts.js';

export const SAFE_POLICY = ObjectFreeze({ __proto__: null, mode: ScriptExecutionMode.safe, developer: false });
export const DEVELOPER_POLICY = ObjectFreeze({ __proto__: null, mode: ScriptExecutionMode.developer, developer: true });

export function runPolicyOf(mode) {
  return mode === ScriptExecutionMode.developer ? DEVELOPER_POLICY : SAFE_POLICY;
}
