// Loads libzv_ring_addon into this Node process and returns its exports
// ({ RingReader }). The library lives in the CMake build directory.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function addonPath(buildDir = process.env.ZV_BUILD_DIR || path.join(root, 'build')) {
  return path.join(buildDir, 'libzv_ring_addon.so');
}

let loaded;

export function loadRingAddon(file = addonPath()) {
  if (!loaded) {
    const module = { exports: {} };
    process.dlopen(module, file);
    loaded = module.exports;
  }
  return loaded;
}
