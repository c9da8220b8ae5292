// The session's event loop: timers, uncaught errors and rejections, stack
// locations, and the ends that "kill" and the heap limit give a session.
import assert from "node:assert/strict";
import { test } from "node:test";
import { asyncJson, runRealm } from "./run.mjs";

test("timers, immediates and microtasks run in order", async () => {
  // Deadlines far enough apart, and far enough ahead of the script's own run,
  // that a loaded machine keeps their order and the immediate's lead.
  const r = await runRealm(asyncJson(`
    const order = [];
    await new Promise((done) => {
      setTimeout(() => order.push("t180"), 180);
      setTimeout(() => { order.push("t100"); Promise.resolve().then(() => order.push("micro after t100")); }, 100);
      setTimeout(() => order.push("t100b"), 100);
      const cleared = setTimeout(() => order.push("cleared"), 5);
      clearTimeout(cleared);
      clearTimeout(+setTimeout(() => order.push("cleared by id"), 5));
      // A number clears only a timer that was turned into that number.
      setTimeout(() => order.push("not guessable"), 140);
      for (let id = 0; id < 100; id++) clearTimeout(id);
      let n = 0;
      const iv = setInterval(() => { order.push("iv" + ++n); if (n === 2) clearInterval(iv); }, 240);
      setImmediate(() => order.push("immediate"));
      clearImmediate(setImmediate(() => order.push("cleared immediate")));
      setTimeout((a, b) => { order.push(a + b); done(); }, 1000, "arg", "s");
      queueMicrotask(() => order.push("micro"));
    });
    // An unref'd timer does not keep the session alive on its own.
    setTimeout(() => {}, 100000).unref();
    return order;
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, ["micro", "immediate", "t100", "micro after t100", "t100b", "not guessable", "t180", "iv1", "iv2", "args"]);
});

test("replaced built-ins reach neither timers nor listeners of others", async () => {
  const r = await runRealm(asyncJson(`
    const leaked = [];
    let fired = 0;
    addEventListener("error", (e) => { e.preventDefault(); fired++; });
    setTimeout(() => fired++, 5);
    for (const [proto, names] of [[Array.prototype, ["push", "pop", "slice", "splice", "some", "findIndex", "filter", "map"]],
                                  [Map.prototype, ["get", "set", "has", "delete"]], [WeakMap.prototype, ["get", "set"]],
                                  [Function.prototype, ["call", "apply"]], [EventTarget.prototype, ["removeEventListener"]]]) {
      for (const name of names) {
        const original = proto[name];
        proto[name] = function (...args) { leaked[leaked.length] = name; return Reflect.apply(original, this, args); };
      }
    }
    Object.defineProperty(Object.prototype, "state", { set(v) { leaked[leaked.length] = "state"; }, configurable: true });
    setTimeout(() => { throw new Error("x"); }, 1);
    await new Promise((r) => setTimeout(r, 20));
    return { leaked, fired };
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, { leaked: [], fired: 2 });
});

test("a session whose promise can never settle ends when the loop runs out of work", async () => {
  const r = await runRealm("new Promise(() => {})");
  assert.deepEqual([r.reason, r.outcome], ["session", "no_work"]);
});

test("unhandled rejections and uncaught errors reach the global listeners", async () => {
  const r = await runRealm(asyncJson(`
    const seen = [];
    addEventListener("unhandledrejection", (e) => {
      e.preventDefault();
      seen.push(["rejection", e.reason.message, e.promise instanceof Promise, e.cancelable]);
    });
    addEventListener("error", (e) => {
      e.preventDefault();
      let message;
      try { message = e.error.message; } catch { message = "revoked"; }
      seen.push(["error", message, e.message]);
    });
    Promise.reject(new Error("nobody waits"));
    const handledLate = Promise.reject(new Error("handled in time"));
    handledLate.catch(() => {});
    setTimeout(() => { throw new Error("timer threw"); }, 1);
    const revoked = Proxy.revocable({}, {});
    revoked.revoke();
    setTimeout(() => { throw revoked.proxy; }, 2);
    queueMicrotask(() => { throw new Error("microtask threw"); });
    await new Promise((r) => setTimeout(r, 20));
    return seen;
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, [
    ["error", "microtask threw", "microtask threw"],
    ["rejection", "nobody waits", true, true],
    ["error", "timer threw", "timer threw"],
    ["error", "revoked", "<value that cannot be shown>"],
  ]);
});

test("an error nobody handles ends the loop with an error and is printed", async () => {
  for (const [source, text] of [
    ["setTimeout(() => { throw new Error('lost') }, 1); new Promise(() => {})", /Uncaught Error: lost/],
    ["Promise.reject(new Error('dropped')); new Promise((r) => setTimeout(r, 50))", /Uncaught \(in promise\) Error: dropped/],
  ]) {
    const r = await runRealm(source);
    assert.equal(r.outcome, "loop_error", source);
    assert.match(r.error, text);
    assert.match(r.stderr, text);
  }
});

test("error.stack frames name the //# sourceURL file and line", async () => {
  const r = await runRealm(`
    const src = "function inner() {\\n  throw new TypeError('where');\\n}\\ninner();\\n//# sourceURL=pre-request-script.js";
    let stack;
    try { (0, eval)(src); } catch (e) { stack = e.stack; }
    JSON.stringify(stack.split("\\n").slice(0, 3));
  `);
  assert.equal(r.outcome, "returned", r.error);
  assert.equal(r.value[0], "TypeError: where");
  assert.match(r.value[1], /at inner \(pre-request-script\.js:2:9\)/);
  assert.match(r.value[2], /pre-request-script\.js:4:1/);
});

test('"kill" ends an endless loop with "session", unbounded allocation with "memory"', async () => {
  const killed = await runRealm("(async () => { await null; for (;;) {} })()", { args: ["--kill-after-ms", "200"] });
  assert.deepEqual([killed.reason, killed.outcome, killed.error], ["session", "loop_error", "execution terminated"]);
  // A kill that lands in a global listener or in printing an unhandled
  // reason ends the session too; it is not lost with the listener's frame.
  const wait = "new Promise((r) => setTimeout(r, 1500)).then(() => 'lived on');";
  for (const source of [
    `addEventListener("unhandledrejection", () => { for (;;) {} }); Promise.reject(0); ${wait}`,
    `addEventListener("error", () => { for (;;) {} }); setTimeout(() => { throw 0; }); ${wait}`,
    `Promise.reject({ get stack() { for (;;) {} } }); ${wait}`,
    // Hashing in C++ for half an hour would not see the kill until its end.
    `(async () => { (await import("node:crypto")).pbkdf2Sync("p", "s", 2 ** 31 - 1, 64, "sha512"); })()`,
  ]) {
    const r = await runRealm(source, { args: ["--kill-after-ms", "200"] });
    assert.deepEqual([r.reason, r.outcome, r.error], ["session", "loop_error", "execution terminated"], source);
  }
  const syncLoop = await runRealm("for (;;) {}", { args: ["--kill-after-ms", "100"] });
  assert.deepEqual([syncLoop.reason, syncLoop.outcome], ["session", "threw"]);
  const grown = await runRealm("(async () => { await null; const keep = []; for (;;) keep.push(new Array(1e5).fill({})); })()", {
    args: ["--heap-mb", "64"],
  });
  assert.deepEqual([grown.reason, grown.outcome], ["memory", "loop_error"]);
});

test("buffers beyond the session's budget fail with a RangeError instead of growing the process", async () => {
  const r = await runRealm(asyncJson(`
    const keep = [];
    let first;
    try { for (;;) keep.push(new Uint8Array(1 << 20)); } catch (e) { first = e.name; }
    try { for (;;) keep.push(new Uint8Array(1024)); } catch { /* the budget is full to the last KiB */ }
    // Buffers the realm's natives make fail the same way.
    const natives = [];
    const key = await crypto.subtle.importKey("raw", new Uint8Array(8), "PBKDF2", false, ["deriveBits"]);
    const pbkdf2 = { name: "PBKDF2", hash: "SHA-256", salt: new Uint8Array(8), iterations: 1 };
    for (const f of [() => new TextEncoder().encode("x".repeat(4096)), () => crypto.subtle.deriveBits(pbkdf2, key, 8 * 4096),
                     () => structuredClone(new Uint8Array(4096))]) {
      try { await f(); natives.push("made"); } catch (e) { natives.push(e.name); }
    }
    return [first, keep.length >= 48, natives];
  `), { args: ["--buffers-mb", "64"] });
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, ["RangeError", true, ["RangeError", "RangeError", "RangeError"]]);
});
