// node:crypto: hashes, HMAC, PBKDF2, randomness and Web Crypto, over the
// realm's OpenSSL natives. Nothing here reaches keys or files outside.
import { op_digest, op_hmac, op_random_fill } from "ext:core/ops";
import { Buffer } from "./buffer.js";
import { enqueueMicrotask } from "../core.js";
import { crypto as webcrypto, getRandomValues, pbkdf2 as pbkdf2Bits, randomUUID } from "../crypto.js";
import {
  ArrayBufferCtor,
  ArrayBufferIsView,
  ArrayPrototypePush,
  ErrorCtor,
  NumberCtor,
  NumberIsInteger,
  ObjectFreeze,
  RangeErrorCtor,
  StringCtor,
  TypeErrorCtor,
  Uint8ArrayCtor,
} from "../primordials.js";

function toBytes(data, encoding) {
  if (typeof data === "string") return Buffer.from(data, encoding ?? "utf8");
  if (ArrayBufferIsView(data)) return new Uint8ArrayCtor(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBufferCtor) return new Uint8ArrayCtor(data);
  throw new TypeErrorCtor('The "data" argument must be of type string or an instance of Buffer, TypedArray, or DataView.');
}

function output(buffer, encoding) {
  const b = Buffer.from(buffer);
  // eslint-disable-next-line zv/captured-builtins -- the Buffer's own toString, which takes the encoding
  return encoding === undefined || encoding === "buffer" ? b : b.toString(encoding);
}

function join(chunks) {
  return Buffer.concat(chunks.map((c) => Buffer.from(c.buffer, c.byteOffset, c.byteLength)));
}

const HASHES = ["md5", "sha1", "sha224", "sha256", "sha384", "sha512", "sha512-224", "sha512-256", "sha3-224", "sha3-256", "sha3-384", "sha3-512", "ripemd160"];

class Hash {
  #algorithm;
  #chunks = [];
  #done = false;
  constructor(algorithm) {
    this.#algorithm = StringCtor(algorithm);
    op_digest(this.#algorithm, new Uint8ArrayCtor(0));
  }
  update(data, encoding) {
    if (this.#done) throw new ErrorCtor("Digest already called");
    ArrayPrototypePush(this.#chunks, Uint8ArrayCtor.from(toBytes(data, encoding)));
    return this;
  }
  digest(encoding) {
    if (this.#done) throw new ErrorCtor("Digest already called");
    this.#done = true;
    return output(op_digest(this.#algorithm, join(this.#chunks)), encoding);
  }
  copy() {
    if (this.#done) throw new ErrorCtor("Digest already called");
    const h = new Hash(this.#algorithm);
    for (const c of this.#chunks) h.update(c);
    return h;
  }
}

class Hmac {
  #algorithm;
  #key;
  #chunks = [];
  #done = false;
  constructor(algorithm, key, encoding) {
    this.#algorithm = StringCtor(algorithm);
    this.#key = Uint8ArrayCtor.from(toBytes(key?.export ? key.export() : key, encoding));
    op_hmac(this.#algorithm, this.#key, new Uint8ArrayCtor(0));
  }
  update(data, encoding) {
    if (this.#done) throw new ErrorCtor("Digest already called");
    ArrayPrototypePush(this.#chunks, Uint8ArrayCtor.from(toBytes(data, encoding)));
    return this;
  }
  digest(encoding) {
    if (this.#done) return output(new Uint8ArrayCtor(0), encoding);
    this.#done = true;
    return output(op_hmac(this.#algorithm, this.#key, join(this.#chunks)), encoding);
  }
}

export const createHash = (algorithm) => new Hash(algorithm);
export const createHmac = (algorithm, key, options) => new Hmac(algorithm, key, options?.encoding);
export const getHashes = () => [...HASHES];

export function randomBytes(size, callback) {
  if (!NumberIsInteger(size) || size < 0 || size > 2 ** 31 - 1) {
    throw new RangeErrorCtor('The value of "size" is out of range.');
  }
  const b = Buffer.alloc(size);
  op_random_fill(b);
  if (typeof callback === "function") {
    enqueueMicrotask(() => callback(null, b));
    return undefined;
  }
  return b;
}
export const pseudoRandomBytes = randomBytes;

export function randomFillSync(buffer, offset = 0, size = undefined) {
  const bytes = toBytes(buffer);
  const end = size === undefined ? bytes.length : offset + size;
  if (offset < 0 || end > bytes.length || offset > end) throw new RangeErrorCtor('The value of "offset" or "size" is out of range.');
  op_random_fill(bytes.subarray(offset, end));
  return buffer;
}

export function randomFill(buffer, offset, size, callback) {
  if (typeof offset === "function") [callback, offset, size] = [offset, 0, undefined];
  else if (typeof size === "function") [callback, size] = [size, undefined];
  randomFillSync(buffer, offset, size);
  enqueueMicrotask(() => callback(null, buffer));
}

export function randomInt(min, max, callback) {
  if (max === undefined || typeof max === "function") [min, max, callback] = [0, min, max];
  if (!NumberCtor.isSafeInteger(min) || !NumberCtor.isSafeInteger(max) || max <= min || max - min > 2 ** 48) {
    throw new RangeErrorCtor('The "min" and "max" arguments must be safe integers with min < max and a range of at most 2**48.');
  }
  const range = max - min;
  const limit = 2 ** 48 - (2 ** 48 % range);
  const b = new Uint8ArrayCtor(6);
  let x;
  do {
    op_random_fill(b);
    x = b.reduce((n, v) => n * 256 + v, 0);
  } while (x >= limit);
  const result = min + (x % range);
  if (typeof callback === "function") {
    enqueueMicrotask(() => callback(null, result));
    return undefined;
  }
  return result;
}

export function timingSafeEqual(a, b) {
  const x = toBytes(a), y = toBytes(b);
  if (x.length !== y.length) throw new RangeErrorCtor("Input buffers must have the same byte length");
  let diff = 0;
  for (let i = 0; i < x.length; i++) diff |= x[i] ^ y[i];
  return diff === 0;
}

export function pbkdf2Sync(password, salt, iterations, keylen, digest) {
  return Buffer.from(pbkdf2Bits(StringCtor(digest), toBytes(password), toBytes(salt), iterations, keylen));
}

export function pbkdf2(password, salt, iterations, keylen, digest, callback) {
  if (typeof callback !== "function") throw new TypeErrorCtor('The "callback" argument must be of type function');
  let result, error = null;
  try {
    result = pbkdf2Sync(password, salt, iterations, keylen, digest);
  } catch (e) {
    error = e;
  }
  enqueueMicrotask(() => callback(error, result));
}

export { randomUUID, getRandomValues, webcrypto };
export const subtle = webcrypto.subtle;
export const constants = ObjectFreeze({});
