#include "extensions.h"

#ifndef ZV_HAS_EXECUTOR_EXT
#define ZV_HAS_EXECUTOR_EXT 0
#endif

// The executor extension (src/executor_ext: target zv_executor_ext, header
// executor_ext.h, zv_executor::init()) joins every runtime once it is built.
#if ZV_HAS_EXECUTOR_EXT
#include "executor_ext.h"
#endif

namespace zv::executor {

std::vector<zv::runtime::Extension> executor_extensions() {
#if ZV_HAS_EXECUTOR_EXT
  return {zv_executor::init()};
#else
  return {};
#endif
}

}  // namespace zv::executor
