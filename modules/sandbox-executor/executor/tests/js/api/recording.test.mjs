import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createScriptRequestHeaders } from '../../../js/api/request/request-headers.js';
import { createScriptUrl } from '../../../js/api/request/script-url.js';
import { createScriptBody } from '../../../js/api/request/request-body.js';
import { RequestAuth } from '../../../js/api/request/request-auth.js';
import { createCookieList } from '../../../js/api/cookies/cookie-list.js';
import { listOps } from '../../../js/api/common/property-list.js';

// Names under which lists and rows once kept the hooks that report to their owner.
const HOOKS = ['onChange', 'onRewrite', 'onEdit'];
const silent = () => {};

// What a script may try on every list and row it reaches, name by name; refusals are ignored.
const TAMPERING = [
  ['hooks replaced', HOOKS, (target, name) => { target[name] = silent; }],
  ['hooks deleted', HOOKS, (target, name) => { delete target[name]; }],
  ['hooks redefined', HOOKS, (target, name) => {
    Object.defineProperty(target, name, { value: silent, writable: true, configurable: true });
  }],
  ['fields turned into data', ['key', 'value', 'disabled'], (target, name) => {
    Object.defineProperty(target, name, { value: name === 'disabled' ? true : 'x', writable: true, configurable: true });
  }],
  ['rows and kind replaced', ['members', 'kind'], (target, name) => {
    target[name] = name === 'kind' ? { reportsEdits: false } : [];
  }],
];

// Each owner: the objects a script reaches, one edit through each of them, and what the owner recorded.
const OWNERS = [
  ['headers', () => {
    const ops = [];
    const { headers } = createScriptRequestHeaders([{ key: 'A', value: '1' }], (op) => ops.push(op));
    const row = headers.one('A');
    return {
      reached: [headers, row],
      edit() { row.value = '2'; headers.add({ key: 'B', value: '3' }); },
      recorded: () => ops,
      want: [{ kind: 'upsert', name: 'A', value: '2' }, { kind: 'add', name: 'B', value: '3' }],
    };
  }],
  ['query', () => {
    const ops = [];
    const url = createScriptUrl('http://h/?q=1', undefined, undefined, (op) => ops.push(op));
    const row = url.query.one('q');
    return {
      reached: [url, url.query, row],
      edit() { row.value = '2'; url.query.add('x=3'); },
      recorded: () => ops,
      want: [{ kind: 'query-upsert', key: 'q', value: '2' }, { kind: 'query-add', key: 'x', value: '3' }],
    };
  }],
  ['path variables', () => {
    const ops = [];
    const url = createScriptUrl('http://h/:id', undefined, undefined, (op) => ops.push(op));
    const row = url.variables.one('id');
    return {
      reached: [url, url.variables, row],
      edit() { row.value = '7'; },
      recorded: () => ops,
      want: [{ kind: 'url-set', url: 'http://h/7' }],
    };
  }],
  ['url-encoded body rows', () => {
    const ops = [];
    const body = createScriptBody({ body: { contentType: 'form', formUrlEncoded: [{ key: 'a', value: '1' }] } }, (op) => ops.push(op));
    const rows = body.urlencoded;
    const row = rows.one('a');
    return {
      reached: [body, rows, row],
      edit() { row.value = '2'; rows.add({ key: 'b', value: '3' }); },
      recorded: () => ops.map((op) => op.body.params),
      want: [[{ key: 'a', value: '2' }], [{ key: 'a', value: '2' }, { key: 'b', value: '3' }]],
    };
  }],
  ['form-data body rows', () => {
    const ops = [];
    const body = createScriptBody({ body: { contentType: 'multipart/form-data', formData: [{ key: 'a', value: '1' }] } }, (op) => ops.push(op));
    const rows = body.formdata;
    const row = rows.one('a');
    return {
      reached: [body, rows, row],
      edit() { row.value = '2'; rows.remove('a'); },
      recorded: () => ops.map((op) => op.body.params),
      want: [[{ key: 'a', value: '2' }], [], []],
    };
  }],
  ['auth parameters', () => {
    let changes = 0;
    const auth = new RequestAuth({ type: 'basic', basic: [{ key: 'username', value: 'u' }] }, () => { changes++; });
    const row = auth.basic.one('username');
    return {
      reached: [auth, auth.basic, row],
      edit() { row.value = 'v'; auth.basic.add({ key: 'password', value: 'p' }); },
      recorded: () => [changes, JSON.parse(JSON.stringify(auth)).basic.map((p) => p.value)],
      want: [2, ['v', 'p']],
    };
  }],
  ['cookies', () => {
    const changes = [];
    const cookies = createCookieList([{ name: 'a', value: '1' }]);
    listOps.hook(cookies, (change, cookie) => changes.push([change, cookie?.name]));
    return {
      reached: [cookies, cookies.one('a')],
      edit() { cookies.upsert({ name: 'a', value: '2' }); cookies.add({ name: 'b', value: '3' }); },
      recorded: () => changes,
      want: [['upsert', 'a'], ['add', 'b']],
    };
  }],
];

test('a script that tampers with lists and rows does not stop their changes from being recorded', () => {
  for (const [owner, make] of OWNERS) {
    for (const [tampering, names, tamper] of TAMPERING) {
      const { reached, edit, recorded, want } = make();
      for (const target of reached) {
        for (const name of names) {
          try {
            tamper(target, name);
          } catch {
            // refused, as it should be
          }
        }
      }
      edit();
      assert.deepEqual(recorded(), want, `${owner}, ${tampering}`);
    }
  }
});
