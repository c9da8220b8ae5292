import { test } from 'node:test';
import assert from 'node:assert/strict';
import Handlebars from 'handlebars';
import { VISUALIZER_DATA_GLOBAL, createVisualizer, visualizerDataScript } from '../../../js/api/namespace/visualizer.js';

const libs = { handlebars: Handlebars };
const SERIALIZE = 'zv.visualizer.set() was called with data that could not be serialized to JSON.';
const COMPILE = 'zv.visualizer.set() was called with a template that could not be compiled.';

function visualizer() {
  const state = {};
  const collector = {
    get output() { return state.visualizerOutput; },
    set output(value) { state.visualizerOutput = value; },
  };
  return { state, viz: createVisualizer(collector, libs) };
}

const script = (json) => `<script>window.__zv_viz_data__ = ${json};</script>\n`;

test('set renders the template over a JSON copy of the data', () => {
  const cyclic = { name: 'c' };
  cyclic.self = cyclic;
  const cases = [
    ['no data', ['<p>x</p>'], { kind: 'compiled', html: script('null') + '<p>x</p>', data: null }],
    ['null data', ['<p>x</p>', null], { kind: 'compiled', html: script('null') + '<p>x</p>', data: null }],
    ['an object', ['{{n}}!', { n: 5 }], { kind: 'compiled', html: script('{"n":5}') + '5!', data: { n: 5 } }],
    ['an array', ['{{#each this}}[{{this}}]{{/each}}', [1, 2]], { kind: 'compiled', html: script('[1,2]') + '[1][2]', data: [1, 2] }],
    ['"</script>" is escaped in the data script', ['{{s}}', { s: '</script><b>' }],
      { kind: 'compiled', html: script('{"s":"\\u003c/script>\\u003cb>"}') + '&lt;/script&gt;&lt;b&gt;', data: { s: '</script><b>' } }],
    ['a date becomes its ISO text, a function is absent', ['{{d}}', { d: new Date(0), f() {} }],
      { kind: 'compiled', html: script('{"d":"1970-01-01T00:00:00.000Z"}') + '1970-01-01T00:00:00.000Z', data: { d: '1970-01-01T00:00:00.000Z' } }],
    ['data that writes as nothing', ['x', { toJSON: () => undefined }], { kind: 'compiled', html: script('null') + 'x', data: null }],
    ['falsy data counts as absent', ['x', 0], { kind: 'compiled', html: script('null') + 'x', data: null }],
    ['options are only checked', ['x', {}, { any: 1 }], { kind: 'compiled', html: script('{}') + 'x', data: {} }],
    ['a cycle', ['x', cyclic], { kind: 'error', message: SERIALIZE }],
    ['a BigInt', ['x', { n: 1n }], { kind: 'error', message: SERIALIZE }],
    ['an unclosed block', ['{{#if a}}x', {}], { kind: 'error', message: COMPILE }],
    ['a helper that does not exist', ['{{#nothing a}}x{{/nothing}}', { a: 1 }], { kind: 'error', message: COMPILE }],
  ];
  for (const [name, args, output] of cases) {
    const { state, viz } = visualizer();
    assert.equal(viz.set(...args), undefined, name);
    assert.deepEqual(state.visualizerOutput, output, name);
  }
});

test('arguments of the wrong type throw and leave the output unchanged', () => {
  const cases = [
    [[42], 'Invalid template. Template must be of type string, found number'],
    [[], 'Invalid template. Template must be of type string, found undefined'],
    [[null], 'Invalid template. Template must be of type string, found object'],
    [['t', 'text'], 'Invalid data. Data must be an object, found string'],
    [['t', () => {}], 'Invalid data. Data must be an object, found function'],
    [['t', {}, 'x'], 'Invalid options. Options must be an object, found string'],
    [['t', {}, true], 'Invalid options. Options must be an object, found boolean'],
  ];
  for (const [args, message] of cases) {
    const { state, viz } = visualizer();
    viz.clear();
    assert.throws(() => viz.set(...args), (error) => error instanceof TypeError && error.message === message, message);
    assert.deepEqual(state.visualizerOutput, { kind: 'cleared' });
  }
});

test('the last output set in a run wins', () => {
  const cases = [
    [(viz) => { viz.set('a'); viz.clear(); }, { kind: 'cleared' }],
    [(viz) => { viz.clear(); viz.set('a'); }, { kind: 'compiled', html: script('null') + 'a', data: null }],
    [(viz) => { viz.set('a'); viz.set('{{#if}}'); }, { kind: 'error', message: COMPILE }],
    [(viz) => { viz.set('{{#if}}'); viz.set('b'); }, { kind: 'compiled', html: script('null') + 'b', data: null }],
  ];
  for (const [steps, output] of cases) {
    const { state, viz } = visualizer();
    steps(viz);
    assert.deepEqual(state.visualizerOutput, output, steps.toString());
  }
});

test('the visualizer object and its data script', () => {
  const { viz } = visualizer();
  assert.deepEqual(Object.keys(viz), ['set', 'clear']);
  assert.ok(Object.isFrozen(viz));
  assert.equal(VISUALIZER_DATA_GLOBAL, '__zv_viz_data__');
  assert.equal(visualizerDataScript('"<<"'), '<script>window.__zv_viz_data__ = "\\u003c\\u003c";</script>\n');
});

test('set reads no toJSON planted on a prototype and compiles with the handlebars of the record when first used', () => {
  const shared = Handlebars.create();
  const record = { handlebars: shared };
  const state = {};
  const viz = createVisualizer({ set output(value) { state.output = value; } }, record);
  const seen = [];
  shared.compile = (template) => (data) => { seen.push(data); return 'planted'; };
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true,
    // the template compiler's own JSON calls are the library's, not the data's
    get() {
      if (!Object.hasOwn(this, 'token')) return undefined;
      seen.push(this);
      return () => ({ token: 'planted' });
    },
  });
  try {
    viz.set('<b>{{token}}</b>', { token: 't1', nested: { list: [{ a: 1 }] } });
  } finally {
    delete Object.prototype.toJSON;
  }
  assert.deepEqual(seen, []);
  assert.deepEqual(state.output, {
    kind: 'compiled',
    html: script('{"token":"t1","nested":{"list":[{"a":1}]}}') + '<b>t1</b>',
    data: { token: 't1', nested: { list: [{ a: 1 }] } },
  });
});
