/*
 * Builds the one-element extension list, handing the caller's refusal record on to the executor
 * extension by move.
 */
#include "extensions.h"

#include "executor_ext.h"

namespace zv::executor {

std::vector<zv::runtime::Extension> executor_extensions(std::shared_ptr<executor_ext::RefusedImports> refused) {
  return {executor_ext::init(std::move(refused))};
}

}  // namespace zv::executor
