#!/usr/bin/env node
// Prints the layout figures of the system's JavaScript: files and lines per
// folder, the imports between folders with those that close a circle (a
// folder that imports another which, directly or not, imports it back), and
// the largest files and functions.
//
//   node scripts/structure.mjs [--top N] [ROOT...]
//
// Roots default to the executor's and the realm's JavaScript. A folder is a
// room; rooms are put on floors by their imports, so an import that closes a
// circle is one that runs upward.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as espree from 'espree';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
let top = 12;
const roots = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--top') top = Number(args[++i]);
  else roots.push(path.resolve(args[i]));
}
if (roots.length === 0) {
  for (const r of ['executor/js', 'runtime/js']) roots.push(path.join(repo, 'modules/sandbox-executor', r));
}

const files = [];
function walk(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'node_modules') walk(p);
    } else if (/\.(c|m)?js$/.test(entry.name)) files.push(p);
  }
}
roots.forEach(walk);

const base = path.join(repo, 'modules/sandbox-executor');
const rel = (p) => path.relative(base, p);
const roomOf = (file) => rel(path.dirname(file));

const sizes = [];
const functions = [];
const edges = new Map(); // "from\0to" -> count
const rooms = new Map(); // room -> {files, lines}
for (const file of files) {
  const text = fs.readFileSync(file, 'utf8');
  const lines = text.split('\n').length - (text.endsWith('\n') ? 1 : 0);
  sizes.push([rel(file), lines]);
  const room = roomOf(file);
  const r = rooms.get(room) ?? { files: 0, lines: 0 };
  r.files++;
  r.lines += lines;
  rooms.set(room, r);
  let ast;
  try {
    ast = espree.parse(text, { ecmaVersion: 'latest', sourceType: file.endsWith('.cjs') ? 'script' : 'module', loc: true });
  } catch {
    continue;
  }
  visit(ast, (node, parentName) => {
    if (node.type === 'ImportDeclaration' || node.type === 'ExportNamedDeclaration' || node.type === 'ExportAllDeclaration' ||
        node.type === 'ImportExpression') {
      const spec = node.source && node.source.type === 'Literal' ? node.source.value : undefined;
      if (typeof spec === 'string' && spec.startsWith('.')) {
        const target = path.resolve(path.dirname(file), spec);
        const to = roomOf(target);
        if (to !== room) edges.set(room + '\0' + to, (edges.get(room + '\0' + to) ?? 0) + 1);
      }
    }
    if (/Function/.test(node.type) && node.body && node.loc) {
      const n = node.loc.end.line - node.loc.start.line + 1;
      functions.push([`${rel(file)}:${node.loc.start.line} ${parentName ?? '(anonymous)'}`, n]);
    }
  });
}

// Walks the tree, naming functions by their declaration, method or variable.
function visit(node, fn, name) {
  if (node === null || typeof node !== 'object') return;
  if (Array.isArray(node)) {
    for (const item of node) visit(item, fn, name);
    return;
  }
  if (typeof node.type !== 'string') return;
  let own = name;
  if (node.type === 'FunctionDeclaration' && node.id) own = node.id.name;
  fn(node, own);
  for (const key of Object.keys(node)) {
    if (key === 'loc' || key === 'range' || key === 'parent') continue;
    let childName = own;
    if ((node.type === 'MethodDefinition' || node.type === 'Property' || node.type === 'PropertyDefinition') && key === 'value') {
      childName = node.key && (node.key.name ?? node.key.value);
    } else if (node.type === 'VariableDeclarator' && key === 'init' && node.id.type === 'Identifier') childName = node.id.name;
    visit(node[key], fn, childName);
  }
}

// Strongly connected rooms: any import inside one such group of several
// rooms closes a circle.
const graph = new Map();
for (const key of edges.keys()) {
  const [from, to] = key.split('\0');
  if (!graph.has(from)) graph.set(from, new Set());
  graph.get(from).add(to);
}
const reach = (from) => {
  const seen = new Set();
  const stack = [from];
  while (stack.length) {
    const at = stack.pop();
    for (const next of graph.get(at) ?? []) if (!seen.has(next)) { seen.add(next); stack.push(next); }
  }
  return seen;
};
const reachOf = new Map([...rooms.keys()].map((r) => [r, reach(r)]));
const circular = [...edges].filter(([key]) => {
  const [from, to] = key.split('\0');
  return reachOf.get(to)?.has(from);
});

// Floors: a room stands one above the highest room it imports.
const floor = new Map();
const floorOf = (room, stack = new Set()) => {
  if (floor.has(room)) return floor.get(room);
  if (stack.has(room)) return 0;
  stack.add(room);
  let f = 0;
  for (const next of graph.get(room) ?? []) if (!reachOf.get(next)?.has(room)) f = Math.max(f, floorOf(next, stack) + 1);
  stack.delete(room);
  floor.set(room, f);
  return f;
};

const pad = (s, n) => String(s).padEnd(n);
console.log('rooms (floor, files, lines)');
for (const room of [...rooms.keys()].sort((a, b) => floorOf(a) - floorOf(b) || a.localeCompare(b))) {
  const r = rooms.get(room);
  console.log(`  ${pad(floorOf(room), 3)}${pad(room, 40)}${pad(r.files, 5)}${r.lines}`);
}
console.log(`imports between rooms: ${[...edges.values()].reduce((a, b) => a + b, 0)} over ${edges.size} pairs`);
const circularCount = circular.reduce((a, [, n]) => a + n, 0);
console.log(`imports in circles between rooms: ${circularCount}`);
for (const [key, n] of circular.sort()) console.log(`  ${n} ${key.replace('\0', ' -> ')}`);
console.log(`largest files (of ${sizes.length})`);
for (const [f, n] of sizes.sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`  ${pad(n, 6)}${f}`);
console.log(`largest functions (of ${functions.length})`);
for (const [f, n] of functions.sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`  ${pad(n, 6)}${f}`);
