#include "extensions.h"

#include "executor_ext.h"

namespace zv::executor {

std::vector<zv::runtime::Extension> executor_extensions() { return {executor_ext::init()}; }

}  // namespace zv::executor
