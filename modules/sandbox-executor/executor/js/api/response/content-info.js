// What a response's content is: media class, charset, file extension and file
// name, from its Content-Type and Content-Disposition headers.

import {
  ObjectCreate,
  ObjectFreeze,
  RegExpPrototypeExec,
  StringPrototypeEndsWith,
  StringPrototypeIndexOf,
  StringPrototypeSlice,
  StringPrototypeToLowerCase,
  StringPrototypeTrim,
  arrayPush,
  defineData,
  replaceAllMatches,
  NumberParseInt,
  StringFromCharCode,
  StringPrototypeCodePointAt,
  Uint8ArrayCtor,
  utf8Decode,
  utf8Encode,
  TypedArrayPrototypeGetLength,
} from '#primordials';
import { hasOwn } from '../common/property-list.js';

function table(entries) {
  const out = ObjectCreate(null);
  for (let i = 0; i < entries.length; i++) defineData(out, entries[i][0], ObjectFreeze(entries[i][1]));
  return ObjectFreeze(out);
}

/** Media types whose class no pattern gives. */
export const FIXED_MEDIA_CLASSES = table([
  ['application/x-www-form-urlencoded', { type: 'text', format: 'plain' }],
  ['application/pdf', { type: 'embed', format: 'pdf' }],
  ['application/jwt', { type: 'text', format: 'jwt' }],
  ['application/ogg', { type: 'audio', format: 'ogg' }],
  ['text/css', { type: 'text', format: 'stylesheet' }],
]);

export const TEXT_FORMATS = /(jsonp|json|xml|html|yaml|vml|webml|script)/;
export const SURE_KINDS = /(audio|video|image|text)/;
export const SUBTYPE_KINDS = /\/[^/]*(audio|video|image|text)/;
export const GENERIC_KINDS = /(application|message|multipart)/;

const EXTENSION_ROWS = [
  ['application/json', 'json'], ['application/ld+json', 'jsonld'], ['application/xml', 'xml'],
  ['application/xhtml+xml', 'xhtml'], ['application/javascript', 'js'], ['application/pdf', 'pdf'],
  ['application/zip', 'zip'], ['application/gzip', 'gz'], ['application/x-tar', 'tar'],
  ['application/octet-stream', 'bin'], ['application/rtf', 'rtf'], ['application/msword', 'doc'],
  ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'docx'],
  ['application/vnd.ms-excel', 'xls'],
  ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'xlsx'],
  ['application/vnd.openxmlformats-officedocument.presentationml.presentation', 'pptx'],
  ['application/wasm', 'wasm'], ['application/ogg', 'ogx'], ['application/toml', 'toml'],
  ['application/epub+zip', 'epub'], ['text/plain', 'txt'], ['text/html', 'html'], ['text/css', 'css'],
  ['text/csv', 'csv'], ['text/xml', 'xml'], ['text/markdown', 'markdown'], ['text/calendar', 'ics'],
  ['text/yaml', 'yaml'], ['text/tab-separated-values', 'tsv'], ['image/png', 'png'],
  ['image/jpeg', 'jpeg'], ['image/gif', 'gif'], ['image/svg+xml', 'svg'], ['image/webp', 'webp'],
  ['image/bmp', 'bmp'], ['image/tiff', 'tif'], ['image/x-icon', 'ico'],
  ['image/vnd.microsoft.icon', 'ico'], ['image/avif', 'avif'], ['audio/mpeg', 'mpga'],
  ['audio/wav', 'wav'], ['audio/ogg', 'oga'], ['audio/webm', 'weba'], ['audio/mp4', 'm4a'],
  ['video/mp4', 'mp4'], ['video/webm', 'webm'], ['video/ogg', 'ogv'], ['video/quicktime', 'qt'],
  ['font/woff', 'woff'], ['font/woff2', 'woff2'], ['font/ttf', 'ttf'], ['font/otf', 'otf'],
];

/** Media type -> file extension. */
export const EXTENSIONS = ObjectCreate(null);
for (let i = 0; i < EXTENSION_ROWS.length; i++) defineData(EXTENSIONS, EXTENSION_ROWS[i][0], EXTENSION_ROWS[i][1]);
ObjectFreeze(EXTENSIONS);

const WHITE_SPACE = /\s+/g;
const CHARSET = /;\s*charset\s*=\s*"?([^";\s]+)"?/i;
const EXTENDED_FILE_NAME = /;\s*filename\*\s*=\s*([A-Za-z0-9!#$%&+\-^_`{}~]+)'[^']*'([^;\s]+)/i;
// the quoted and the bare value are captured apart: a bare value may begin with an unmatched quote
const PLAIN_FILE_NAME = /;\s*filename\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;\s]+))/i;
const PERCENT_BYTE = /%([0-9A-Fa-f]{2})/g;
const BACKSLASH_ESCAPE = /\\(.)/g;

function topLevel(mediaType) {
  const slash = StringPrototypeIndexOf(mediaType, '/');
  return slash < 0 ? mediaType : StringPrototypeSlice(mediaType, 0, slash);
}

function firstWord(pattern, text) {
  const m = RegExpPrototypeExec(pattern, text);
  return m === null ? undefined : m[1];
}

/** {type, format} of a lower-case media type. */
export function classify(mediaType) {
  if (hasOwn(FIXED_MEDIA_CLASSES, mediaType)) {
    const row = FIXED_MEDIA_CLASSES[mediaType];
    return { type: row.type, format: row.format };
  }
  const top = topLevel(mediaType);
  if (top === 'application' && StringPrototypeEndsWith(mediaType, '+xml')) return { type: 'text', format: 'xml' };
  const sure = firstWord(SURE_KINDS, top);
  if (sure !== undefined) {
    if (sure === 'text') return { type: 'text', format: firstWord(TEXT_FORMATS, mediaType) ?? 'plain' };
    return { type: sure, format: sure };
  }
  const textFormat = firstWord(TEXT_FORMATS, mediaType);
  if (textFormat !== undefined) return { type: 'text', format: textFormat };
  const subtype = firstWord(SUBTYPE_KINDS, mediaType);
  if (subtype !== undefined) return { type: subtype, format: subtype };
  return { type: firstWord(GENERIC_KINDS, top) ?? 'unknown', format: 'raw' };
}

/** The charset parameter of a Content-Type text, lower-cased ("utf-8" as "utf8"), or undefined. */
export function charsetOf(text) {
  const value = firstWord(CHARSET, text);
  if (value === undefined) return undefined;
  const charset = StringPrototypeToLowerCase(value);
  return charset === 'utf-8' ? 'utf8' : charset;
}

const HEX_PAIR = /^[0-9A-Fa-f]{2}$/;

function percentBytes(value) {
  const bytes = [];
  for (let i = 0; i < value.length; ) {
    const hex = StringPrototypeSlice(value, i + 1, i + 3);
    if (value[i] === '%' && RegExpPrototypeExec(HEX_PAIR, hex) !== null) {
      arrayPush(bytes, NumberParseInt(hex, 16));
      i += 3;
    } else {
      // a character outside the escapes keeps its own UTF-8 bytes
      const char = StringPrototypeCodePointAt(value, i) > 0xffff ? StringPrototypeSlice(value, i, i + 2) : value[i];
      const encoded = utf8Encode(char);
      for (let j = 0; j < TypedArrayPrototypeGetLength(encoded); j++) arrayPush(bytes, encoded[j]);
      i += char.length;
    }
  }
  const out = new Uint8ArrayCtor(bytes.length);
  for (let i = 0; i < bytes.length; i++) out[i] = bytes[i];
  return out;
}

/** The file name of a Content-Disposition text (RFC 5987 extended form first), or undefined. */
export function fileNameOf(disposition) {
  if (disposition === undefined || disposition === null) return undefined;
  const text = '' + disposition;
  const extended = RegExpPrototypeExec(EXTENDED_FILE_NAME, text);
  if (extended !== null) {
    const charset = StringPrototypeToLowerCase(extended[1]);
    if (charset === 'utf-8') return utf8Decode(percentBytes(extended[2]));
    if (charset === 'iso-8859-1') {
      return replaceAllMatches(extended[2], PERCENT_BYTE, (m) => StringFromCharCode(NumberParseInt(m[1], 16)));
    }
  }
  const plain = RegExpPrototypeExec(PLAIN_FILE_NAME, text);
  if (plain === null) return undefined;
  if (plain[1] !== undefined) return replaceAllMatches(plain[1], BACKSLASH_ESCAPE, (m) => m[1]);
  return plain[2];
}

/** Content information of a Content-Type and a Content-Disposition text. */
export function contentInfoOf(contentType, disposition) {
  let header = contentType === undefined || contentType === null ? '' : '' + contentType;
  if (StringPrototypeTrim(header) === '') header = 'text/plain';
  let mediaType = replaceAllMatches(StringPrototypeToLowerCase(header), WHITE_SPACE, () => '');
  const semicolon = StringPrototypeIndexOf(mediaType, ';');
  if (semicolon >= 0) mediaType = StringPrototypeSlice(mediaType, 0, semicolon);
  const mediaClass = classify(mediaType);
  const extension = hasOwn(EXTENSIONS, mediaType) ? EXTENSIONS[mediaType] : undefined;
  let fileName = fileNameOf(disposition);
  if (fileName === undefined) fileName = extension === undefined ? 'response' : 'response.' + extension;
  const info = {};
  if (mediaType !== '') defineData(info, 'contentType', mediaType);
  defineData(info, 'mimeType', mediaClass.type);
  defineData(info, 'mimeFormat', mediaClass.format);
  defineData(info, 'charset', charsetOf(header) ?? 'utf8');
  if (extension !== undefined) defineData(info, 'fileExtension', extension);
  if (fileName !== '') defineData(info, 'fileName', fileName);
  return info;
}
