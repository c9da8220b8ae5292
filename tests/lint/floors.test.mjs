// The floors rule: imports from the own folder and from lower floors pass;
// one from a folder beside or above, or to a folder on no floor, is reported.
import { describe, it } from 'node:test';
import { RuleTester } from 'eslint';
import floors from '../../tools/eslint/floors.mjs';

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const tester = new RuleTester({ languageOptions: { ecmaVersion: 'latest', sourceType: 'module' } });
const options = [{ root: '/js', floors: [['', 'base'], ['api/common', 'packages'], ['api/request'], ['guest']] }];
const at = (room, code, extra = {}) => ({ filename: `/js/${room}/file.js`, code, options, ...extra });
const upward = { messageId: 'upward' };
const unplaced = { messageId: 'unplaced' };

tester.run('floors', floors, {
  valid: [
    at('guest', "import { a } from './runner.js';"),
    at('guest', "import { a } from '../api/request/script-url.js';"),
    at('guest', "export { a } from '../base/plain-data.js';"),
    at('api/request', "import { a } from '../common/property-list.js';"),
    at('api/request', "import { a } from '../../base/json-text.js';"),
    at('api/request', "import { a } from '#primordials'; import b from 'lodash';"),
    at('base', "import { a } from '../../../runtime/js/helpers.js';"),
    at('packages', "const m = import('../base/plain-data.js');"),
    { filename: '/elsewhere/file.js', code: "import { a } from '../js/guest/index.js';", options },
  ],
  invalid: [
    at('base', "import { a } from '../guest/runner.js';", { errors: [upward] }),
    at('api/common', "import { a } from '../request/script-url.js';", { errors: [upward] }),
    at('packages', "export * from '../api/common/property-list.js';", { errors: [upward] }),
    at('api/request', "const m = import('../../guest/index.js');", { errors: [upward] }),
    at('guest', "import { a } from '../rooms/new.js';", { errors: [unplaced] }),
    at('rooms', "export const a = 1;", { errors: [unplaced] }),
  ],
});
