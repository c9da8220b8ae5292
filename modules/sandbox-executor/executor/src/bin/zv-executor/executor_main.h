// The zv-executor program: connects to the host's socket, keeps the worker
// slots and runs sessions in them until the host closes the control
// connection. Every session boots from `snapshot`.
#pragma once

#include <v8.h>

namespace zv::executor {

int executor_main(int argc, char** argv, const v8::StartupData* snapshot);

}  // namespace zv::executor
