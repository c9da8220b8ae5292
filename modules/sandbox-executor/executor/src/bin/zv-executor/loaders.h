// The module loader that a session's runtime gets from the executor.
#pragma once

#include <memory>
#include <string>

#include "executor_ext.h"
#include "zv/runtime/modules.h"

namespace zv::executor {

// The realm's built-in modules, where a dynamic import of a specifier that
// the session's refusals name fails with the refusal's text. The refusals
// are read when the import is resolved.
std::shared_ptr<runtime::ModuleLoader> refusing_loader(std::shared_ptr<executor_ext::RefusedImports> refused);

// The package store's loader: `require` reads and probes only inside `root`
// (the canonical store folder), `import` loads only from it, CommonJS files
// reach `import` through a wrapper that requires them, and a dynamic
// import() from outside the store is refused unless it names a "node:"
// module that the refusals allow.
std::shared_ptr<runtime::ModuleLoader> package_store_loader(std::string root,
                                                            std::shared_ptr<executor_ext::RefusedImports> refused);

}  // namespace zv::executor
