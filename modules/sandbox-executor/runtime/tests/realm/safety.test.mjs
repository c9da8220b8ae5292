// A safe-mode realm reaches no file, environment, network or process; exits
// and workers throw; operations made at build time work in every session.
import assert from "node:assert/strict";
import { test } from "node:test";
import { asyncJson, runRealm } from "./run.mjs";

const escapes = `
  const out = {};
  const RealmFunction = Function;
  const families = new Set([Function, (async () => {}).constructor, function* () {}.constructor,
    async function* () {}.constructor]);
  // Every function reachable from the globals (three levels of own
  // properties and prototypes) is a function of this realm.
  const foreign = [];
  const seen = new Set();
  const visit = (value, path, depth) => {
    if (value === null || (typeof value !== "object" && typeof value !== "function") || seen.has(value)) return;
    seen.add(value);
    if (typeof value === "function" && value !== Function.prototype && !families.has(Object.getPrototypeOf(value).constructor)) foreign.push(path);
    if (depth === 0) return;
    for (const key of Reflect.ownKeys(value)) {
      const d = Reflect.getOwnPropertyDescriptor(value, key);
      for (const v of [d.value, d.get, d.set]) visit(v, path + "." + String(key), depth - 1);
    }
    visit(Object.getPrototypeOf(value), path + ".__proto__", depth - 1);
  };
  for (const key of Reflect.ownKeys(globalThis)) visit(globalThis[key], String(key), 3);
  out.foreign = foreign;
  out.constructorChain = RealmFunction("return this")() === globalThis &&
    URL.constructor.constructor === Function && crypto.subtle.digest.constructor("return globalThis")() === globalThis;
  out.process = [typeof process.binding, typeof process._linkedBinding, typeof process.dlopen, Object.keys(process.env).length,
    process.permission.has("env"), process.cwd()];
  out.globals = ["require", "module", "Deno", "Bun", "fetch", "WebSocket", "XMLHttpRequest", "importScripts", "__zvNatives",
    "WebAssembly"].filter((n) => n in globalThis);
  out.imports = {};
  for (const s of ["fs", "node:fs/promises", "node:child_process", "node:os", "node:net", "node:http", "node:vm",
                   "node:worker_threads", "file:///etc/passwd", "/etc/passwd", "data:text/javascript,1"]) {
    try { await import(s); out.imports[s] = "loaded"; } catch (e) { out.imports[s] = e.name; }
  }
  // node:process is the realm's own process, with nothing of the real one.
  out.processModule = (await import("node:process")).default === process;
  out.exit = [];
  for (const f of [() => process.exit(0), () => process.abort(), () => process.kill(1)]) {
    try { f(); out.exit.push("returned"); } catch (e) { out.exit.push(e.message); }
  }
  try { new Worker("data:,"); out.worker = "made"; } catch (e) { out.worker = e.message; }
  return out;
`;

test("a safe-mode realm exposes no way out", async () => {
  const r = await runRealm(asyncJson(escapes));
  assert.equal(r.outcome, "settled", r.error);
  const v = r.value;
  assert.deepEqual(v.foreign, []);
  assert.equal(v.constructorChain, true);
  assert.deepEqual(v.process, ["undefined", "undefined", "undefined", 0, false, "/"]);
  assert.deepEqual(v.globals, []);
  for (const [s, outcome] of Object.entries(v.imports)) assert.equal(outcome, "TypeError", s);
  assert.equal(v.processModule, true);
  assert.deepEqual(v.exit, [
    "process.exit() and the runtime's exit call are not available in scripts",
    "process.exit() and the runtime's exit call are not available in scripts",
    "process.kill() is not available in scripts",
  ]);
  assert.equal(v.worker, "Workers are not available in scripts");
});

test("developer mode sees the environment; workers still throw", async () => {
  process.env.ZV_REALM_PROBE = "probe";
  const r = await runRealm(asyncJson(`
    const { Worker } = await import("node:worker_threads");
    let threads;
    try { new Worker("x.js"); } catch (e) { threads = e.message; }
    let web;
    try { new globalThis.Worker("x.js"); } catch (e) { web = e.message; }
    // Developer mode keeps WebAssembly; a compiled module clones.
    const wasm = structuredClone(new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])));
    return [process.env.ZV_REALM_PROBE, process.permission.has("env"), threads, web, wasm instanceof WebAssembly.Module];
  `), { args: ["--developer"] });
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, ["probe", true, "Workers are not available in scripts", "Workers are not available in scripts", true]);
});

test("operations made at build time work in each session with its own op state; nothing random is frozen", async () => {
  const source = "JSON.stringify([__testOps.count(), __testOps.count(), Math.random(), crypto.randomUUID(), performance.now() < 1000])";
  const [a, b] = await Promise.all([runRealm(source), runRealm(source)]);
  assert.deepEqual(a.value.slice(0, 2), [1, 2]);
  assert.deepEqual(b.value.slice(0, 2), [1, 2]);
  assert.notEqual(a.value[2], b.value[2]);
  assert.notEqual(a.value[3], b.value[3]);
  assert.equal(a.value[4], true);
});

test("a stack-trace hook gets no internal function or receiver", async () => {
  // Internal frames call back into script code (a toPrimitive hook here); the
  // structured frames a hook receives must not hand out what those frames hold.
  const r = await runRealm(asyncJson(`
    Error.prepareStackTrace = (e, frames) => frames
      .filter((f) => f.getFileName() === "ext:runtime/bundle.js")
      .map((f) => [typeof f.getFunction(), typeof f.getThis()]);
    const hostile = { [Symbol.toPrimitive]() { throw new Error("from the script"); } };
    try { setTimeout(hostile); } catch (e) { return e.stack; }
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.ok(r.value.length > 0, "the hook saw internal frames");
  for (const frame of r.value) assert.deepEqual(frame, ["undefined", "undefined"]);
});

test("a script's element setters, species and replaced methods see none of the realm's own records", async () => {
  // Setters on Array.prototype indices and Array[Symbol.species] see every
  // element written to an ordinary array: the realm's timer, listener and
  // header lists must not be such arrays.
  const r = await runRealm(asyncJson(`
    const seen = new Set();
    const trap = (i) => Object.defineProperty(Array.prototype, i, { configurable: true, set(v) {
      seen.add(v);
      Object.defineProperty(this, i, { value: v, writable: true, enumerable: true, configurable: true });
    } });
    trap(0); trap(1);
    Object.defineProperty(Array, Symbol.species, { configurable: true, get() { seen.add("species"); return Array; } });
    const t = new EventTarget();
    const onX = () => {};
    t.addEventListener("x", onX);
    t.addEventListener("x", () => {});
    t.dispatchEvent(new Event("x"));
    t.removeEventListener("x", onX);
    addEventListener("y", () => {});
    const timer = setTimeout(() => {}, 1);
    setTimeout(() => {}, 2);
    setImmediate(() => {});
    const h = new Headers({ a: "1" });
    h.append("b", "2");
    h.set("a", "3");
    h.delete("b");
    const fired = await new Promise((resolve) => setTimeout(() => resolve(true), 5));
    // Aborting reaches no replaceable method with the realm's own signals
    // and timers.
    const proto = EventTarget.prototype;
    const dispatchEvent = proto.dispatchEvent;
    proto.dispatchEvent = function (e) { seen.add(this); return dispatchEvent.call(this, e); };
    for (const k of Object.getOwnPropertySymbols(AbortSignal.prototype)) AbortSignal.prototype[k] = function () { seen.add(this); };
    const timerProto = Object.getPrototypeOf(setTimeout(() => {}, 1));
    const unref = timerProto.unref;
    timerProto.unref = function () { seen.add(this); return unref.call(this); };
    AbortSignal.timeout(1);
    const controller = new AbortController();
    controller.abort();
    proto.dispatchEvent = dispatchEvent;
    timerProto.unref = unref;
    delete Array.prototype[0];
    delete Array.prototype[1];
    delete Array[Symbol.species];
    const objects = [...seen].filter((v) => v !== null && typeof v === "object" || v === "species");
    // What a header list would hand out, had it leaked: a pair to change
    // behind the value checks.
    const pairs = objects.filter((v) => Array.isArray(v));
    for (const p of pairs) { try { p[1] = "x\\r\\nInjected: 1"; } catch {} }
    return { objects: objects.length, fired, symbols: Object.getOwnPropertySymbols(h).length, a: h.get("a"),
             aborted: controller.signal.aborted };
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, { objects: 0, fired: true, symbols: 0, a: "3", aborted: true });
});

test("a script's changes to a crypto key's visible algorithm or getters change nothing it does", async () => {
  const r = await runRealm(asyncJson(`
    const enc = (s) => new TextEncoder().encode(s);
    const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, "0")).join("");
    const key = await crypto.subtle.importKey("raw", enc("Jefe"), { name: "HMAC", hash: "SHA-256" }, false, ["verify"]);
    try { key.algorithm.hash.name = "SHA-1"; } catch {}
    Object.defineProperty(CryptoKey.prototype, "usages", { get: () => ["sign", "verify"] });
    Object.defineProperty(CryptoKey.prototype, "extractable", { get: () => true });
    Array.prototype.includes = () => true;
    const out = { hash: key.algorithm.hash.name };
    for (const [name, f] of Object.entries({
      sign: () => crypto.subtle.sign("HMAC", key, enc("x")),
      export: () => crypto.subtle.exportKey("raw", key),
      digestAsMac: async () => crypto.subtle.sign("SHA-256", await crypto.subtle.importKey("raw", enc("k"), { name: "HMAC", hash: "SHA-1" }, false, ["sign"]), enc("x")),
    })) {
      try { out[name] = hex(await f()); } catch (e) { out[name] = e.name; }
    }
    return out;
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, { hash: "SHA-256", sign: "InvalidAccessError", export: "InvalidAccessError", digestAsMac: "NotSupportedError" });
});

test("a fetch request and its reply hand no header or body to anything a script replaced", async () => {
  // Every method and accessor of the built-ins and web classes that the fetch
  // classes could reach becomes a wrapper that records its receiver and
  // arguments; `then` and the init members a request or response reads get
  // recording getters on Object.prototype. Requests and replies then carry
  // secrets through every body kind; the test's own calls use the methods as
  // they were. (The URL parser is not covered here: its URLs carry none.)
  const r = await runRealm(asyncJson(`
    const { apply, construct, ownKeys, getOwnPropertyDescriptor, defineProperty, deleteProperty, getPrototypeOf } = Reflect;
    const seen = [];
    const labels = [];
    let label = "";
    const record = (value) => { labels[labels.length] = label; seen[seen.length] = value; };
    const undo = [];
    const wrap = (fn, name) => function (...args) {
      label = name;
      record(this);
      for (let i = 0; i < args.length; i++) record(args[i]);
      return new.target ? construct(fn, args, new.target) : apply(fn, this, args);
    };
    const wrapAll = (target) => {
      const keys = ownKeys(target);
      for (let i = 0; i < keys.length; i++) {
        const key = keys[i];
        const d = getOwnPropertyDescriptor(target, key);
        if (key === "constructor" || !d.configurable) continue;
        const name = typeof key === "symbol" ? "[symbol]" : key;
        const next = { __proto__: null, configurable: true, enumerable: d.enumerable };
        if (typeof d.value === "function") { next.value = wrap(d.value, name); next.writable = true; }
        else if (d.get || d.set) { next.get = d.get && wrap(d.get, "get " + name); next.set = d.set && wrap(d.set, "set " + name); }
        else continue;
        undo[undo.length] = [target, key, d];
        defineProperty(target, key, next);
      }
    };
    const plantGetter = (target, key) => {
      undo[undo.length] = [target, key, getOwnPropertyDescriptor(target, key)];
      defineProperty(target, key, { __proto__: null, configurable: true, get() { label = "planted " + key; record(this); return undefined; } });
    };
    const typed = getPrototypeOf(Uint8Array);
    const body = getPrototypeOf(Response.prototype);
    const targets = [String.prototype, String, Array.prototype, Array, getPrototypeOf([][Symbol.iterator]()), RegExp.prototype,
      Object.prototype, Object, JSON, Number.prototype, Number, Map.prototype, Set.prototype, WeakMap.prototype, typed.prototype,
      typed, Uint8Array.prototype, ArrayBuffer.prototype, ArrayBuffer, DataView.prototype, Function.prototype, Reflect,
      TextEncoder.prototype, TextDecoder.prototype, URL.prototype, URLSearchParams.prototype, Blob.prototype, File.prototype,
      FormData.prototype, Headers.prototype, Request.prototype, Response.prototype, body, EventTarget.prototype,
      AbortSignal.prototype, AbortController.prototype, ReadableStream.prototype];
    const classes = [Blob, File, FormData, URLSearchParams, ReadableStream, ArrayBuffer, Uint8Array, AbortSignal, Headers, Request];
    const initKeys = ["then", "method", "headers", "body", "signal", "redirect", "credentials", "mode", "cache", "referrer",
      "referrerPolicy", "integrity", "keepalive", "duplex", "window", "status", "statusText", "type", "endings", "lastModified"];
    // What the test itself calls, as it was.
    const original = {
      text: body.text, blob: body.blob, formData: body.formData, requestClone: Request.prototype.clone,
      responseClone: Response.prototype.clone, append: FormData.prototype.append,
    };
    const inputs = {
      sentBytes: new TextEncoder().encode("SECRET-bytes-6"),
      replyBytes: new TextEncoder().encode("SECRET-reply-bytes-9"),
    };
    for (let i = 0; i < classes.length; i++) {
      undo[undo.length] = [classes[i], Symbol.hasInstance, undefined];
      defineProperty(classes[i], Symbol.hasInstance, { __proto__: null, configurable: true, value(v) { label = "hasInstance"; record(v); return false; } });
    }
    for (let i = 0; i < initKeys.length; i++) plantGetter(Object.prototype, initKeys[i]);
    plantGetter(Array.prototype, "then");
    for (let i = 0; i < targets.length; i++) wrapAll(targets[i]);
    // The wrappers record: one call of the test's own, as the system's calls
    // no longer reach any of them.
    "probe".toLowerCase();

    const made = {};
    let failure;
    try {
      const request = new Request("https://api.test/p", {
        method: "post", headers: { Authorization: " Bearer SECRET-header-2 ", "X-Other": "o" }, body: "SECRET-body-3",
      });
      made.request = request;
      made.requestText = await apply(original.text, apply(original.requestClone, request, []), []);
      made.pairs = new Headers([["x-pair", "SECRET-pair-4"]]);
      const form = new FormData();
      apply(original.append, form, ["field", "SECRET-form-5\\n"]);
      made.form = await apply(original.formData, new Request("https://api.test/f", { method: "PUT", body: form }), []);
      made.bytes = await apply(original.text, new Request("https://api.test/b", { method: "POST", body: inputs.sentBytes }), []);
      const reply = new Response("SECRET-reply-7", { status: 200, statusText: "OK", headers: { "content-type": "text/plain", "x-token": "SECRET-reply-header-8" } });
      made.reply = reply;
      made.replyText = await apply(original.text, apply(original.responseClone, reply, []), []);
      made.blob = await apply(original.blob, reply, []);
      made.replyBytes = await apply(original.text, new Response(inputs.replyBytes), []);
    } catch (error) {
      failure = error;
    }
    for (let i = undo.length - 1; i >= 0; i--) {
      const entry = undo[i];
      if (entry[2] === undefined) deleteProperty(entry[0], entry[1]);
      else defineProperty(entry[0], entry[1], entry[2]);
    }
    if (failure !== undefined) throw failure;
    const leakedTo = new Set();
    const walked = new Set();
    const stack = seen.map((value, i) => [labels[i], value]);
    while (stack.length > 0) {
      const [by, value] = stack.pop();
      let text;
      if (typeof value === "string") text = value;
      else if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) text = new TextDecoder().decode(value);
      else if (value !== null && typeof value === "object" && !walked.has(value)) {
        walked.add(value);
        for (const key of Reflect.ownKeys(value)) {
          const d = Reflect.getOwnPropertyDescriptor(value, key);
          if (d !== undefined && "value" in d) stack.push([by, d.value]);
        }
      }
      if (text !== undefined && text.includes("SECRET")) leakedTo.add(by);
    }
    return {
      request: [made.requestText, made.request.headers.get("authorization")],
      pairs: made.pairs.get("x-pair"), form: made.form.get("field"), bytes: made.bytes,
      reply: [made.replyText, made.reply.headers.get("x-token")], blob: await made.blob.text(), replyBytes: made.replyBytes,
      leakedTo: [...leakedTo].sort(), recorded: seen.length > 0,
    };
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, {
    request: ["SECRET-body-3", "Bearer SECRET-header-2"], pairs: "SECRET-pair-4", form: "SECRET-form-5\r\n",
    bytes: "SECRET-bytes-6", reply: ["SECRET-reply-7", "SECRET-reply-header-8"], blob: "SECRET-reply-7",
    replyBytes: "SECRET-reply-bytes-9", leakedTo: [], recorded: true,
  });
});
