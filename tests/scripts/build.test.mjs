// scripts/build.sh over the finished build: nothing is remade when nothing
// changed, and a build waits for one that holds the folder's lock.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = process.env.ZV_BUILD_DIR ?? path.join(repo, 'build');
const buildScript = path.join(repo, 'scripts/build.sh');
const env = { ...process.env, BUILD_DIR: buildDir };

test('every file a snapshot bundle depends on exists, or the bundle is remade at every build', () => {
  const depfiles = readdirSync(buildDir, { recursive: true }).filter((f) => f.endsWith('.bundle.d'));
  assert.ok(depfiles.length > 0, `no bundle dependency lists under ${buildDir}`);
  for (const depfile of depfiles) {
    // "target: dep \
    //   dep ..." with spaces inside names escaped.
    const text = readFileSync(path.join(buildDir, depfile), 'utf8').replace(/\\\n/g, ' ');
    const [, deps] = text.split(/(?<!\\): /);
    const files = deps.trim().split(/(?<!\\)\s+/).map((p) => p.replace(/\\ /g, ' '));
    assert.ok(files.length > 1, depfile);
    for (const file of files) assert.ok(existsSync(file), `${depfile} names ${file}`);
  }
});

test('a build with nothing changed makes nothing', async () => {
  const { stdout } = await promisify(execFile)(buildScript, [], { env });
  const work = stdout.split('\n').filter((line) => /^\[ *\d+%\]/.test(line) && !/\] Built target /.test(line));
  assert.deepEqual(work, []);
});

test('a build waits while another holds the build folder, then goes through quietly', async () => {
  // flock prints "locked" once it holds the lock, then keeps it for a moment.
  const holder = spawn('flock', [path.join(buildDir, '.build.lock'), 'sh', '-c', 'echo locked; sleep 1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve) => holder.stdout.once('data', resolve));
  const started = Date.now();
  const { stdout, stderr } = await promisify(execFile)(buildScript, ['--quiet'], { env });
  assert.equal(stdout, '');
  assert.equal(stderr, `waiting for another build in ${buildDir} to finish\n`);
  assert.ok(Date.now() - started >= 500, 'the build went on while the lock was held');
  await new Promise((resolve) => (holder.exitCode === null ? holder.once('exit', resolve) : resolve()));
});
