// The codecs of the system's own work (UTF-8, Base64, the WHATWG URL parse),
// on the realm's native operations: a later run's bodies, replies and URLs
// never pass through a built-in or global that a script of the shared realm
// can replace. The realm hands them to primordials.js before any script runs.
import { op_base64_decode, op_base64_encode, op_decode, op_encode, op_parse_url } from "ext:core/ops";
import { DOMException } from "./events.js";
import { ObjectFreeze, TypeErrorCtor } from "./primordials.js";
import { textOf } from "./helpers.js";

/** The error of atob for a text that is not Base64. */
export function invalidBase64() {
  return new DOMException("The string to be decoded is not correctly encoded.", "InvalidCharacterError");
}

export const systemCodecs = ObjectFreeze({
  __proto__: null,
  utf8Encode: (text) => op_encode(text),
  // Invalid sequences become U+FFFD; a leading byte order mark is dropped.
  utf8Decode: (bytes) => op_decode(bytes, false, true),
  base64Decode(text) {
    const bytes = op_base64_decode(typeof text === "string" ? text : textOf(text));
    if (bytes === null) throw invalidBase64();
    return bytes;
  },
  base64Encode: (bytes) => op_base64_encode(bytes),
  parseUrl(text) {
    const parts = op_parse_url(typeof text === "string" ? text : textOf(text));
    if (parts === null || parts === undefined) throw new TypeErrorCtor("Invalid URL");
    return parts;
  },
});
