// Builds the built-in library bundle into a temporary folder and imports it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const generator = fileURLToPath(new URL('../../../js/libraries/build.mjs', import.meta.url));

/** {module, text, cleanup}: the imported bundle, its source text and a remover of its folder. */
export async function buildBundle() {
  const dir = mkdtempSync(join(tmpdir(), 'zv-builtins-'));
  const out = join(dir, 'builtins.mjs');
  execFileSync(process.execPath, [generator, '--out', out], { stdio: ['ignore', 'ignore', 'inherit'] });
  const module = await import(pathToFileURL(out).href);
  return { module, text: readFileSync(out, 'latin1'), cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}
