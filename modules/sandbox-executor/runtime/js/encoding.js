// TextEncoder, TextDecoder (UTF-8, in C++), atob and btoa.
import { op_atob, op_btoa, op_decode, op_encode, op_encode_into } from "ext:core/ops";
import { defineGlobal } from "./core.js";
import {
  ArrayBufferCtor,
  ArrayBufferIsView,
  MathMin,
  RangeErrorCtor,
  SetPrototypeHas,
  StringCtor,
  StringPrototypeToLowerCase,
  StringPrototypeTrim,
  TypedArrayPrototypeSet,
  TypedArrayPrototypeSlice,
  TypeErrorCtor,
  Uint8ArrayCtor,
} from "./primordials.js";
import { DOMException } from "./events.js";
import { invalidBase64 } from "./codecs.js";

export class TextEncoder {
  get encoding() { return "utf-8"; }
  encode(input = "") {
    return op_encode(StringCtor(input));
  }
  encodeInto(source, destination) {
    if (!(destination instanceof Uint8ArrayCtor)) throw new TypeErrorCtor("The destination must be a Uint8Array");
    const [read, written] = op_encode_into(StringCtor(source), destination);
    return { read, written };
  }
}

const LABELS = new Set(["unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"]);

// Bytes at the end of `bytes` that start a valid sequence not yet complete;
// an invalid one is decoded (or refused) at once.
function incompleteTail(bytes) {
  const n = bytes.length;
  for (let back = 1; back <= MathMin(3, n); back++) {
    const b = bytes[n - back];
    if ((b & 0xc0) === 0x80) continue;
    const need = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 1;
    if (need <= back) return 0;
    if (back >= 2) {
      // The second byte's range depends on the lead (no overlong forms,
      // surrogates or code points beyond U+10FFFF).
      const c = bytes[n - back + 1];
      const low = b === 0xe0 ? 0xa0 : b === 0xf0 ? 0x90 : 0x80;
      const high = b === 0xed ? 0x9f : b === 0xf4 ? 0x8f : 0xbf;
      if (c < low || c > high) return 0;
    }
    return back;
  }
  return 0;
}

// The input's bytes; a detached buffer holds none.
function bytesOf(input) {
  if (input === undefined) return new Uint8ArrayCtor(0);
  if (input instanceof ArrayBufferCtor || (typeof SharedArrayBuffer === "function" && input instanceof SharedArrayBuffer)) {
    return input.byteLength === 0 ? new Uint8ArrayCtor(0) : new Uint8ArrayCtor(input);
  }
  if (ArrayBufferIsView(input)) {
    return input.byteLength === 0 ? new Uint8ArrayCtor(0) : new Uint8ArrayCtor(input.buffer, input.byteOffset, input.byteLength);
  }
  throw new TypeErrorCtor('The "input" argument must be an ArrayBuffer or an ArrayBufferView');
}

export class TextDecoder {
  #fatal;
  #ignoreBOM;
  #pending = null;
  #started = false;
  constructor(label = "utf-8", options = undefined) {
    const name = StringPrototypeToLowerCase(StringPrototypeTrim(StringCtor(label)));
    if (!SetPrototypeHas(LABELS, name)) throw new RangeErrorCtor(`The "${label}" encoding is not supported`);
    this.#fatal = !!options?.fatal;
    this.#ignoreBOM = !!options?.ignoreBOM;
  }
  get encoding() { return "utf-8"; }
  get fatal() { return this.#fatal; }
  get ignoreBOM() { return this.#ignoreBOM; }
  decode(input = undefined, options = undefined) {
    let bytes = bytesOf(input);
    const stream = !!options?.stream;
    if (this.#pending) {
      const joined = new Uint8ArrayCtor(this.#pending.length + bytes.length);
      TypedArrayPrototypeSet(joined, this.#pending);
      TypedArrayPrototypeSet(joined, bytes, this.#pending.length);
      bytes = joined;
      this.#pending = null;
    }
    if (stream) {
      const tail = incompleteTail(bytes);
      if (tail > 0) {
        this.#pending = TypedArrayPrototypeSlice(bytes, bytes.length - tail);
        bytes = bytes.subarray(0, bytes.length - tail);
      }
    }
    const text = op_decode(bytes, this.#fatal, !this.#started && !this.#ignoreBOM);
    this.#started = stream && (this.#started || text.length > 0 || bytes.length > 0);
    if (!stream) this.#started = false;
    return text;
  }
}

// Base64 in C++: the engine's strings are read and made there.
export function btoa(data) {
  if (arguments.length === 0) throw new TypeErrorCtor("btoa needs an argument");
  const out = op_btoa(StringCtor(data));
  if (out === null) throw new DOMException("Invalid character", "InvalidCharacterError");
  return out;
}

export function atob(data) {
  if (arguments.length === 0) throw new TypeErrorCtor("atob needs an argument");
  const out = op_atob(StringCtor(data));
  if (out === null) throw invalidBase64();
  return out;
}

defineGlobal("TextEncoder", TextEncoder);
defineGlobal("TextDecoder", TextDecoder);
defineGlobal("atob", atob);
defineGlobal("btoa", btoa);
