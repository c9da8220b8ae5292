// The codecs of system work, inside a session booted from the snapshot: the
// native URL parse gives what the realm's URL class gives for every URL of
// the table, and the native Base64 and UTF-8 codecs give what this Node
// process's own atob, TextDecoder and TextEncoder give for generated inputs.
import assert from "node:assert/strict";
import { test } from "node:test";
import { asyncJson, runRealm } from "./run.mjs";

async function inRealm(body) {
  const r = await runRealm(asyncJson(body));
  assert.equal(r.outcome, "settled", r.error ?? r.stderr);
  return r.value;
}

const URLS = [
  "https://user:password@api.example.com/path?api_key=abc123#frag",
  "HTTPS://User:P%40ss@EXAMPLE.com:443/a/./b/../c?q=1&q=2#frag",
  "https://@h/", "https://u@h/", "https://:p@h/", "https://u:p:q@h@i/", "https://us\u00e9r:p\u00e4ss@h/",
  "http://[::1]:8080/x", "http://[2001:DB8:0:0:0:0:0:1]/", "http://[::ffff:192.168.0.1]/", "http://[::1/", "http://[g::1]/",
  "http://192.168.0.1./", "http://0x7f.1/", "http://2130706433/", "http://1.2.3.4.5/", "http://256.0.0.1/",
  "https://m\u00fcnchen.de/stra\u00dfe?\u00e4=\u00f6#\u00fc", "http://xn--nxasmq6b.com/", "http://\uff25\uff58\uff41\uff4d\uff50\uff4c\uff45.com/",
  "https://B\u00fccher.example/", "https://xn--a.com/", "https://a\u200db.com/", "https://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.example/",
  "http://ex%41mple.com/", "http://%zz/", "http://a%00b/", "https://a b.com/", "http://exa<mple.com/",
  "not a url", "", "http://", "https://h:99999/", "https://h:0080/", "http://h:80/", "ws://h:80/", "wss://h:443/", "https://h:/",
  "file:///C:/x/../y", "file://host/share", "mailto:user@example.com", "data:text/plain,hi", "javascript:alert(1)",
  "https://h/a b/%zz?q=a b&x=%41#h h", "https://h/%2e%2E/x/./%2e", "https://h/\ud800x", "https://h/?\udfff",
  "  https://h/  ", "https://h/\t\na\r", "https://h\\path\\x?y\\z", "non-special://h/p", "sc://\u00f1/", "foo://[::1]/",
  "http://h/?%", "https://h/?a=\u20ac#\u20ac", "https://EXAMPLE.com./", "https://h/..", "blob:https://h/uuid",
];

test("the native URL parse gives the URL class's parts, and fails where it throws", async () => {
  const v = await inRealm(`
    const PARTS = ["href", "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"];
    const outcome = (parse) => { try { const u = parse(); return PARTS.map((p) => u[p]); } catch (e) { return e.constructor.name; } };
    return ${JSON.stringify(URLS)}.map((text) => [text, outcome(() => __testOps.codecs.parseUrl(text)), outcome(() => new URL(text))]);
  `);
  const differ = v.filter(([, native, realm]) => JSON.stringify(native) !== JSON.stringify(realm));
  assert.deepEqual(differ, []);
  const parsed = Object.fromEntries(v.map(([text, native]) => [text, native]));
  // A few of them spelled out, so that both parsers cannot be wrong alike.
  assert.deepEqual(parsed["https://user:password@api.example.com/path?api_key=abc123#frag"],
    ["https://user:password@api.example.com/path?api_key=abc123#frag", "https:", "user", "password", "api.example.com", "", "/path", "?api_key=abc123", "#frag"]);
  assert.equal(parsed["http://[2001:DB8:0:0:0:0:0:1]/"][4], "[2001:db8::1]");
  assert.equal(parsed["https://m\u00fcnchen.de/stra\u00dfe?\u00e4=\u00f6#\u00fc"][0], "https://xn--mnchen-3ya.de/stra%C3%9Fe?%C3%A4=%C3%B6#%C3%BC");
  assert.equal(parsed["https://h/\ud800x"][6], "/%EF%BF%BDx");
  assert.equal(parsed["not a url"], "TypeError");
});

// Strings of up to five characters over an alphabet of digits, padding,
// white space and characters that are not Base64.
function base64Inputs() {
  const alphabet = ["Q", "w", "+", "=", " ", "\n", "*", "\u00e9"];
  const out = [""];
  for (let length = 1, level = [""]; length <= 5; length++) {
    level = level.flatMap((prefix) => alphabet.map((c) => prefix + c));
    out.push(...level);
  }
  return out;
}

function nodeAtob(text) {
  try {
    return Buffer.from(atob(text), "latin1").toString("hex");
  } catch {
    return null;
  }
}

test("native Base64 decoding refuses and accepts what atob does, and encoding matches", async () => {
  const inputs = base64Inputs();
  const v = await inRealm(`
    const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    const decode = (text) => { try { return hex(__testOps.codecs.base64Decode(text)); } catch (e) { return e.name === "InvalidCharacterError" ? null : String(e); } };
    const realmAtob = (text) => { try { return atob(text); } catch (e) { return null; } };
    const inputs = ${JSON.stringify(inputs)};
    const bytes = Array.from({ length: 70 }, (_, n) => Uint8Array.from({ length: n }, (_, i) => (i * 37 + n * 11) & 255));
    return {
      decoded: inputs.map(decode),
      atob: inputs.map(realmAtob),
      encoded: bytes.map((b) => __testOps.codecs.base64Encode(b)),
      btoa: [btoa("\\u00ff\\u0000a"), (() => { try { return btoa("\\u0100"); } catch (e) { return e.name; } })()],
    };
  `);
  const expected = inputs.map(nodeAtob);
  const differ = inputs.map((text, i) => [text, v.decoded[i], expected[i]]).filter(([, native, node]) => native !== node);
  assert.deepEqual(differ, []);
  // The realm's public atob shares the decoder.
  assert.deepEqual(v.atob.map((s) => (s === null ? null : Buffer.from(s, "latin1").toString("hex"))), expected);
  const bytes = Array.from({ length: 70 }, (_, n) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 37 + n * 11) & 255)));
  assert.deepEqual(v.encoded, bytes.map((b) => b.toString("base64")));
  assert.deepEqual(v.btoa, [btoa("\u00ff\u0000a"), "InvalidCharacterError"]);
});

// Byte sequences around every lead byte: each followed by continuation bytes
// at the edges of the ranges, by an ASCII byte, and cut short.
function utf8Inputs() {
  const out = [[], [0xef, 0xbb, 0xbf], [0xef, 0xbb, 0xbf, 0x41], [0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf], [0x41, 0xef, 0xbb, 0xbf],
    [0xef, 0xbb], [0xed, 0xa0, 0x80], [0xed, 0xbf, 0xbf], [0xf4, 0x90, 0x80, 0x80], [0xf0, 0x9f, 0x98, 0x80], [0xf0, 0x9f, 0x98],
    [0xc0, 0x80], [0xe0, 0x80, 0x80], [0xf8, 0x88, 0x80, 0x80, 0x80], [0xe2, 0x28, 0xa1], [0xf0, 0x28, 0x8c, 0x28]];
  const seconds = [0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0x41];
  for (let lead = 0x80; lead <= 0xff; lead++) {
    out.push([lead]);
    for (const second of seconds) out.push([lead, second], [lead, second, 0x80], [lead, second, 0x80, 0xbf, 0x41]);
  }
  return out;
}

test("native UTF-8 decoding gives TextDecoder's text, U+FFFD for what is malformed, without a leading byte order mark", async () => {
  const inputs = utf8Inputs();
  const texts = ["", "a\u00e9\u4e2d\u{1f600}", "\ud800", "a\udc00b", "\udbff\udfff", "\ud83d", "x\ud83d\ud83d\ude00"];
  const v = await inRealm(`
    return {
      decoded: ${JSON.stringify(inputs)}.map((bytes) => __testOps.codecs.utf8Decode(new Uint8Array(bytes))),
      encoded: ${JSON.stringify(texts)}.map((text) => Array.from(__testOps.codecs.utf8Encode(text))),
    };
  `);
  const decoder = new TextDecoder();
  const expected = inputs.map((bytes) => decoder.decode(new Uint8Array(bytes)));
  const differ = inputs.map((bytes, i) => [bytes, v.decoded[i], expected[i]]).filter(([, native, node]) => native !== node);
  assert.deepEqual(differ, []);
  assert.deepEqual(v.encoded, texts.map((text) => Array.from(new TextEncoder().encode(text))));
});
