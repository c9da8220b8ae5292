import { test } from 'node:test';
import assert from 'node:assert/strict';
import { contentInfoOf, charsetOf, fileNameOf } from '../../../js/api/response/content-info.js';
import { REASONS, httpStatusReason } from '../../../js/api/response/http-status.js';
import { parseJsonText, stripJsonp } from '../../../js/api/response/json-body.js';

test('the reasons table holds the 62 standard codes', () => {
  assert.equal(Object.keys(REASONS).length, 62);
  assert.deepEqual(httpStatusReason(404), { name: 'Not Found', detail: 'The server has no resource at this URL.' });
  assert.equal(httpStatusReason(418).name, "I'm a teapot");
  assert.equal(httpStatusReason(413).name, 'Content Too Large');
  for (const code of [306, 419, 509, 99, 512, undefined, null, 'constructor', '__proto__']) {
    assert.equal(httpStatusReason(code), undefined, String(code));
  }
});

test('content info classifies media types', () => {
  const cases = [
    [undefined, { contentType: 'text/plain', mimeType: 'text', mimeFormat: 'plain', charset: 'utf8', fileExtension: 'txt', fileName: 'response.txt' }],
    ['  ', { contentType: 'text/plain', mimeType: 'text', mimeFormat: 'plain', charset: 'utf8', fileExtension: 'txt', fileName: 'response.txt' }],
    ['Application/JSON; Charset=UTF-8', { contentType: 'application/json', mimeType: 'text', mimeFormat: 'json', charset: 'utf8', fileExtension: 'json', fileName: 'response.json' }],
    ['application/vnd.api+json', { contentType: 'application/vnd.api+json', mimeType: 'text', mimeFormat: 'json', charset: 'utf8', fileName: 'response' }],
    ['application/atom+xml', { contentType: 'application/atom+xml', mimeType: 'text', mimeFormat: 'xml', charset: 'utf8', fileName: 'response' }],
    ['image/svg+xml', { contentType: 'image/svg+xml', mimeType: 'image', mimeFormat: 'image', charset: 'utf8', fileExtension: 'svg', fileName: 'response.svg' }],
    ['application/x-image-thing', { contentType: 'application/x-image-thing', mimeType: 'image', mimeFormat: 'image', charset: 'utf8', fileName: 'response' }],
    ['multipart/form-data; boundary=x', { contentType: 'multipart/form-data', mimeType: 'multipart', mimeFormat: 'raw', charset: 'utf8', fileName: 'response' }],
    ['font/woff2', { contentType: 'font/woff2', mimeType: 'unknown', mimeFormat: 'raw', charset: 'utf8', fileExtension: 'woff2', fileName: 'response.woff2' }],
    ['text/html; charset="ISO-8859-1"', { contentType: 'text/html', mimeType: 'text', mimeFormat: 'html', charset: 'iso-8859-1', fileExtension: 'html', fileName: 'response.html' }],
    ['application/pdf', { contentType: 'application/pdf', mimeType: 'embed', mimeFormat: 'pdf', charset: 'utf8', fileExtension: 'pdf', fileName: 'response.pdf' }],
    ['text/css', { contentType: 'text/css', mimeType: 'text', mimeFormat: 'stylesheet', charset: 'utf8', fileExtension: 'css', fileName: 'response.css' }],
    ['; charset=utf-8', { mimeType: 'unknown', mimeFormat: 'raw', charset: 'utf8', fileName: 'response' }],
  ];
  for (const [header, expected] of cases) {
    const info = contentInfoOf(header);
    assert.deepEqual(info, expected, String(header));
    assert.deepEqual(Object.keys(info), Object.keys(expected), String(header));
  }
  assert.equal(charsetOf('text/plain'), undefined);
});

test('file names come from the extended form first, then the plain one', () => {
  const cases = [
    ["attachment; filename*=UTF-8''%E2%82%AC%20rates.txt; filename=plain.txt", '\u20ac rates.txt'],
    ["attachment; filename*=iso-8859-1'en'%A3%20rates.txt", '\u00a3 rates.txt'],
    ["attachment; filename*=windows-1252''%80rates.txt; filename=plain.txt", 'plain.txt'],
    ['attachment; filename="a \\"quoted\\" name.txt"', 'a "quoted" name.txt'],
    ['attachment; filename=bare.txt; size=3', 'bare.txt'],
    ['attachment; filename="unclosed.txt', '"unclosed.txt'],
    ['filename=first.txt', undefined],
    [undefined, undefined],
  ];
  for (const [disposition, expected] of cases) assert.equal(fileNameOf(disposition), expected, String(disposition));
  assert.equal(contentInfoOf('image/png', 'filename=x.png').fileName, 'response.png');
  assert.equal(contentInfoOf('image/png', 'inline; filename=x.png').fileName, 'x.png');
});

test('JSON reading skips a byte order mark unless strict, and JSONP loses its wrapper', () => {
  assert.deepEqual(parseJsonText('\uFEFF{"a":1}'), { a: 1 });
  assert.throws(() => parseJsonText('\uFEFF{}', undefined, true), {
    name: 'SyntaxError', message: 'Unexpected byte order mark at the start of the JSON text',
  });
  assert.deepEqual(parseJsonText('{"a":1}', (k, v) => (k === 'a' ? v + 1 : v)), { a: 2 });
  assert.throws(() => parseJsonText('nope'), SyntaxError);

  assert.equal(stripJsonp('callback({"a":1});'), '{"a":1}');
  assert.equal(stripJsonp('{"a":1}'), '{"a":1}');
  assert.equal(stripJsonp('cb({"a":"x)y"})'), '{"a":"x');
  assert.throws(() => JSON.parse(stripJsonp('cb({"a":"x)y"})')), SyntaxError);
});
