import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as chai from 'chai';
import lodash from 'lodash';
import Ajv from 'ajv';
import Handlebars from 'handlebars';
import * as builders from '../../../js/api/namespace/script-builders.js';
import { createZvNamespace, finishZvNamespace } from '../../../js/api/namespace/zv-namespace.js';
import { HttpScriptResponse } from '../../../js/api/response/script-response.js';
import { DEVELOPER_POLICY } from '../../../js/guest/run-policy.js';

const libs = { chai, lodash, ajv: Ajv, handlebars: Handlebars };

function zvOf(phase, entryType, extra = {}) {
  const runState = {};
  const context = {
    info: { requestId: 'r1', requestName: 'Get', iteration: 0, iterationCount: 1, entryIndex: 0, totalEntries: 1, collectionId: null },
    environment: {}, global: {}, variables: {}, iterationData: {}, secrets: {}, hostAllowlist: [],
    request: { url: 'https://api.test/x', method: 'GET', headers: [], queryParams: [] },
    ...extra,
  };
  const zv = createZvNamespace({ runState, libs, context, phase, entryType, builders });
  return { runState, zv: finishZvNamespace(zv, { phase, policy: DEVELOPER_POLICY }) };
}

test('the module exports exactly the builders the namespace takes', () => {
  assert.deepEqual(Object.keys(builders).sort(), ['buildEmptyScriptResponse', 'buildScriptMessage', 'buildScriptResponse', 'createVisualizer']);
});

test('the namespace shows the built response for each phase and entry type', () => {
  const http = { status: 200, statusText: 'OK', headers: {}, body: 'b', time: 1 };
  const grpc = { statusCode: 0, statusMessage: 'OK', metadata: {}, trailers: {}, messages: [{ data: 'm' }], responseTime: 1 };
  const cases = [
    ['post-response', 'http', http, (r) => r instanceof HttpScriptResponse && r.text() === 'b'],
    ['post-response', 'http', undefined, (r) => r instanceof HttpScriptResponse && r.code === 0 && r.responseSize === 0],
    // the phase filter removes the response outside post-response
    ['pre-request', 'http', undefined, (r) => r === undefined],
    ['post-response', 'grpc', grpc, (r) => Object.isFrozen(r) && r.text() === 'm'],
    ['post-response', 'grpc', undefined, (r) => r === null],
  ];
  for (const [phase, entryType, response, check] of cases) {
    const { zv } = zvOf(phase, entryType, response === undefined ? {} : { response });
    assert.ok(check(zv.response), `${phase} ${entryType} ${response === undefined ? 'without' : 'with'} a response`);
  }
});

test('the visualizer writes the run state; the message is built from the context', () => {
  const { zv, runState } = zvOf('post-response', 'http');
  zv.visualizer.set('<i>{{a}}</i>', { a: 1 });
  assert.equal(runState.visualizerOutput.kind, 'compiled');
  assert.deepEqual(runState.visualizerOutput.data, { a: 1 });
  zv.visualizer.clear();
  assert.deepEqual(runState.visualizerOutput, { kind: 'cleared' });

  const onMessage = zvOf('on-message', 'websocket', { message: { index: 2, timestamp: 5, data: '{"ok":true}' } }).zv;
  assert.deepEqual(onMessage.message.json(), { ok: true });
  onMessage.message.to.have.jsonBody('ok', true);
  assert.equal(onMessage.visualizer, undefined);
});
