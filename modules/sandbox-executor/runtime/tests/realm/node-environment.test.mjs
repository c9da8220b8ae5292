// Developer mode's Node environment: made on the realm's first need, Node's
// own modules and process from then on, exits that throw, workers refused,
// and a clean end with Node's handles still open. Safe mode never makes one.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { asyncJson, runRealm } from "./run.mjs";

const EXIT = "process.exit() and the runtime's exit call are not available in scripts";

test("a session makes a Node environment only when it needs one, and only in developer mode", async () => {
  const cases = [
    { name: "developer mode, realm modules only", args: ["--developer"], source: `
        await import("node:events"); await import("node:module"); await import("node:worker_threads");
        return Object.getOwnPropertyDescriptor(globalThis, "process").get !== undefined;`, value: true, node: false },
    { name: "developer mode, reading the global process", args: ["--developer"], source: `return typeof process.pid;`,
      value: "number", node: true },
    { name: "developer mode, a module the realm lacks", args: ["--developer"], source: `
        return typeof (await import("node:fs")).readFileSync;`, value: "function", node: true },
    { name: "developer mode, every Node name, digits included", args: ["--developer"], source: `
        const { builtinModules } = await import("node:module");
        const failed = [];
        for (const name of builtinModules) {
          try { await import("node:" + name); } catch (e) { failed.push(name + ": " + e.message); }
        }
        return [failed, typeof (await import("node:v8")).getHeapStatistics, (await import("node:path/win32")).sep];`,
      value: [[], "function", "\\"], node: true },
    { name: "safe mode, every Node name", args: [], source: `
        const { builtinModules } = await import("node:module");
        const loaded = [];
        for (const name of builtinModules) {
          try { await import("node:" + name); loaded.push(name); } catch {}
        }
        return [loaded.includes("fs"), loaded.includes("child_process"), process.pid];`, value: [false, false, 0], node: false },
  ];
  for (const c of cases) {
    const r = await runRealm(asyncJson(c.source), { args: c.args });
    assert.equal(r.outcome, "settled", `${c.name}: ${r.error}`);
    assert.deepEqual([r.value, r.nodeEnvironment], [c.value, c.node], c.name);
  }
});

test("developer mode reaches files, the environment, sockets and processes through Node's modules", async (t) => {
  process.env.ZV_NODE_PROBE = "probe value";
  const dir = mkdtempSync(join(tmpdir(), "zv-node-"));
  const file = join(dir, "data.txt");
  writeFileSync(file, "file text");
  const server = createServer((socket) => socket.end("pong"));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => server.close());
  const r = await runRealm(asyncJson(`
    const fs = (await import("node:fs")).default;
    const net = (await import("node:net")).default;
    const cp = (await import("node:child_process")).default;
    const os = await import("node:os");
    const reply = await new Promise((resolve, reject) => {
      const socket = net.connect(${server.address().port}, "127.0.0.1");
      let text = "";
      socket.on("data", (chunk) => { text += chunk; });
      socket.on("end", () => resolve(text));
      socket.on("error", reject);
    });
    const child = await new Promise((resolve, reject) => cp.execFile("sh", ["-c", "echo $ZV_NODE_PROBE"],
      (error, stdout) => (error ? reject(error) : resolve(stdout.trim()))));
    return {
      file: fs.readFileSync(${JSON.stringify(file)}, "utf8"),
      promised: await fs.promises.readFile(${JSON.stringify(file)}, "utf8"),
      env: process.env.ZV_NODE_PROBE,
      envKeys: Object.keys(process.env).includes("ZV_NODE_PROBE"),
      envWrite: (process.env.ZV_NODE_WRITTEN = "w", process.env.ZV_NODE_WRITTEN),
      pid: process.pid === cp.execSync("echo $PPID", { encoding: "utf8" }).trim() * 1,
      sameProcess: (await import("node:process")).default === process,
      reply, child, platform: os.platform(), home: typeof os.homedir(),
      missing: (() => { try { fs.readFileSync("/no/such/file"); } catch (e) { return [e.code, e.stack.split("\\n")[0]]; } })(),
    };
  `), { args: ["--developer"] });
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, {
    file: "file text", promised: "file text", env: "probe value", envKeys: true, envWrite: "w", pid: true, sameProcess: true,
    reply: "pong", child: "probe value", platform: "linux", home: "string",
    missing: ["ENOENT", "Error: ENOENT: no such file or directory, open '/no/such/file'"],
  });
});

test("Node's ticks, timers and promises run on the session's loop, mixed with the realm's", async () => {
  const r = await runRealm(asyncJson(`
    const order = [];
    const timers = await import("node:timers/promises");
    const tick = new Promise((resolve) => process.nextTick(() => { order.push("tick"); resolve(); }));
    await Promise.resolve().then(() => order.push("microtask"));
    await tick;
    setTimeout(() => process.nextTick(() => order.push("tick from a realm timer")), 1);
    order.push(await timers.setTimeout(5, "node timer"));
    order.push(await timers.setImmediate("node immediate"));
    await new Promise((resolve) => setTimeout(resolve, 5));
    return order;
  `), { args: ["--developer"] });
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, ["microtask", "tick", "tick from a realm timer", "node timer", "node immediate"]);
});

test("the exit calls throw, workers are refused, and errors in Node's callbacks reach the realm's listeners", async () => {
  const r = await runRealm(asyncJson(`
    const messageOf = (f) => { try { f(); return "returned"; } catch (e) { return e.message; } };
    const seen = [];
    addEventListener("error", (e) => { e.preventDefault(); seen.push("error: " + e.error.message); });
    addEventListener("unhandledrejection", (e) => { e.preventDefault(); seen.push("rejection: " + e.reason.code); });
    const fs = (await import("node:fs")).default;
    const { Worker } = await import("node:worker_threads");
    const exits = [() => process.exit(), () => process.exit(3), () => process.abort(), () => process.reallyExit(0),
      () => new Worker("x.js"), () => process.binding("fs")].map(messageOf);
    fs.readFile(${JSON.stringify("/etc/hostname")}, () => { throw new Error("in a Node callback"); });
    process.nextTick(() => { throw new Error("in a tick"); });
    fs.promises.readFile("/no/such/file");
    await new Promise((resolve) => setTimeout(resolve, 200));
    // The realm's stacks keep their frames and its own stack hook.
    const frames = new Error("s").stack.split("\\n").filter((line) => line.includes("script-")).length > 0;
    Error.prepareStackTrace = (error, sites) => "hooked " + sites.length;
    const hooked = new Error("h").stack.startsWith("hooked ");
    delete Error.prepareStackTrace;
    return { exits, seen: seen.sort(), frames, hooked };
  `), { args: ["--developer"] });
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, {
    exits: [EXIT, EXIT, EXIT, EXIT, "Workers are not available in scripts", "process.binding is not a function"],
    seen: ["error: in a Node callback", "error: in a tick", "rejection: ENOENT"], frames: true, hooked: true,
  });
});

test("a session ends cleanly with Node's handles open, by its end or by a kill", async () => {
  const open = `
    const net = (await import("node:net")).default;
    const server = net.createServer(() => {});
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    net.connect(server.address().port, "127.0.0.1");
    (await import("node:child_process")).spawn("sleep", ["30"]);
    (await import("node:fs")).watch(${JSON.stringify(tmpdir())}, () => {});
    setInterval(() => {}, 1000);
    (await import("node:timers")).setInterval(() => {}, 1000);`;
  const ended = await runRealm(asyncJson(`${open} return "open";`), { args: ["--developer"] });
  assert.deepEqual([ended.outcome, ended.value, ended.nodeEnvironment], ["settled", "open", true], ended.error);
  const killed = await runRealm(asyncJson(`${open} for (;;) {}`), { args: ["--developer", "--kill-after-ms", "1500"] });
  assert.equal(killed.outcome, "loop_error");
  assert.equal(killed.nodeEnvironment, true);
  const memory = await runRealm(asyncJson(`${open} const a = []; for (;;) a.push({ a: [1, 2, 3] });`),
    { args: ["--developer", "--heap-mb", "64"] });
  assert.equal(memory.reason, "memory");
});
