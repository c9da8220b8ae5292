// The zv_executor runtime extension: the guest's only door to the executor.
// Its operations (receive call lines, send answer lines, append records to a
// ring, tell the rings' size and count, name the package folder, set the
// refused dynamic imports of the session and of a run, run a built-in
// library kept out of the snapshot) are each declared once, by the part of
// the session protocol that implements it (operations.h), and gathered in
// init(); the guest takes them by those names from "ext:core/ops/zv_executor".
// Also the worker refusal, and Conn, the session's operation state, which
// they find in the op state.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "import_refusals.h"
#include "pipe/pipe.h"
#include "ring/ring.h"
#include "session_reader.h"
#include "session_writer.h"
#include "zv/runtime/extension.h"

namespace zv::executor_ext {

// The session's operation state, put into the op state before the guest starts.
struct Conn {
  std::optional<std::string> packages_dir;
  std::shared_ptr<SessionReader> reader;
  LineSender tx;
  std::shared_ptr<ring::Region> region;
  std::shared_ptr<std::atomic<bool>> stop;
  pipe::Fd doorbell;
};

// The extension declaration, made anew for every runtime. Its op state holds
// `refused`, a safe-mode session's refusals, which its module loader reads
// too (none: the session refuses nothing); the connection's Conn comes when
// the session has one.
runtime::Extension init(std::shared_ptr<RefusedImports> refused = nullptr);

}  // namespace zv::executor_ext
