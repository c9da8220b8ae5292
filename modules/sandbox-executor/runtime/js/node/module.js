// The realm's `node:module`: a require for any file the module loader
// serves, and the names of the built-in modules.
import { builtinModules, createModuleRequire as createRequire, isBuiltin } from "../require.js";

export { builtinModules, createRequire, isBuiltin };
export default { builtinModules, createRequire, isBuiltin };
