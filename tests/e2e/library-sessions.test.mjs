// A built-in library that later sessions of the process load from compiled
// code the first one left behind: each session gets its own fresh library,
// which works as the first session's did, and nothing a script did to the
// library or to the realm before its first require reaches another session.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ScriptSession, openSession } from './script-session.mjs';

const SLACK_MS = 15000;

const USE_CHEERIO = `const $ = require('cheerio').load('<ul><li class="a">one</li><li>two &amp; three</li></ul>');
  console.log($('li').length, $('.a').text(), $('li').last().text(), $.html('li.a'), $('ul').children().map((i, e) => $(e).text()).get().join('|'));`;

// A script that uses cheerio, after planting on the realm (before the first
// require) and on the library's exports (after it).
const PLANTING = `Object.defineProperty(Array.prototype, 'planted', { value: 'in the realm', configurable: true });
  ${USE_CHEERIO}
  const cheerio = require('cheerio');
  cheerio.planted = 'on the exports';
  cheerio.load = () => 'planted';`;

const CHECKING = `const cheerio = require('cheerio');
  console.log(String(cheerio.planted), typeof cheerio.load('<p></p>'), String([].planted));
  ${USE_CHEERIO}`;

async function nextSession(scripts, gen) {
  const ended = await scripts.control.stopUntilEnded('kill', 0, gen, { timeoutMs: SLACK_MS });
  assert.equal(ended?.kind, 'ended');
  scripts.session.destroy();
  scripts.session.closeDoorbell();
  const session = await scripts.host.session(SLACK_MS);
  assert.equal((await session.call({ method: 'ready' }, SLACK_MS)).ok, true);
  return new ScriptSession(session, { host: scripts.host, control: scripts.control });
}

const logsOf = (run) => {
  assert.equal(run.result.error, undefined, JSON.stringify(run.result.error));
  return run.logs.map((log) => log.args.join(' '));
};

test('cheerio works alike in the first session and in later ones, and none sees what another planted', async (t) => {
  const first = await openSession(t);
  const expected = '2 one two & three <li class="a">one</li> one|two & three';
  // The first session's first require makes the compiled code, after the
  // script changed the realm.
  const planted = logsOf(await first.run({ script: PLANTING }));
  assert.deepEqual(planted, [expected]);

  let scripts = first;
  for (let gen = 1; gen <= 2; gen++) {
    scripts = await nextSession(scripts, gen);
    assert.deepEqual(logsOf(await scripts.run({ script: CHECKING })), ['undefined function undefined', expected]);
  }
});
