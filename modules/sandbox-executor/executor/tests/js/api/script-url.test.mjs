import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Url, QueryParam, QueryParamList, createScriptUrl } from '../../../js/api/request/script-url.js';
import { createUrlMatchPattern, createUrlMatchPatternList, MATCH_ALL_URLS } from '../../../js/api/request/url-match-pattern.js';

function recorded(raw, queryParams, pathVariables) {
  const ops = [];
  const url = createScriptUrl(raw, queryParams, pathVariables, (op) => ops.push(op));
  return { url, ops };
}
const detached = (text) => {
  const url = createScriptUrl('', [], [], () => {});
  url.update(text);
  return url;
};

test('URL texts parse into parts and print back', () => {
  const cases = [
    ['https://api.local:8080/base/:id.json?x=1&y#top', {
      protocol: 'https', host: ['api', 'local'], port: '8080', path: ['base', ':id.json'], hash: 'top',
      query: [{ key: 'x', value: '1' }, { key: 'y', value: null }], variable: [{ key: 'id', value: undefined, type: 'any' }],
    }],
    ['http://us:pa:ss@h/x', {
      protocol: 'http', auth: { user: 'us', password: 'pa:ss' }, host: ['h'], path: ['x'], query: [], variable: [],
    }],
    ['{{baseUrl}}/users?q={{term}}&x=a#b', {
      host: ['{{baseUrl}}'], path: ['users'], hash: 'b', query: [{ key: 'q', value: '{{term}}' }, { key: 'x', value: 'a' }],
      variable: [],
    }],
    ['file:///tmp/a', { protocol: 'file', path: ['tmp', 'a'], query: [], variable: [] }],
    ['http:///a', { protocol: 'http', host: ['a'], query: [], variable: [] }, 'http://a'],
    ['http://[::1]/x', { protocol: 'http', host: ['[::1]'], path: ['x'], query: [], variable: [] }],
    ['http://[::1]:9000/x', { protocol: 'http', host: ['[::1]'], port: '9000', path: ['x'], query: [], variable: [] }],
    ['  a\\b\\c?&&b=1', {
      host: ['a'], path: ['b', 'c'], query: [{ key: null, value: null }, { key: null, value: null }, { key: 'b', value: '1' }],
      variable: [],
    }, 'a/b/c?&&b=1'],
    ['h?a&', { host: ['h'], query: [{ key: 'a', value: null }, { key: '', value: null }], variable: [] }],
    ['h/:a/:b.x/:a/:', { host: ['h'], path: [':a', ':b.x', ':a', ':'], query: [], variable: [
      { key: 'a', value: undefined, type: 'any' }, { key: 'b', value: undefined, type: 'any' }] }],
    ['', { query: [], variable: [] }],
  ];
  for (const [text, parts, printed = text.trim()] of cases) {
    const url = createScriptUrl(text);
    assert.deepEqual(url.toJSON(), parts, text);
    assert.equal(url.toString(), printed, text);
  }
});

test('host texts keep references whole only through update', () => {
  const url = detached('{{api.host}}.example');
  assert.deepEqual([...url.host], ['{{api.host}}', 'example']);
  url.update({ host: '{{api.host}}.example' });
  assert.deepEqual([...url.host], ['{{api.host}}', 'example']);
  url.host = '{{api.host}}.example';
  assert.deepEqual([...url.host], ['{{api', 'host}}', 'example']);
});

test('query texts encode only what would break them', () => {
  const url = createScriptUrl('h', [{ key: 'a=b', value: 'c=d' }, { key: 'x&{{a=b}}', value: '#&={{v&}}' }]);
  assert.equal(url.getQueryString(), 'a%3Db=c=d&x%26{{a=b}}=%23%26={{v&}}');
  assert.equal(QueryParam.unparse([{ key: 1, value: 2 }, { key: 'k', value: '', disabled: true }]), '');
  assert.equal(new QueryParam('k=v=w').toString(), 'k=v=w');
  assert.deepEqual(new QueryParam({ key: 1, value: null, system: true, disabled: 0 }).toJSON(), { key: '1', value: null, system: true });
  assert.equal(new QueryParam({ key: 'k', value: null }).valueOf(), '');
  const cases = [
    [[{ key: 'a', value: '1', disabled: true }], 'h'],
    [[{ key: null, value: null }], 'h?'],
    [[{ key: 'a', value: '' }], 'h?a='],
    [[], 'h'],
  ];
  for (const [rows, text] of cases) assert.equal(createScriptUrl('h', rows).toString(), text, JSON.stringify(rows));
});

test('path variables resolve into the path and every change records the resolved URL', () => {
  const { url, ops } = recorded('http://h/users/:id', undefined, [{ id: 'id', value: '7' }]);
  assert.equal(url.getPath(), '/users/7');
  assert.equal(url.getPath(true), '/users/:id');
  assert.deepEqual(ops, []);
  url.variables.one('id').value = '8';
  url.variables.one('id').disabled = true;
  url.variables.add({ key: 'other', value: 'x' });
  assert.equal(url.getPath(), '/users/8');
  assert.deepEqual(ops.map((o) => o.url), ['http://h/users/8', 'http://h/users/8', 'http://h/users/8']);
  ops.length = 0;
  url.variables = [{ key: 'id', value: '9' }, { key: 'x', value: '1' }];
  assert.deepEqual(ops.map((o) => o.kind), ['url-set', 'url-set', 'url-set', 'url-set']);
  assert.equal(ops.at(-1).url, 'http://h/users/9');
  url.variables = url.variables;
  assert.equal(url.getPath(), '/users/9', 'a list assigned to itself keeps its rows');
  assert.equal(ops.at(-1).url, 'http://h/users/9');
});

test('assignments record one url-set each; watched arrays once per write', () => {
  const { url, ops } = recorded('http://h/a?q=1');
  url.protocol = 'https';
  url.port = 8443;
  url.hash = null;
  url.auth = { user: 'u' };
  url.path = '/x/y';
  url.host.push('test');
  delete url.path[1];
  url.auth = 'nonsense';
  assert.deepEqual(ops.map((o) => o.url), [
    'https://h/a?q=1', 'https://h:8443/a?q=1', 'https://h:8443/a?q=1', 'https://u@h:8443/a?q=1',
    'https://u@h:8443/x/y?q=1', 'https://u@h.test:8443/x/y?q=1', 'https://u@h.test:8443/x/y?q=1',
    'https://u@h.test:8443/x/?q=1', 'https://h.test:8443/x/?q=1',
  ]);
});

test('update records query-clear, the query rows, then one url-set', () => {
  const { url, ops } = recorded('http://old/?z=0');
  url.update('https://new/p?a=1&b');
  assert.deepEqual(ops, [
    { kind: 'query-clear' },
    { kind: 'query-add', key: 'a', value: '1' },
    { kind: 'query-add', key: 'b', value: '' },
    { kind: 'url-set', url: 'https://new/p?a=1&b' },
  ]);
  ops.length = 0;
  url.update({ protocol: 'http', host: 'x.y', path: ['p', 2], query: { k: 'v' }, port: null });
  assert.equal(url.toString(), 'http://x.y/p/2?k=v');
  url.update(detached('ftp://other/:v'));
  assert.equal(url.toString(), 'ftp://other/:v');
  assert.deepEqual(url.variables.toJSON(), [{ key: 'v', value: undefined, type: 'any' }]);
});

test('query edits record keyed operations', () => {
  const cases = [
    ['only x edited', 'h?x=1', (u) => { u.query.one('x').value = '2'; }, [{ kind: 'query-upsert', key: 'x', value: '2' }]],
    ['one of two x edited', 'h?x=1&x=2', (u) => { u.query.idx(0).value = '3'; }, [
      { kind: 'query-remove', key: 'x' }, { kind: 'query-add', key: 'x', value: '3' }, { kind: 'query-add', key: 'x', value: '2' }]],
    ['disabling', 'h?x=1', (u) => { u.query.idx(0).disabled = true; }, [
      { kind: 'query-remove', key: 'x' }, { kind: 'query-add', key: 'x', value: '1', disabled: true }]],
    ['list remove', 'h?x=1&y=2', (u) => u.query.remove('x'), [{ kind: 'query-remove', key: 'x' }]],
    ['addQueryParams text', 'h', (u) => u.addQueryParams('a=1&b'), [
      { kind: 'query-add', key: 'a', value: '1' }, { kind: 'query-add', key: 'b', value: '' }]],
    ['query assignment', 'h?x=1', (u) => { u.query = [{ key: 'n', value: null }]; }, [
      { kind: 'query-clear' }, { kind: 'query-add', key: 'n', value: '' }]],
    ['query assigned to itself keeps its rows', 'h?x=1&y', (u) => { u.query = u.query; }, [
      { kind: 'query-clear' }, { kind: 'query-add', key: 'x', value: '1' }, { kind: 'query-add', key: 'y', value: '' }]],
    ['query assigned its own rows array', 'h?x=1', (u) => { u.query = u.query.members; }, [
      { kind: 'query-clear' }, { kind: 'query-add', key: 'x', value: '1' }]],
    ['moving a parameter re-sends its key', 'h?x=1&y=2', (u) => u.query.prepend(u.query.one('y')), [
      { kind: 'query-remove', key: 'y' }, { kind: 'query-add', key: 'y', value: '2' }]],
    ['removeQueryParams', 'h?a=1&b=2&a=3&c', (u) => u.removeQueryParams([{ key: 'a' }, 'c', 'zz', 'a']), [
      { kind: 'query-remove', key: 'a' }, { kind: 'query-remove', key: 'c' }]],
    ['removeQueryParams of nothing', 'h?a=1', (u) => u.removeQueryParams('b'), []],
  ];
  for (const [name, text, act, want] of cases) {
    const { url, ops } = recorded(text);
    act(url);
    assert.deepEqual(ops, want, name);
  }
  const { url } = recorded('h?a=1&b=2&a=3&c');
  url.removeQueryParams([{ key: 'a' }, 'c']);
  assert.equal(url.toString(), 'h?b=2');
});

test('reading methods', () => {
  const url = createScriptUrl('HTTPS://User@API.Example:443/p/:v?x=1', undefined, [{ key: 'v', value: 'z' }]);
  const cases = [
    [url.getHost(), 'API.Example'], [url.getPathWithQuery(), '/p/z?x=1'], [url.getRemote(), 'API.Example:443'],
    [url.getOAuth1BaseUrl(), 'https://api.example/p/z'], [createScriptUrl('h').getRemote(true), 'h:80'],
    [createScriptUrl('https://h').getRemote(true), 'h:443'], [createScriptUrl('h:81/a').getOAuth1BaseUrl(), 'http://h:81/a'],
    [createScriptUrl('h').getPath(), '/'], [createScriptUrl('h').toString(true), 'http://h'],
    [createScriptUrl('h/').getPathWithQuery(), '/'], [String(url), 'HTTPS://User@API.Example:443/p/z?x=1'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  assert.throws(() => url.getRaw(), { name: 'Error', message: '`Url#getRaw` has been discontinued, use `Url#toString` instead.' });
  const names = [];
  for (const name in url) names.push(name);
  assert.deepEqual(names.slice(0, 8), ['protocol', 'auth', 'host', 'port', 'path', 'hash', 'query', 'variables']);
  assert.ok(Url.isUrl(url) && !Url.isUrl({}) && url.describe() === url);
  assert.ok(url.query instanceof QueryParamList);
  assert.equal(Url._rezired_propertyName, 'Url');
});

test('match patterns', () => {
  const parseUrl = (text) => detached(text);
  const cases = [
    ['http+https://*.svc.test:*/api/*', 'https://a.b.svc.test:8443/api/x', true],
    ['http+https://*.svc.test:*/api/*', 'http://svc.test/api/', true],
    ['http+https://*.svc.test:*/api/*', 'ftp://svc.test/api/x', false],
    ['http+https://*.svc.test:*/api/*', 'http://xsvc.test/api/', false],
    ['https://host:443/*', 'https://host/x', true],
    ['https://host:443/*', 'https://host:8443/x', false],
    ['ftp://host/*', 'ftp://host:21/x', true],
    ['*://host/*', 'https://host:8443/x', false],
    ['*://host/*', 'ws://host/x', false],
    ['https://host/*', 'HTTPS://host/x', false],
    ['<all_urls>', 'HTTPS://host/x', true],
    ['https://host/a.c?', 'https://host/a.cd', true],
    ['https://host/a.c', 'https://host/abc', false],
    ['https://host', 'https://host/', false],
    ['nonsense', 'https://host/', false],
  ];
  for (const [pattern, url, want] of cases) {
    assert.equal(createUrlMatchPattern(pattern, parseUrl).test(url), want, `${pattern} ${url}`);
  }
  const p = createUrlMatchPattern({ pattern: 'http+https+http://h/*' }, parseUrl);
  assert.deepEqual(p.getProtocols(), ['http', 'https']);
  assert.deepEqual(p.toJSON(), { pattern: 'http+https+http://h/*' });
  p.pattern = 'ftp://h/*';
  assert.equal(p.test('http://h/x'), true, 'old parts until update');
  p.update({});
  assert.equal(p.test('http://h/x'), false);
  assert.equal(createUrlMatchPattern({ pattern: '' }, parseUrl).toString(), MATCH_ALL_URLS);
  assert.deepEqual(createUrlMatchPattern('bad', parseUrl).getProtocols(), []);
  const list = createUrlMatchPatternList(['https://a/*', { pattern: 'http://b/*' }], parseUrl);
  assert.equal(list.count(), 2);
  assert.equal(list.test('http://b/x'), true);
  assert.equal(list.test('http://a/x'), false);
  assert.deepEqual(list.toJSON(), [{ pattern: 'https://a/*' }, { pattern: 'http://b/*' }]);
});

test('a polluted Object.prototype does not reach definitions or patterns', () => {
  Object.prototype.pattern = 'https://evil/*';
  Object.prototype.key = 'evil';
  try {
    assert.equal(createUrlMatchPattern({}, detached).toString(), MATCH_ALL_URLS);
    assert.deepEqual(new QueryParam({ value: 'v' }).toJSON(), { key: undefined, value: 'v' });
  } finally {
    delete Object.prototype.pattern;
    delete Object.prototype.key;
  }
});
