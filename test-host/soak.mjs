// A long run of mixed executes through one session, one after another: scripts
// that pass, fail, throw, log, ask the host (answered by the fake host), time
// out while holding timers, and time out while a question stays unanswered.
// Every execute's result, logs and answer are checked against what its kind
// must give, so a timer that outlives its run shows as a stray log in a later
// one; at the end every yield id of the session must be closed.
import { FakeHost } from './fake-host.mjs';
import { executeInput } from './run-script.mjs';

const RING = 0;
const SLACK_MS = 15000;
const SHORT_BUDGET_MS = 5;
export const TIMED_OUT = 'The script timed out before its asynchronous work finished';
export const NOT_OPEN = 'This yield is not open: it was answered already, or its script has ended';

const passed = (name) => ({ name, status: 'passed' });
const testNames = (result) => result.testResults.map(({ name, status }) => `${status}:${name}`);

// What each kind runs and what its run must give. `answer`: whether the host
// answers the kind's yields while it runs; `weight`: its share of the mix.
export const SOAK_KINDS = Object.freeze([
  {
    name: 'pass', weight: 4, answer: true,
    script: 'zv.test("pass", () => { zv.expect(1).to.equal(1); });',
    expect: { tests: ['passed:pass'], logs: [], yields: 0 },
  },
  {
    name: 'fail', weight: 3, answer: true,
    script: 'zv.test("fail", () => { zv.expect(1).to.equal(2); });',
    expect: { tests: ['failed:fail'], logs: [], yields: 0 },
  },
  {
    name: 'throw', weight: 3, answer: true,
    script: 'throw new TypeError("soak");',
    expect: { tests: [], logs: [], yields: 0, error: 'TypeError: soak' },
  },
  {
    name: 'logs', weight: 3, answer: true,
    script: 'console.log("soak line", 1);\nconsole.warn("soak warning");',
    expect: { tests: [], logs: [['log', ['soak line', 1]], ['warn', ['soak warning']]], yields: 0 },
  },
  {
    name: 'sendRequest', weight: 2, answer: true,
    script: 'const sent = await zv.sendRequest({ url: "https://api.example.com/soak", method: "GET" });\n' +
      'zv.test("sent " + sent.code, () => {});',
    expect: { tests: ['passed:sent 200'], logs: [], yields: 1 },
  },
  {
    name: 'vault', weight: 2, answer: true,
    script: 'await zv.vault.set("soak", "kept");\nzv.test("vault " + zv.vault.get("soak"), () => {});',
    expect: { tests: ['passed:vault kept'], logs: [], yields: 1 },
  },
  {
    name: 'timers', weight: 1, answer: true,
    script: 'await new Promise((resolve) => setTimeout(resolve, 1));\n' +
      'clearInterval(setInterval(() => console.log("cleared interval"), 1));\n' +
      'clearTimeout(setTimeout(() => console.log("cleared timer"), 1));\nzv.test("timers", () => {});',
    expect: { tests: ['passed:timers'], logs: [], yields: 0 },
  },
  {
    // Its timer and interval would log into later runs if they outlived it.
    name: 'timeout', weight: 1, answer: true, budgetMs: SHORT_BUDGET_MS,
    script: 'setTimeout(() => console.log("late timer"), 20);\nsetInterval(() => console.log("late interval"), 10);\n' +
      'await new Promise(() => {});',
    expect: { tests: [], logs: [], yields: 0, error: TIMED_OUT },
  },
  {
    // The question stays open until the run ends; a later reply is refused.
    name: 'unanswered', weight: 1, answer: false, budgetMs: SHORT_BUDGET_MS,
    script: 'await zv.sendRequest({ url: "https://api.example.com/never", method: "GET" });\nzv.test("never", () => {});',
    expect: { tests: [], logs: [], yields: 1, error: TIMED_OUT },
  },
].map((kind) => Object.freeze({ ...kind, input: executeInput({ source: kind.script, phase: 'pre-request' }) })));

// The kinds in the order of the mix, each as often as its weight says.
export const SOAK_CYCLE = Object.freeze(SOAK_KINDS.flatMap((kind) => Array(kind.weight).fill(kind)));

function problemsOf(kind, { result, logs, yields }) {
  const problems = [];
  const want = kind.expect;
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  if (!same(testNames(result), want.tests)) problems.push(`tests ${JSON.stringify(testNames(result))}`);
  if (result.error !== want.error) problems.push(`error ${JSON.stringify(result.error)}`);
  if (!same(logs, want.logs)) problems.push(`logs ${JSON.stringify(logs)}`);
  if (yields !== want.yields) problems.push(`${yields} yields`);
  return problems;
}

// One execute of `kind`; → {result, logs, yields, late}: `late` holds the
// yields left unanswered, to be replied to after the run.
async function runKind(session, kind, fake) {
  const id = session.sendCall({ method: 'execute', ring: RING, inputJson: kind.input, budgetMs: kind.budgetMs ?? 5000 });
  const logs = [];
  const late = [];
  let yields = 0;
  const deadline = Date.now() + (kind.budgetMs ?? 5000) + SLACK_MS;
  for (let result = null; result === null;) {
    if (Date.now() > deadline) throw new Error(`${kind.name}: no result record in time`);
    const texts = await session.readOnce(RING, 1000);
    if (texts.length === 0 && session.doorbellClosed) throw new Error(`${kind.name}: the session ended`);
    for (const text of texts) {
      const event = JSON.parse(text);
      if (event.type === 'log') logs.push([event.log.level, event.log.args]);
      else if (event.type === 'yield') {
        yields++;
        if (!kind.answer) {
          late.push(event.yield);
          continue;
        }
        const answer = await session.call({ method: 'reply', replyJson: JSON.stringify(fake.answer(event.yield)) }, SLACK_MS);
        if (!answer.ok) throw new Error(`${kind.name}: the reply to yield ${event.yield.id} was refused: ${answer.error}`);
      } else if (event.type === 'result') {
        result = event.result;
      }
    }
    if (result !== null) {
      const answer = await session.answerTo(id, SLACK_MS);
      if (!answer.ok) throw new Error(`${kind.name}: the execute was answered ${JSON.stringify(answer)}`);
      return { result, logs, yields, late };
    }
  }
  return null;
}

// A reply for a yield that must be closed; → null when it was refused as not open.
async function replyToClosed(session, fake, yieldRecord) {
  const answer = await session.call({ method: 'reply', replyJson: JSON.stringify(fake.answer(yieldRecord)) }, SLACK_MS);
  return !answer.ok && answer.error === NOT_OPEN ? null : answer;
}

// Runs `executes` executes of the mix on `session` (a HostSession whose
// "ready" succeeded). `onCheckpoint(done)` is awaited before the first execute
// and after every `every` of them. Throws at the first execute that gives
// something else than its kind must, or when a yield is left open.
// → {executes, yields, byKind}.
export async function soak(session, { executes, every = executes, onCheckpoint = async () => {} }) {
  const fake = new FakeHost();
  const byKind = Object.fromEntries(SOAK_KINDS.map((kind) => [kind.name, 0]));
  const asked = [];
  await onCheckpoint(0);
  for (let done = 0; done < executes;) {
    const kind = SOAK_CYCLE[done % SOAK_CYCLE.length];
    const run = await runKind(session, kind, fake);
    const problems = problemsOf(kind, run);
    if (problems.length > 0) throw new Error(`execute ${done + 1} (${kind.name}): ${problems.join('; ')}`);
    for (const open of run.late) {
      const answer = await replyToClosed(session, fake, open);
      if (answer !== null) throw new Error(`execute ${done + 1} (${kind.name}): a late reply was answered ${JSON.stringify(answer)}`);
    }
    byKind[kind.name]++;
    asked.push(run.yields);
    done++;
    if (done % every === 0 || done === executes) await onCheckpoint(done);
  }
  // A timer that outlived its run would fire by now, into this one.
  await new Promise((resolve) => setTimeout(resolve, 50));
  const probe = SOAK_KINDS[0];
  const problems = problemsOf(probe, await runKind(session, probe, fake));
  if (problems.length > 0) throw new Error(`the run after the soak: ${problems.join('; ')}`);
  // Ids count up across the session: every one asked must be closed now.
  const yields = asked.reduce((sum, n) => sum + n, 0);
  for (let id = 1; id <= yields; id++) {
    for (const kind of ['sendRequest', 'vaultWrite']) {
      const answer = await replyToClosed(session, fake, { id, kind, call: {} });
      if (answer !== null) throw new Error(`yield ${id} (${kind}) is still open after the soak`);
    }
  }
  return { executes, yields, byKind };
}
