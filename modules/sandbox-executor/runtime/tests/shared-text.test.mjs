import { test } from 'node:test';
import assert from 'node:assert/strict';
import { finishSharedText, keepShared, sharedText } from '../js/shared-text.js';

test('every kept text reads back from its range, before and after a finish, and keeping goes on after one', () => {
  const kept = [];
  const keep = (text) => kept.push([keepShared(text), text]);
  for (const text of ['', 'a', '["x","y"]', '\ncom\nco.uk\n']) keep(text);
  for (const [range, text] of kept) assert.equal(sharedText(range), text);
  const first = finishSharedText();
  for (const text of ['é', '', 'z'.repeat(1000)]) keep(text);
  for (const [range, text] of kept) assert.equal(sharedText(range), text);
  const whole = finishSharedText();
  assert.ok(whole.startsWith(first));
  assert.equal(whole, kept.map(([, text]) => text).join(''));
  assert.ok(Object.isFrozen(kept[0][0]));
});
