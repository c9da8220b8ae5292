// What the extension's parts share to declare their operations: each part
// declares its own, next to their C++, and init() gathers the parts.
#pragma once

#include <vector>

#include "executor_ext.h"
#include "panic_report/engine_guard.h"
#include "zv/runtime/op.h"

namespace zv::executor_ext {

// An operation under the executor's guard, which turns a C++ exception that
// would reach the engine into a panic.
template <auto F>
runtime::OpDecl guarded_op(const char* name) {
  return {name, &guarded_callback<runtime::op_v<F>>};
}

// The session's connection state, or null before it has one and after it.
inline Conn* conn_of(runtime::OpCall& call) { return call.state().try_get<Conn>(); }

// op_rx (session_reader.cc).
std::vector<runtime::OpDecl> reading_ops();
// op_tx (session_writer.cc).
std::vector<runtime::OpDecl> writing_ops();
// op_refuse_node_imports, op_run_admission (import_refusals.cc).
std::vector<runtime::OpDecl> refusal_ops();
// op_emit, op_ring_bytes, op_ring_count, op_packages_dir (session_ops.cc).
std::vector<runtime::OpDecl> session_ops();
// op_run_library (library_code.cc).
std::vector<runtime::OpDecl> library_ops();

}  // namespace zv::executor_ext
