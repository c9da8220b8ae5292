// Web Crypto: getRandomValues, randomUUID and a SubtleCrypto with digest,
// HMAC (raw and JWK keys) and PBKDF2, over OpenSSL in C++.
import { op_digest, op_hmac, op_hmac_chain, op_random_fill } from "ext:core/ops";
import { defineGlobal } from "./core.js";
import { DOMException } from "./events.js";
import {
  ArrayBufferIsView,
  ArrayBufferPrototypeGetByteLength,
  ArrayIsArray,
  ArrayPrototypeIncludes,
  base64Decode,
  base64Encode,
  copyOfViewBytes,
  getterOf,
  MathCeil,
  MathFloor,
  MathMin,
  NumberCtor,
  ObjectFreeze,
  ReflectApply,
  RegExpPrototypeExec,
  StringPrototypeSlice,
  StringPrototypeToUpperCase,
  TypedArrayPrototypeGetBuffer,
  TypedArrayPrototypeGetLength,
  TypedArrayPrototypeSet,
  TypeErrorCtor,
  Uint8ArrayCtor,
} from "./primordials.js";
import { arrayCopy, notThenable, settleUnplanted } from "./helpers.js";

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
// the length accessor of typed arrays is replaceable
const byteCount = (bytes) => TypedArrayPrototypeGetLength(bytes);
const dataViewByteLength = getterOf(DataView.prototype, "byteLength");
const viewByteLength = (view) => (typedArrayKind(view) === undefined ? dataViewByteLength(view) : typedArrayByteLength(view));

export function getRandomValues(array) {
  if (!ArrayPrototypeIncludes(INTEGER_ARRAYS, ArrayBufferIsView(array) ? typedArrayKind(array) : undefined)) {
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

function isArrayBuffer(value) {
  try {
    ArrayBufferPrototypeGetByteLength(value);
    return true;
  } catch {
    return false;
  }
}

// A copy of the bytes, taken through captured accessors only: keys and data
// reach no method a script replaced. A detached buffer holds none.
function bufferSource(data, what = "data") {
  if (ArrayBufferIsView(data)) return viewByteLength(data) === 0 ? new Uint8ArrayCtor(0) : copyOfViewBytes(data);
  if (isArrayBuffer(data)) {
    return ArrayBufferPrototypeGetByteLength(data) === 0 ? new Uint8ArrayCtor(0) : new Uint8ArrayCtor(new Uint8ArrayCtor(data));
  }
  throw new TypeErrorCtor(`The ${what} must be an ArrayBuffer or an ArrayBufferView`);
}

function normalize(algorithm) {
  const a = typeof algorithm === "string" ? { name: algorithm } : { ...algorithm };
  if (typeof a.name !== "string") throw new TypeErrorCtor("The algorithm needs a name");
  const upper = StringPrototypeToUpperCase(a.name);
  const known = ["SHA-1", "SHA-256", "SHA-384", "SHA-512", "HMAC", "PBKDF2"].find((n) => n === upper);
  if (!known) throw new DOMException(`Unrecognized algorithm name: ${a.name}`, "NotSupportedError");
  a.name = known;
  if (a.hash !== undefined) a.hash = normalize(a.hash);
  return a;
}

// Base64url of key bytes over the native Base64 codec, a character at a time.
const B64URL = /^[A-Za-z0-9_-]*$/;
const b64url = {
  encode(bytes) {
    const text = base64Encode(bytes);
    let out = "";
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c === "=") break;
      out += c === "+" ? "-" : c === "/" ? "_" : c;
    }
    return out;
  },
  decode(text) {
    if (RegExpPrototypeExec(B64URL, text) === null || text.length % 4 === 1) {
      throw new DOMException("The JWK's \"k\" is not base64url", "DataError");
    }
    let standard = "";
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      standard += c === "-" ? "+" : c === "_" ? "/" : c;
    }
    return base64Decode(standard);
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
    if (key !== kMake) throw new TypeErrorCtor("Illegal constructor");
    this.#type = type;
    this.#extractable = extractable;
    // What the key does is kept apart from what a script can see of it.
    this.#hash = algorithm.hash?.name;
    if (algorithm.hash) ObjectFreeze(algorithm.hash);
    this.#algorithm = ObjectFreeze(algorithm);
    this.#usages = ObjectFreeze([...usages]);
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
// as defined: a script may replace the static
const keySlots = CryptoKey.slots;

// generateKey and importKey resolve with keys
notThenable(CryptoKey.prototype);

const HMAC_USAGES = ["sign", "verify"];
function checkUsages(usages, allowed) {
  for (const u of usages) {
    if (!ArrayPrototypeIncludes(allowed, u)) throw new DOMException(`Unsupported key usage: ${u}`, "SyntaxError");
  }
}
function hmacKey(secret, algorithm, extractable, usages) {
  if (!algorithm.hash) throw new TypeErrorCtor("HMAC needs a hash");
  checkUsages(usages, HMAC_USAGES);
  if (usages.length === 0) throw new DOMException("A key needs at least one usage", "SyntaxError");
  const length = algorithm.length === undefined ? byteCount(secret) * 8 : NumberCtor(algorithm.length);
  if (length === 0 || length > byteCount(secret) * 8) throw new DOMException("Invalid key length", "DataError");
  return new CryptoKey(kMake, "secret", !!extractable, { name: "HMAC", hash: { name: algorithm.hash.name }, length }, usages, secret);
}
function checkKey(key, name, usage) {
  const k = keySlots(key);
  if (k === null) throw new TypeErrorCtor("The key must be a CryptoKey");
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
    throw new TypeErrorCtor("invalid pbkdf2 arguments");
  }
  iterations = MathFloor(iterations);
  length = MathFloor(length);
  const size = HASH_SIZE[hash] ?? byteCount(new Uint8ArrayCtor(op_digest(hash, new Uint8ArrayCtor(0))));
  const out = new Uint8ArrayCtor(length);
  const saltLength = byteCount(salt);
  const block = new Uint8ArrayCtor(saltLength + 4);
  TypedArrayPrototypeSet(block, salt, 0);
  for (let i = 1, at = 0; at < length; i++, at += size) {
    block[saltLength] = i >>> 24;
    block[saltLength + 1] = (i >>> 16) & 255;
    block[saltLength + 2] = (i >>> 8) & 255;
    block[saltLength + 3] = i & 255;
    const u = new Uint8ArrayCtor(op_hmac(hash, password, block));
    const t = new Uint8ArrayCtor(u);
    for (let left = iterations - 1; left > 0; left -= 4096) op_hmac_chain(hash, password, u, t, MathMin(left, 4096));
    TypedArrayPrototypeSet(out, new Uint8ArrayCtor(TypedArrayPrototypeGetBuffer(t), 0, MathMin(size, length - at)), at);
  }
  return TypedArrayPrototypeGetBuffer(out);
}

function macAlgorithm(algorithm) {
  const a = normalize(algorithm);
  if (a.name !== "HMAC") throw new DOMException(`${a.name} cannot sign or verify`, "NotSupportedError");
}

// Each resolves through settleUnplanted: keys, buffers and JWKs reach no
// `then` planted on a prototype.
const methods = {
  digest(algorithm, data) {
    const a = normalize(algorithm);
    if (!HASHES[a.name]) throw new DOMException(`${a.name} is not a digest`, "NotSupportedError");
    return op_digest(HASHES[a.name], bufferSource(data));
  },
  generateKey(algorithm, extractable, usages) {
    const a = normalize(algorithm);
    if (a.name !== "HMAC") throw new DOMException(`Cannot generate ${a.name} keys`, "NotSupportedError");
    const bits = a.length === undefined ? HASH_BLOCK[a.hash?.name] * 8 : NumberCtor(a.length);
    const secret = new Uint8ArrayCtor(MathCeil(bits / 8));
    op_random_fill(secret);
    return hmacKey(secret, { ...a, length: bits }, extractable, usages);
  },
  importKey(format, keyData, algorithm, extractable, usages) {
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
        const ops = ArrayIsArray(keyData.key_ops) ? [...keyData.key_ops] : null;
        if (ops === null || [...usages].some((u) => !ArrayPrototypeIncludes(ops, u))) {
          throw new DOMException('The JWK\'s "key_ops" do not allow the requested usages', "DataError");
        }
      }
      secret = b64url.decode(keyData.k);
      if (a.name === "HMAC" && keyData.alg !== undefined && keyData.alg !== `HS${a.hash === undefined || a.hash === null ? undefined : StringPrototypeSlice(a.hash.name, 4)}`) {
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
  exportKey(format, key) {
    const k = keySlots(key);
    if (k === null) throw new TypeErrorCtor("The key must be a CryptoKey");
    if (!k.extractable) throw new DOMException("The key is not extractable", "InvalidAccessError");
    const secret = k.secret;
    if (format === "raw") return TypedArrayPrototypeGetBuffer(new Uint8ArrayCtor(secret));
    if (format === "jwk") {
      return { kty: "oct", k: b64url.encode(secret), alg: `HS${StringPrototypeSlice(k.hash, 4)}`, key_ops: arrayCopy(k.usages), ext: k.extractable };
    }
    throw new DOMException(`Unsupported key format: ${format}`, "NotSupportedError");
  },
  sign(algorithm, key, data) {
    macAlgorithm(algorithm);
    const k = checkKey(key, "HMAC", "sign");
    return op_hmac(HASHES[k.hash], k.secret, bufferSource(data));
  },
  verify(algorithm, key, signature, data) {
    macAlgorithm(algorithm);
    const k = checkKey(key, "HMAC", "verify");
    const expected = new Uint8ArrayCtor(op_hmac(HASHES[k.hash], k.secret, bufferSource(data)));
    const given = bufferSource(signature, "signature");
    const expectedLength = byteCount(expected);
    let diff = expectedLength ^ byteCount(given);
    for (let i = 0; i < expectedLength; i++) diff |= expected[i] ^ (given[i] ?? 0);
    return diff === 0;
  },
  deriveBits(algorithm, key, length) {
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
    if (key !== kMake) throw new TypeErrorCtor("Illegal constructor");
  }
}
for (const [name, fn] of Object.entries(methods)) {
  Object.defineProperty(SubtleCrypto.prototype, name, {
    value: { [name](...args) { return settleUnplanted(() => ReflectApply(fn, undefined, args)); } }[name], writable: true, configurable: true,
  });
}

export class Crypto {
  #subtle = new SubtleCrypto(kMake);
  constructor(key) {
    if (key !== kMake) throw new TypeErrorCtor("Illegal constructor");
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
