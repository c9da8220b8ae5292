// The Node built-in modules that safe mode allows, under both names, without
// any Node environment.
import assert from "node:assert/strict";
import { test } from "node:test";
import { asyncJson, runRealm } from "./run.mjs";

const SAFE = ["events", "stream", "timers", "util", "assert", "buffer", "crypto", "path", "punycode", "querystring",
  "string_decoder", "url", "zlib"];

test("each safe module loads under its name and under node:, as the same module", async () => {
  const r = await runRealm(asyncJson(`
    const out = {};
    for (const name of ${JSON.stringify(SAFE)}) {
      const a = await import(name), b = await import("node:" + name);
      out[name] = a === b && a.default !== undefined;
    }
    return out;
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, Object.fromEntries(SAFE.map((n) => [n, true])));
});

test("each safe module's main function works", async () => {
  const r = await runRealm(asyncJson(`
    const m = {};
    for (const n of ${JSON.stringify(SAFE)}) m[n] = (await import("node:" + n)).default;
    const got = [];
    const e = new m.events();
    e.on("x", (v) => got.push(v));
    e.emit("x", 1);
    const [once] = await Promise.all([m.events.once(e, "y"), Promise.resolve().then(() => e.emit("y", 2))]);
    const chunks = [];
    await new Promise((resolve, reject) => m.stream.pipeline(
      m.stream.Readable.from(["a", "b", "c"]),
      new m.stream.Transform({ transform(c, _, cb) { cb(null, String(c).toUpperCase()); } }),
      new m.stream.Writable({ write(c, _, cb) { chunks.push(String(c)); cb(); } }),
      (err) => (err ? reject(err) : resolve())));
    const slept = await m.timers.promises.setTimeout(1, "slept");
    let assertion;
    try { m.assert.deepStrictEqual({ a: [1] }, { a: [2] }); } catch (err) { assertion = err.code; }
    const decoder = new m.string_decoder.StringDecoder("utf8");
    const euro = m.buffer.Buffer.from("\\u20ac");
    const gz = m.zlib.gzipSync("zlib text ".repeat(50));
    return {
      events: [got, once], stream: chunks.join(""), slept,
      util: [m.util.format("%s=%d %j", "a", 42, { b: 1 }), m.util.inspect({ a: { b: { c: {} } } }, { depth: 0 }),
             typeof m.util.promisify(setTimeout), m.util.types.isDate(new Date()), new m.util.TextEncoder().encode("x").length],
      assertion, buffer: [euro.toString("base64"), m.buffer.Buffer.concat([euro, euro]).length, m.buffer.Buffer === Buffer],
      base64url: [Buffer.from([251, 255, 191]).toString("base64url"), Buffer.from([251]).toString("base64url"),
                  Array.from(Buffer.from("-_-_", "base64url")), Buffer.byteLength("aGk", "base64url"),
                  Buffer.isEncoding("base64url"), Buffer.from("eyJhIjoxfQ", "base64url").toString()],
      crypto: [m.crypto.createHash("sha256").update("a").update("bc").digest("hex"),
               m.crypto.createHmac("sha256", "Jefe").update("what do ya want for nothing?").digest("base64"),
               m.crypto.createHash("md5").update("").digest("hex"), m.crypto.randomBytes(16).length,
               m.crypto.pbkdf2Sync("password", "salt", 1, 20, "sha1").toString("hex"),
               m.crypto.timingSafeEqual(Buffer.from("ab"), Buffer.from("ab")), m.crypto.webcrypto === crypto,
               typeof m.crypto.randomUUID()],
      path: [m.path.join("/a/b", "../c", "d.txt"), m.path.extname("x.tar.gz"), m.path.resolve("/x", "y")],
      punycode: [m.punycode.toASCII("b\\u00fccher.de"), m.punycode.decode("bcher-kva")],
      querystring: [m.querystring.stringify({ a: [1, 2], b: "x y" }), m.querystring.parse("a=1&a=2&b=%20").a],
      string_decoder: decoder.write(euro.subarray(0, 2)) + "|" + decoder.write(euro.subarray(2)),
      url: [m.url.parse("http://u@h:8/p?q=1#f").port, m.url.format({ protocol: "http", host: "h", pathname: "/p" }),
            m.url.fileURLToPath("file:///tmp/a%20b"), m.url.pathToFileURL("/tmp/a b").href, new m.url.URL("http://x/").host],
      zlib: [m.zlib.gunzipSync(gz).toString().length, gz[0], m.zlib.inflateSync(m.zlib.deflateSync(Buffer.from("abc"))).toString()],
    };
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, {
    events: [[1], [2]], stream: "ABC", slept: "slept",
    util: ['a=42 {"b":1}', "{ a: [Object] }", "function", true, 1],
    assertion: "ERR_ASSERTION", buffer: ["4oKs", 6, true], base64url: ["-_-_", "-w", [251, 255, 191], 2, true, '{"a":1}'],
    crypto: ["ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=", "d41d8cd98f00b204e9800998ecf8427e", 16,
      "0c60c80f961f0e71f3a9b524af6012062fe037a6", true, true, "string"],
    path: ["/a/c/d.txt", ".gz", "/x/y"], punycode: ["xn--bcher-kva.de", "b\u00fccher"],
    querystring: ["a=1&a=2&b=x%20y", ["1", "2"]], string_decoder: "|\u20ac",
    url: ["8", "http://h/p", "/tmp/a b", "file:///tmp/a%20b", "x"], zlib: [500, 0x1f, "abc"],
  });
});

test("modules outside the safe set are not there, node:module is; unknown hashes fail cleanly", async () => {
  const r = await runRealm(asyncJson(`
    const out = {};
    for (const s of ["fs", "node:fs", "child_process", "node:net", "node:module", "worker_threads", "./x.js", "https://e.com/m.js"]) {
      try { await import(s); out[s] = "loaded"; } catch (e) { out[s] = e.name; }
    }
    try { (await import("node:crypto")).createHash("nope"); } catch (e) { out.hash = e.message; }
    const m = await import("node:module");
    out.module = [typeof m.createRequire, m.isBuiltin("node:events"), m.isBuiltin("fs"), m.isBuiltin("left-pad"),
      m.builtinModules.includes("buffer")];
    return out;
  `));
  assert.equal(r.outcome, "settled", r.error);
  assert.deepEqual(r.value, { fs: "TypeError", "node:fs": "TypeError", child_process: "TypeError", "node:net": "TypeError",
    "node:module": "loaded", worker_threads: "TypeError", "./x.js": "TypeError", "https://e.com/m.js": "TypeError",
    hash: "Digest method not supported", module: ["function", true, true, false, true] });
});
