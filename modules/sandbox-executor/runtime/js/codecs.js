// The codecs of the system's own work (UTF-8, Base64, the WHATWG URL parse),
// on the realm's native operations: a later run's bodies, replies and URLs
// never pass through a built-in or global that a script of the shared realm
// can replace. The realm hands them to primordials.js before any script runs.
import { native } from "./core.js";
import { DOMException } from "./events.js";
import { ObjectFreeze, TypeErrorCtor, textOf } from "./primordials.js";

/** The error of atob for a text that is not Base64. */
export function invalidBase64() {
  return new DOMException("The string to be decoded is not correctly encoded.", "InvalidCharacterError");
}

export const systemCodecs = ObjectFreeze({
  __proto__: null,
  utf8Encode: (text) => native.encode(text),
  // Invalid sequences become U+FFFD; a leading byte order mark is dropped.
  utf8Decode: (bytes) => native.decode(bytes, false, true),
  base64Decode(text) {
    const bytes = native.base64Decode(typeof text === "string" ? text : textOf(text));
    if (bytes === null) throw invalidBase64();
    return bytes;
  },
  base64Encode: (bytes) => native.base64Encode(bytes),
  parseUrl(text) {
    const parts = native.parseUrl(typeof text === "string" ? text : textOf(text));
    if (parts === null || parts === undefined) throw new TypeErrorCtor("Invalid URL");
    return parts;
  },
});
