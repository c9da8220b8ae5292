// node:buffer: the Buffer package plus the web classes Node puts there.
import * as pkg from "buffer/";
import { Blob, File } from "../blob.js";
import { atob, btoa } from "../encoding.js";
import { ObjectFreeze, ReflectApply, StringPrototypeToLowerCase } from "../primordials.js";

export const { Buffer, SlowBuffer, INSPECT_MAX_BYTES, kMaxLength } = pkg;
export const kStringMaxLength = 2 ** 29 - 24;
export const constants = ObjectFreeze({ MAX_LENGTH: kMaxLength, MAX_STRING_LENGTH: kStringMaxLength });
export { Blob, File, atob, btoa };
export default { Buffer, SlowBuffer, INSPECT_MAX_BYTES, kMaxLength, kStringMaxLength, constants, Blob, File, atob, btoa };

// The package knows no "base64url". Its base64 decoder already takes "-"
// and "_" and missing padding, so reading maps the name to "base64";
// writing text turns the alphabet and drops the padding.
const isUrl = (e) => typeof e === "string" && StringPrototypeToLowerCase(e) === "base64url";
const readingAs = (fn) => function (...args) {
  for (let i = 0; i < args.length; i++) if (isUrl(args[i])) args[i] = "base64";
  return ReflectApply(fn, this, args);
};
for (const name of ["from", "alloc", "byteLength"]) Buffer[name] = readingAs(Buffer[name]);
for (const name of ["write", "fill", "indexOf", "lastIndexOf", "includes"]) Buffer.prototype[name] = readingAs(Buffer.prototype[name]);
const { isEncoding } = Buffer;
Buffer.isEncoding = (encoding) => isUrl(encoding) || isEncoding(encoding);
const { toString } = Buffer.prototype;
Buffer.prototype.toString = function (encoding, start, end) {
  if (!isUrl(encoding)) return ReflectApply(toString, this, arguments);
  return ReflectApply(toString, this, ["base64", start, end]).replace(/[+/=]/g, (c) => (c === "+" ? "-" : c === "/" ? "_" : ""));
};
