// The repository's own lint rules.
import capturedBuiltins from './captured-builtins.mjs';
import reasonedDisable from './reasoned-disable.mjs';

export default {
  meta: { name: 'zv' },
  rules: {
    'captured-builtins': capturedBuiltins,
    'reasoned-disable': reasonedDisable,
  },
};
