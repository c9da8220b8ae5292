#!/usr/bin/env node
// Lints the system's JavaScript with the repository's ESLint config and ends
// with one line that the test command's summary reads:
// "lint: N files clean, N with problems". Status 1 when any file has one.
//
//   node scripts/lint.mjs [DIR]   (DIR: the folder with eslint.config.mjs, the repository by default)
import { ESLint } from 'eslint';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = process.argv[2] ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const eslint = new ESLint({ cwd: root });
const results = await eslint.lintFiles(['.']);
// Files outside the system's folders are read too, under no rule: they are not counted.
const checked = [];
for (const result of results) {
  const config = await eslint.calculateConfigForFile(result.filePath);
  if (config !== undefined && Object.keys(config.rules ?? {}).length > 0) checked.push(result);
}
const formatter = await eslint.loadFormatter('stylish');
process.stdout.write(await formatter.format(results));
const hasProblems = (result) => result.errorCount + result.warningCount + result.fatalErrorCount > 0;
const failed = results.filter(hasProblems).length;
console.log(`lint: ${checked.filter((result) => !hasProblems(result)).length} files clean, ${failed} with problems`);
if (failed > 0) process.exitCode = 1;
