// Headers, Request, Response and FormData: the objects a script fetch is
// built from. Bodies are held whole (bytes, text or a stream).
//
// A script's fetch and the host's reply pass through here on behalf of later
// runs, so everything below runs on captured built-ins and keeps its state in
// private fields: nothing a script replaced or planted is called or handed a
// header, a URL or a body.
import { defineGlobal } from "./core.js";
import { Blob, File, blobBytes, blobOfBytes, fileOfBytes } from "./blob.js";
import { AbortController, AbortSignal, EventTarget } from "./events.js";
import { ReadableStream } from "./streams.js";
import { URLSearchParams } from "./url.js";
import { getRandomValues } from "./crypto.js";
import {
  ArrayBufferCtor,
  ArrayBufferIsView,
  ArrayIsArray,
  DateNow,
  JSONParse,
  JSONStringify,
  NumberCtor,
  NumberIsInteger,
  ObjectFreeze,
  ObjectGetPrototypeOf,
  ObjectPrototype,
  PromiseCtor,
  PromisePrototypeThen,
  RangeErrorCtor,
  ReflectApply,
  ReflectGetOwnPropertyDescriptor,
  ReflectOwnKeys,
  RegExpPrototypeExec,
  StringCtor,
  StringFromCharCode,
  StringPrototypeCharCodeAt,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  StringPrototypeToLowerCase,
  StringPrototypeToUpperCase,
  TypeErrorCtor,
  TypedArrayPrototypeGetBuffer,
  TypedArrayPrototypeGetLength,
  TypedArrayPrototypeSet,
  Uint8ArrayCtor,
  copyOfViewBytes,
  getUnplanted,
  getterOf,
  intrinsicBase,
  isInstanceOf,
  parseWebUrl,
  setRequestBodyReader,
  uncurryThis,
  utf8Decode,
  utf8Encode,
} from "./primordials.js";
import {
  arrayIndexOf,
  arrayPush,
  joinTexts,
  notThenable,
  nullProtoArray,
  rejected,
  replaceAllMatches,
  resolveUnplanted,
  settleUnplanted,
  splitText,
} from "./helpers.js";

const TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
const FORBIDDEN_IN_VALUE = /[\0\r\n]/;
const SymbolIterator = Symbol.iterator;

const searchParamsToString = uncurryThis(URLSearchParams.prototype.toString);
const searchParamsForEach = uncurryThis(URLSearchParams.prototype.forEach);
const blobType = getterOf(Blob.prototype, "type");
const fileLastModified = getterOf(File.prototype, "lastModified");
const fileName = getterOf(File.prototype, "name");
const signalAborted = getterOf(AbortSignal.prototype, "aborted");
const signalReason = getterOf(AbortSignal.prototype, "reason");
const addEventListener = uncurryThis(EventTarget.prototype.addEventListener);
const controllerSignal = getterOf(AbortController.prototype, "signal");
const controllerAbort = uncurryThis(AbortController.prototype.abort);
const streamTee = uncurryThis(ReadableStream.prototype.tee);
const streamGetReader = uncurryThis(ReadableStream.prototype.getReader);
const streamLocked = getterOf(ReadableStream.prototype, "locked");
const readerRead = uncurryThis(ObjectGetPrototypeOf(streamGetReader(new ReadableStream())).read);

// the length accessor of typed arrays is replaceable
const byteLength = (bytes) => TypedArrayPrototypeGetLength(bytes);

const isHttpWhitespace = (code) => code === 0x09 || code === 0x0a || code === 0x0d || code === 0x20;

function normalizeValue(value) {
  const text = StringCtor(value);
  let start = 0;
  let end = text.length;
  while (start < end && isHttpWhitespace(StringPrototypeCharCodeAt(text, start))) start++;
  while (end > start && isHttpWhitespace(StringPrototypeCharCodeAt(text, end - 1))) end--;
  const v = StringPrototypeSlice(text, start, end);
  if (RegExpPrototypeExec(FORBIDDEN_IN_VALUE, v) !== null) throw new TypeErrorCtor(`Invalid header value: ${JSONStringify(v)}`);
  return v;
}
function checkName(name) {
  const n = StringCtor(name);
  if (RegExpPrototypeExec(TOKEN, n) === null) throw new TypeErrorCtor(`Invalid header name: ${JSONStringify(n)}`);
  return StringPrototypeToLowerCase(n);
}

// The items of a sequence: an array by index, anything else through its own
// iterator (which is the script's to give).
function itemsOf(sequence) {
  if (ArrayIsArray(sequence)) return sequence;
  const items = nullProtoArray();
  const method = iteratorOf(sequence);
  if (typeof method !== "function") throw new TypeErrorCtor("Each header pair needs a name and a value");
  const iterator = ReflectApply(method, sequence, []);
  for (;;) {
    const step = iterator.next();
    if (step.done) break;
    arrayPush(items, step.value);
  }
  return items;
}

// The iterator method of a value: an array is read by index, and a plain
// object's is never looked up on Object.prototype, where a script could plant
// one to be handed the headers.
function iteratorOf(value) {
  if (ArrayIsArray(value)) return ArrayPrototypeValues;
  const own = getUnplanted(value, SymbolIterator);
  if (own !== undefined || intrinsicBase(value) === ObjectPrototype) return own;
  return value[SymbolIterator];
}
const ArrayPrototypeValues = Array.prototype.values;

// Header pairs are frozen and their list has no prototype, so no script can
// change a header behind the checks of append and set.
const pair = (name, value) => {
  const p = nullProtoArray();
  p[0] = name;
  p[1] = value;
  return ObjectFreeze(p);
};
function filtered(list, keep) {
  const out = nullProtoArray();
  for (let i = 0; i < list.length; i++) if (keep(list[i], i)) arrayPush(out, list[i]);
  return out;
}
function sortTexts(texts) {
  for (let i = 1; i < texts.length; i++) {
    const t = texts[i];
    let j = i - 1;
    for (; j >= 0 && texts[j] > t; j--) texts[j + 1] = texts[j];
    texts[j + 1] = t;
  }
  return texts;
}
let makeImmutable;
let headersHas;
let headersSet;
let headersEntries;

export class Headers {
  #list = nullProtoArray();
  #immutable = false;
  constructor(init = undefined) {
    if (init === undefined || init === null) {
      if (init === null) throw new TypeErrorCtor("Headers cannot be made from null");
      return;
    }
    if (typeof init !== "object" && typeof init !== "function") throw new TypeErrorCtor("Headers need an object or a sequence");
    if (#list in init) {
      this.#list = filtered(init.#list, () => true);
    } else if (typeof iteratorOf(init) === "function") {
      const pairs = itemsOf(init);
      for (let i = 0; i < pairs.length; i++) {
        const p = pairs[i];
        if (p === null || (typeof p !== "object" && typeof p !== "function")) throw new TypeErrorCtor("Each header pair needs a name and a value");
        const items = itemsOf(p);
        if (items.length !== 2) throw new TypeErrorCtor("Each header pair needs a name and a value");
        this.#append(items[0], items[1]);
      }
    } else {
      const keys = ReflectOwnKeys(init);
      for (let i = 0; i < keys.length; i++) {
        const d = ReflectGetOwnPropertyDescriptor(init, keys[i]);
        if (d !== undefined && d.enumerable) this.#append(keys[i], init[keys[i]]);
      }
    }
  }
  #check() {
    if (this.#immutable) throw new TypeErrorCtor("These headers cannot be changed");
  }
  #append(name, value) {
    this.#check();
    arrayPush(this.#list, pair(checkName(name), normalizeValue(value)));
  }
  #values(n) {
    const values = nullProtoArray();
    for (let i = 0; i < this.#list.length; i++) if (this.#list[i][0] === n) arrayPush(values, this.#list[i][1]);
    return values;
  }
  #has(n) {
    for (let i = 0; i < this.#list.length; i++) if (this.#list[i][0] === n) return true;
    return false;
  }
  #set(name, value) {
    this.#check();
    const n = checkName(name);
    const v = normalizeValue(value);
    let first = -1;
    for (let i = 0; i < this.#list.length && first < 0; i++) if (this.#list[i][0] === n) first = i;
    if (first < 0) arrayPush(this.#list, pair(n, v));
    else {
      const replaced = pair(n, v);
      this.#list = filtered(this.#list, (p, j) => p[0] !== n || j === first);
      this.#list[first] = replaced;
    }
  }
  append(name, value) {
    this.#append(name, value);
  }
  delete(name) {
    this.#check();
    const n = checkName(name);
    this.#list = filtered(this.#list, (p) => p[0] !== n);
  }
  get(name) {
    const values = this.#values(checkName(name));
    return values.length ? joinTexts(values, ", ") : null;
  }
  getSetCookie() {
    const values = this.#values("set-cookie");
    const out = [];
    for (let i = 0; i < values.length; i++) arrayPush(out, values[i]);
    return out;
  }
  has(name) {
    return this.#has(checkName(name));
  }
  set(name, value) {
    this.#set(name, value);
  }
  #sorted() {
    const names = nullProtoArray();
    for (let i = 0; i < this.#list.length; i++) if (arrayIndexOf(names, this.#list[i][0]) < 0) arrayPush(names, this.#list[i][0]);
    sortTexts(names);
    const out = nullProtoArray();
    for (let i = 0; i < names.length; i++) {
      const n = names[i];
      const values = this.#values(n);
      if (n === "set-cookie") for (let j = 0; j < values.length; j++) arrayPush(out, pair(n, values[j]));
      else arrayPush(out, pair(n, joinTexts(values, ", ")));
    }
    return out;
  }
  forEach(callback, thisArg = undefined) {
    const sorted = this.#sorted();
    for (let i = 0; i < sorted.length; i++) ReflectApply(callback, thisArg, [sorted[i][1], sorted[i][0], this]);
  }
  *entries() {
    const sorted = this.#sorted();
    for (let i = 0; i < sorted.length; i++) yield [sorted[i][0], sorted[i][1]];
  }
  *keys() {
    const sorted = this.#sorted();
    for (let i = 0; i < sorted.length; i++) yield sorted[i][0];
  }
  *values() {
    const sorted = this.#sorted();
    for (let i = 0; i < sorted.length; i++) yield sorted[i][1];
  }
  [Symbol.iterator]() { return this.entries(); }
  get [Symbol.toStringTag]() { return "Headers"; }
  static {
    makeImmutable = (headers) => { headers.#immutable = true; };
    headersHas = (headers, name) => headers.#has(name);
    headersSet = (headers, name, value) => headers.#set(name, value);
    headersEntries = (headers) => headers.#sorted();
  }
}

let formEntries;
let formAppend;

export class FormData {
  #entries = nullProtoArray();
  constructor(form = undefined) {
    if (form !== undefined) throw new TypeErrorCtor("FormData cannot be made from a form here");
  }
  static #entry(name, value, filename) {
    const n = StringCtor(name);
    if (isInstanceOf(value, Blob)) {
      const isFile = isInstanceOf(value, File);
      const fname = filename !== undefined ? StringCtor(filename) : isFile ? fileName(value) : "blob";
      if (!isFile || filename !== undefined) {
        const lastModified = isFile ? fileLastModified(value) : DateNow();
        value = fileOfBytes(new Uint8ArrayCtor(blobBytes(value)), fname, blobType(value), lastModified);
      }
      return pair(n, value);
    }
    return pair(n, StringCtor(value));
  }
  #indexOf(name) {
    for (let i = 0; i < this.#entries.length; i++) if (this.#entries[i][0] === name) return i;
    return -1;
  }
  append(name, value, filename = undefined) { arrayPush(this.#entries, FormData.#entry(name, value, filename)); }
  delete(name) {
    const n = StringCtor(name);
    this.#entries = filtered(this.#entries, (e) => e[0] !== n);
  }
  get(name) {
    const i = this.#indexOf(StringCtor(name));
    return i < 0 ? null : this.#entries[i][1];
  }
  getAll(name) {
    const n = StringCtor(name);
    const out = [];
    for (let i = 0; i < this.#entries.length; i++) if (this.#entries[i][0] === n) arrayPush(out, this.#entries[i][1]);
    return out;
  }
  has(name) { return this.#indexOf(StringCtor(name)) >= 0; }
  set(name, value, filename = undefined) {
    const e = FormData.#entry(name, value, filename);
    const i = this.#indexOf(e[0]);
    if (i < 0) arrayPush(this.#entries, e);
    else {
      this.#entries[i] = e;
      this.#entries = filtered(this.#entries, (entry, j) => entry[0] !== e[0] || j <= i);
    }
  }
  forEach(callback, thisArg = undefined) {
    const entries = filtered(this.#entries, () => true);
    for (let i = 0; i < entries.length; i++) ReflectApply(callback, thisArg, [entries[i][1], entries[i][0], this]);
  }
  *entries() {
    const entries = filtered(this.#entries, () => true);
    for (let i = 0; i < entries.length; i++) yield [entries[i][0], entries[i][1]];
  }
  *keys() { for (let i = 0; i < this.#entries.length; i++) yield this.#entries[i][0]; }
  *values() { for (let i = 0; i < this.#entries.length; i++) yield this.#entries[i][1]; }
  [Symbol.iterator]() { return this.entries(); }
  get [Symbol.toStringTag]() { return "FormData"; }
  static {
    formEntries = (form) => filtered(form.#entries, () => true);
    formAppend = (form, name, value) => arrayPush(form.#entries, FormData.#entry(name, value, undefined));
  }
}
// a body's formData() resolves with one
notThenable(FormData.prototype);

function concatBytes(parts) {
  let size = 0;
  for (let i = 0; i < parts.length; i++) size += byteLength(parts[i]);
  const out = new Uint8ArrayCtor(size);
  let at = 0;
  for (let i = 0; i < parts.length; i++) {
    TypedArrayPrototypeSet(out, parts[i], at);
    at += byteLength(parts[i]);
  }
  return out;
}

const FORM_NAME_ESCAPES = /[\n\r"]/g;
const escapeFormName = (s) => replaceAllMatches(s, FORM_NAME_ESCAPES, (m) => (m[0] === "\n" ? "%0A" : m[0] === "\r" ? "%0D" : "%22"));
const LONE_LINE_BREAK = /\r(?!\n)|(?<!\r)\n/g;

const NumberToString = uncurryThis(Number.prototype.toString);
function hexOf(bytes) {
  let out = "";
  for (let i = 0; i < byteLength(bytes); i++) out += (bytes[i] < 16 ? "0" : "") + NumberToString(bytes[i], 16);
  return out;
}

function multipart(form) {
  const boundary = `----formdata-${hexOf(getRandomValues(new Uint8ArrayCtor(12)))}`;
  const parts = nullProtoArray();
  const entries = formEntries(form);
  for (let i = 0; i < entries.length; i++) {
    const name = entries[i][0];
    const value = entries[i][1];
    if (typeof value === "string") {
      const text = replaceAllMatches(value, LONE_LINE_BREAK, () => "\r\n");
      arrayPush(parts, utf8Encode(`--${boundary}\r\nContent-Disposition: form-data; name="${escapeFormName(name)}"\r\n\r\n${text}\r\n`));
    } else {
      const type = blobType(value);
      arrayPush(parts, utf8Encode(`--${boundary}\r\nContent-Disposition: form-data; name="${escapeFormName(name)}"; filename="${escapeFormName(fileName(value))}"\r\nContent-Type: ${type || "application/octet-stream"}\r\n\r\n`));
      arrayPush(parts, blobBytes(value));
      arrayPush(parts, utf8Encode("\r\n"));
    }
  }
  arrayPush(parts, utf8Encode(`--${boundary}--\r\n`));
  return { __proto__: null, bytes: concatBytes(parts), type: `multipart/form-data; boundary=${boundary}` };
}

// Extracts a body: {content: bytes | stream | null, type: content type or null}.
function extract(body) {
  const out = { __proto__: null, content: null, type: null };
  if (body === null || body === undefined) return out;
  if (typeof body === "string") {
    out.content = utf8Encode(body);
    out.type = "text/plain;charset=UTF-8";
  } else if (isInstanceOf(body, URLSearchParams)) {
    out.content = utf8Encode(searchParamsToString(body));
    out.type = "application/x-www-form-urlencoded;charset=UTF-8";
  } else if (isInstanceOf(body, Blob)) {
    out.content = new Uint8ArrayCtor(blobBytes(body));
    const type = blobType(body);
    out.type = type || null;
  } else if (isInstanceOf(body, ArrayBufferCtor)) {
    out.content = new Uint8ArrayCtor(new Uint8ArrayCtor(body));
  } else if (ArrayBufferIsView(body)) {
    out.content = copyOfViewBytes(body);
  } else if (isInstanceOf(body, FormData)) {
    const made = multipart(body);
    out.content = made.bytes;
    out.type = made.type;
  } else if (isInstanceOf(body, ReadableStream)) {
    out.content = body;
  } else {
    out.content = utf8Encode(StringCtor(body));
    out.type = "text/plain;charset=UTF-8";
  }
  return out;
}

// A stream read to its end; only a body that a script turned into a stream
// (or gave as one) is read this way. It resolves with a holder that has no
// prototype: resolving looks up `then` on the value.
async function readStream(stream) {
  const reader = streamGetReader(stream);
  const chunks = nullProtoArray();
  for (;;) {
    const step = await readerRead(reader);
    if (step.done) break;
    const value = step.value;
    arrayPush(chunks, isInstanceOf(value, Uint8ArrayCtor) ? value : new Uint8ArrayCtor(value));
  }
  return { __proto__: null, bytes: concatBytes(chunks) };
}

const BYTES = /^application\/x-www-form-urlencoded/i;
const MULTIPART = /^multipart\/form-data;.*boundary=(?:"([^"]+)"|([^;\s]+))/i;
const PART_NAME = /name="([^"]*)"/i;
const PART_FILENAME = /filename="([^"]*)"/i;
const PART_TYPE = /content-type:\s*([^\r\n]*)/i;
const formError = () => new TypeErrorCtor("Could not parse content as FormData.");

function latin1Of(bytes) {
  let text = "";
  const length = byteLength(bytes);
  for (let i = 0; i < length; i += 0x2000) {
    const end = i + 0x2000 < length ? i + 0x2000 : length;
    for (let j = i; j < end; j++) text += StringFromCharCode(bytes[j]);
  }
  return text;
}
function bytesOfLatin1(text) {
  const out = new Uint8ArrayCtor(text.length);
  for (let i = 0; i < text.length; i++) out[i] = StringPrototypeCharCodeAt(text, i);
  return out;
}

function parseForm(bytes, type) {
  const form = new FormData();
  const contentType = type ?? "";
  if (RegExpPrototypeExec(BYTES, contentType) !== null) {
    searchParamsForEach(new URLSearchParams(utf8Decode(bytes)), (v, k) => formAppend(form, k, v));
    return form;
  }
  const m = RegExpPrototypeExec(MULTIPART, contentType);
  if (m === null) throw formError();
  const boundary = `--${m[1] ?? m[2]}`;
  const sections = splitText(latin1Of(bytes), boundary);
  for (let i = 1; i < sections.length; i++) {
    const part = sections[i];
    if (StringPrototypeStartsWith(part, "--")) break;
    const end = StringPrototypeIndexOf(part, "\r\n\r\n");
    if (end < 0) throw formError();
    const head = StringPrototypeSlice(part, 2, end);
    const trailing = part.length >= 2 && StringPrototypeSlice(part, part.length - 2) === "\r\n";
    const content = StringPrototypeSlice(part, end + 4, trailing ? part.length - 2 : part.length);
    const name = RegExpPrototypeExec(PART_NAME, head)?.[1];
    if (name === undefined) throw formError();
    const filename = RegExpPrototypeExec(PART_FILENAME, head)?.[1];
    const raw = bytesOfLatin1(content);
    if (filename !== undefined) {
      const ctype = RegExpPrototypeExec(PART_TYPE, head)?.[1] ?? "";
      formAppend(form, name, fileOfBytes(raw, filename, typeOfBlob(ctype), DateNow()));
    } else formAppend(form, name, utf8Decode(raw));
  }
  return form;
}

let bodyOf;
let setBody;
let copyBody;

class Body {
  // The bytes held, a stream the body was given as, or null.
  #content = null;
  #used = false;
  // The stream `body` made of held bytes; it pulls only for a reader, and
  // until one reads, the bytes stay the body's and never pass through the
  // streams library.
  #stream = null;
  #pulled = false;
  #headers = null;
  // The stream the body is read through: one it was given, or the one made
  // of its bytes once a reader pulled from it.
  #liveStream() {
    const content = this.#content;
    if (isInstanceOf(content, ReadableStream)) return content;
    return this.#pulled ? this.#stream : null;
  }
  #isUsed() {
    const stream = isInstanceOf(this.#content, ReadableStream) ? this.#content : this.#stream;
    return this.#used || (stream !== null && streamLocked(stream));
  }
  // `bytes` when the body is held whole, or a promise of a holder of them for
  // a stream; marks the body used either way.
  #consume() {
    if (this.#isUsed()) throw new TypeErrorCtor("Body has already been used");
    const content = this.#content;
    this.#used = true;
    if (content === null) return new Uint8ArrayCtor(0);
    const stream = this.#liveStream();
    if (stream !== null) return readStream(stream);
    // the made stream, never read, is locked as reading it would leave it
    if (this.#stream !== null) streamGetReader(this.#stream);
    return content;
  }
  // Resolves with `finish(bytes)`; held bytes never pass through a promise.
  // What `finish` makes (parsed JSON, a buffer, bytes) is of the engine's
  // prototypes, so it is resolved with by resolveUnplanted, never by a
  // promise reaction or an async function, which would look up its `then`.
  #read(finish) {
    let bytes;
    try {
      bytes = this.#consume();
    } catch (error) {
      return rejected(error);
    }
    if (isInstanceOf(bytes, Uint8ArrayCtor)) return settleUnplanted(() => finish(bytes));
    return new PromiseCtor((resolve, reject) => {
      PromisePrototypeThen(bytes, (read) => {
        let value;
        try {
          value = finish(read.bytes);
        } catch (error) {
          reject(error);
          return;
        }
        resolveUnplanted(resolve, value);
      }, reject);
    });
  }
  get body() {
    const content = this.#content;
    if (content === null) return null;
    if (isInstanceOf(content, ReadableStream)) return content;
    if (this.#stream === null) {
      const bytes = content;
      this.#stream = new ReadableStream({
        __proto__: null,
        pull: (c) => {
          this.#pulled = true;
          if (byteLength(bytes)) c.enqueue(new Uint8ArrayCtor(bytes));
          c.close();
        },
      }, { __proto__: null, highWaterMark: 0 });
    }
    return this.#stream;
  }
  get bodyUsed() { return this.#isUsed(); }
  arrayBuffer() { return this.#read((bytes) => TypedArrayPrototypeGetBuffer(new Uint8ArrayCtor(bytes))); }
  bytes() { return this.#read((bytes) => new Uint8ArrayCtor(bytes)); }
  text() { return this.#read(utf8Decode); }
  json() { return this.#read((bytes) => JSONParse(utf8Decode(bytes))); }
  blob() {
    const type = this.#contentType();
    return this.#read((bytes) => blobOfBytes(new Uint8ArrayCtor(bytes), typeOfBlob(type ?? "")));
  }
  formData() {
    const type = this.#contentType();
    return this.#read((bytes) => parseForm(bytes, type));
  }
  #contentType() {
    const headers = this.#headers;
    if (headers === null || !headersHas(headers, "content-type")) return null;
    const entries = headersEntries(headers);
    for (let i = 0; i < entries.length; i++) if (entries[i][0] === "content-type") return entries[i][1];
    return null;
  }
  static {
    bodyOf = (holder) => holder.#content;
    setRequestBodyReader((request) => (request.#content === null ? null : request.#consume()));
    // Sets the body of `target` from a script's body, with `headers` its own.
    setBody = (target, body, headers) => {
      const { content, type } = extract(body);
      target.#content = content;
      target.#used = false;
      target.#headers = headers;
      if (type !== null && !headersHas(headers, "content-type")) headersSet(headers, "content-type", type);
    };
    // Moves or tees the body of `source` into `target`.
    copyBody = (source, target, headers, consumeSource) => {
      if (source.#isUsed()) throw new TypeErrorCtor("Body has already been used");
      let content = source.#content;
      const stream = source.#liveStream();
      if (stream !== null) {
        content = stream;
        if (!consumeSource) {
          const branches = streamTee(stream);
          source.#content = branches[0];
          source.#stream = null;
          content = branches[1];
        }
      }
      target.#content = content;
      target.#used = false;
      target.#headers = headers;
      if (consumeSource) source.#used = content !== null;
    };
  }
}
// fetch resolves with a Response
notThenable(Body.prototype);

const BLOB_TYPE = /[^\x20-\x7e]/;
const typeOfBlob = (type) => (RegExpPrototypeExec(BLOB_TYPE, type) !== null ? "" : StringPrototypeToLowerCase(type));

// A member of a script's init dictionary; a member planted on a shared
// prototype is never read, so it is never handed the script's init.
const member = (init, key) => getUnplanted(init, key);

const METHODS = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"];
const FORBIDDEN_METHODS = ["CONNECT", "TRACE", "TRACK"];
export class Request extends Body {
  #url;
  #method;
  #headers;
  #signal;
  #init;
  constructor(input, init = {}) {
    super();
    init ??= {};
    const source = input !== null && typeof input === "object" && #url in input ? input : null;
    if (source) this.#url = source.#url;
    else {
      const parsed = parseWebUrl(StringCtor(input));
      if (parsed.username + parsed.password) throw new TypeErrorCtor("A request URL cannot include credentials");
      this.#url = parsed.href;
    }
    let method = member(init, "method") ?? source?.#method ?? "GET";
    if (RegExpPrototypeExec(TOKEN, StringCtor(method)) === null) throw new TypeErrorCtor(`Invalid method: ${method}`);
    method = StringCtor(method);
    const upper = StringPrototypeToUpperCase(method);
    if (arrayIndexOf(METHODS, upper) >= 0) method = upper;
    if (arrayIndexOf(FORBIDDEN_METHODS, upper) >= 0) throw new TypeErrorCtor(`Forbidden method: ${method}`);
    this.#method = method;
    this.#headers = new Headers(member(init, "headers") ?? source?.#headers);
    const controller = new AbortController();
    const signal = member(init, "signal") ?? source?.#signal;
    if (signal !== undefined && signal !== null) {
      if (!isInstanceOf(signal, AbortSignal)) throw new TypeErrorCtor("The signal must be an AbortSignal");
      if (signalAborted(signal)) controllerAbort(controller, signalReason(signal));
      else addEventListener(signal, "abort", () => controllerAbort(controller, signalReason(signal)), { __proto__: null, once: true });
    }
    this.#signal = controllerSignal(controller);
    const given = source?.#init;
    const option = (key, fallback) => member(init, key) ?? given?.[key] ?? fallback;
    this.#init = {
      __proto__: null,
      redirect: option("redirect", "follow"),
      credentials: option("credentials", "same-origin"),
      mode: option("mode", "cors"),
      cache: option("cache", "default"),
      referrer: option("referrer", "about:client"),
      referrerPolicy: option("referrerPolicy", ""),
      integrity: option("integrity", ""),
      keepalive: !!option("keepalive", false),
      duplex: member(init, "duplex") ?? "half",
    };
    const body = member(init, "body");
    const hasBody = body !== undefined && body !== null;
    if ((method === "GET" || method === "HEAD") && (hasBody || (source && bodyOf(source) !== null && body === undefined))) {
      throw new TypeErrorCtor("Request with GET/HEAD method cannot have body.");
    }
    if (body !== undefined) setBody(this, body, this.#headers);
    else if (source) copyBody(source, this, this.#headers, true);
    else setBody(this, null, this.#headers);
  }
  get url() { return this.#url; }
  get method() { return this.#method; }
  get headers() { return this.#headers; }
  get signal() { return this.#signal; }
  get redirect() { return this.#init.redirect; }
  get credentials() { return this.#init.credentials; }
  get mode() { return this.#init.mode; }
  get cache() { return this.#init.cache; }
  get referrer() { return this.#init.referrer; }
  get referrerPolicy() { return this.#init.referrerPolicy; }
  get integrity() { return this.#init.integrity; }
  get keepalive() { return this.#init.keepalive; }
  get destination() { return ""; }
  get duplex() { return this.#init.duplex; }
  clone() {
    const copy = new Request(this.#url, { ...this.#init, __proto__: null, method: this.#method, headers: this.#headers, signal: this.#signal });
    copyBody(this, copy, copy.#headers, false);
    return copy;
  }
  get [Symbol.toStringTag]() { return "Request"; }
}

const NULL_BODY = [101, 103, 204, 205, 304];
const REDIRECT_STATUSES = [301, 302, 303, 307, 308];
const STATUS_TEXT = /[^\t\x20-\x7e\x80-\xff]/;

export class Response extends Body {
  #status;
  #statusText;
  #headers;
  #type;
  #url = "";
  constructor(body = null, init = {}) {
    super();
    init ??= {};
    const givenStatus = member(init, "status");
    const status = givenStatus === undefined ? 200 : NumberCtor(givenStatus);
    if (!NumberIsInteger(status) || status < 200 || status > 599) {
      throw new RangeErrorCtor(`The status provided (${givenStatus}) is outside the range [200, 599].`);
    }
    const givenText = member(init, "statusText");
    const statusText = givenText === undefined ? "" : StringCtor(givenText);
    if (RegExpPrototypeExec(STATUS_TEXT, statusText) !== null) throw new TypeErrorCtor("Invalid status text");
    this.#status = status;
    this.#statusText = statusText;
    this.#headers = new Headers(member(init, "headers"));
    this.#type = "default";
    if (body !== null && body !== undefined && arrayIndexOf(NULL_BODY, status) >= 0) {
      throw new TypeErrorCtor("Response with null body status cannot have body");
    }
    setBody(this, body, this.#headers);
  }
  static error() {
    const r = new Response(null, { __proto__: null, status: 200 });
    r.#status = 0;
    r.#type = "error";
    makeImmutable(r.#headers);
    return r;
  }
  static redirect(url, status = 302) {
    if (arrayIndexOf(REDIRECT_STATUSES, status) < 0) throw new RangeErrorCtor("Invalid redirect status");
    const r = new Response(null, { __proto__: null, status, headers: { __proto__: null, location: parseWebUrl(StringCtor(url)).href } });
    makeImmutable(r.#headers);
    return r;
  }
  static json(data, init = {}) {
    const text = JSONStringify(data);
    if (text === undefined) throw new TypeErrorCtor("The value cannot be serialised as JSON");
    const headers = new Headers(init === null || init === undefined ? undefined : member(init, "headers"));
    if (!headersHas(headers, "content-type")) headersSet(headers, "content-type", "application/json");
    return new Response(text, { ...init, __proto__: null, headers });
  }
  get type() { return this.#type; }
  get url() { return this.#url; }
  get redirected() { return false; }
  get status() { return this.#status; }
  get ok() { return this.#status >= 200 && this.#status <= 299; }
  get statusText() { return this.#statusText; }
  get headers() { return this.#headers; }
  clone() {
    const copy = new Response(null, { __proto__: null, status: this.#status === 0 ? 200 : this.#status, statusText: this.#statusText, headers: this.#headers });
    copy.#status = this.#status;
    copy.#type = this.#type;
    copy.#url = this.#url;
    copyBody(this, copy, copy.#headers, false);
    return copy;
  }
  get [Symbol.toStringTag]() { return "Response"; }
}

defineGlobal("Headers", Headers);
defineGlobal("FormData", FormData);
defineGlobal("Request", Request);
defineGlobal("Response", Response);
