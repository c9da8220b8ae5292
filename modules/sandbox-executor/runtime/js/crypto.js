// Web Crypto: getRandomValues, randomUUID and a SubtleCrypto with digest,
// HMAC (raw and JWK keys) and PBKDF2, over OpenSSL in C++.
import { op_digest, op_hmac, op_hmac_chain, op_random_fill } from "ext:core/ops";
import { defineGlobal } from "./core.js";
import { DOMException } from "./events.js";
import { atob, btoa } from "./encoding.js";
import { Uint8ArrayCtor } from "./primordials.js";
import { notThenable } from "./helpers.js";

const kMake = Symbol("make");
const HASHES = { "SHA-1": "sha1", "SHA-256": "sha256", "SHA-384": "sha384", "SHA-512": "sha512" };
const HASH_BLOCK = { "SHA-1": 64, "SHA-256": 64, "SHA-384": 128, "SHA-512": 128 };
const INTEGER_ARRAYS = ["Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array", "Int32Array",
  "Uint32Array", "BigInt64Array", "BigUint64Array"];
// The engine's own answers, whatever a script does to the prototypes: the
// kind of a typed array and its length in bytes.
const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const { call } = Function.prototype;
const typedArrayKind = call.bind(Object.getOwnPropertyDescriptor(TypedArrayPrototype, Symbol.toStringTag).get);
const typedArrayByteLength = call.bind(Object.getOwnPropertyDescriptor(TypedArrayPrototype, "byteLength").get);
const viewByteLength = (view) => (ArrayBuffer.isView(view) && typedArrayKind(view) === undefined
  ? call.call(Object.getOwnPropertyDescriptor(DataView.prototype, "byteLength").get, view) : typedArrayByteLength(view));

export function getRandomValues(array) {
  if (!INTEGER_ARRAYS.includes(ArrayBuffer.isView(array) ? typedArrayKind(array) : undefined)) {
    throw new DOMException("The data must be an integer-type TypedArray", "TypeMismatchError");
  }
  const byteLength = typedArrayByteLength(array);
  if (byteLength > 65536) {
    throw new DOMException(`The ArrayBufferView's byte length (${byteLength}) exceeds the number of bytes of entropy available via this API (65536)`, "QuotaExceededError");
  }
  op_random_fill(array);
  return array;
}

const HEX = "0123456789abcdef";

// Built from captured parts only: a script that replaced an array or string
// method does not choose the ids that system code takes from here.
export function randomUUID() {
  const b = new Uint8ArrayCtor(16);
  op_random_fill(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  let id = "";
  for (let i = 0; i < 16; i++) {
    if (i === 4 || i === 6 || i === 8 || i === 10) id += "-";
    id += HEX[b[i] >> 4] + HEX[b[i] & 15];
  }
  return id;
}

// A copy of the bytes; a detached buffer holds none.
function bufferSource(data, what = "data") {
  if (data instanceof ArrayBuffer) return data.byteLength === 0 ? new Uint8Array(0) : new Uint8Array(data.slice(0));
  if (ArrayBuffer.isView(data)) {
    if (viewByteLength(data) === 0) return new Uint8Array(0);
    return new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
  }
  throw new TypeError(`The ${what} must be an ArrayBuffer or an ArrayBufferView`);
}

function normalize(algorithm) {
  const a = typeof algorithm === "string" ? { name: algorithm } : { ...algorithm };
  if (typeof a.name !== "string") throw new TypeError("The algorithm needs a name");
  const upper = a.name.toUpperCase();
  const known = ["SHA-1", "SHA-256", "SHA-384", "SHA-512", "HMAC", "PBKDF2"].find((n) => n === upper);
  if (!known) throw new DOMException(`Unrecognized algorithm name: ${a.name}`, "NotSupportedError");
  a.name = known;
  if (a.hash !== undefined) a.hash = normalize(a.hash);
  return a;
}

const b64url = {
  encode(bytes) {
    let s = "";
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  },
  decode(text) {
    let s;
    try {
      s = atob(String(text).replace(/-/g, "+").replace(/_/g, "/"));
    } catch {
      throw new DOMException("The JWK's \"k\" is not base64url", "DataError");
    }
    return Uint8Array.from(s, (c) => c.charCodeAt(0));
  },
};

export class CryptoKey {
  #type;
  #extractable;
  #algorithm;
  #usages;
  #secret;
  #hash;
  constructor(key, type, extractable, algorithm, usages, secret) {
    if (key !== kMake) throw new TypeError("Illegal constructor");
    this.#type = type;
    this.#extractable = extractable;
    // What the key does is kept apart from what a script can see of it.
    this.#hash = algorithm.hash?.name;
    if (algorithm.hash) Object.freeze(algorithm.hash);
    this.#algorithm = Object.freeze(algorithm);
    this.#usages = Object.freeze([...usages]);
    this.#secret = secret;
  }
  get type() { return this.#type; }
  get extractable() { return this.#extractable; }
  get algorithm() { return this.#algorithm; }
  get usages() { return this.#usages; }
  // The key's own state, whatever a script does to the prototype's getters;
  // null for anything that is not a key.
  static slots(key) {
    if (key === null || typeof key !== "object" || !(#secret in key)) return null;
    return { name: key.#algorithm.name, hash: key.#hash, usages: key.#usages, extractable: key.#extractable, secret: key.#secret };
  }
}

// generateKey and importKey resolve with keys
notThenable(CryptoKey.prototype);

const HMAC_USAGES = ["sign", "verify"];
function checkUsages(usages, allowed) {
  for (const u of usages) {
    if (!allowed.includes(u)) throw new DOMException(`Unsupported key usage: ${u}`, "SyntaxError");
  }
}
function hmacKey(secret, algorithm, extractable, usages) {
  if (!algorithm.hash) throw new TypeError("HMAC needs a hash");
  checkUsages(usages, HMAC_USAGES);
  if (usages.length === 0) throw new DOMException("A key needs at least one usage", "SyntaxError");
  const length = algorithm.length === undefined ? secret.length * 8 : Number(algorithm.length);
  if (length === 0 || length > secret.length * 8) throw new DOMException("Invalid key length", "DataError");
  return new CryptoKey(kMake, "secret", !!extractable, { name: "HMAC", hash: { name: algorithm.hash.name }, length }, usages, secret);
}
function checkKey(key, name, usage) {
  const k = CryptoKey.slots(key);
  if (k === null) throw new TypeError("The key must be a CryptoKey");
  if (k.name !== name) throw new DOMException("The key is not for this algorithm", "InvalidAccessError");
  let allowed = false;
  for (let i = 0; i < k.usages.length; i++) if (k.usages[i] === usage) allowed = true;
  if (!allowed) throw new DOMException(`The key does not allow "${usage}"`, "InvalidAccessError");
  return k;
}

const HASH_SIZE = Object.assign(Object.create(null), { sha1: 20, sha256: 32, sha384: 48, sha512: 64 });

// PBKDF2 in slices of native HMAC rounds: between slices a kill or the heap
// limit stops it, however many iterations a script asks for.
export function pbkdf2(hash, password, salt, iterations, length) {
  if (!(iterations >= 1 && iterations <= 0x7fffffff) || !(length >= 0 && length <= 2 ** 30)) {
    throw new TypeError("invalid pbkdf2 arguments");
  }
  iterations = Math.floor(iterations);
  length = Math.floor(length);
  const size = HASH_SIZE[hash] ?? new Uint8Array(op_digest(hash, new Uint8Array(0))).length;
  const out = new Uint8Array(length);
  const block = new Uint8Array(salt.length + 4);
  block.set(salt);
  for (let i = 1, at = 0; at < length; i++, at += size) {
    block[salt.length] = i >>> 24;
    block[salt.length + 1] = (i >>> 16) & 255;
    block[salt.length + 2] = (i >>> 8) & 255;
    block[salt.length + 3] = i & 255;
    const u = new Uint8Array(op_hmac(hash, password, block));
    const t = new Uint8Array(u);
    for (let left = iterations - 1; left > 0; left -= 4096) op_hmac_chain(hash, password, u, t, Math.min(left, 4096));
    out.set(t.subarray(0, Math.min(size, length - at)), at);
  }
  return out.buffer;
}

function macAlgorithm(algorithm) {
  const a = normalize(algorithm);
  if (a.name !== "HMAC") throw new DOMException(`${a.name} cannot sign or verify`, "NotSupportedError");
}

const methods = {
  async digest(algorithm, data) {
    const a = normalize(algorithm);
    if (!HASHES[a.name]) throw new DOMException(`${a.name} is not a digest`, "NotSupportedError");
    return op_digest(HASHES[a.name], bufferSource(data));
  },
  async generateKey(algorithm, extractable, usages) {
    const a = normalize(algorithm);
    if (a.name !== "HMAC") throw new DOMException(`Cannot generate ${a.name} keys`, "NotSupportedError");
    const bits = a.length === undefined ? HASH_BLOCK[a.hash?.name] * 8 : Number(a.length);
    const secret = new Uint8Array(Math.ceil(bits / 8));
    op_random_fill(secret);
    return hmacKey(secret, { ...a, length: bits }, extractable, usages);
  },
  async importKey(format, keyData, algorithm, extractable, usages) {
    const a = normalize(algorithm);
    let secret;
    if (format === "raw") secret = bufferSource(keyData, "key data");
    else if (format === "jwk") {
      if (keyData === null || typeof keyData !== "object" || keyData.kty !== "oct" || typeof keyData.k !== "string") {
        throw new DOMException("The JWK is not a secret (oct) key", "DataError");
      }
      if (keyData.ext === false && extractable) throw new DOMException("The JWK is not extractable", "DataError");
      if (keyData.use !== undefined && keyData.use !== "sig") throw new DOMException('The JWK\'s "use" is not "sig"', "DataError");
      if (keyData.key_ops !== undefined) {
        const ops = Array.isArray(keyData.key_ops) ? [...keyData.key_ops] : null;
        if (ops === null || [...usages].some((u) => !ops.includes(u))) {
          throw new DOMException('The JWK\'s "key_ops" do not allow the requested usages', "DataError");
        }
      }
      if (!/^[A-Za-z0-9_-]*$/.test(keyData.k)) throw new DOMException('The JWK\'s "k" is not base64url', "DataError");
      secret = b64url.decode(keyData.k);
      if (a.name === "HMAC" && keyData.alg !== undefined && keyData.alg !== `HS${a.hash?.name.slice(4)}`) {
        throw new DOMException("The JWK's alg does not match the hash", "DataError");
      }
    } else throw new DOMException(`Unsupported key format: ${format}`, "NotSupportedError");
    if (a.name === "HMAC") return hmacKey(secret, a, extractable, usages);
    if (a.name === "PBKDF2") {
      if (format !== "raw") throw new DOMException("PBKDF2 keys are imported raw", "NotSupportedError");
      if (extractable) throw new DOMException("PBKDF2 keys cannot be extractable", "SyntaxError");
      checkUsages(usages, ["deriveBits", "deriveKey"]);
      return new CryptoKey(kMake, "secret", false, { name: "PBKDF2" }, usages, secret);
    }
    throw new DOMException(`Cannot import ${a.name} keys`, "NotSupportedError");
  },
  async exportKey(format, key) {
    const k = CryptoKey.slots(key);
    if (k === null) throw new TypeError("The key must be a CryptoKey");
    if (!k.extractable) throw new DOMException("The key is not extractable", "InvalidAccessError");
    const secret = k.secret;
    if (format === "raw") return secret.slice().buffer;
    if (format === "jwk") {
      return { kty: "oct", k: b64url.encode(secret), alg: `HS${k.hash.slice(4)}`, key_ops: [...k.usages], ext: k.extractable };
    }
    throw new DOMException(`Unsupported key format: ${format}`, "NotSupportedError");
  },
  async sign(algorithm, key, data) {
    macAlgorithm(algorithm);
    const k = checkKey(key, "HMAC", "sign");
    return op_hmac(HASHES[k.hash], k.secret, bufferSource(data));
  },
  async verify(algorithm, key, signature, data) {
    macAlgorithm(algorithm);
    const k = checkKey(key, "HMAC", "verify");
    const expected = new Uint8Array(op_hmac(HASHES[k.hash], k.secret, bufferSource(data)));
    const given = bufferSource(signature, "signature");
    let diff = expected.length ^ given.length;
    for (let i = 0; i < expected.length; i++) diff |= expected[i] ^ (given[i] ?? 0);
    return diff === 0;
  },
  async deriveBits(algorithm, key, length) {
    const a = normalize(algorithm);
    const k = checkKey(key, "PBKDF2", "deriveBits");
    if (a.name !== "PBKDF2" || !a.hash || !HASHES[a.hash.name]) throw new DOMException("Unsupported derivation", "NotSupportedError");
    if (length === null || length % 8 !== 0) throw new DOMException("The length must be a multiple of 8", "OperationError");
    if (!(a.iterations > 0)) throw new DOMException("PBKDF2 needs iterations", "OperationError");
    return pbkdf2(HASHES[a.hash.name], k.secret, bufferSource(a.salt, "salt"), a.iterations, length / 8);
  },
};

export class SubtleCrypto {
  constructor(key) {
    if (key !== kMake) throw new TypeError("Illegal constructor");
  }
}
for (const [name, fn] of Object.entries(methods)) {
  Object.defineProperty(SubtleCrypto.prototype, name, {
    value: { [name](...args) { return fn(...args); } }[name], writable: true, configurable: true,
  });
}

export class Crypto {
  #subtle = new SubtleCrypto(kMake);
  constructor(key) {
    if (key !== kMake) throw new TypeError("Illegal constructor");
  }
  get subtle() { return this.#subtle; }
  getRandomValues(array) { return getRandomValues(array); }
  randomUUID() { return randomUUID(); }
}

export const crypto = new Crypto(kMake);
defineGlobal("Crypto", Crypto);
defineGlobal("CryptoKey", CryptoKey);
defineGlobal("SubtleCrypto", SubtleCrypto);
defineGlobal("crypto", crypto);
