import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ScriptPhase, ScriptExecutionMode, EntryType, LogLevel, VariableDataType, AuthType, ApiKeyPlacement,
  LOG_TAG_KEY, PHASE_DESCRIPTORS,
} from '../../../js/base/contracts.js';

test('enumerations hold the wire texts in order', () => {
  assert.deepEqual(Object.values(ScriptPhase), ['pre-request', 'post-response', 'on-message']);
  assert.deepEqual(Object.values(ScriptExecutionMode), ['safe', 'developer']);
  assert.deepEqual(Object.values(EntryType), ['http', 'graphql', 'grpc', 'mqtt', 'websocket', 'socketio']);
  assert.deepEqual(Object.values(LogLevel), ['log', 'warn', 'error', 'info', 'debug', 'clear']);
  assert.deepEqual(Object.values(VariableDataType), ['string', 'number', 'boolean', 'secret', 'array', 'object']);
  assert.deepEqual(Object.values(AuthType), [
    'inherit', 'basic_auth', 'bearer_token', 'api_key', 'oauth_2', 'oauth_1', 'jwt_bearer', 'digest_auth',
    'hawk', 'aws_sigv4', 'ntlm',
  ]);
  assert.equal(AuthType.awsSigV4, 'aws_sigv4');
  assert.deepEqual({ ...ApiKeyPlacement }, { header: 'header', queryParam: 'query_param' });
  assert.equal(LOG_TAG_KEY, '$zv');
});

test('every phase has one descriptor naming its script file', () => {
  assert.deepEqual(Object.keys(PHASE_DESCRIPTORS), Object.values(ScriptPhase));
  for (const phase of Object.values(ScriptPhase)) {
    assert.match(PHASE_DESCRIPTORS[phase].scriptFilename, /-script\.js$/);
  }
  assert.deepEqual(
    Object.values(PHASE_DESCRIPTORS).map((d) => [d.infoEventName, [...d.exclusiveSurface]]),
    [['prerequest', ['visualizer']], ['test', ['response', 'visualizer']], ['on-message', ['message']]],
  );
});

test('lookups with other texts find nothing, inherited names included', () => {
  for (const phase of ['Pre-request', '__proto__', 'constructor', 'toString', 'hasOwnProperty']) {
    assert.equal(PHASE_DESCRIPTORS[phase], undefined, phase);
  }
  assert.equal(ScriptExecutionMode.Developer, undefined);
  assert.ok(Object.isFrozen(PHASE_DESCRIPTORS) && Object.isFrozen(PHASE_DESCRIPTORS['on-message'].exclusiveSurface));
  assert.throws(() => { 'use strict'; LogLevel.clear = 'x'; }, TypeError);
});
