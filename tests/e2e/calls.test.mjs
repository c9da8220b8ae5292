// Isolate calls of running scripts: executes that overlap, replies that
// refuse a yield, and yield ids across the executes of a session.
import test from 'node:test';
import assert from 'node:assert/strict';

import { FakeHost } from '../../test-host/fake-host.mjs';
import { openSession, testsOf } from './script-session.mjs';

const NOT_OPEN = 'This yield is not open: it was answered already, or its script has ended';
const parse = (texts) => texts.map((text) => JSON.parse(text));
const shape = (event) => (event.type === 'log' ? `log ${event.log.args[0]}` : `${event.type} ${testsOf(event.result)}`);

test('two executes sent back to back run at once, each on its ring and answered after its own result', async (t) => {
  const scripts = await openSession(t);
  const { session } = scripts;
  const slow = scripts.start({ script: 'console.log("a1");\nawait new Promise((resolve) => setTimeout(resolve, 1000));\nconsole.log("a2");\nzv.test("a", () => {});' }, { ring: 0 });
  const quick = scripts.start({ script: 'console.log("b");\nzv.test("b", () => {});' }, { ring: 1 });

  // The later execute is answered first; its result is already on its ring.
  assert.deepEqual(JSON.parse(await session.nextLine(10000)), { id: quick.id, ok: true });
  assert.deepEqual(parse(session.reader.take(1, -1)).map(shape), ['log b', 'result passed:b']);
  assert.deepEqual(parse(session.reader.take(0, -1)).map(shape), ['log a1']);

  assert.deepEqual(JSON.parse(await session.nextLine(10000)), { id: slow.id, ok: true });
  assert.deepEqual(parse(session.reader.take(0, -1)).map(shape), ['log a2', 'result passed:a']);
  assert.deepEqual(session.reader.take(1, -1), []);
});

// Answers vault writes with the given reply fields instead of the fake's own.
class RefusingHost extends FakeHost {
  constructor(fields) {
    super();
    this.fields = fields;
  }
  answer(request) {
    if (request.kind !== 'vaultWrite') return super.answer(request);
    return { id: request.id, kind: request.kind, ...this.fields };
  }
}

test('a reply that is not "answered" rejects the awaited call with its reason', async (t) => {
  const scripts = await openSession(t);
  const script = `
    let outcome;
    try {
      await zv.vault.set('k', 'v');
      outcome = 'resolved';
    } catch (error) {
      outcome = error.constructor.name + ' [' + error.message + ']';
    }
    zv.test(outcome, () => {});
    zv.test('stored ' + zv.vault.get('k'), () => {});`;
  const cases = [
    { fields: { outcome: 'answered', result: null }, tests: ['passed:resolved', 'passed:stored v'] },
    { fields: { outcome: 'refused', reason: 'the vault is locked' }, tests: ['passed:Error [the vault is locked]', 'passed:stored undefined'] },
    { fields: { outcome: 'failed', reason: 'disk full' }, tests: ['passed:Error [disk full]', 'passed:stored undefined'] },
    { fields: { outcome: 'refused' }, tests: ['passed:Error []', 'passed:stored undefined'] },
  ];
  for (const { fields, tests } of cases) {
    const { result, yields } = await scripts.run({ script }, { fake: new RefusingHost(fields) });
    const label = JSON.stringify(fields);
    assert.deepEqual(testsOf(result), tests, label);
    assert.equal(result.error, undefined, label);
    assert.deepEqual(yields.map((y) => y.answer.ok), [true], label);
  }
});

test('yield ids keep counting across executes, and a closed yield refuses its reply', async (t) => {
  const scripts = await openSession(t);
  const { session } = scripts;
  const ids = [];
  for (const script of ['await zv.vault.set("a", "1");\nawait zv.vault.set("b", "2");', 'await zv.vault.set("c", "3");']) {
    const { yields, result } = await scripts.run({ script });
    assert.equal(result.error, undefined, result.error);
    ids.push(yields.map((y) => y.yield.id));
  }
  assert.deepEqual(ids, [[1, 2], [3]]);

  // A yield left unanswered past the budget is closed with its run.
  const waiting = scripts.start({ script: 'await zv.vault.set("d", "4");\nzv.test("never", () => {});' }, { budgetMs: 300 });
  const [asked, ended] = parse(await session.readRecords(waiting.ring, 2, 10000));
  assert.deepEqual(asked, { type: 'yield', yield: { id: 4, kind: 'vaultWrite', call: { action: 'set', key: 'd', value: '4' } } });
  assert.equal(ended.result.error, 'The script timed out before its asynchronous work finished');
  assert.deepEqual(ended.result.testResults, []);
  assert.equal((await session.answerTo(waiting.id)).ok, true);

  const late = [
    { id: 4, kind: 'vaultWrite', outcome: 'answered', result: null },
    { id: 1, kind: 'vaultWrite', outcome: 'answered', result: null },
  ];
  for (const reply of late) {
    const answer = await session.call({ method: 'reply', replyJson: JSON.stringify(reply) });
    assert.deepEqual([answer.ok, answer.error], [false, NOT_OPEN], `yield ${reply.id}`);
  }
  const next = await scripts.run({ script: 'await zv.vault.set("e", "5");' });
  assert.deepEqual(next.yields.map((y) => y.yield.id), [5]);
});
