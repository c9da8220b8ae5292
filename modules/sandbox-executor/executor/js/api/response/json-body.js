// JSON and JSONP readers of response bodies.

import { JSONParse, RegExpPrototypeExec, StringPrototypeSlice, SyntaxErrorCtor } from '#primordials';

const BOM = '\uFEFF';
const JSONP_CALLBACK = /^[^{(].*\(/;
const JSONP_TAIL = /\)[^}].*$|\)$/;

/**
 * `JSON.parse` of a text; a leading byte order mark is skipped, or refused
 * when `strict` is true.
 */
export function parseJsonText(text, reviver, strict) {
  let source = text;
  if (typeof source === 'string' && source[0] === BOM) {
    if (strict === true) throw new SyntaxErrorCtor('Unexpected byte order mark at the start of the JSON text');
    source = StringPrototypeSlice(source, 1);
  }
  return JSONParse(source, reviver);
}

function cutFirst(text, pattern) {
  const m = RegExpPrototypeExec(pattern, text);
  if (m === null) return text;
  return StringPrototypeSlice(text, 0, m.index) + StringPrototypeSlice(text, m.index + m[0].length);
}

/** The JSON text inside a JSONP wrapper: the callback name and closing parenthesis removed. */
export function stripJsonp(text) {
  if (typeof text !== 'string') return text;
  return cutFirst(cutFirst(text, JSONP_CALLBACK), JSONP_TAIL);
}
