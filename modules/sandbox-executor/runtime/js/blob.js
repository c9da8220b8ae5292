// Blob and File, held as bytes.
import { defineGlobal } from "./core.js";
import { TextEncoder } from "./encoding.js";
import { ReadableStream } from "./streams.js";
import {
  ArrayBufferCtor,
  ArrayBufferIsView,
  ArrayBufferPrototypeSlice,
  copyOfViewBytes,
  DateNow,
  isInstanceOf,
  MathMax,
  MathMin,
  MathTrunc,
  NumberCtor,
  ObjectDefineProperty,
  RegExpPrototypeTest,
  StringCtor,
  StringPrototypeToLowerCase,
  TypedArrayPrototypeGetBuffer,
  TypedArrayPrototypeSet,
  TypedArrayPrototypeSlice,
  TypeErrorCtor,
  Uint8ArrayCtor,
  utf8Decode,
} from "./primordials.js";
import { notThenable, settleUnplanted } from "./helpers.js";

const encoder = new TextEncoder();
const kBytes = Symbol("bytes");
const { defineProperty } = Object;

// Blobs the realm's own code makes of bytes it holds (fetch bodies and forms)
// take them as they are: the constructor's conversions call methods that a
// script may have replaced. The record after MADE carries the parts.
const MADE = Object.freeze({ __proto__: null });

function partBytes(part, endings) {
  if (part instanceof Blob) return part[kBytes];
  if (part instanceof ArrayBufferCtor) return new Uint8ArrayCtor(ArrayBufferPrototypeSlice(part, 0));
  if (ArrayBufferIsView(part)) return copyOfViewBytes(part);
  let s = StringCtor(part);
  if (endings === "native") s = s.replace(/\r\n|\r/g, "\n");
  return encoder.encode(s);
}

function heldBytes(blob) {
  const bytes = blob[kBytes];
  if (!isInstanceOf(bytes, Uint8ArrayCtor)) throw new TypeErrorCtor("Illegal invocation");
  return bytes;
}

export class Blob {
  #type;
  constructor(parts = [], options = undefined) {
    if (parts === MADE) {
      defineProperty(this, kBytes, { __proto__: null, value: options.bytes, writable: true });
      this.#type = options.type;
      return;
    }
    if (parts === null || typeof parts !== "object" || typeof parts[Symbol.iterator] !== "function") {
      throw new TypeErrorCtor("The blob parts must be a sequence");
    }
    const endings = options?.endings ?? "transparent";
    if (endings !== "transparent" && endings !== "native") throw new TypeErrorCtor('endings must be "transparent" or "native"');
    const chunks = [...parts].map((p) => partBytes(p, endings));
    const bytes = new Uint8ArrayCtor(chunks.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const c of chunks) {
      TypedArrayPrototypeSet(bytes, c, at);
      at += c.length;
    }
    ObjectDefineProperty(this, kBytes, { value: bytes, writable: true });
    const type = StringCtor(options?.type ?? "");
    this.#type = RegExpPrototypeTest(/[^\x20-\x7e]/, type) ? "" : StringPrototypeToLowerCase(type);
  }
  get size() { return this[kBytes].length; }
  get type() { return this.#type; }
  slice(start = 0, end = this.size, type = "") {
    const size = this.size;
    const clamp = (n) => (n < 0 ? MathMax(size + n, 0) : MathMin(n, size));
    const b = new Blob([], { type });
    b[kBytes] = TypedArrayPrototypeSlice(this[kBytes], clamp(MathTrunc(start) || 0), clamp(MathTrunc(end) || 0));
    return b;
  }
  // Copies made with captured built-ins and resolved with by
  // resolveUnplanted: a body's bytes reach no replaced method and no planted
  // `then`.
  arrayBuffer() { return settleUnplanted(() => TypedArrayPrototypeGetBuffer(new Uint8ArrayCtor(heldBytes(this)))); }
  bytes() { return settleUnplanted(() => new Uint8ArrayCtor(heldBytes(this))); }
  text() { return settleUnplanted(() => utf8Decode(heldBytes(this))); }
  stream() {
    const bytes = TypedArrayPrototypeSlice(this[kBytes]);
    return new ReadableStream({
      type: "bytes",
      start(controller) {
        if (bytes.length) controller.enqueue(bytes);
        controller.close();
      },
    });
  }
  get [Symbol.toStringTag]() { return "Blob"; }
}

export function blobBytes(blob) {
  return blob[kBytes];
}

export class File extends Blob {
  #name;
  #lastModified;
  constructor(parts, name, options = undefined) {
    if (parts === MADE) {
      super(MADE, name);
      this.#name = name.name;
      this.#lastModified = name.lastModified;
      return;
    }
    if (arguments.length < 2) throw new TypeErrorCtor("File needs parts and a name");
    super(parts, options);
    this.#name = StringCtor(name);
    this.#lastModified = options?.lastModified === undefined ? DateNow() : NumberCtor(options.lastModified);
  }
  get name() { return this.#name; }
  get lastModified() { return this.#lastModified; }
  get [Symbol.toStringTag]() { return "File"; }
}

// a body's blob() resolves with one
notThenable(Blob.prototype);

/** A Blob of `bytes` (kept, not copied) with a type already normalised. */
export function blobOfBytes(bytes, type) {
  return new Blob(MADE, { __proto__: null, bytes, type });
}

/** A File of `bytes` (kept, not copied). */
export function fileOfBytes(bytes, name, type, lastModified) {
  return new File(MADE, { __proto__: null, bytes, type, name, lastModified });
}

defineGlobal("Blob", Blob);
defineGlobal("File", File);
