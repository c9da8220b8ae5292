// The extensions of every session runtime, in the order the snapshot was
// built with; the snapshot tool and zv-executor both take them from here.
#pragma once

#include <v8.h>

#include <vector>

#include "zv/runtime/extension.h"

namespace zv::executor {

std::vector<zv::runtime::Extension> executor_extensions();

}  // namespace zv::executor

namespace zv::snapshots {
// The embedded blob.
const v8::StartupData* executor_snapshot();
}  // namespace zv::snapshots
