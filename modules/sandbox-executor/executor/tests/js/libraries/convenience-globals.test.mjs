import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { XML2JSON_PARSE_WARNING, installConvenienceGlobals, xml2JsonOver } from '../../../js/libraries/compat.js';

const xml2js = createRequire(import.meta.url)('xml2js');

// A target with the globals over counting stand-in libraries.
function install(libraries = {}, target = {}) {
  const loads = [];
  const warnings = [];
  const require = (id) => {
    loads.push(id);
    const library = libraries[id];
    return typeof library === 'function' && library.produce ? library() : library ?? { id };
  };
  installConvenienceGlobals(target, require, (text) => warnings.push(text));
  return { target, loads, warnings };
}
const producer = (fn) => Object.assign(fn, { produce: true });

describe('lazy globals', () => {
  test('are hidden accessors until read, then hidden data produced once', () => {
    const { target, loads } = install();
    for (const name of ['CryptoJS', '_', 'xml2Json']) {
      const descriptor = Object.getOwnPropertyDescriptor(target, name);
      assert.equal(typeof descriptor.get, 'function', name);
      assert.equal(descriptor.enumerable, false, name);
      assert.equal(descriptor.configurable, true, name);
    }
    assert.deepEqual(loads, []);
    const first = target.CryptoJS;
    assert.deepEqual(first, { id: 'crypto-js' });
    assert.equal(target.CryptoJS, first);
    assert.deepEqual(loads, ['crypto-js']);
    assert.deepEqual(Object.getOwnPropertyDescriptor(target, 'CryptoJS'), { value: first, writable: true, enumerable: false, configurable: true });
    assert.deepEqual(target._, { id: 'lodash' });
  });

  test('an assignment before the first read keeps its value and loads nothing', () => {
    const { target, loads } = install();
    target._ = 'mine';
    assert.equal(target._, 'mine');
    assert.deepEqual(loads, []);
    assert.deepEqual(Object.getOwnPropertyDescriptor(target, '_'), { value: 'mine', writable: true, enumerable: false, configurable: true });
  });

  test('a failed production reaches the reader and is tried again at the next read', () => {
    let fail = true;
    const { target, loads } = install({ lodash: producer(() => { if (fail) throw new Error('no lodash'); return 'lodash'; }) });
    assert.throws(() => target._, { message: 'no lodash' });
    assert.equal(typeof Object.getOwnPropertyDescriptor(target, '_').get, 'function');
    fail = false;
    assert.equal(target._, 'lodash');
    assert.deepEqual(loads, ['lodash', 'lodash']);
  });

  test('a read while the value is being produced gives undefined', () => {
    let inner = 'not read';
    const holder = {};
    const { target } = install({ 'crypto-js': producer(() => { inner = holder.target.CryptoJS; return 'crypto'; }) });
    holder.target = target;
    assert.equal(target.CryptoJS, 'crypto');
    assert.equal(inner, undefined);
  });

  test('an own property already there is left alone', () => {
    const target = { CryptoJS: 'own' };
    Object.defineProperty(target, '_', { value: 'fixed', enumerable: false });
    install({}, target);
    assert.equal(target.CryptoJS, 'own');
    assert.equal(target._, 'fixed');
    assert.equal(typeof Object.getOwnPropertyDescriptor(target, 'xml2Json').get, 'function');
  });
});

describe('xml2Json', () => {
  test('parses without arrays, trimmed, with attributes apart', () => {
    const { target, warnings } = install({ xml2js });
    const cases = [
      ['<a>1</a>', { a: '1' }],
      ['<r><b> x </b><b>y</b><c k="v">z</c></r>', { r: { b: ['x', 'y'], c: { _: 'z', $: { k: 'v' } } } }],
    ];
    for (const [xml, expected] of cases) assert.deepEqual(target.xml2Json(xml), expected, xml);
    assert.deepEqual(warnings, []);
  });

  test('a text that is not XML gives undefined and one warning', () => {
    const { target, warnings } = install({ xml2js });
    assert.equal(target.xml2Json('not xml'), undefined);
    assert.deepEqual(warnings, [XML2JSON_PARSE_WARNING]);
  });

  test('a failing warn does not break the parse', () => {
    const xml2Json = xml2JsonOver(xml2js, () => { throw new Error('console gone'); });
    assert.equal(xml2Json('<a'), undefined);
  });

  test('an xml2js without parseString fails at the first read, and again at the next', () => {
    const { target } = install({ xml2js: {} });
    for (let i = 0; i < 2; i++) assert.throws(() => target.xml2Json, { name: 'TypeError', message: 'xml2js has no parseString' });
    assert.throws(() => xml2JsonOver(null, () => {}), { name: 'TypeError', message: 'xml2js has no parseString' });
  });
});
