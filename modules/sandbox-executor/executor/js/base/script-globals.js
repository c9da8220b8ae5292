// The names a script sees as globals, which the runner hands every run and a
// user package is kept from: one list for the runner (guest/runner.js), the
// legacy namespace (api/namespace/legacy-shim.js) and the package wrapper
// (packages/user-packages.js).

import { ObjectFreeze } from '#primordials';

/** The globals every run is handed as parameters of its wrapper. */
export const SCRIPT_GLOBAL_NAMES = ObjectFreeze([
  'zv', 'console', 'fetch', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'setImmediate', 'clearImmediate',
]);

/** The globals the legacy namespace adds to a run. */
export const LEGACY_REZIRED_NAMES = ObjectFreeze([
  'tests', 'globals', 'environment', 'data', 'request', 'responseCookies', 'responseHeaders', 'responseTime',
  'responseCode', 'responseBody', 'iteration', 'velkin', 'tv4', 'Backbone', 'cheerio',
]);
