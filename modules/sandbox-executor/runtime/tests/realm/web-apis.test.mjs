// The realm's web platform globals, each on a few real cases, inside a
// session booted from the snapshot.
import assert from "node:assert/strict";
import { test } from "node:test";
import { asyncJson, runRealm } from "./run.mjs";

async function inRealm(body) {
  const r = await runRealm(asyncJson(body));
  assert.equal(r.outcome, "settled", r.error ?? r.stderr);
  return r.value;
}

test("every non-ECMAScript global of the allowed list exists", async () => {
  const names = ["queueMicrotask", "structuredClone", "URL", "URLSearchParams", "TextDecoder", "TextDecoderStream",
    "TextEncoder", "TextEncoderStream", "atob", "btoa", "Blob", "Crypto", "CryptoKey", "SubtleCrypto", "crypto",
    "ByteLengthQueuingStrategy", "CountQueuingStrategy", "CompressionStream", "DecompressionStream",
    "ReadableByteStreamController", "ReadableStream", "ReadableStreamBYOBReader", "ReadableStreamBYOBRequest",
    "ReadableStreamDefaultController", "ReadableStreamDefaultReader", "TransformStream",
    "TransformStreamDefaultController", "WritableStream", "WritableStreamDefaultController",
    "WritableStreamDefaultWriter", "DOMException", "Event", "EventTarget", "AbortController", "AbortSignal",
    "setTimeout", "setInterval", "setImmediate", "clearTimeout", "clearInterval", "clearImmediate", "performance",
    "console", "Headers", "Request", "Response", "FormData", "Buffer", "process", "File", "addEventListener"];
  const missing = await inRealm(`return ${JSON.stringify(names)}.filter((n) => globalThis[n] === undefined);`);
  assert.deepEqual(missing, []);
  // Web globals are not enumerable, as in browsers.
  assert.deepEqual(await inRealm("return Object.keys(globalThis).filter((k) => k !== \"__testOps\");"), []);
});

test("URL parsing and serialisation", async () => {
  const v = await inRealm(`
    const u = new URL("HTTPS://User:P%40ss@EXAMPLE.com:443/a/./b/../c?q=1&q=2#frag");
    const rel = new URL("../x?y#z", "http://h/a/b/c");
    const p = new URLSearchParams("a=1&b=%20x&a=3");
    p.append("c", "d e&f");
    let bad;
    try { new URL("not a url"); } catch (e) { bad = e.constructor.name; }
    return { href: u.href, host: u.host, user: u.username, rel: rel.href, idn: new URL("http://b\\u00fccher.de/").host,
             all: p.getAll("a"), str: p.toString(), bad, canParse: typeof URL.canParse === "function" ? URL.canParse("x:") : null,
             json: JSON.stringify({ u: new URL("http://a/b c") }) };
  `);
  assert.deepEqual(v, {
    href: "https://User:P%40ss@example.com/a/c?q=1&q=2#frag", host: "example.com", user: "User",
    rel: "http://h/a/x?y#z", idn: "xn--bcher-kva.de", all: ["1", "3"], str: "a=1&b=+x&a=3&c=d+e%26f",
    bad: "TypeError", canParse: true, json: '{"u":"http://a/b%20c"}',
  });
});

test("UTF-8 round trips, streaming and decoder errors", async () => {
  const v = await inRealm(`
    const text = "a\\u00e9\\u4e2d\\u{1F600}";
    const bytes = new TextEncoder().encode(text);
    const d = new TextDecoder();
    const split = d.decode(bytes.subarray(0, 5), { stream: true }) + d.decode(bytes.subarray(5));
    const into = new Uint8Array(4);
    const r = new TextEncoder().encodeInto("\\u00e9\\u00e9\\u00e9", into);
    let fatal;
    try { new TextDecoder("utf-8", { fatal: true }).decode(new Uint8Array([0xc3, 0x28])); } catch (e) { fatal = e.name; }
    let label;
    try { new TextDecoder("latin2"); } catch (e) { label = e.name; }
    const gone = new ArrayBuffer(4);
    const goneView = new Uint8Array(gone, 1, 2);
    structuredClone(gone, { transfer: [gone] });
    const detached = [new TextDecoder().decode(gone), new TextDecoder().decode(goneView)];
    // Streaming keeps back only the start of a valid sequence: an invalid
    // one is replaced (or refused) in the call that sees it.
    const tails = [[0x41, 0xf8], [0xe0, 0x80], [0xed, 0xa0], [0xf4, 0x90], [0xe0, 0xa0], [0xf0, 0x90, 0x80], [0xc2]].map((c) => {
      const d = new TextDecoder();
      const now = d.decode(new Uint8Array(c), { stream: true });
      let fatal = "kept";
      try { new TextDecoder("utf-8", { fatal: true }).decode(new Uint8Array(c), { stream: true }); } catch (e) { fatal = e.name; }
      return [now.length, d.decode().length, fatal].join("/");
    });
    return { len: bytes.length, round: new TextDecoder().decode(bytes) === text, split: split === text,
             lone: Array.from(new TextEncoder().encode("\\ud800")), replaced: new TextDecoder().decode(new Uint8Array([0xff, 0x41])),
             bom: new TextDecoder().decode(new Uint8Array([0xef, 0xbb, 0xbf, 0x41])).length,
             keepBom: new TextDecoder("utf8", { ignoreBOM: true }).decode(new Uint8Array([0xef, 0xbb, 0xbf])).length,
             into: r, fatal, label, detached, tails };
  `);
  assert.deepEqual(v, { len: 10, round: true, split: true, lone: [0xef, 0xbf, 0xbd], replaced: "\ufffdA", bom: 1,
    keepBom: 1, into: { read: 2, written: 4 }, fatal: "TypeError", label: "RangeError", detached: ["", ""],
    tails: ["2/0/TypeError", "2/0/TypeError", "2/0/TypeError", "2/0/TypeError", "0/1/kept", "0/1/kept", "0/1/kept"] });
});

test("Base64 with atob and btoa", async () => {
  const v = await inRealm(`
    const errors = [];
    for (const f of [() => btoa("\\u0100"), () => atob("abc*"), () => atob("a")]) {
      try { f(); } catch (e) { errors.push(e.name); }
    }
    return { enc: btoa("hello world"), dec: atob(" aGVs bG8=\\n"), bin: btoa(String.fromCharCode(0, 255)), noPad: atob("YQ"), errors };
  `);
  assert.deepEqual(v, { enc: "aGVsbG8gd29ybGQ=", dec: "hello", bin: "AP8=", noPad: "a",
    errors: ["InvalidCharacterError", "InvalidCharacterError", "InvalidCharacterError"] });
});

test("crypto: randomness, digest and HMAC of known vectors, key formats", async () => {
  const v = await inRealm(`
    const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, "0")).join("");
    const enc = (s) => new TextEncoder().encode(s);
    const uuids = Array.from({ length: 3 }, () => crypto.randomUUID());
    let quota;
    try { crypto.getRandomValues(new Uint8Array(65537)); } catch (e) { quota = e.name; }
    let floats;
    try { crypto.getRandomValues(new Float32Array(2)); } catch (e) { floats = e.name; }
    // A float array dressed as a byte array is still refused.
    let dressed;
    try { crypto.getRandomValues(Object.setPrototypeOf(new Float64Array(2), Uint8Array.prototype)); } catch (e) { dressed = e.name; }
    const gone = new ArrayBuffer(3);
    structuredClone(gone, { transfer: [gone] });
    const key = await crypto.subtle.importKey("raw", enc("Jefe"), { name: "HMAC", hash: "SHA-256" }, true, ["sign", "verify"]);
    const mac = await crypto.subtle.sign("HMAC", key, enc("what do ya want for nothing?"));
    const jwk = await crypto.subtle.exportKey("jwk", key);
    const again = await crypto.subtle.importKey("jwk", jwk, { name: "HMAC", hash: "SHA-256" }, false, ["verify"]);
    const gen = await crypto.subtle.generateKey({ name: "HMAC", hash: "SHA-512" }, true, ["sign"]);
    const pb = await crypto.subtle.importKey("raw", enc("password"), "PBKDF2", false, ["deriveBits"]);
    const bits = await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-1", salt: enc("salt"), iterations: 1 }, pb, 160);
    // Two output blocks, thousands of rounds.
    const long = await crypto.subtle.importKey("raw", enc("passwordPASSWORDpassword"), "PBKDF2", false, ["deriveBits"]);
    const bits2 = await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-1", salt: enc("saltSALTsaltSALTsaltSALTsaltSALTsalt"), iterations: 4096 }, long, 200);
    // JWKs that do not allow what is asked, or whose "k" is not base64url.
    const jwkRefused = [];
    for (const extra of [{ k: "A+B/" }, { k: "AQIDB" }, { use: "enc" }, { key_ops: ["verify"] }, { alg: "HS512" }]) {
      try {
        await crypto.subtle.importKey("jwk", { kty: "oct", k: "AQID", ...extra }, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
        jwkRefused.push("accepted");
      } catch (e) { jwkRefused.push(e.name); }
    }
    let nonExtractable;
    try { await crypto.subtle.exportKey("raw", again); } catch (e) { nonExtractable = e.name; }
    return {
      uuids: uuids.every((u) => /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(u)) && new Set(uuids).size === 3,
      filled: crypto.getRandomValues(new Uint32Array(8)).some((x) => x !== 0), quota, floats,
      sha256: hex(await crypto.subtle.digest("SHA-256", enc("abc"))),
      sha1: hex(await crypto.subtle.digest({ name: "sha-1" }, enc(""))),
      sha512len: (await crypto.subtle.digest("SHA-512", new ArrayBuffer(0))).byteLength,
      detached: hex(await crypto.subtle.digest("SHA-1", gone)), dressed,
      hmac: hex(mac), jwk: { kty: jwk.kty, k: jwk.k, alg: jwk.alg },
      verified: await crypto.subtle.verify("HMAC", again, mac, enc("what do ya want for nothing?")),
      tampered: await crypto.subtle.verify("HMAC", again, mac, enc("what do ya want for nothing!")),
      genLength: gen.algorithm.length, pbkdf2: hex(bits), pbkdf2Long: hex(bits2), nonExtractable, jwkRefused,
      classes: [crypto instanceof Crypto, crypto.subtle instanceof SubtleCrypto, key instanceof CryptoKey],
    };
  `);
  assert.deepEqual(v, {
    uuids: true, filled: true, quota: "QuotaExceededError", floats: "TypeMismatchError",
    sha256: "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    sha1: "da39a3ee5e6b4b0d3255bfef95601890afd80709", sha512len: 64,
    detached: "da39a3ee5e6b4b0d3255bfef95601890afd80709", dressed: "TypeMismatchError",
    hmac: "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
    jwk: { kty: "oct", k: "SmVmZQ", alg: "HS256" }, verified: true, tampered: false, genLength: 1024,
    pbkdf2: "0c60c80f961f0e71f3a9b524af6012062fe037a6", pbkdf2Long: "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038",
    nonExtractable: "InvalidAccessError", jwkRefused: ["DataError", "DataError", "DataError", "DataError", "DataError"],
    classes: [true, true, true],
  });
});

test("a stream piped through CompressionStream and back", async () => {
  const v = await inRealm(`
    const text = "hello hello hello \\u00e9".repeat(500);
    const out = {};
    for (const format of ["gzip", "deflate", "deflate-raw"]) {
      const compressed = new Blob([text]).stream().pipeThrough(new CompressionStream(format));
      const bytes = new Uint8Array(await new Response(compressed).arrayBuffer());
      const back = new Blob([bytes]).stream().pipeThrough(new DecompressionStream(format)).pipeThrough(new TextDecoderStream());
      let s = "";
      for await (const chunk of back) s += chunk;
      out[format] = { smaller: bytes.length < text.length, same: s === text, head: format === "gzip" ? [bytes[0], bytes[1]] : null };
    }
    const bad = new Blob([new Uint8Array([1, 2, 3, 4])]).stream().pipeThrough(new DecompressionStream("gzip"));
    try { await new Response(bad).arrayBuffer(); out.bad = "accepted"; } catch (e) { out.bad = e.name; }
    const cut = new Blob([text]).stream().pipeThrough(new CompressionStream("gzip"));
    const whole = new Uint8Array(await new Response(cut).arrayBuffer());
    const truncated = new Blob([whole.subarray(0, whole.length - 4)]).stream().pipeThrough(new DecompressionStream("gzip"));
    try { await new Response(truncated).arrayBuffer(); out.truncated = "accepted"; } catch (e) { out.truncated = e.name; }
    try { new CompressionStream("br"); } catch (e) { out.format = e.name; }
    return out;
  `);
  const ok = { smaller: true, same: true, head: null };
  assert.deepEqual(v, { gzip: { ...ok, head: [0x1f, 0x8b] }, deflate: ok, "deflate-raw": ok, bad: "TypeError",
    truncated: "TypeError", format: "TypeError" });
});

test("structuredClone of Map, Date, cycles and transfers; functions refused", async () => {
  const v = await inRealm(`
    const a = { when: new Date(86400000), map: new Map([["k", new Set([1, 2])]]), re: /x/gi, big: 10n, bytes: new Uint8Array([1, 2]) };
    a.self = a;
    const c = structuredClone(a);
    let fn;
    try { structuredClone({ f() {} }); } catch (e) { fn = [e instanceof DOMException, e.name, e.code]; }
    const buffer = new ArrayBuffer(8);
    const moved = structuredClone(buffer, { transfer: [buffer] });
    const refused = [];
    for (const v of [new SharedArrayBuffer(4), new Uint8Array(new SharedArrayBuffer(4))]) {
      try { structuredClone(v); refused.push("cloned"); } catch (e) { refused.push(e.name); }
    }
    return { distinct: c !== a && c.self === c, date: c.when.toISOString(), set: [...c.map.get("k")], re: String(c.re),
             big: String(c.big), bytes: Array.from(c.bytes), fn, detached: buffer.byteLength, moved: moved.byteLength,
             refused };
  `);
  assert.deepEqual(v, { distinct: true, date: "1970-01-02T00:00:00.000Z", set: [1, 2], re: "/x/gi", big: "10",
    bytes: [1, 2], fn: [true, "DataCloneError", 25], detached: 0, moved: 8, refused: ["DataCloneError", "DataCloneError"] });
});

test("Headers, Request, Response, FormData, Blob and File", async () => {
  const v = await inRealm(`
    const h = new Headers({ "X-A": " 1 ", accept: "a" });
    h.append("x-a", "2");
    h.append("Set-Cookie", "a=1");
    h.append("Set-Cookie", "b=2");
    let badName;
    try { h.set("bad name", "x"); } catch (e) { badName = e.name; }
    const form = new FormData();
    form.append("field", "value");
    form.append("file", new Blob(["data"], { type: "text/plain" }), "f.txt");
    const req = new Request("https://example.com/p?q", { method: "post", body: form, headers: h });
    const parsed = await req.clone().formData();
    let getBody;
    try { new Request("http://x/", { body: "a" }); } catch (e) { getBody = e.name; }
    const res = Response.json({ ok: 1 }, { status: 201, headers: { "x-b": "c" } });
    const text = new Response("abc");
    await text.text();
    let used;
    try { await text.text(); } catch (e) { used = e.name; }
    let status;
    try { new Response(null, { status: 99 }); } catch (e) { status = e.name; }
    const file = new File(["ab", new Uint8Array([99])], "n.bin", { type: "X/Y", lastModified: 5 });
    return {
      entries: [...h], cookies: h.getSetCookie(), badName, method: req.method,
      ctype: /^multipart\\/form-data; boundary=/.test(req.headers.get("content-type")),
      field: parsed.get("field"), file: [parsed.get("file").name, await parsed.get("file").text(), parsed.get("file").type],
      getBody, res: [res.status, res.ok, res.headers.get("content-type"), await res.json()], used, status,
      urlencoded: await new Response(new URLSearchParams("a=1&b=2")).text(),
      blob: [file.size, file.type, file.name, file.lastModified, await file.slice(1).text(), file instanceof Blob],
      error: [Response.error().type, Response.error().status], redirect: Response.redirect("http://a/", 301).headers.get("location"),
    };
  `);
  assert.deepEqual(v, {
    entries: [["accept", "a"], ["set-cookie", "a=1"], ["set-cookie", "b=2"], ["x-a", "1, 2"]], cookies: ["a=1", "b=2"],
    badName: "TypeError", method: "POST", ctype: true, field: "value", file: ["f.txt", "data", "text/plain"],
    getBody: "TypeError", res: [201, true, "application/json", { ok: 1 }], used: "TypeError", status: "RangeError",
    urlencoded: "a=1&b=2", blob: [3, "x/y", "n.bin", 5, "bc", true], error: ["error", 0], redirect: "http://a/",
  });
});

test("events, abort signals, DOMException, microtasks, performance and the console", async () => {
  const r = await runRealm(asyncJson(`
    const seen = [];
    const t = new EventTarget();
    const listener = (e) => seen.push(e.type + ":" + (e.target === t));
    t.addEventListener("x", listener, { once: true });
    let lookups = 0;
    t.addEventListener("x", { get handleEvent() { lookups++; return (e) => { seen.push("obj"); e.preventDefault(); }; } });
    const notCanceled = t.dispatchEvent(new Event("x", { cancelable: true }));
    t.dispatchEvent(new Event("x"));
    const c = new AbortController();
    c.signal.addEventListener("abort", () => seen.push("abort"));
    c.abort();
    const order = [];
    queueMicrotask(() => order.push("micro"));
    order.push("sync");
    await null;
    const t0 = performance.now();
    await new Promise((r) => setTimeout(r, 15));
    console.log("realm console %s", "works", { n: 1 });
    const timeout = AbortSignal.timeout(1);
    await new Promise((r) => setTimeout(r, 10));
    return { seen, notCanceled, reason: c.signal.reason.name, order, elapsed: performance.now() - t0 >= 14,
             dom: [new DOMException("m", "NotFoundError").code, String(new DOMException("m", "SyntaxError"))],
             timeout: timeout.reason.name, origin: performance.timeOrigin > 1.6e12, lookups };
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, { seen: ["x:true", "obj", "obj", "abort"], notCanceled: false, reason: "AbortError",
    order: ["sync", "micro"], elapsed: true, dom: [8, "SyntaxError: m"], timeout: "TimeoutError", origin: true, lookups: 2 });
  assert.match(r.stderr, /realm console works \{ n: 1 \}/);
});
