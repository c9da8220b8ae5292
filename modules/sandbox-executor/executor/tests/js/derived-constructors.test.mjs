// Every class of the system's own JavaScript that extends another has a
// constructor of its own: the engine's implicit one spreads its arguments
// through Array.prototype[Symbol.iterator], which a script may replace for
// every later run, so it would be handed (and could rewrite) what the system
// builds a reply, a list or an error from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const moduleRoot = resolve(here, '../../..');
const SYSTEM_FOLDERS = ['executor/js', 'runtime/js'];

function sources(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(c|m)?js$/.test(entry.name) ? [path] : [];
  });
}

// The text with comments, strings and template literals blanked, so that the
// braces left are the code's own (regular expressions here hold no braces
// that matter to a class body).
function codeOnly(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    const next = text[i + 1];
    if (c === '/' && next === '/') {
      while (i < text.length && text[i] !== '\n') i++;
      out += '\n';
    } else if (c === '/' && next === '*') {
      i = text.indexOf('*/', i + 2) + 1;
      out += ' ';
    } else if (c === '"' || c === "'" || c === '`') {
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === '\\') i++;
      out += '""';
    } else out += c;
  }
  return out;
}

// {name, file} of each derived class whose body has no constructor.
function derivedWithoutConstructor(file) {
  const code = codeOnly(readFileSync(file, 'utf8'));
  const found = [];
  const head = /\bclass\s*([\w$]*)\s+extends\b[^{]*\{/g;
  for (let m = head.exec(code); m !== null; m = head.exec(code)) {
    let depth = 1;
    let own = false;
    for (let i = head.lastIndex; i < code.length && depth > 0; i++) {
      if (code[i] === '{') depth++;
      else if (code[i] === '}') depth--;
      else if (depth === 1 && /^constructor\s*\(/.test(code.slice(i, i + 20)) && !/[\w$.]/.test(code[i - 1])) own = true;
    }
    if (!own) found.push({ name: m[1] || '(anonymous)', file: relative(moduleRoot, file) });
  }
  return found;
}

test('every derived class of the system has a constructor of its own', () => {
  const files = SYSTEM_FOLDERS.flatMap((folder) => sources(join(moduleRoot, folder)));
  assert.ok(files.length > 50, 'the system sources were found');
  assert.deepEqual(files.flatMap(derivedWithoutConstructor), []);
  // the scan itself finds what it looks for
  assert.deepEqual(derivedWithoutConstructor(join(here, 'derived-constructors.fixture.js')).map((c) => c.name), ['Implicit']);
});
