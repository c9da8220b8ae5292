import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createScriptBody, FormParam, FILE_MODE_MESSAGE, createFormdataList } from '../../../js/api/request/request-body.js';
import { parseRequestMutation } from '../../../js/api/request/request-mutations.js';

function bodyOf(init, t) {
  const ops = [];
  const warnings = [];
  t.mock.method(console, 'warn', (message) => warnings.push(message));
  const body = createScriptBody(init, (op) => ops.push(op));
  const bodies = () => ops.map((op) => op.body);
  return { body, ops, warnings, bodies };
}
const http = (body) => ({ entryKind: 'http', body });
const formdataSeed = http({
  contentType: 'multipart/form-data',
  formData: [{ key: 'a', value: '1' }, { key: 'f', value: [{ path: '/tmp/f.bin' }], savedIndex: 1 }, { key: 'b', value: '2' }],
});

test('seeding from the host body definition', () => {
  const cases = [
    [http({ contentType: 'json', raw: '{}' }), { mode: 'raw', raw: '{}', options: { raw: { language: 'json' } } }],
    [http({ contentType: 'raw', raw: 5, rawContentType: 'application/xml' }), { mode: 'raw', raw: '', options: { raw: { language: 'xml' } } }],
    [http({ contentType: 'raw', raw: 'x', rawContentType: 'image/png' }), { mode: 'raw', raw: 'x', options: { raw: { language: 'text' } } }],
    [http({ contentType: 'raw', raw: 'x' }), { mode: 'raw', raw: 'x' }],
    [http({ contentType: 'form', formUrlEncoded: [{ key: 'a', value: '1' }, { key: null, value: 2 }] }),
      { mode: 'urlencoded', urlencoded: [{ key: 'a', value: '1' }, { key: '', value: '' }] }],
    [http({ contentType: 'multipart/form-data', formData: [
      { key: 'f', value: [{ path: '/a' }, { name: 'b.txt' }], contentType: 'text/plain' }, { key: 'g', value: [] },
      { key: 't', value: 'v', type: 'text', contentType: '' }] }),
    { mode: 'formdata', formdata: [
      { key: 'f', type: 'file', src: ['/a', 'b.txt'], contentType: 'text/plain' }, { key: 'g', type: 'file' },
      { key: 't', value: 'v', type: 'text' }] }],
    [http({ contentType: 'binary', binary: '/data.bin' }), { mode: 'file', file: { src: '/data.bin' } }],
    [http({ contentType: 'binary' }), { mode: 'file', file: {} }],
    [{ entryKind: 'graphql', query: 'q', operationName: 7, variables: { a: 1 } }, { mode: 'graphql', graphql: { query: 'q', variables: { a: 1 } } }],
    [{ entryKind: 'http', forceCreate: true }, {}],
  ];
  for (const [init, want] of cases) {
    assert.deepEqual(JSON.parse(JSON.stringify(createScriptBody(init, () => {}))), want, JSON.stringify(init));
  }
  assert.equal(createScriptBody(http({ contentType: 'nope' })), undefined);
  assert.equal(createScriptBody(http(undefined)), undefined);
  assert.equal(createScriptBody({ entryKind: 'graphql' }).toString(), '');
});

test('mode and raw assignments', (t) => {
  const { body, bodies, warnings } = bodyOf(http({ contentType: 'raw', raw: 'x', rawContentType: 'application/xml' }), t);
  body.mode = 'FILE';
  assert.deepEqual(warnings, [FILE_MODE_MESSAGE]);
  assert.deepEqual(bodies(), []);
  body.raw = null;
  body.mode = 'FormData';
  assert.equal(body.formdata.length, 0);
  body.mode = 'none';
  assert.equal(body.mode, 'raw');
  body.update('abc');
  body.update({ raw: 'ignored' });
  body.mode = 'graphql';
  assert.deepEqual(bodies(), [
    { mode: 'raw', raw: '', language: 'xml' },
    { mode: 'formdata', params: [] },
    { mode: 'raw', raw: '', language: 'xml' },
    { mode: 'raw', raw: 'abc' },
    { mode: 'graphql', query: '' },
  ]);
  assert.equal(body.toString(), '', 'a GraphQL mode on an HTTP request prints nothing');
});

test('disabling records "none"; re-enabling records the body again', (t) => {
  const { body, bodies } = bodyOf(http({ contentType: 'form', formUrlEncoded: [{ key: 'a', value: '1' }] }), t);
  body.disabled = 1;
  body.disabled = false;
  assert.deepEqual(bodies(), [{ mode: 'none' }, { mode: 'urlencoded', params: [{ key: 'a', value: '1' }] }]);
});

test('a file body records nothing but its disable, and stays disabled rather than losing its file', (t) => {
  const { body, bodies, warnings } = bodyOf(http({ contentType: 'binary', binary: '/data.bin' }), t);
  body.raw = 'x';
  body.options = { raw: { language: 'json' } };
  assert.deepEqual(bodies(), []);
  body.disabled = true;
  body.disabled = false;
  assert.deepEqual(bodies(), [{ mode: 'none' }]);
  assert.equal(body.disabled, true);
  assert.deepEqual(warnings, [FILE_MODE_MESSAGE]);
  assert.equal(Object.isFrozen(body.file), true);
  body.mode = 'raw';
  body.disabled = false;
  assert.deepEqual(bodies().at(-1), { mode: 'raw', raw: 'x', language: 'json' });
});

test('form-data bodies send saved file rows back by position and skip new ones', (t) => {
  const { body, ops, warnings } = bodyOf(formdataSeed, t);
  body.formdata.idx(0).value = 'one';
  assert.deepEqual(ops.at(-1), {
    kind: 'body-set', body: { mode: 'formdata', params: [{ key: 'a', value: 'one' }, { key: 'b', value: '2' }] },
    keptFileRows: [{ at: 1, savedIndex: 1 }],
  });
  body.formdata.add({ key: 'new', type: 'file', src: '/etc/passwd' });
  assert.deepEqual(warnings, ['zv.request.body: file-backed form-data fields cannot be added from a script and were skipped.']);
  assert.deepEqual(ops.at(-1).keptFileRows, [{ at: 1, savedIndex: 1 }]);
  body.formdata = [...body.formdata].reverse();
  assert.deepEqual(ops.at(-1), {
    kind: 'body-set', body: { mode: 'formdata', params: [{ key: 'b', value: '2' }, { key: 'a', value: 'one' }] },
    keptFileRows: [{ at: 1, savedIndex: 1 }],
  });
  assert.ok(parseRequestMutation(ops.at(-1)));
});

test('indexed row lists', (t) => {
  const { body } = bodyOf(formdataSeed, t);
  const list = body.formdata;
  assert.equal(list[0].key, 'a');
  assert.equal(0 in list, true);
  assert.equal(3 in list, false);
  Array.prototype[3] = 'planted';
  try {
    assert.equal(list[3], undefined, 'no inherited index reads as a row');
  } finally {
    delete Array.prototype[3];
  }
  assert.equal(list.length, 3);
  assert.deepEqual([...list].map((r) => r.key), ['a', 'f', 'b']);
  const message = (action) => ({
    name: 'TypeError',
    message: `zv.request.body: a params list cannot ${action}. Use add(), upsert(), remove() or clear() so the change reaches the request.`,
  });
  assert.throws(() => { list[0] = {}; }, message('be assigned by index'));
  assert.throws(() => { list.length = 0; }, message('be assigned by index'));
  assert.throws(() => Object.defineProperty(list, '1', { value: 1 }), message('be assigned by index'));
  assert.throws(() => { delete list[0]; }, message('delete by index'));
  assert.equal(list.length, 3);
  list.add('text row');
  assert.deepEqual(list[3].toJSON(), { key: '', value: '' });
  const urlencoded = createScriptBody(http({ contentType: 'form', formUrlEncoded: [] }), () => {}).urlencoded;
  urlencoded.add('k=v');
  assert.deepEqual(urlencoded[0].toJSON(), { key: 'k', value: 'v' });
  assert.ok(createFormdataList(undefined, list).length === 4);
});

test('url-encoded rows', (t) => {
  const { body, bodies } = bodyOf(http({ contentType: 'form', formUrlEncoded: [{ key: 'a', value: '1' }, { key: 'b', value: '' }] }), t);
  assert.equal(body.toString(), 'a=1&b');
  body.urlencoded.one('a').value = '2';
  assert.deepEqual(bodies(), [{ mode: 'urlencoded', params: [{ key: 'a', value: '2' }, { key: 'b', value: '' }] }]);
  const old = body.urlencoded;
  body.urlencoded = '&x=1&&y&z=a=b';
  old.add('ignored=1');
  assert.deepEqual(bodies().slice(1), [{ mode: 'urlencoded', params: [{ key: 'x', value: '1' }, { key: 'y', value: '' }, { key: 'z', value: 'a=b' }] }]);
  body.urlencoded = null;
  assert.equal(body.isEmpty(), true);
});

test('graphql bodies and watched objects', (t) => {
  const { body, bodies, warnings } = bodyOf({ entryKind: 'graphql', query: 'query Q { a }', operationName: 'Q' }, t);
  assert.equal(body.toString(), 'query Q { a }');
  body.graphql.variables = { id: 1 };
  body.graphql.variables.id = 2;
  const cyclic = {};
  cyclic.self = cyclic;
  body.graphql.variables = cyclic;
  delete body.graphql.operationName;
  body.graphql.operationName = 5;
  assert.deepEqual(bodies(), [
    { mode: 'graphql', query: 'query Q { a }', variables: '{"id":1}', operationName: 'Q' },
    { mode: 'graphql', query: 'query Q { a }', variables: '{"id":2}', operationName: 'Q' },
    { mode: 'graphql', query: 'query Q { a }', operationName: 'Q' },
    { mode: 'graphql', query: 'query Q { a }' },
    { mode: 'graphql', query: 'query Q { a }', operationName: 5 },
  ]);
  assert.equal(warnings.length, 3, 'every record while the cycle stays warns');
  assert.equal(parseRequestMutation({ kind: 'body-set', body: bodies().at(-1) }), undefined);
  body.graphql = { query: null, variables: 3, operationName: 'X' };
  assert.deepEqual(bodies().at(-1), { mode: 'graphql', query: '', operationName: 'X' });
  // Views assigned back into the body are not watched twice: one write, one record.
  body.graphql.variables = { id: 1 };
  body.graphql.variables = body.graphql.variables;
  body.graphql = body.graphql;
  const before = bodies().length;
  body.graphql.variables.id = 2;
  assert.deepEqual(bodies().slice(before), [{ mode: 'graphql', query: '', variables: '{"id":2}', operationName: 'X' }]);
  // A replaced object is detached: writes through its old view record nothing.
  const old = body.graphql;
  body.graphql = { query: 'new' };
  const replaced = bodies().length;
  old.query = 'stale';
  old.variables.id = 3;
  assert.equal(bodies().length, replaced);
});

test('update replaces the whole body and records once', (t) => {
  const { body, bodies, warnings } = bodyOf(http({ contentType: 'raw', raw: 'x' }), t);
  body.update({ mode: 'URLENCODED', urlencoded: 'a=1', options: { raw: { language: 'json' } }, disabled: 'yes' });
  body.update({ mode: 'file' });
  body.update({ mode: 'raw', raw: 7, options: { raw: 'x' }, disabled: false });
  assert.deepEqual(bodies(), [{ mode: 'urlencoded', params: [{ key: 'a', value: '1' }] }, { mode: 'raw', raw: '7' }]);
  assert.deepEqual(body.toJSON(), { mode: 'raw', raw: '7', options: {}, disabled: false });
  assert.deepEqual(warnings, [FILE_MODE_MESSAGE]);
  body.options.raw = { language: 'html' };
  assert.deepEqual(bodies().at(-1), { mode: 'raw', raw: '7', language: 'html' });
  const old = body.options;
  body.options = { raw: { language: 'xml' } };
  const replaced = bodies().length;
  old.raw.language = 'json';
  assert.equal(bodies().length, replaced, 'replaced options record nothing');
});

test('FormParam values', () => {
  const cases = [
    [{ key: 'k', value: 0 }, { key: 'k', value: '' }],
    [{ key: 5, value: [1, 'b'] }, { key: '5', value: ['1', 'b'] }],
    [{ key: 'f', type: 'file', value: '', src: ['a', 2], fileName: 'n', contentType: 3, disabled: true },
      { key: 'f', type: 'file', src: ['a', '2'], fileName: 'n', disabled: true }],
    ['text', { key: '', value: '' }],
  ];
  for (const [init, want] of cases) assert.deepEqual(new FormParam(init).toJSON(), want);
  assert.equal(String(new FormParam({ key: 'k', value: ['a', 'b'] })), 'k=a,b');
});
