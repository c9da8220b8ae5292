// Sessions back to back, ended every way a session can end: kills at start,
// while idle, while a script loops and while a record waits on a full ring;
// retires; heaps run out; the host closing the session connection. Each slot
// runs its own sequence at the same time as the others. Before and after, with
// every slot's session idle after an execute, the executor's open descriptors
// and region names are taken: sessions must leave none behind.
import { parseControlLine } from './host.mjs';
import { WAIT_MS, sendScript, serve, startGuestHost } from './guest-host.mjs';
import { pollUntil, processState, residentKiB, writerWaiting } from './process-state.mjs';

// How each kind of session ends, and the reasons it may end with. A kill of
// an idle guest can meet an engine task or a timer of its own ("session").
const ENDINGS = {
  'kill at start': {
    reasons: ['panicked', 'stopped', 'session'],
    async run({ host, control }, slot, gen) {
      const session = await host.paired(slot, gen, WAIT_MS);
      void session.reader;
      control.kill(slot, gen);
    },
  },
  'kill idle': {
    reasons: ['stopped', 'session'],
    async run({ host, control }, slot, gen) {
      const session = await host.running(slot, gen, WAIT_MS);
      void session.reader;
      control.kill(slot, gen);
    },
  },
  'kill a loop': {
    reasons: ['session'],
    async run({ host, control }, slot, gen) {
      const session = await host.running(slot, gen, WAIT_MS);
      sendScript(session, 'console.log("busy");\nfor (;;) {}');
      await session.readRecords(0, 1, WAIT_MS);
      control.kill(slot, gen);
    },
  },
  'kill a full ring': {
    reasons: ['stopped', 'session'],
    async run({ host, control }, slot, gen) {
      const session = await host.running(slot, gen, WAIT_MS);
      sendScript(session, 'for (;;) console.log("x".repeat(1500));');
      await pollUntil(() => writerWaiting(session.hello, 0), 'the writer to wait for space', WAIT_MS);
      void session.reader;
      control.kill(slot, gen);
    },
  },
  retire: {
    reasons: ['stopped', 'session'],
    async run({ host, control }, slot, gen) {
      const session = await host.running(slot, gen, WAIT_MS);
      void session.reader;
      control.retire(slot, gen);
    },
    // Back into service: grow takes the lowest inactive slot, and each retire
    // is followed by one grow, so every retired slot comes back.
    after: ({ control }) => control.grow(),
  },
  'heap runs out': {
    reasons: ['memory'],
    async run({ host }, slot, gen) {
      const session = await host.running(slot, gen, WAIT_MS);
      sendScript(session, 'console.log("allocating");\nconst keep = [];\nfor (;;) keep.push(new Array(1e5).fill(1.5));');
      await session.readRecords(0, 1, WAIT_MS);
    },
  },
  'host closes': {
    reasons: ['session'],
    async run({ host }, slot, gen) {
      const session = await host.running(slot, gen, WAIT_MS);
      void session.reader;
      session.close();
    },
  },
};

// The ending of session `i` of a slot: a fixed cycle, a heap run out now and
// then (the costliest), no retire for slot 0 (it ignores retires). The first
// session served before the count, so it is past its start and its region is
// open: it ends idle.
const CYCLE = ['kill idle', 'kill a loop', 'host closes', 'retire', 'kill a full ring', 'kill at start'];
function endingOf(slot, i) {
  if (i === 0) return 'kill idle';
  if (i % 12 === 11) return 'heap runs out';
  const kind = CYCLE[(i + slot) % CYCLE.length];
  return kind === 'retire' && slot === 0 ? 'kill idle' : kind;
}

// End lines by slot and generation, whichever order they come in.
class EndLines {
  #arrived = new Map();
  #waiting = new Map();
  constructor(control) {
    control.on('line', (line) => {
      const parsed = parseControlLine(line);
      if (parsed.kind !== 'ended') throw new Error(`unexpected control line ${line}`);
      const key = `${parsed.slot}/${parsed.gen}`;
      const waiter = this.#waiting.get(key);
      if (waiter) {
        this.#waiting.delete(key);
        waiter(parsed);
      } else {
        this.#arrived.set(key, parsed);
      }
    });
  }
  of(slot, gen, timeoutMs) {
    const key = `${slot}/${gen}`;
    const line = this.#arrived.get(key);
    if (line) {
      this.#arrived.delete(key);
      return Promise.resolve(line);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#waiting.delete(key);
        reject(new Error(`no end line for session ${key} within ${timeoutMs} ms`));
      }, timeoutMs);
      this.#waiting.set(key, (parsed) => {
        clearTimeout(timer);
        resolve(parsed);
      });
    });
  }
}

/**
 * Runs `sessions` sessions over `slots` slots and returns {before, after,
 * endings: {kind: {reason: count}}, ms, rssKiB: [before, after]}. Throws when
 * a session ends with a reason its ending does not allow.
 */
export async function churnSessions({ sessions, slots = 4 }) {
  const { host, control, close } = await startGuestHost({ '--max-threads': slots, '--ring-kib': 4 });
  try {
    const ends = new EndLines(control);
    for (let slot = 1; slot < slots; slot++) control.grow();
    const gens = Array.from({ length: slots }, () => 1);
    await Promise.all(gens.map((gen, slot) => serve(host, slot, gen)));
    const before = processState(host.pid);
    const rssBefore = residentKiB(host.pid);
    const endings = {};
    const started = Date.now();
    let next = 0;
    const ctx = { host, control };
    await Promise.all(gens.map(async (_, slot) => {
      for (let i = 0; next < sessions; i++) {
        next += 1;
        const kind = endingOf(slot, i);
        const ending = ENDINGS[kind];
        const gen = gens[slot];
        const ended = ends.of(slot, gen, 60000);
        await ending.run(ctx, slot, gen);
        const { reason } = await ended;
        if (!ending.reasons.includes(reason)) throw new Error(`${kind}: session ${slot}/${gen} ended "${reason}"`);
        endings[kind] ??= {};
        endings[kind][reason] = (endings[kind][reason] ?? 0) + 1;
        ending.after?.(ctx);
        gens[slot] = gen + 1;
      }
      await serve(host, slot, gens[slot]);
    }));
    const ms = Date.now() - started;
    return { before, after: processState(host.pid), endings, ms, rssKiB: [rssBefore, residentKiB(host.pid)] };
  } finally {
    await close();
  }
}
