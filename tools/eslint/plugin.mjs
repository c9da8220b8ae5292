// The repository's own lint rules.
import capturedBuiltins from './captured-builtins.mjs';
import floors from './floors.mjs';
import reasonedDisable from './reasoned-disable.mjs';

export default {
  meta: { name: 'zv' },
  rules: {
    'captured-builtins': capturedBuiltins,
    floors,
    'reasoned-disable': reasonedDisable,
  },
};
