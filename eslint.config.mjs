// Lint of the system's JavaScript: the code that runs in a script's realm
// keeps to the built-ins captured before any script ran.
import zv from './tools/eslint/plugin.mjs';

const SYSTEM = 'modules/sandbox-executor';

export default [
  {
    ignores: ['**/node_modules/**', 'build*/**', '.deps/**'],
  },
  {
    // Elsewhere no rule of this config applies, and its comments are not ours to judge.
    linterOptions: { reportUnusedDisableDirectives: 'off' },
    plugins: { zv },
  },
  {
    files: [
      `${SYSTEM}/runtime/js/**/*.js`,
      `${SYSTEM}/executor/js/base/**/*.js`,
      `${SYSTEM}/executor/js/api/**/*.js`,
      `${SYSTEM}/executor/js/guest/**/*.js`,
      `${SYSTEM}/executor/js/packages/**/*.js`,
      `${SYSTEM}/executor/js/transport/**/*.js`,
    ],
    ignores: [
      // Where the captures are taken: the one place that reads the live ones.
      `${SYSTEM}/runtime/js/primordials.js`,
    ],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // listOps: the property lists' operations (property-list.js).
      'zv/captured-builtins': ['error', { ownObjects: ['listOps'] }],
      'zv/reasoned-disable': 'error',
    },
  },
  {
    // The executor's folders, lowest first: what every part uses, then the
    // script API's rooms by what a script sees, then what runs a session.
    files: [`${SYSTEM}/executor/js/**/*.js`],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    rules: {
      'zv/floors': ['error', {
        root: `${SYSTEM}/executor/js`,
        floors: [
          ['', 'base', 'libraries', 'transport'],
          ['api/common', 'packages'],
          ['api/cookies', 'api/variables', 'api/assertions'],
          ['api/request'],
          ['api/response'],
          ['api/namespace'],
          ['guest'],
        ],
      }],
    },
  },
  {
    // The realm's modules import the realm's primordials, not the executor's.
    files: [`${SYSTEM}/runtime/js/**/*.js`],
    ignores: [`${SYSTEM}/runtime/js/primordials.js`],
    rules: { 'zv/captured-builtins': ['error', { captures: 'realm' }] },
  },
  {
    // The Node-compatible modules are evaluated on a script's first require,
    // so their module scope runs when a script may have replaced built-ins.
    files: [`${SYSTEM}/runtime/js/node/**/*.js`],
    rules: { 'zv/captured-builtins': ['error', { captures: 'realm', moduleScopeRunsLate: true }] },
  },
];
