// Read-only texts made while the snapshot is built (word lists, the public
// suffixes): kept as ranges of one text, which the runtime turns into an
// external string shared by every session of a process at boot, so that no
// session keeps a copy of them.
//
//   keepShared(text) → its range.
//   sharedText(range) → the text of that range (a slice of the shared text).
//   finishSharedText() → the one text; the bundle hands it to the runtime
//     once every module has kept its texts.

import { ArrayPrototypeJoin, ArrayPrototypePush, ObjectFreeze, StringPrototypeSlice } from "./primordials.js";

// The texts kept since the last finish; the finished text comes first when
// more are kept after it (modules run on their own, outside a bundle).
const parts = [];
let length = 0;
let whole = "";

export function keepShared(text) {
  if (parts.length === 0 && whole !== "") ArrayPrototypePush(parts, whole);
  const range = ObjectFreeze({ __proto__: null, start: length, end: length + text.length });
  ArrayPrototypePush(parts, text);
  length = range.end;
  return range;
}

export function finishSharedText() {
  if (parts.length > 0) {
    whole = ArrayPrototypeJoin(parts, "");
    parts.length = 0;
  }
  return whole;
}

export function sharedText(range) {
  return StringPrototypeSlice(finishSharedText(), range.start, range.end);
}
