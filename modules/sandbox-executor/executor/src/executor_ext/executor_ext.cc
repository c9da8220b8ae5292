#include "executor_ext.h"

#include "operations.h"
#include "zv/runtime/runtime.h"

#ifndef ZV_EXECUTOR_JS_DIR
#error "ZV_EXECUTOR_JS_DIR names the executor's JavaScript folder"
#endif

namespace zv::executor_ext {
namespace {

base::Status op_worker_refused(runtime::OpCall&) { return base::Error::other(runtime::kWorkersRefused); }

}  // namespace

runtime::Extension init(std::shared_ptr<RefusedImports> refused) {
  runtime::Extension extension;
  extension.name = "zv_executor";
  extension.deps = {"runtime"};
  // The session protocol's parts, each with the operations it declares.
  for (auto part : {reading_ops, writing_ops, session_ops, refusal_ops, library_ops})
    for (runtime::OpDecl& op : part()) extension.ops.push_back(std::move(op));
  // The guest is bundled under its own specifier for the entry module to
  // import; only the entry module and what it imports are evaluated.
  extension.modules = {
      {"ext:zv_executor/transport", ZV_EXECUTOR_JS_DIR "/transport/index.js"},
      {"ext:zv_executor/ops.js", ZV_EXECUTOR_JS_DIR "/transport/ops.js"},
      {"ext:zv_executor/guest.js", ZV_EXECUTOR_JS_DIR "/guest/index.js"},
      {"ext:zv_executor/libraries.js", ZV_EXECUTOR_LIBRARIES},
  };
  extension.entry = "ext:zv_executor/transport";
  extension.state = [refused = std::move(refused)](runtime::OpState& state) {
    // Exiting only throws in the realm: the runtime's exit-code state goes.
    (void)state.take<runtime::ExitCode>();
    if (refused) state.put(refused);
  };
  extension.middleware = [](runtime::OpDecl op) {
    if (op.name == "op_create_worker") op = guarded_op<op_worker_refused>("op_create_worker");
    return op;
  };
  return extension;
}

}  // namespace zv::executor_ext
