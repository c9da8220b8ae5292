// The JavaScript runtime of one session: what the session builds in its first
// steps, owns while it runs and drops at its end.
#pragma once

#include <uv.h>
#include <v8.h>

#include <memory>

#include "session.h"
#include "slots.h"
#include "zv/runtime/engine.h"

namespace zv::executor {

// For now a bare isolate with explicit heap limits on the worker's loop; the
// realm boots into it later.
class SessionRuntime {
 public:
  SessionRuntime(uv_loop_t* loop, const zv::runtime::IsolateOptions& options);
  ~SessionRuntime();
  SessionRuntime(const SessionRuntime&) = delete;
  SessionRuntime& operator=(const SessionRuntime&) = delete;

  v8::Isolate* isolate() const { return isolate_.get(); }
  uv_loop_t* loop() const { return isolate_.loop(); }
  const std::shared_ptr<IsolateHandle>& isolate_handle() const { return handle_; }

  // Registers on_near_heap_limit with `state`, which the runtime keeps.
  void set_heap_limit_callback(HeapLimitState state);

 private:
  std::unique_ptr<HeapLimitState> heap_limit_;  // destroyed after the isolate
  zv::runtime::OwnedIsolate isolate_;
  std::shared_ptr<IsolateHandle> handle_;
};

// Builds the session's runtime on the worker's loop. Panics with the
// --packages error when that option does not resolve.
std::unique_ptr<SessionRuntime> build_runtime(bool developer, uv_loop_t* loop);

}  // namespace zv::executor
