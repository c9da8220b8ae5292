// Headers, Request, Response and FormData: the objects a script fetch is
// built from. Bodies are held whole (bytes, text or a stream).
import { defineGlobal } from "./core.js";
import { Blob, File, blobBytes } from "./blob.js";
import { TextDecoder, TextEncoder } from "./encoding.js";
import { AbortController, AbortSignal } from "./events.js";
import { ReadableStream } from "./streams.js";
import { URLSearchParams } from "./url.js";
import { getRandomValues } from "./crypto.js";
import { ArrayPrototypePush, nullProtoArray, parseWebUrl } from "./primordials.js";

const encoder = new TextEncoder();
const TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;

function normalizeValue(value) {
  const v = String(value).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, "");
  if (/[\0\r\n]/.test(v)) throw new TypeError(`Invalid header value: ${JSON.stringify(v)}`);
  return v;
}
function checkName(name) {
  const n = String(name);
  if (!TOKEN.test(n)) throw new TypeError(`Invalid header name: ${JSON.stringify(n)}`);
  return n.toLowerCase();
}

// Header pairs are frozen and their list has no prototype, so no script can
// change a header behind the checks of append and set.
const { freeze } = Object;
const pair = (name, value) => freeze([name, value]);
function filtered(list, keep) {
  const out = nullProtoArray();
  for (let i = 0; i < list.length; i++) if (keep(list[i], i)) ArrayPrototypePush(out, list[i]);
  return out;
}
let makeImmutable;

export class Headers {
  #list = nullProtoArray();
  #immutable = false;
  constructor(init = undefined) {
    if (init === undefined || init === null) {
      if (init === null) throw new TypeError("Headers cannot be made from null");
      return;
    }
    if (typeof init !== "object" && typeof init !== "function") throw new TypeError("Headers need an object or a sequence");
    if (#list in init) {
      this.#list = filtered(init.#list, () => true);
    } else if (typeof init[Symbol.iterator] === "function") {
      for (const p of init) {
        const items = [...p];
        if (items.length !== 2) throw new TypeError("Each header pair needs a name and a value");
        this.append(items[0], items[1]);
      }
    } else {
      for (const key of Reflect.ownKeys(init)) {
        const d = Reflect.getOwnPropertyDescriptor(init, key);
        if (d?.enumerable) this.append(key, init[key]);
      }
    }
  }
  #check() {
    if (this.#immutable) throw new TypeError("These headers cannot be changed");
  }
  append(name, value) {
    this.#check();
    ArrayPrototypePush(this.#list, pair(checkName(name), normalizeValue(value)));
  }
  delete(name) {
    this.#check();
    const n = checkName(name);
    this.#list = filtered(this.#list, (p) => p[0] !== n);
  }
  get(name) {
    const n = checkName(name);
    const values = [];
    for (let i = 0; i < this.#list.length; i++) if (this.#list[i][0] === n) ArrayPrototypePush(values, this.#list[i][1]);
    return values.length ? values.join(", ") : null;
  }
  getSetCookie() {
    const values = [];
    for (let i = 0; i < this.#list.length; i++) if (this.#list[i][0] === "set-cookie") ArrayPrototypePush(values, this.#list[i][1]);
    return values;
  }
  has(name) {
    const n = checkName(name);
    for (let i = 0; i < this.#list.length; i++) if (this.#list[i][0] === n) return true;
    return false;
  }
  set(name, value) {
    this.#check();
    const n = checkName(name);
    const v = normalizeValue(value);
    let first = -1;
    for (let i = 0; i < this.#list.length && first < 0; i++) if (this.#list[i][0] === n) first = i;
    if (first < 0) ArrayPrototypePush(this.#list, pair(n, v));
    else {
      const replaced = pair(n, v);
      this.#list = filtered(this.#list, (p, j) => p[0] !== n || j === first);
      this.#list[first] = replaced;
    }
  }
  #sorted() {
    const names = [];
    for (let i = 0; i < this.#list.length; i++) if (!names.includes(this.#list[i][0])) names.push(this.#list[i][0]);
    names.sort();
    const out = [];
    for (const n of names) {
      if (n === "set-cookie") for (const v of this.getSetCookie()) out.push([n, v]);
      else out.push([n, this.get(n)]);
    }
    return out;
  }
  forEach(callback, thisArg = undefined) {
    for (const [n, v] of this.#sorted()) callback.call(thisArg, v, n, this);
  }
  *entries() { yield* this.#sorted(); }
  *keys() { for (const [n] of this.#sorted()) yield n; }
  *values() { for (const [, v] of this.#sorted()) yield v; }
  [Symbol.iterator]() { return this.entries(); }
  get [Symbol.toStringTag]() { return "Headers"; }
  static {
    makeImmutable = (headers) => { headers.#immutable = true; };
  }
}

export class FormData {
  #entries = [];
  constructor(form = undefined) {
    if (form !== undefined) throw new TypeError("FormData cannot be made from a form here");
  }
  static #entry(name, value, filename) {
    if (value instanceof Blob) {
      const fname = filename !== undefined ? String(filename) : value instanceof File ? value.name : "blob";
      if (!(value instanceof File) || filename !== undefined) {
        value = new File([value], fname, { type: value.type, lastModified: value.lastModified });
      }
      return [String(name), value];
    }
    return [String(name), String(value)];
  }
  append(name, value, filename = undefined) { this.#entries.push(FormData.#entry(name, value, filename)); }
  delete(name) { this.#entries = this.#entries.filter(([n]) => n !== String(name)); }
  get(name) { return this.#entries.find(([n]) => n === String(name))?.[1] ?? null; }
  getAll(name) { return this.#entries.filter(([n]) => n === String(name)).map(([, v]) => v); }
  has(name) { return this.#entries.some(([n]) => n === String(name)); }
  set(name, value, filename = undefined) {
    const e = FormData.#entry(name, value, filename);
    const i = this.#entries.findIndex(([n]) => n === e[0]);
    if (i < 0) this.#entries.push(e);
    else {
      this.#entries[i] = e;
      this.#entries = this.#entries.filter(([n], j) => n !== e[0] || j <= i);
    }
  }
  forEach(callback, thisArg = undefined) { for (const [n, v] of this.#entries) callback.call(thisArg, v, n, this); }
  *entries() { yield* this.#entries.map((e) => [...e]); }
  *keys() { for (const [n] of this.#entries) yield n; }
  *values() { for (const [, v] of this.#entries) yield v; }
  [Symbol.iterator]() { return this.entries(); }
  get [Symbol.toStringTag]() { return "FormData"; }
}

function multipart(form) {
  const boundary = `----formdata-${Array.from(getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, "0")).join("")}`;
  const esc = (s) => s.replace(/\n/g, "%0A").replace(/\r/g, "%0D").replace(/"/g, "%22");
  const parts = [];
  for (const [name, value] of form) {
    if (typeof value === "string") {
      parts.push(encoder.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${esc(name)}"\r\n\r\n${value.replace(/\r(?!\n)|(?<!\r)\n/g, "\r\n")}\r\n`));
    } else {
      parts.push(encoder.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${esc(name)}"; filename="${esc(value.name)}"\r\nContent-Type: ${value.type || "application/octet-stream"}\r\n\r\n`));
      parts.push(blobBytes(value));
      parts.push(encoder.encode("\r\n"));
    }
  }
  parts.push(encoder.encode(`--${boundary}--\r\n`));
  return { bytes: new Blob(parts), type: `multipart/form-data; boundary=${boundary}` };
}

// Extracts a body: [bytes | stream | null, content type or null].
function extract(body) {
  if (body === null || body === undefined) return [null, null];
  if (typeof body === "string") return [encoder.encode(body), "text/plain;charset=UTF-8"];
  if (body instanceof URLSearchParams) return [encoder.encode(body.toString()), "application/x-www-form-urlencoded;charset=UTF-8"];
  if (body instanceof Blob) return [blobBytes(body).slice(), body.type || null];
  if (body instanceof ArrayBuffer) return [new Uint8Array(body.slice(0)), null];
  if (ArrayBuffer.isView(body)) return [new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength)), null];
  if (body instanceof FormData) {
    const { bytes, type } = multipart(body);
    return [blobBytes(bytes).slice(), type];
  }
  if (body instanceof ReadableStream) return [body, null];
  return [encoder.encode(String(body)), "text/plain;charset=UTF-8"];
}

const kBody = Symbol("body");
const kUsed = Symbol("used");
const kStream = Symbol("stream");

async function consume(holder) {
  if (holder[kUsed]) throw new TypeError("Body has already been used");
  const body = holder[kBody];
  holder[kUsed] = true;
  if (body === null) return new Uint8Array(0);
  if (!(body instanceof ReadableStream)) return body;
  if (body.locked) throw new TypeError("The body stream is locked");
  const reader = body.getReader();
  const chunks = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const bytes = value instanceof Uint8Array ? value : new Uint8Array(value);
    chunks.push(bytes);
    size += bytes.length;
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

function parseForm(bytes, type) {
  const form = new FormData();
  if (/^application\/x-www-form-urlencoded/i.test(type ?? "")) {
    for (const [k, v] of new URLSearchParams(new TextDecoder().decode(bytes))) form.append(k, v);
    return form;
  }
  const m = /^multipart\/form-data;.*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(type ?? "");
  if (!m) throw new TypeError("Could not parse content as FormData.");
  const text = Array.from(bytes, (b) => String.fromCharCode(b)).join("");
  const boundary = `--${m[1] ?? m[2]}`;
  for (const part of text.split(boundary).slice(1)) {
    if (part.startsWith("--")) break;
    const end = part.indexOf("\r\n\r\n");
    if (end < 0) throw new TypeError("Could not parse content as FormData.");
    const head = part.slice(2, end);
    const content = part.slice(end + 4, part.endsWith("\r\n") ? -2 : undefined);
    const name = /name="([^"]*)"/i.exec(head)?.[1];
    if (name === undefined) throw new TypeError("Could not parse content as FormData.");
    const filename = /filename="([^"]*)"/i.exec(head)?.[1];
    const raw = Uint8Array.from(content, (c) => c.charCodeAt(0));
    if (filename !== undefined) {
      const ctype = /content-type:\s*([^\r\n]*)/i.exec(head)?.[1] ?? "";
      form.append(name, new File([raw], filename, { type: ctype }));
    } else form.append(name, new TextDecoder().decode(raw));
  }
  return form;
}

class Body {
  get body() {
    const body = this[kBody];
    if (body === null) return null;
    if (body instanceof ReadableStream) return body;
    if (!this[kStream]) {
      const bytes = body;
      this[kStream] = new ReadableStream({
        start: (c) => {
          if (bytes.length) c.enqueue(bytes.slice());
          c.close();
        },
      });
      this[kBody] = this[kStream];
    }
    return this[kStream];
  }
  get bodyUsed() { return this[kUsed] || (this[kBody] instanceof ReadableStream && this[kBody].locked); }
  async arrayBuffer() { return (await consume(this)).slice().buffer; }
  async bytes() { return (await consume(this)).slice(); }
  async text() { return new TextDecoder().decode(await consume(this)); }
  async json() { return JSON.parse(await this.text()); }
  async blob() { return new Blob([await consume(this)], { type: this.headers.get("content-type") ?? "" }); }
  async formData() { return parseForm(await consume(this), this.headers.get("content-type")); }
}

function initBody(target, body, headers) {
  const [content, type] = extract(body);
  target[kBody] = content;
  target[kUsed] = false;
  if (type !== null && !headers.has("content-type")) headers.set("content-type", type);
}

function cloneBody(source, target) {
  if (source.bodyUsed) throw new TypeError("Body has already been used");
  let body = source[kBody];
  if (body instanceof ReadableStream) {
    const [a, b] = body.tee();
    source[kBody] = a;
    source[kStream] = a;
    body = b;
  }
  target[kBody] = body;
  target[kUsed] = false;
}

const METHODS = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"];
export class Request extends Body {
  #url;
  #method;
  #headers;
  #signal;
  #init;
  constructor(input, init = {}) {
    super();
    init ??= {};
    const source = input instanceof Request ? input : null;
    if (source) {
      this.#url = source.url;
    } else {
      const parsed = parseWebUrl(String(input));
      if (parsed.username + parsed.password) throw new TypeError("A request URL cannot include credentials");
      this.#url = parsed.href;
    }
    let method = init.method ?? source?.method ?? "GET";
    if (!TOKEN.test(String(method))) throw new TypeError(`Invalid method: ${method}`);
    method = String(method);
    if (METHODS.includes(method.toUpperCase())) method = method.toUpperCase();
    if (["CONNECT", "TRACE", "TRACK"].includes(method.toUpperCase())) throw new TypeError(`Forbidden method: ${method}`);
    this.#method = method;
    this.#headers = new Headers(init.headers ?? source?.headers);
    const controller = new AbortController();
    const signal = init.signal ?? source?.signal;
    if (signal !== undefined && signal !== null) {
      if (!(signal instanceof AbortSignal)) throw new TypeError("The signal must be an AbortSignal");
      if (signal.aborted) controller.abort(signal.reason);
      else signal.addEventListener("abort", () => controller.abort(signal.reason), { once: true });
    }
    this.#signal = controller.signal;
    this.#init = {
      redirect: init.redirect ?? source?.redirect ?? "follow",
      credentials: init.credentials ?? source?.credentials ?? "same-origin",
      mode: init.mode ?? source?.mode ?? "cors",
      cache: init.cache ?? source?.cache ?? "default",
      referrer: init.referrer ?? source?.referrer ?? "about:client",
      referrerPolicy: init.referrerPolicy ?? source?.referrerPolicy ?? "",
      integrity: init.integrity ?? source?.integrity ?? "",
      keepalive: !!(init.keepalive ?? source?.keepalive),
      duplex: init.duplex ?? "half",
    };
    const hasBody = init.body !== undefined && init.body !== null;
    if ((method === "GET" || method === "HEAD") && (hasBody || (source && source[kBody] !== null && init.body === undefined))) {
      throw new TypeError("Request with GET/HEAD method cannot have body.");
    }
    if (init.body !== undefined) initBody(this, init.body, this.#headers);
    else if (source) {
      if (source.bodyUsed) throw new TypeError("Body has already been used");
      this[kBody] = source[kBody];
      this[kUsed] = false;
      source[kUsed] = source[kBody] !== null;
    } else initBody(this, null, this.#headers);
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
    const copy = new Request(this.#url, { method: this.#method, headers: this.#headers, signal: this.#signal, ...this.#init });
    cloneBody(this, copy);
    return copy;
  }
  get [Symbol.toStringTag]() { return "Request"; }
}

const NULL_BODY = [101, 103, 204, 205, 304];
export class Response extends Body {
  #status;
  #statusText;
  #headers;
  #type;
  #url = "";
  constructor(body = null, init = {}) {
    super();
    init ??= {};
    const status = init.status === undefined ? 200 : Number(init.status);
    if (!Number.isInteger(status) || status < 200 || status > 599) {
      throw new RangeError(`The status provided (${init.status}) is outside the range [200, 599].`);
    }
    const statusText = init.statusText === undefined ? "" : String(init.statusText);
    if (/[^\t\x20-\x7e\x80-\xff]/.test(statusText)) throw new TypeError("Invalid status text");
    this.#status = status;
    this.#statusText = statusText;
    this.#headers = new Headers(init.headers);
    this.#type = "default";
    if (body !== null && body !== undefined && NULL_BODY.includes(status)) {
      throw new TypeError("Response with null body status cannot have body");
    }
    initBody(this, body, this.#headers);
  }
  static error() {
    const r = new Response(null, { status: 200 });
    r.#status = 0;
    r.#type = "error";
    makeImmutable(r.#headers);
    return r;
  }
  static redirect(url, status = 302) {
    if (![301, 302, 303, 307, 308].includes(status)) throw new RangeError("Invalid redirect status");
    const r = new Response(null, { status, headers: { location: parseWebUrl(String(url)).href } });
    makeImmutable(r.#headers);
    return r;
  }
  static json(data, init = {}) {
    const text = JSON.stringify(data);
    if (text === undefined) throw new TypeError("The value cannot be serialised as JSON");
    const headers = new Headers(init?.headers);
    if (!headers.has("content-type")) headers.set("content-type", "application/json");
    return new Response(text, { ...init, headers });
  }
  get type() { return this.#type; }
  get url() { return this.#url; }
  get redirected() { return false; }
  get status() { return this.#status; }
  get ok() { return this.#status >= 200 && this.#status <= 299; }
  get statusText() { return this.#statusText; }
  get headers() { return this.#headers; }
  clone() {
    const copy = new Response(null, { status: this.#status === 0 ? 200 : this.#status, statusText: this.#statusText, headers: this.#headers });
    copy.#status = this.#status;
    copy.#type = this.#type;
    copy.#url = this.#url;
    cloneBody(this, copy);
    return copy;
  }
  get [Symbol.toStringTag]() { return "Response"; }
}

defineGlobal("Headers", Headers);
defineGlobal("FormData", FormData);
defineGlobal("Request", Request);
defineGlobal("Response", Response);
