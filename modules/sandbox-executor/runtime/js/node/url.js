// node:url: the legacy parser plus the WHATWG classes and helpers.
import legacy from "url/";
import punycode from "punycode/punycode.js";
import { URL, URLSearchParams } from "../url.js";
import {
  ArrayPrototypeJoin,
  decodeURIComponentFn,
  NumberCtor,
  RegExpPrototypeTest,
  StringCtor,
  StringPrototypeSlice,
  StringPrototypeStartsWith,
  TypeErrorCtor,
} from "../primordials.js";
import { splitText } from "../helpers.js";

export const { parse, format, resolve, resolveObject, Url } = legacy;
export { URL, URLSearchParams };

export function domainToASCII(domain) {
  try { return new URL(`ws://${domain}`).hostname; } catch { return ""; }
}
export function domainToUnicode(domain) {
  const ascii = domainToASCII(domain);
  if (!ascii) return "";
  const labels = splitText(ascii, ".");
  for (let i = 0; i < labels.length; i++) {
    if (StringPrototypeStartsWith(labels[i], "xn--")) labels[i] = punycode.decode(StringPrototypeSlice(labels[i], 4));
  }
  return ArrayPrototypeJoin(labels, ".");
}
export function fileURLToPath(url) {
  const u = typeof url === "string" ? new URL(url) : url;
  if (u.protocol !== "file:") throw new TypeErrorCtor("The URL must be of scheme file");
  if (u.hostname !== "") throw new TypeErrorCtor('File URL host must be "localhost" or empty');
  if (RegExpPrototypeTest(/%2f/i, u.pathname)) throw new TypeErrorCtor("File URL path must not include encoded / characters");
  return decodeURIComponentFn(u.pathname);
}
export function pathToFileURL(path) {
  const u = new URL("file://");
  let p = StringCtor(path);
  if (!StringPrototypeStartsWith(p, "/")) p = `/${p}`;
  u.pathname = p.replace(/%/g, "%25").replace(/\\/g, "%5C").replace(/\n/g, "%0A").replace(/\r/g, "%0D").replace(/\t/g, "%09");
  return u;
}
export function urlToHttpOptions(url) {
  return {
    protocol: url.protocol, hostname: url.hostname.replace(/^\[|\]$/g, ""), hash: url.hash, search: url.search,
    pathname: url.pathname, path: `${url.pathname || ""}${url.search || ""}`, href: url.href,
    ...(url.port !== "" && { port: NumberCtor(url.port) }),
    ...((url.username || url.password) && { auth: `${decodeURIComponentFn(url.username)}:${decodeURIComponentFn(url.password)}` }),
  };
}
