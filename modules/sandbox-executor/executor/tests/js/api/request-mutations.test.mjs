import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseRequestMutation, toRequestMutationDiff, requestMutationDiffEntry } from '../../../js/api/request/request-mutations.js';

test('validation keeps only the fields of the kind, in order', () => {
  const cases = [
    [{ kind: 'clear', name: 'x' }, { kind: 'clear' }],
    [{ name: 'X', kind: 'remove', matchCase: 'yes' }, { kind: 'remove', name: 'X' }],
    [{ kind: 'remove', name: 'X', matchCase: true }, { kind: 'remove', name: 'X', matchCase: true }],
    [{ kind: 'add', name: 'X', value: 5 }, undefined],
    [{ kind: 'add', name: 'X', value: '5', disabled: 1 }, { kind: 'add', name: 'X', value: '5' }],
    [{ kind: 'add', value: 'v', name: 'X', disabled: true }, { kind: 'add', name: 'X', value: 'v', disabled: true }],
    [{ kind: 'upsert', name: 'X', value: 'v', matchCase: true, disabled: true }, { kind: 'upsert', name: 'X', value: 'v', matchCase: true }],
    [{ kind: 'query-add', key: '', value: '', disabled: true }, { kind: 'query-add', key: '', value: '', disabled: true }],
    [{ kind: 'query-upsert', key: 'k', value: null }, undefined],
    [{ kind: 'query-remove', key: 'k', value: 'x' }, { kind: 'query-remove', key: 'k' }],
    [{ kind: 'query-clear' }, { kind: 'query-clear' }],
    [{ kind: 'url-set', url: 'http://h' }, { kind: 'url-set', url: 'http://h' }],
    [{ kind: 'method-set', method: 'POST' }, { kind: 'method-set', method: 'POST' }],
    [{ kind: 'method', method: 'POST' }, undefined],
    [{ kind: 'auth-none', auth: {} }, { kind: 'auth-none' }],
    [{ kind: 'auth-set', auth: { type: 'basic_auth', username: 'u', password: 'p', x: 1 } },
      { kind: 'auth-set', auth: { type: 'basic_auth', username: 'u', password: 'p' } }],
    [{ kind: 'auth-set', auth: { type: 'basic_auth', username: 'u' } }, undefined],
    [{ kind: 'body-set', body: { mode: 'raw', raw: 'x', language: 'yaml' } }, undefined],
    [{ kind: 'body-set', body: { mode: 'raw', raw: 'x' } }, { kind: 'body-set', body: { mode: 'raw', raw: 'x' } }],
    [{ kind: 'body-set', body: { mode: 'raw', raw: 'x', language: 'json' } }, { kind: 'body-set', body: { mode: 'raw', raw: 'x', language: 'json' } }],
    [{ kind: 'body-set', body: { mode: 'none', raw: 'x' } }, { kind: 'body-set', body: { mode: 'none' } }],
    [{ kind: 'body-set', body: { mode: 'formdata', params: [{ key: 'a', value: '1', type: 'text' }] }, keptFileRows: [{ at: 1, savedIndex: '2' }] },
      { kind: 'body-set', body: { mode: 'formdata', params: [{ key: 'a', value: '1' }] } }],
    [{ kind: 'body-set', body: { mode: 'formdata', params: [] }, keptFileRows: [{ at: 0, savedIndex: 1, x: 1 }, null] },
      { kind: 'body-set', body: { mode: 'formdata', params: [] }, keptFileRows: [{ at: 0, savedIndex: 1 }] }],
    [{ kind: 'body-set', body: { mode: 'urlencoded', params: [{ key: 'a', value: 1 }] } }, undefined],
    [{ kind: 'body-set', body: { mode: 'urlencoded', params: 'a=1' } }, undefined],
    [{ kind: 'body-set', body: { mode: 'graphql', query: 'q', operationName: 3 } }, undefined],
    [{ kind: 'body-set', body: { mode: 'graphql', query: 'q', variables: '{}', operationName: 'Op' } },
      { kind: 'body-set', body: { mode: 'graphql', query: 'q', variables: '{}', operationName: 'Op' } }],
    [{ kind: 'body-set', body: { mode: 'file' } }, undefined],
    [Object.create({ kind: 'clear' }), undefined],
    [null, undefined], ['clear', undefined],
  ];
  for (const [input, want] of cases) {
    const got = parseRequestMutation(input);
    assert.deepEqual(got, want, JSON.stringify(input));
    if (got) assert.deepEqual(Object.keys(got), Object.keys(want));
  }
});

test('the diff groups operations by kind in a fixed key order', () => {
  const ops = [
    { kind: 'method-set', method: 'POST' }, { kind: 'add', name: 'A', value: '1' }, { kind: 'method-set', method: 'PUT' },
    { kind: 'url-set', url: 'a' }, { kind: 'url-set', url: 'b' }, { kind: 'query-clear' }, { kind: 'auth-none' },
    { kind: 'nonsense' },
  ];
  const diff = toRequestMutationDiff(ops);
  assert.deepEqual(Object.keys(diff), ['headers', 'queryParams', 'url', 'method', 'auth']);
  assert.deepEqual(diff.method, [ops[0], ops[2]]);
  assert.deepEqual(diff.url, [ops[3], ops[4]]);
  assert.deepEqual(requestMutationDiffEntry([ops[1]]), { requestMutationDiff: { headers: [ops[1]] } });
  assert.deepEqual(requestMutationDiffEntry([]), {});
  assert.deepEqual(requestMutationDiffEntry([{ kind: 'toString' }, { kind: '__proto__' }]), {});
});
