// Web streams, the text coding streams and the compression streams.
import {
  ReadableStream, ReadableStreamDefaultReader, ReadableStreamBYOBReader, ReadableStreamBYOBRequest,
  ReadableByteStreamController, ReadableStreamDefaultController, TransformStream,
  TransformStreamDefaultController, WritableStream, WritableStreamDefaultWriter,
  WritableStreamDefaultController, ByteLengthQueuingStrategy, CountQueuingStrategy,
} from "web-streams-polyfill";
import pako from "pako";
import { defineGlobal } from "./core.js";
import { TextDecoder, TextEncoder } from "./encoding.js";
import {
  ArrayBufferCtor,
  ArrayBufferIsView,
  ArrayPrototypePush,
  ArrayPrototypeSplice,
  StringCtor,
  StringPrototypeCharCodeAt,
  StringPrototypeSlice,
  TypeErrorCtor,
  Uint8ArrayCtor,
} from "./primordials.js";

const kTransform = Symbol("transform");

class TextEncoderStream {
  constructor() {
    const encoder = new TextEncoder();
    let pending = "";
    this[kTransform] = new TransformStream({
      transform(chunk, controller) {
        let s = pending + StringCtor(chunk);
        pending = "";
        const last = StringPrototypeCharCodeAt(s, s.length - 1);
        if (last >= 0xd800 && last <= 0xdbff) {
          pending = s[s.length - 1];
          s = StringPrototypeSlice(s, 0, -1);
        }
        if (s) controller.enqueue(encoder.encode(s));
      },
      flush(controller) {
        if (pending) controller.enqueue(encoder.encode(pending));
      },
    });
  }
  get encoding() { return "utf-8"; }
  get readable() { return this[kTransform].readable; }
  get writable() { return this[kTransform].writable; }
}

class TextDecoderStream {
  #decoder;
  constructor(label = "utf-8", options = undefined) {
    const decoder = (this.#decoder = new TextDecoder(label, options));
    this[kTransform] = new TransformStream({
      transform(chunk, controller) {
        const s = decoder.decode(chunk, { stream: true });
        if (s) controller.enqueue(s);
      },
      flush(controller) {
        const s = decoder.decode();
        if (s) controller.enqueue(s);
      },
    });
  }
  get encoding() { return this.#decoder.encoding; }
  get fatal() { return this.#decoder.fatal; }
  get ignoreBOM() { return this.#decoder.ignoreBOM; }
  get readable() { return this[kTransform].readable; }
  get writable() { return this[kTransform].writable; }
}

const FORMATS = {
  gzip: { gzip: true },
  deflate: {},
  "deflate-raw": { raw: true },
};

function bytesOf(chunk) {
  if (chunk instanceof ArrayBufferCtor) return new Uint8ArrayCtor(chunk);
  if (ArrayBufferIsView(chunk)) return new Uint8ArrayCtor(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  throw new TypeErrorCtor("The chunk must be an ArrayBuffer or an ArrayBufferView");
}

function zlibStream(engine, decompress) {
  const out = [];
  engine.onData = (data) => ArrayPrototypePush(out, data);
  engine.onEnd = (status) => {
    if (status !== 0) engine.err = status;
  };
  const drain = (controller) => {
    for (const d of ArrayPrototypeSplice(out, 0)) controller.enqueue(d);
  };
  const check = () => {
    if (engine.err) throw new TypeErrorCtor(`The compressed data is not valid (${engine.strm?.msg || engine.err})`);
    if (decompress && engine.ended && engine.strm.avail_in > 0) {
      throw new TypeErrorCtor("There is data after the end of the compressed stream");
    }
  };
  return new TransformStream({
    transform(chunk, controller) {
      const bytes = bytesOf(chunk);
      if (engine.ended) {
        if (bytes.length) throw new TypeErrorCtor("There is data after the end of the compressed stream");
        return;
      }
      // eslint-disable-next-line zv/captured-builtins -- the compression engine's own push
      engine.push(bytes, 2 /* Z_SYNC_FLUSH */);
      check();
      drain(controller);
    },
    flush(controller) {
      if (!engine.ended) {
        // eslint-disable-next-line zv/captured-builtins -- the compression engine's own push
        engine.push(new Uint8ArrayCtor(0), true);
        check();
      }
      drain(controller);
    },
  });
}

class CompressionStream {
  constructor(format) {
    const options = FORMATS[format];
    if (!options) throw new TypeErrorCtor(`Unsupported compression format: "${format}"`);
    this[kTransform] = zlibStream(new pako.Deflate(options), false);
  }
  get readable() { return this[kTransform].readable; }
  get writable() { return this[kTransform].writable; }
}

class DecompressionStream {
  constructor(format) {
    if (!FORMATS[format]) throw new TypeErrorCtor(`Unsupported compression format: "${format}"`);
    const options = format === "gzip" ? { windowBits: 16 + 15 } : format === "deflate-raw" ? { raw: true } : {};
    this[kTransform] = zlibStream(new pako.Inflate(options), true);
  }
  get readable() { return this[kTransform].readable; }
  get writable() { return this[kTransform].writable; }
}

export {
  ReadableStream, WritableStream, TransformStream, TextEncoderStream, TextDecoderStream,
  CompressionStream, DecompressionStream,
};

for (const [name, value] of Object.entries({
  ReadableStream, ReadableStreamDefaultReader, ReadableStreamBYOBReader, ReadableStreamBYOBRequest,
  ReadableByteStreamController, ReadableStreamDefaultController, TransformStream,
  TransformStreamDefaultController, WritableStream, WritableStreamDefaultWriter,
  WritableStreamDefaultController, ByteLengthQueuingStrategy, CountQueuingStrategy,
  TextEncoderStream, TextDecoderStream, CompressionStream, DecompressionStream,
})) defineGlobal(name, value);
