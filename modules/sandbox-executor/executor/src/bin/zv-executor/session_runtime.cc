#include "session_runtime.h"

#include "options.h"

namespace zv::executor {

SessionRuntime::SessionRuntime(uv_loop_t* loop, const zv::runtime::IsolateOptions& options)
    : isolate_(loop, options), handle_(std::make_shared<IsolateHandle>(isolate_.get())) {}

SessionRuntime::~SessionRuntime() {
  // Other threads may still hold the handle; it must not reach a disposed isolate.
  handle_->detach();
}

void SessionRuntime::set_heap_limit_callback(HeapLimitState state) {
  heap_limit_ = std::make_unique<HeapLimitState>(std::move(state));
  isolate_->AddNearHeapLimitCallback(on_near_heap_limit, heap_limit_.get());
}

std::unique_ptr<SessionRuntime> build_runtime(bool /*developer*/, uv_loop_t* loop) {
  // Nothing is built when the package store does not resolve.
  (void)packages_dir();
  return std::make_unique<SessionRuntime>(loop, zv::runtime::IsolateOptions{});
}

}  // namespace zv::executor
