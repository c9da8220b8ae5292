// Realm services and ECMAScript built-ins beyond `intrinsics.js`, captured when
// the bundle is evaluated so that scripts, which share the realm, cannot
// replace what the guest calls. Nothing here is called at evaluation time:
// randomness and the clock are read only when a function runs.

import { ErrorCtor, ReflectApply, StringPrototypeCharCodeAt, uncurryThis } from './intrinsics.js';

export const DateCtor = Date;
export const DateNow = Date.now;
export const DateParse = Date.parse;
const DatePrototypeGetTime = uncurryThis(Date.prototype.getTime);
export const DatePrototypeToISOString = uncurryThis(Date.prototype.toISOString);
export const DatePrototypeToUTCString = uncurryThis(Date.prototype.toUTCString);

/** Latest and earliest instants a Date can hold, in milliseconds. */
export const DATE_MAX_MS = 8.64e15;

/** True for a real Date (any realm), valid or not. */
export function isDate(value) {
  if (value === null || typeof value !== 'object') return false;
  try {
    DatePrototypeGetTime(value);
    return true;
  } catch {
    return false;
  }
}

/** True for a Date that holds a time. */
export function isValidDate(value) {
  return isDate(value) && DatePrototypeGetTime(value) === DatePrototypeGetTime(value);
}

export const NumberCtor = Number;
export const SyntaxErrorCtor = SyntaxError;
export const NumberParseInt = Number.parseInt;
export const StringPrototypeCodePointAt = uncurryThis(String.prototype.codePointAt);
export const MathFloor = Math.floor;
export const MathTrunc = Math.trunc;
export const MathMin = Math.min;
export const MathMax = Math.max;
export const StringFromCharCode = String.fromCharCode;
export const ObjectPrototypeToString = uncurryThis(Object.prototype.toString);

export const Uint8ArrayCtor = Uint8Array;
const typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const TypedArrayBuffer = uncurryThis(Object.getOwnPropertyDescriptor(typedArrayPrototype, 'buffer').get);
const TypedArrayByteOffset = uncurryThis(Object.getOwnPropertyDescriptor(typedArrayPrototype, 'byteOffset').get);

/** A view of `bytes` from `start` to `end`, made without species lookups. */
function byteView(bytes, start, end) {
  return new Uint8ArrayCtor(TypedArrayBuffer(bytes), TypedArrayByteOffset(bytes) + start, end - start);
}

export const encodeURIComponentFn = encodeURIComponent;
export const decodeURIComponentFn = decodeURIComponent;


export const WeakSetCtor = WeakSet;
export const WeakSetPrototypeAdd = uncurryThis(WeakSet.prototype.add);
export const WeakSetPrototypeHas = uncurryThis(WeakSet.prototype.has);

// Realm globals of the web platform, captured when present at evaluation; one
// that the realm installs later is looked up when first used.
const realm = globalThis;
const captured = {
  URL: realm.URL,
  TextEncoder: realm.TextEncoder,
  TextDecoder: realm.TextDecoder,
  atob: realm.atob,
  btoa: realm.btoa,
  crypto: realm.crypto,
};
const randomUUIDCaptured = captured.crypto ? captured.crypto.randomUUID : undefined;

function realmGlobal(name) {
  const value = captured[name] ?? realm[name];
  if (value === undefined || value === null) throw new ErrorCtor(`${name} is not available in this realm`);
  captured[name] = value;
  return value;
}

/** WHATWG URL parse; throws the platform's TypeError for an invalid URL. */
export function parseWebUrl(text) {
  const URLCtor = realmGlobal('URL');
  return new URLCtor(text);
}

/** A random version 4 UUID from the platform's crypto service. */
export function randomUUID() {
  const crypto = realmGlobal('crypto');
  const fn = randomUUIDCaptured ?? crypto.randomUUID;
  return ReflectApply(fn, crypto, []);
}

let encoder;
let encodeFn;
let decoder;
let decodeFn;

/** UTF-8 bytes of a text. */
export function utf8Encode(text) {
  if (encoder === undefined) {
    const Ctor = realmGlobal('TextEncoder');
    encodeFn = uncurryThis(Ctor.prototype.encode);
    encoder = new Ctor();
  }
  return encodeFn(encoder, text);
}

/** Text of UTF-8 bytes; invalid sequences become U+FFFD. */
export function utf8Decode(bytes) {
  if (decoder === undefined) {
    const Ctor = realmGlobal('TextDecoder');
    decodeFn = uncurryThis(Ctor.prototype.decode);
    decoder = new Ctor('utf-8');
  }
  return decodeFn(decoder, bytes);
}

/** Bytes of a Base64 text; throws the platform's decoding error when it is not Base64. */
export function base64Decode(text) {
  const binary = realmGlobal('atob')(text);
  const bytes = new Uint8ArrayCtor(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = StringPrototypeCharCodeAt(binary, i);
  return bytes;
}

/** Base64 text of bytes. */
export function base64Encode(bytes) {
  const btoa = realmGlobal('btoa');
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    const end = i + CHUNK < bytes.length ? i + CHUNK : bytes.length;
    binary += ReflectApply(StringFromCharCode, undefined, byteView(bytes, i, end));
  }
  return btoa(binary);
}
