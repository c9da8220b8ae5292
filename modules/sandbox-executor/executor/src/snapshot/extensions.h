// The extensions of every session runtime, in the order the snapshot was
// built with; the snapshot tool and zv-executor both take them from here.
#pragma once

#include <v8.h>

#include <vector>

#include "executor_ext.h"
#include "zv/runtime/extension.h"

namespace zv::executor {

// `refused`: a safe-mode session's refusals (executor_ext::init).
std::vector<zv::runtime::Extension> executor_extensions(std::shared_ptr<executor_ext::RefusedImports> refused = nullptr);

}  // namespace zv::executor

namespace zv::snapshots {
// The embedded blob.
const v8::StartupData* executor_snapshot();
}  // namespace zv::snapshots
