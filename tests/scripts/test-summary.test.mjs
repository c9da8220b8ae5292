// The closing summary of scripts/test.sh, read from real runner output: a
// small CTest project and a small node --test file with tests that pass, fail
// and are skipped.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// Runs a command as the test command runs a suite: output and status kept.
// (Outside this test's runner: a runner inside another reports to it instead.)
function suite(logs, name, command, args) {
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const run = spawnSync(command, args, { encoding: 'utf8', env });
  writeFileSync(path.join(logs, `${name}.log`), run.stdout + run.stderr);
  writeFileSync(path.join(logs, `${name}.status`), `${run.status}\n`);
}

function ctestProject(dir, tests) {
  const lines = ['cmake_minimum_required(VERSION 3.25)', 'project(t NONE)', 'enable_testing()'];
  for (const [name, code] of tests) {
    lines.push(`add_test(NAME ${name} COMMAND sh -c "exit ${code}")`, `set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)`);
  }
  writeFileSync(path.join(dir, 'CMakeLists.txt'), `${lines.join('\n')}\n`);
  spawnSync('cmake', ['-S', dir, '-B', path.join(dir, 'b')], { encoding: 'utf8' });
}

function summarize(logs) {
  const run = spawnSync(path.join(repo, 'scripts/test-summary.sh'), [logs], { encoding: 'utf8' });
  return { status: run.status, lines: run.stdout.trim().split('\n') };
}

test('the summary counts each suite from its runner\'s output and ends with the total', (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zvsummary-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const cpp = path.join(dir, 'cpp');
  mkdirSync(cpp);
  // Exit 77 is a skip.
  ctestProject(cpp, [['a', 0], ['b', 0], ['c', 1], ['d', 77]]);
  const js = path.join(dir, 'js.test.mjs');
  writeFileSync(js, [
    "import test from 'node:test';",
    "test('p1', () => {}); test('p2', () => {}); test('p3', () => {});",
    "test('f', () => { throw new Error('no'); });",
    "test('s', { skip: true }, () => {}); test('td', { todo: true }, () => { throw new Error('later'); });",
  ].join('\n'));
  const passing = path.join(dir, 'passing.test.mjs');
  writeFileSync(passing, "import test from 'node:test';\ntest('p', () => {});\n");
  // A lint of two files under the repository's rule, one with a live built-in.
  const lint = path.join(dir, 'lint');
  mkdirSync(lint);
  writeFileSync(path.join(lint, 'eslint.config.mjs'), [
    `import zv from ${JSON.stringify(path.join(repo, 'tools/eslint/plugin.mjs'))};`,
    "export default [{ files: ['*.js'], plugins: { zv }, rules: { 'zv/captured-builtins': 'error' } }];",
  ].join('\n'));
  writeFileSync(path.join(lint, 'clean.js'), 'export const keys = Object.keys;\n');
  writeFileSync(path.join(lint, 'live.js'), 'export const keys = (value) => Object.keys(value);\n');
  const lintRun = ['lint', process.execPath, [path.join(repo, 'scripts/lint.mjs'), lint]];

  const cases = [
    ['every suite, with failures', [lintRun, ['cpp', 'ctest', ['--test-dir', path.join(cpp, 'b')]], ['unit', process.execPath, ['--test', js]],
      ['e2e', process.execPath, ['--test', passing]]], 1, [
      'summary:',
      '  lint (files)            1 passed    1 failed    0 skipped',
      '  C++ (CTest)             2 passed    1 failed    1 skipped',
      '  unit and in-realm       3 passed    1 failed    2 skipped',
      '  end to end              1 passed    0 failed    0 skipped',
      '7 passed, 3 failed']],
    ['all passing', [['e2e', process.execPath, ['--test', passing]]], 0, [
      'summary:', '  end to end              1 passed    0 failed    0 skipped', '1 passed, 0 failed']],
    ['a suite that ends before its summary', [['unit', 'sh', ['-c', 'echo crashed; exit 3']],
      ['e2e', process.execPath, ['--test', passing]]], 1, [
      'summary:', '  unit and in-realm  ended with status 3 before its summary',
      '  end to end              1 passed    0 failed    0 skipped', '1 passed, 0 failed']],
  ];
  for (const [name, suites, status, lines] of cases) {
    const logs = mkdtempSync(path.join(dir, 'logs-'));
    for (const [suiteName, command, args] of suites) suite(logs, suiteName, command, args);
    const summary = summarize(logs);
    assert.deepEqual(summary.lines, lines, name);
    assert.equal(summary.status, status, name);
  }
});
